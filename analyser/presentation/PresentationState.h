// What the presenters read besides their own fields: the tree to insert into, the report file,
// the endpoint texts of the association being written, the presentation-context map, the
// character set, the current command name and the DVT lookup keys.
//
// The state is per thread: a window's export and the live text dump each fill and read their
// own copy, so two writers never see each other's settings. A writer sets what it needs on its
// own thread before presenting.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class ElementTreeModel;
class CStdioFile;
struct DimseMessage;

struct PresentationState {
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

    // Starts a new association: forgets the contexts of the previous one.
    void BeginAssociation() { presentationContexts.clear(); }
};

// The calling thread's presentation state.
PresentationState& CurrentPresentation();
