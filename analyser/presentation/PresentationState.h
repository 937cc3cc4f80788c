// The presentation context: what the presenters read besides their own fields. The tree to
// insert into, the report file, the endpoint texts of the association being written, the
// presentation-context map, the character set, the current command name, the DVT lookup keys,
// and the services (dictionary, INI store, UID generator) the program built.
//
// Every writer owns its own context and hands it to the presenters it makes, so two windows,
// exports or dumps on one thread never see each other's settings. A context is used by one
// thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

class CDcmDictionary;
class CIniStore;
class CStdioFile;
class ElementTreeModel;
struct DimseMessage;

// The process's services as the presenters see them; built once by the program and copied
// into each context. A missing service makes the presenters show what they show without it
// (no names, no settings, no new UIDs).
struct PresentationServices {
    const CDcmDictionary* dictionary = nullptr;
    CIniStore* ini = nullptr;
    // A new UID under the given root, or under the generator's own root when none is given;
    // empty when none can be made. Never changes the generator's own root.
    std::function<std::string(const std::optional<std::string>& root)> generateUid;

    // The services of the process's own dictionary, INI store and UID generator.
    static PresentationServices OfProcess();
};

struct PresentationState {
    PresentationServices services;
    ElementTreeModel* activeTree = nullptr;  // the tree presenters insert into
    CStdioFile* reportFile = nullptr;        // the report file (a UTF-16 report file)
    std::string requestorIp;                 // dotted address texts and "%u" port texts
    std::string requestorPort;
    std::string acceptorIp;
    std::string acceptorPort;
    // Presentation context ID -> text of the proposed abstract syntax, filled by the request
    // and read by the accept of the same association.
    std::map<uint32_t, std::string> presentationContexts;
    std::string characterSet;  // converter name of the current character set ("ASCII" allowed)
    int32_t autoEncoding = 0;
    int32_t verify = 0;
    std::string commandName = "UNKNOWN_SE";  // command of the message presented last
    const DimseMessage* currentMessage = nullptr;
    std::string dvtSopClassKey;  // keys of the last DVT definition lookup
    std::string dvtCommandKey;
    // Where DVT exports put the value files of the elements they write (empty: the current
    // folder).
    std::string dvtValueFolder;
    // Report lines made of a UID and its dictionary name, by kind and UID, so that the syntaxes
    // one association after another proposes are named once (see AssociateExports.cpp).
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> uidLines;
    uint64_t uidLinesVersion = 0;  // the dictionary version the lines were named with

    // Starts a new association: forgets the contexts of the previous one.
    void BeginAssociation() { presentationContexts.clear(); }
};
