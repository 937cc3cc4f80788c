// XML files beside the DICOM files: every value of the document whose whole trimmed text is an
// original value of this run gets the new value, and a recorded identity standing as a word or
// token inside a longer value is replaced where it stands (RecordedIdentity.h). The values are the texts and CDATA sections,
// attribute values (the root element's included), comments, processing instructions, namespace
// URIs, and in the internal DTD subset the entity values, attribute defaults, comments and
// instructions: a name kept in any of them would leave the output identifying ("&pn;" expands to
// its entity's value in every reader). The comparison is the recorded identities' (case folded,
// compatibility forms alike).
// An element's text is taken as readers join it: neighbouring text and CDATA sections form one
// value, whatever comments or instructions stand between them.
//
// A person name in the native DICOM model (what DCMTK's dcm2xml -nat writes) is split into
// FamilyName, GivenName, MiddleName, NamePrefix and NameSuffix under Alphabetic, Ideographic
// and Phonetic inside PersonName: the joined name is matched as a whole, and each component
// against the same component of the recorded names; a match takes the same component of the
// replacement (empty where the replacement has none).
//
// A file that looks like XML but cannot be parsed (too deep, an entity bomb, not well formed) is
// logged as failed and not written. A recorded original still inside a longer value of a written
// file (inside a longer word) is a warning naming the file and the node. The file is
// streamed from the parser to the output, so memory stays near the file's size.
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlsave.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "core/CDcmDictionary.h"
#include "core/DcmTextCoding.h"
#include "core/TextFormat.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/passes/DateActions.h"
#include "deidentify/engine/passes/ElementValue.h"
#include "deidentify/engine/run/FolderChecks.h"
#include "deidentify/engine/run/LogText.h"
#include "deidentify/engine/run/PathText.h"
#include "deidentify/engine/identity/RecordedIdentity.h"
#include "xml/DomError.h"
#include "xml/ReplacingFile.h"
#include "xml/XmlLibrary.h"

namespace fs = std::filesystem;

namespace {

const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
const char* C(const xmlChar* s) { return reinterpret_cast<const char*>(s); }

// "/r/p/text() (line 3)": the names of the node's ancestors and its line. Made without counting
// siblings, so that naming stays cheap in a document of a million siblings.
std::string NodePath(xmlNodePtr node) {
    auto qualified = [](xmlNodePtr n) {
        std::string name = n->name != nullptr ? C(n->name) : "";
        if (n->ns != nullptr && n->ns->prefix != nullptr) name = std::string(C(n->ns->prefix)) + ":" + name;
        return name;
    };
    std::string own;
    switch (node->type) {
        case XML_TEXT_NODE:
        case XML_CDATA_SECTION_NODE: own = "/text()"; break;
        case XML_COMMENT_NODE: own = "/comment()"; break;
        case XML_PI_NODE: own = "/processing-instruction(" + std::string(node->name != nullptr ? C(node->name) : "") + ")"; break;
        case XML_ATTRIBUTE_NODE: own = "/@" + qualified(node); break;
        case XML_ELEMENT_NODE: own = "/" + qualified(node); break;
        default: break;
    }
    std::string path;
    for (xmlNodePtr up = node->parent; up != nullptr && up->type == XML_ELEMENT_NODE; up = up->parent) {
        path.insert(0, "/" + qualified(up));
    }
    xmlNodePtr lined = node->type == XML_ATTRIBUTE_NODE ? node->parent : node;
    const long line = lined != nullptr ? xmlGetLineNo(lined) : -1;
    return path + own + (line > 0 ? FormatText(" (line %ld)", line) : std::string());
}

// The name of a text run whose nodes are gone: its parent's path, "/text()" and its line.
std::string TextPathBelow(xmlNodePtr parent, int64_t line) {
    std::string path = parent != nullptr && parent->type == XML_ELEMENT_NODE ? NodePath(parent) : std::string();
    if (const size_t at = path.rfind(" (line "); at != std::string::npos) path.erase(at);
    return path + "/text()" + (line > 0 ? FormatText(" (line %lld)", static_cast<long long>(line)) : std::string());
}

bool IsTextNode(xmlNodePtr node) { return node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE; }

// Runs of character data: text and CDATA with the comments and instructions between them.
bool InTextRun(xmlNodePtr node) {
    return IsTextNode(node) || node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE;
}

bool HasLocalName(xmlNodePtr node, const char* name) {
    return node->type == XML_ELEMENT_NODE && node->name != nullptr && xmlStrEqual(node->name, X(name)) != 0;
}

// The native model's names of the three component groups and five components of a person name.
constexpr const char* kNameGroups[] = {"Alphabetic", "Ideographic", "Phonetic"};
constexpr const char* kNameComponents[] = {"FamilyName", "GivenName", "MiddleName", "NamePrefix", "NameSuffix"};
constexpr size_t kGroupCount = std::size(kNameGroups);
constexpr size_t kComponentCount = std::size(kNameComponents);

// A person name value split into its groups ("=") and their components ("^"), each trimmed;
// what lies beyond the third group or fifth component stays with the last one.
using NameParts = std::array<std::array<std::string, kComponentCount>, kGroupCount>;

NameParts SplitName(std::string_view value) {
    NameParts parts;
    size_t group = 0;
    size_t component = 0;
    std::string current;
    auto close = [&] { parts[group][component] = Trimmed(current); current.clear(); };
    for (char c : value) {
        if (c == '=' && group + 1 < kGroupCount) {
            close();
            ++group;
            component = 0;
        } else if (c == '^' && component + 1 < kComponentCount) {
            close();
            ++component;
        } else {
            current += c;
        }
    }
    close();
    return parts;
}

// The value the parts make, without empty trailing components and groups.
std::string JoinName(const NameParts& parts) {
    std::string value;
    std::string groups;
    for (size_t g = 0; g < kGroupCount; ++g) {
        size_t used = kComponentCount;
        while (used > 0 && parts[g][used - 1].empty()) --used;
        std::string text;
        for (size_t c = 0; c < used; ++c) text += (c != 0 ? "^" : "") + parts[g][c];
        if (g != 0) groups += "=";
        groups += text;
        if (!text.empty()) value = groups;
    }
    return value;
}

class ValuePass {
public:
    explicit ValuePass(RecordedIdentities& identities) : ids_(identities) {}

    // Whether an element is a person name of the native DICOM model, handled whole by PersonName.
    static bool IsPersonName(xmlNodePtr node) { return HasLocalName(node, "PersonName"); }

    // A person name of the native model (the element with its whole subtree): the joined name
    // against the recorded originals, else each component against theirs; then every value
    // below it as anywhere else.
    void PersonName(xmlNodePtr name) {
        std::array<std::array<xmlNodePtr, kComponentCount>, kGroupCount> elements{};
        NameParts parts;
        std::array<bool, kGroupCount> seen{};
        for (xmlNodePtr group = name->children; group != nullptr; group = group->next) {
            for (size_t g = 0; g < kGroupCount; ++g) {
                if (!HasLocalName(group, kNameGroups[g]) || seen[g]) continue;
                seen[g] = true;
                for (xmlNodePtr part = group->children; part != nullptr; part = part->next) {
                    for (size_t c = 0; c < kComponentCount; ++c) {
                        if (!HasLocalName(part, kNameComponents[c]) || elements[g][c] != nullptr) continue;
                        elements[g][c] = part;
                        xmlChar* text = xmlNodeGetContent(part);
                        parts[g][c] = Trimmed(text != nullptr ? C(text) : "");
                        xmlFree(text);
                    }
                }
            }
        }
        if (const std::string joined = JoinName(parts); !joined.empty()) {
            if (const std::optional<std::string_view> whole = ids_.WholeValue(joined)) {
                const NameParts replacement = SplitName(*whole);
                for (size_t g = 0; g < kGroupCount; ++g) {
                    for (size_t c = 0; c < kComponentCount; ++c) {
                        if (elements[g][c] != nullptr) xmlNodeSetContent(elements[g][c], X(replacement[g][c]));
                    }
                }
            } else {
                for (size_t g = 0; g < kGroupCount; ++g) {
                    for (size_t c = 0; c < kComponentCount; ++c) {
                        if (elements[g][c] == nullptr || parts[g][c].empty()) continue;
                        if (const std::optional<std::string_view> found = ids_.Component(g, c, parts[g][c])) {
                            xmlNodeSetContent(elements[g][c], X(std::string(*found)));
                        }
                    }
                }
            }
        }
        Subtree(name);
        // What a reader joins again: an original spread over components still in place.
        for (size_t g = 0; g < kGroupCount; ++g) {
            for (size_t c = 0; c < kComponentCount; ++c) {
                if (elements[g][c] == nullptr) continue;
                xmlChar* text = xmlNodeGetContent(elements[g][c]);
                parts[g][c] = Trimmed(text != nullptr ? C(text) : "");
                xmlFree(text);
            }
        }
        const std::string joined = JoinName(parts);
        Check(X(joined), [name] { return NodePath(name); });
    }

    // An element whose PersonName children are names of the native model, and everything below it.
    void WithNames(xmlNodePtr element) {
        Visit(element);
        ChildRuns(element);
        for (xmlNodePtr child = element->children; child != nullptr; child = child->next) {
            if (child->type != XML_ELEMENT_NODE) continue;
            if (IsPersonName(child)) {
                PersonName(child);
            } else {
                Subtree(child);
            }
        }
    }

    // An element and everything below it.
    void Subtree(xmlNodePtr element) {
        Visit(element);
        ChildRuns(element);
        Run(element);
    }

    // A run of neighbouring text, CDATA, comment and instruction nodes: its text and CDATA
    // joined are one value. The comments and instructions are values of their own, visited
    // on their own. name gives the run's name for a warning.
    template <typename Name>
    void TextRun(const std::vector<xmlNodePtr>& run, const Name& name) {
        std::vector<xmlNodePtr> texts;
        for (xmlNodePtr node : run) {
            if (IsTextNode(node)) texts.push_back(node);
        }
        if (texts.empty()) return;
        // A run of one node is read where it stands.
        std::string joined;
        if (texts.size() > 1) {
            for (xmlNodePtr node : texts) {
                if (node->content != nullptr) joined += C(node->content);
            }
        }
        const xmlChar* only = texts.front()->content;
        const std::string_view value = texts.size() > 1 ? std::string_view(joined) : std::string_view(only != nullptr ? C(only) : "");
        const RecordedIdentities::Cleaned cleaned = CleanAndCheck(value);
        if (cleaned.text) {
            xmlNodeSetContent(texts.front(), X(*cleaned.text));
            for (size_t i = 1; i < texts.size(); ++i) xmlNodeSetContent(texts[i], X(""));
        }
        if (cleaned.holds) leftovers_.push_back(name());
    }

    // Every value below root (a document, or the DTD).
    void Run(xmlNodePtr root) {
        xmlNodePtr node = root->children;
        // Pre-order without recursion: no depth of the document is ever skipped.
        while (node != nullptr) {
            const bool descend = Visit(node);
            if (node->type == XML_ELEMENT_NODE) ChildRuns(node);
            if (descend && node->children != nullptr) {
                node = node->children;
                continue;
            }
            while (node != root && node->next == nullptr) node = node->parent;
            if (node == root || node == nullptr) break;
            node = node->next;
        }
    }

    // The text runs among an element's children.
    void ChildRuns(xmlNodePtr element) {
        std::vector<xmlNodePtr> run;
        const auto flush = [&] {
            if (run.empty()) return;
            const xmlNodePtr first = run.front();
            TextRun(run, [first] { return NodePath(first); });
            run.clear();
        };
        for (xmlNodePtr child = element->children; child != nullptr; child = child->next) {
            if (InTextRun(child)) {
                run.push_back(child);
            } else {
                flush();
            }
        }
        flush();
    }

    // The nodes that still hold a recorded original inside a longer value.
    const std::vector<std::string>& Leftovers() const { return leftovers_; }

    // Handles one node; true when its children are to be visited.
    bool Visit(xmlNodePtr node) {
        switch (node->type) {
            case XML_ELEMENT_NODE:
                Element(node);
                return true;
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
                // Values of the run they stand in (TextRun).
                return false;
            case XML_COMMENT_NODE:
            case XML_PI_NODE:
                NodeValue(node, node);
                return false;
            case XML_DTD_NODE:
                return true;
            case XML_ENTITY_DECL:
                EntityValue(reinterpret_cast<xmlEntityPtr>(node));
                return false;
            case XML_ATTRIBUTE_DECL:
                AttributeDefault(reinterpret_cast<xmlAttributePtr>(node));
                return false;
            default:
                // Entity references point at their declaration, which the DTD visit handles.
                return false;
        }
    }

private:
    // The value with its recorded identities replaced (the whole value, else what stands in it
    // as a word or token); nullopt when it holds none.
    std::optional<std::string> Match(const xmlChar* content) {
        if (content == nullptr) return std::nullopt;
        // Blank text between elements and empty values are never originals.
        return ids_.Clean(C(content));
    }

    // The name is made only for a finding (a node's path costs a walk over its siblings).
    template <typename Name>
    void Check(const xmlChar* content, const Name& name) {
        if (content == nullptr) return;
        if (ids_.Holds(C(content))) leftovers_.push_back(name());
    }

    // Clean and then Check of a value that is written as the cleaned text stands (up to a NUL).
    RecordedIdentities::Cleaned CleanAndCheck(std::string_view value) {
        RecordedIdentities::Cleaned cleaned = ids_.CleanAndCheck(value);
        if (cleaned.text && cleaned.text->find('\0') != std::string::npos) {
            cleaned.holds = ids_.Holds(C(X(*cleaned.text)));
        }
        return cleaned;
    }

    // Text, CDATA, comment and instruction nodes: their content is the value.
    void NodeValue(xmlNodePtr node, xmlNodePtr named) {
        if (node->content == nullptr) return;
        const RecordedIdentities::Cleaned cleaned = CleanAndCheck(C(node->content));
        if (cleaned.text) xmlNodeSetContent(node, X(*cleaned.text));
        if (cleaned.holds) leftovers_.push_back(NodePath(named));
    }

    void EntityValue(xmlEntityPtr entity) {
        const auto name = [entity] { return FormatText("<!ENTITY %s>", entity->name != nullptr ? C(entity->name) : ""); };
        if (std::optional<std::string> cleaned = Match(entity->content); cleaned) {
            xmlFree(entity->content);
            entity->content = xmlStrdup(X(*cleaned));
            entity->length = static_cast<int>(cleaned->size());
            // The literal as written is what a save would write back.
            if (entity->orig != nullptr) xmlFree(entity->orig);
            entity->orig = nullptr;
        }
        Check(entity->content, name);
        Check(entity->orig, name);
        // The parsed form of the value, made when a reference was read.
        for (xmlNodePtr child = entity->children; child != nullptr; child = child->next) {
            if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE) continue;
            if (std::optional<std::string> cleaned = Match(child->content); cleaned) xmlNodeSetContent(child, X(*cleaned));
            Check(child->content, name);
        }
    }

    void AttributeDefault(xmlAttributePtr declaration) {
        const auto name = [declaration] {
            return FormatText("<!ATTLIST %s %s>", declaration->elem != nullptr ? C(declaration->elem) : "",
                              declaration->name != nullptr ? C(declaration->name) : "");
        };
        if (std::optional<std::string> cleaned = Match(declaration->defaultValue); cleaned) {
            const xmlChar* old = declaration->defaultValue;
            xmlDictPtr dict = declaration->doc != nullptr ? declaration->doc->dict : nullptr;
            if (dict != nullptr) {
                declaration->defaultValue = xmlDictLookup(dict, X(*cleaned), -1);
                if (!xmlDictOwns(dict, old)) xmlFree(const_cast<xmlChar*>(old));
            } else {
                declaration->defaultValue = xmlStrdup(X(*cleaned));
                xmlFree(const_cast<xmlChar*>(old));
            }
        }
        Check(declaration->defaultValue, name);
    }

    void Element(xmlNodePtr element) {
        for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next) {
            const auto name = [element, ns] {
                return NodePath(element) +
                       (ns->prefix != nullptr ? std::string("/namespace::") + C(ns->prefix) : "/namespace::*");
            };
            if (std::optional<std::string> cleaned = Match(ns->href); cleaned) {
                xmlFree(const_cast<xmlChar*>(ns->href));
                ns->href = xmlStrdup(X(*cleaned));
            }
            Check(ns->href, name);
        }
        // An attribute's value is its text children (entity references stay references).
        for (xmlAttrPtr attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
            for (xmlNodePtr child = attribute->children; child != nullptr; child = child->next) {
                if (child->type == XML_TEXT_NODE) NodeValue(child, reinterpret_cast<xmlNodePtr>(attribute));
            }
        }
    }

    RecordedIdentities& ids_;
    std::vector<std::string> leftovers_;
};

// Whether a file that does not parse was meant to be XML: its name says so, or it starts as
// markup does (after a byte order mark and blanks). Other files that fail here are no side files.
bool NamedXml(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && FoldAsciiCase(name.substr(dot)) == ".xml";
}

// Of a file's first kMarkupHeadBytes bytes (all of a shorter file).
bool StartsAsMarkup(std::string_view bytes) {
    bytes = bytes.substr(0, kMarkupHeadBytes);
    if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
        return true;
    }
    size_t i = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    return i < bytes.size() && bytes[i] == '<';
}

// The file is opened by pathInAt in the folder at (AT_FDCWD: pathInAt is the path), and only
// its first bytes are read: a walk asks this of every file of a tree.
bool LooksLikeXml(int at, const char* pathInAt, const std::string& name) {
    if (NamedXml(name)) return true;
    char head[kMarkupHeadBytes] = {};
    size_t got = 0;
    if (const int fd = ::openat(at, pathInAt, O_RDONLY | O_CLOEXEC); fd >= 0) {
        while (got < sizeof head) {
            const ssize_t n = ::read(fd, head + got, sizeof head - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ::close(fd);
    }
    return StartsAsMarkup(std::string_view(head, got));
}

bool LooksLikeXml(const std::string& path, const std::string& name) { return LooksLikeXml(AT_FDCWD, path.c_str(), name); }

// DICOM documents in XML: the native model (DicomAttribute with an eight-digit tag, values in
// Value and PersonName elements, items in Item) and dcm2xml's format (element and sequence with a
// "gggg,eeee" tag, the values as one text with "\\" between them, items in item). Their values
// get the element rules by tag, as in a data set.
struct DicomXmlElement {
    uint32_t tag = 0;
    uint16_t vr = 0;     // the document's, else the dictionary's; 0 when neither says
    bool native = false;  // the native model, else dcm2xml's format
    bool sequence = false;
};

std::optional<uint32_t> ParseTag(std::string_view text, bool native) {
    std::string digits;
    if (native) {
        if (text.size() != 8) return std::nullopt;
        digits = text;
    } else {
        if (text.size() != 9 || text[4] != ',') return std::nullopt;
        digits = std::string(text.substr(0, 4)) + std::string(text.substr(5, 4));
    }
    uint32_t tag = 0;
    for (char c : digits) {
        const int v = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
        if (v < 0) return std::nullopt;
        tag = (tag << 4) | static_cast<uint32_t>(v);
    }
    return tag;
}

std::string Property(xmlNodePtr node, const char* name) {
    xmlChar* value = xmlGetProp(node, X(name));
    std::string text = value != nullptr ? C(value) : "";
    xmlFree(value);
    return text;
}

std::optional<DicomXmlElement> AsDicomElement(xmlNodePtr node) {
    const bool native = HasLocalName(node, "DicomAttribute");
    if (!native && !HasLocalName(node, "element") && !HasLocalName(node, "sequence")) return std::nullopt;
    const auto tag = ParseTag(Property(node, "tag"), native);
    if (!tag) return std::nullopt;
    DicomXmlElement e;
    e.tag = *tag;
    e.native = native;
    const std::string vr = Property(node, "vr");
    if (vr.size() == 2 && std::isupper(static_cast<unsigned char>(vr[0])) != 0 &&
        std::isupper(static_cast<unsigned char>(vr[1])) != 0) {
        e.vr = DcmVRCode(vr[0], vr[1]);
    } else if (DcmDictGetVRAndName(static_cast<uint16_t>(*tag >> 16), static_cast<uint16_t>(*tag), &e.vr, nullptr, 0) != 0) {
        e.vr = 0;
    }
    e.sequence = HasLocalName(node, "sequence") || e.vr == DcmVRCode('S', 'Q');
    if (e.sequence) e.vr = DcmVRCode('S', 'Q');
    return e;
}

std::string TextOf(xmlNodePtr node) {
    xmlChar* text = xmlNodeGetContent(node);
    std::string value = text != nullptr ? C(text) : "";
    xmlFree(text);
    return value;
}

// Replaces an element's children by one text (kept literally: no entity is read into it).
void SetText(xmlNodePtr node, const std::string& text) {
    while (node->children != nullptr) {
        xmlNodePtr child = node->children;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
    if (text.empty()) return;
    xmlNodePtr fresh = xmlNewDocText(node->doc, X(text));
    if (fresh == nullptr) throw std::bad_alloc();
    xmlAddChild(node, fresh);
}

// The name a PersonName element of the native model holds.
std::string NativeName(xmlNodePtr name) {
    NameParts parts;
    for (xmlNodePtr group = name->children; group != nullptr; group = group->next) {
        for (size_t g = 0; g < kGroupCount; ++g) {
            if (!HasLocalName(group, kNameGroups[g])) continue;
            for (xmlNodePtr part = group->children; part != nullptr; part = part->next) {
                for (size_t c = 0; c < kComponentCount; ++c) {
                    if (HasLocalName(part, kNameComponents[c])) parts[g][c] = Trimmed(TextOf(part));
                }
            }
        }
    }
    return JoinName(parts);
}

// The values of an element of a DICOM document, in UTF-8.
std::vector<std::string> DicomXmlValues(xmlNodePtr node, const DicomXmlElement& e) {
    if (!e.native) return {TextOf(node)};
    std::vector<std::string> values;
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if (HasLocalName(child, "Value")) values.push_back(TextOf(child));
        if (HasLocalName(child, "PersonName")) values.push_back(NativeName(child));
    }
    return values;
}

xmlNodePtr NewChild(xmlNodePtr parent, const char* name, const std::string& text) {
    xmlNodePtr child = xmlNewDocNode(parent->doc, parent->ns, X(name), nullptr);
    if (child == nullptr) throw std::bad_alloc();
    xmlAddChild(parent, child);
    SetText(child, text);
    return child;
}

// Writes a name into a PersonName element of the native model: each component into the element
// that holds it (emptied where the name has none), missing groups and components added.
void SetNameInPlace(xmlNodePtr name, const std::string& value) {
    const NameParts parts = SplitName(value);
    auto childNamed = [](xmlNodePtr parent, const char* local) {
        for (xmlNodePtr child = parent->children; child != nullptr; child = child->next) {
            if (HasLocalName(child, local)) return child;
        }
        return static_cast<xmlNodePtr>(nullptr);
    };
    for (size_t g = 0; g < kGroupCount; ++g) {
        xmlNodePtr group = childNamed(name, kNameGroups[g]);
        if (group == nullptr) {
            if (std::all_of(parts[g].begin(), parts[g].end(), [](const std::string& p) { return p.empty(); })) continue;
            group = NewChild(name, kNameGroups[g], "");
        }
        for (size_t c = 0; c < kComponentCount; ++c) {
            if (xmlNodePtr component = childNamed(group, kNameComponents[c]); component != nullptr) {
                SetText(component, parts[g][c]);
            } else if (!parts[g][c].empty()) {
                NewChild(group, kNameComponents[c], parts[g][c]);
            }
        }
    }
}

// Writes new values into an element of a DICOM document.
void SetDicomXmlValues(xmlNodePtr node, const DicomXmlElement& e, const std::vector<std::string>& values) {
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) joined += (i != 0 ? "\\" : "") + values[i];
    if (!e.native) {
        SetText(node, joined);
        if (xmlHasProp(node, X("len")) != nullptr) xmlSetProp(node, X("len"), X(std::to_string(joined.size())));
        if (xmlHasProp(node, X("vm")) != nullptr) {
            xmlSetProp(node, X("vm"), X(std::to_string(joined.empty() ? 0 : values.size())));
        }
        return;
    }
    // As many values as before: each written into its element, the layout kept.
    std::vector<xmlNodePtr> old;
    for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
        if (HasLocalName(child, "Value") || HasLocalName(child, "PersonName")) old.push_back(child);
    }
    if (old.size() == values.size()) {
        for (size_t i = 0; i < values.size(); ++i) {
            if (HasLocalName(old[i], "PersonName")) {
                SetNameInPlace(old[i], values[i]);
            } else {
                SetText(old[i], values[i]);
            }
        }
        return;
    }
    // Else the old values go and the new ones take their place, numbered from 1.
    for (xmlNodePtr child = node->children; child != nullptr;) {
        xmlNodePtr next = child->next;
        if (HasLocalName(child, "Value") || HasLocalName(child, "PersonName")) {
            xmlUnlinkNode(child);
            xmlFreeNode(child);
        }
        child = next;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        if (e.vr != DcmVRCode('P', 'N')) {
            xmlSetProp(NewChild(node, "Value", values[i]), X("number"), X(std::to_string(i + 1)));
            continue;
        }
        xmlNodePtr name = NewChild(node, "PersonName", "");
        xmlSetProp(name, X("number"), X(std::to_string(i + 1)));
        const NameParts parts = SplitName(values[i]);
        for (size_t g = 0; g < kGroupCount; ++g) {
            if (std::all_of(parts[g].begin(), parts[g].end(), [](const std::string& p) { return p.empty(); })) continue;
            xmlNodePtr group = NewChild(name, kNameGroups[g], "");
            for (size_t c = 0; c < kComponentCount; ++c) {
                if (!parts[g][c].empty()) NewChild(group, kNameComponents[c], parts[g][c]);
            }
        }
    }
}

// Whether the root element is that of a DICOM document in XML.
bool IsDicomXmlRoot(xmlNodePtr node) {
    return HasLocalName(node, "NativeDicomModel") || HasLocalName(node, "file-format") || HasLocalName(node, "data-set");
}

// Applies the element rules to one element of a DICOM document: the values (UTF-8) in and out,
// removed set when the rules take the element out; false with failure when an action cannot be.
using DicomXmlRules = std::function<bool(const DicomXmlElement& e, const std::string& specificCharacterSet,
                                         std::vector<std::string>& values, bool& removed, std::string& failure)>;

// The copy of one side file, streamed: the parser holds only the nodes in hand, so memory stays
// near the file's size whatever the number of nodes. Each value passes the whole-value rule just
// before it is written; the output is what saving the whole document would write.
class StreamCopy {
public:
    // rules: the element rules for DICOM documents. refuseOthers: only a DICOM document may be
    // written (a DICOM file of the folder failed, so the run did not learn all its values).
    StreamCopy(ValuePass& pass, DicomXmlRules rules, bool refuseOthers)
        : pass_(pass), rules_(std::move(rules)), refuseOthers_(refuseOthers) {}
    ~StreamCopy() {
        FreePending();
        if (out_ != nullptr) xmlOutputBufferClose(out_);
        if (reader_ != nullptr) xmlFreeTextReader(reader_);
    }
    StreamCopy(const StreamCopy&) = delete;
    StreamCopy& operator=(const StreamCopy&) = delete;

    // 0 written; 1 the input does not parse (readError says why); 2 it must not be written
    // (readError says why); throws DomError when the output cannot be written. The file is
    // written to target, the path that reaches output's folder by its descriptor.
    int Copy(const std::string& input, const std::string& output, const std::string& target, std::string& readError) {
        xml::detail::ErrorSink sink;
        // No network, no external entities or DTD, blank text kept: as the document layer loads.
        reader_ = xmlReaderForFile(input.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_BIG_LINES);
        int status = reader_ == nullptr ? -1 : xmlTextReaderRead(reader_);
        while (status == 1) {
            if (out_ == nullptr) Open(output, target);
            const int step = Step();
            if (failed_) throw xml::DomError(XML_IO_WRITE, "cannot write " + output + writeError_);
            if (step == kRefused) {
                readError = refusal_;
                return 2;
            }
            if (step < 0) {
                status = -1;
                break;
            }
            status = step == 1 ? xmlTextReaderNext(reader_) : xmlTextReaderRead(reader_);
        }
        if (status == 0) Flush();
        if (status != 0 || out_ == nullptr) {
            // The first report names the fault; the rest mostly follow from it.
            readError = sink.text().substr(0, sink.text().find("; "));
            return 1;
        }
        xmlOutputBufferPtr out = out_;
        out_ = nullptr;
        if (xmlOutputBufferClose(out) < 0 || failed_) throw xml::DomError(XML_IO_WRITE, "cannot write " + output + writeError_);
        file_->Commit();
        return 0;
    }

private:
    static int WriteToFile(void* context, const char* bytes, int size) {
        auto* self = static_cast<StreamCopy*>(context);
        try {
            self->file_->Write(std::string_view(bytes, static_cast<size_t>(size)));
        } catch (const std::exception& e) {
            self->failed_ = true;
            self->writeError_ = std::string(": ") + e.what();
            return -1;
        }
        return size;
    }
    static int CloseNothing(void*) { return 0; }

    void Open(const std::string& output, const std::string& target) {
        file_.emplace(target);
        const xmlChar* encoding = xmlTextReaderConstEncoding(reader_);
        xmlCharEncodingHandlerPtr handler = nullptr;
        if (encoding != nullptr) {
            handler = xmlFindCharEncodingHandler(C(encoding));
            if (handler == nullptr) throw xml::DomError(XML_ERR_UNSUPPORTED_ENCODING, std::string("unknown encoding ") + C(encoding));
        }
        out_ = xmlOutputBufferCreateIO(&StreamCopy::WriteToFile, &StreamCopy::CloseNothing, this, handler);
        if (out_ == nullptr) throw xml::DomError(XML_ERR_NO_MEMORY, "cannot write " + output);
        encoding_ = encoding != nullptr ? C(encoding) : "";
        // The declaration as a save of the whole document writes it.
        Raw("<?xml version=");
        const xmlChar* version = xmlTextReaderConstXmlVersion(reader_);
        Quoted(version != nullptr ? version : X("1.0"));
        if (encoding != nullptr) {
            Raw(" encoding=");
            Quoted(encoding);
        }
        const int standalone = xmlTextReaderStandalone(reader_);
        if (standalone == 0) Raw(" standalone=\"no\"");
        if (standalone == 1) Raw(" standalone=\"yes\"");
        Raw("?>\n");
    }

    void Raw(std::string_view text) { xmlOutputBufferWrite(out_, static_cast<int>(text.size()), text.data()); }

    void Quoted(const xmlChar* text) {
        xmlBufferPtr buffer = xmlBufferCreate();
        if (buffer == nullptr) throw std::bad_alloc();
        xmlBufferWriteQuotedString(buffer, text);
        Raw(std::string_view(C(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer))));
        xmlBufferFree(buffer);
    }

    static std::string Qualified(xmlNodePtr node) {
        std::string name = node->name != nullptr ? C(node->name) : "";
        if (node->ns != nullptr && node->ns->prefix != nullptr) name = std::string(C(node->ns->prefix)) + ":" + name;
        return name;
    }

    void Dump(xmlNodePtr node) {
        xmlNodeDumpOutput(out_, node->doc, node, 0, 0, encoding_.empty() ? nullptr : encoding_.c_str());
    }

    void StartTag(xmlNodePtr element, bool empty) {
        xmlBufferPtr buffer = xmlBufferCreate();
        if (buffer == nullptr) throw std::bad_alloc();
        const std::string name = Qualified(element);
        xmlBufferAdd(buffer, X("<" + name), -1);
        for (xmlNsPtr ns = element->nsDef; ns != nullptr; ns = ns->next) {
            xmlBufferCCat(buffer, " xmlns");
            if (ns->prefix != nullptr) {
                xmlBufferCCat(buffer, ":");
                xmlBufferCat(buffer, ns->prefix);
            }
            xmlBufferCCat(buffer, "=");
            xmlBufferWriteQuotedString(buffer, ns->href != nullptr ? ns->href : X(""));
        }
        for (xmlAttrPtr attribute = element->properties; attribute != nullptr; attribute = attribute->next) {
            xmlBufferAdd(buffer, X(" " + Qualified(reinterpret_cast<xmlNodePtr>(attribute)) + "=\""), -1);
            for (xmlNodePtr child = attribute->children; child != nullptr; child = child->next) {
                if (child->type == XML_TEXT_NODE) {
                    xmlAttrSerializeTxtContent(buffer, element->doc, attribute, child->content);
                } else if (child->type == XML_ENTITY_REF_NODE) {
                    xmlBufferCCat(buffer, "&");
                    xmlBufferCat(buffer, child->name);
                    xmlBufferCCat(buffer, ";");
                }
            }
            xmlBufferCCat(buffer, "\"");
        }
        xmlBufferCCat(buffer, empty ? "/>" : ">");
        Raw(std::string_view(C(xmlBufferContent(buffer)), static_cast<size_t>(xmlBufferLength(buffer))));
        xmlBufferFree(buffer);
    }

    // Handles the reader's node: 0 read on, 1 the node's subtree was written whole (skip it),
    // -1 the subtree could not be read.
    int Step() {
        xmlNodePtr node = xmlTextReaderCurrentNode(reader_);
        if (node == nullptr) return 0;
        const bool top = xmlTextReaderDepth(reader_) == 0;
        switch (xmlTextReaderNodeType(reader_)) {
            case XML_READER_TYPE_ELEMENT: {
                Flush();
                const bool empty = xmlTextReaderIsEmptyElement(reader_) == 1;
                if (top && refuseOthers_ && !IsDicomXmlRoot(node)) {
                    refusal_ = "A DICOM file of its folder failed, so not every value it holds is known.";
                    return kRefused;
                }
                if (const auto dicom = AsDicomElement(node)) return DicomElement(*dicom, top);
                if (!empty && ValuePass::IsPersonName(node)) {
                    // Small by nature: read whole, so that its components are seen together.
                    xmlNodePtr whole = xmlTextReaderExpand(reader_);
                    if (whole == nullptr) return -1;
                    pass_.PersonName(whole);
                    Dump(whole);
                    if (top) Raw("\n");
                    return 1;
                }
                pass_.Visit(node);
                StartTag(node, empty);
                if (empty && top) Raw("\n");
                return 0;
            }
            case XML_READER_TYPE_END_ELEMENT:
                Flush();
                Raw("</" + Qualified(node) + ">");
                if (top) Raw("\n");
                return 0;
            case XML_READER_TYPE_TEXT:
            case XML_READER_TYPE_CDATA:
            case XML_READER_TYPE_WHITESPACE:
            case XML_READER_TYPE_SIGNIFICANT_WHITESPACE:
                Pend(node);
                return 0;
            case XML_READER_TYPE_COMMENT:
            case XML_READER_TYPE_PROCESSING_INSTRUCTION:
                pass_.Visit(node);
                if (!top) {
                    Pend(node);
                    return 0;
                }
                Flush();
                Dump(node);
                Raw("\n");
                return 0;
            case XML_READER_TYPE_ENTITY_REFERENCE:
                Flush();
                Dump(node);
                return 0;
            case XML_READER_TYPE_DOCUMENT_TYPE:
                Flush();
                // The internal subset is complete once the reader reports it.
                pass_.Run(node);
                Dump(node);
                Raw("\n");
                return 0;
            default:
                return 0;
        }
    }

    static constexpr int kRefused = -2;

    // An element of a DICOM document: the rules by tag on its values, then every value as
    // anywhere else. A sequence the rules keep is read on as usual.
    int DicomElement(const DicomXmlElement& e, bool top) {
        std::vector<std::string> values;
        xmlNodePtr whole = nullptr;
        if (!e.sequence) {
            whole = xmlTextReaderExpand(reader_);
            if (whole == nullptr) return -1;
            values = DicomXmlValues(whole, e);
        }
        const std::vector<std::string> before = values;
        bool removed = false;
        if (!rules_(e, charset_, values, removed, refusal_)) return kRefused;
        if (removed) return 1;  // not written
        if (e.tag == 0x00080005) {
            charset_.clear();
            for (size_t i = 0; i < before.size(); ++i) charset_ += (i != 0 ? "\\" : "") + before[i];
        }
        xmlNodePtr node = xmlTextReaderCurrentNode(reader_);
        if (e.sequence) {
            pass_.Visit(node);
            const bool empty = xmlTextReaderIsEmptyElement(reader_) == 1;
            StartTag(node, empty);
            if (empty && top) Raw("\n");
            return 0;
        }
        if (values != before) SetDicomXmlValues(whole, e, values);
        pass_.WithNames(whole);
        Dump(whole);
        if (top) Raw("\n");
        return 1;
    }

    // Character data waits (as copies: the reader frees its nodes as it moves on) until the run
    // it belongs to ends, so that the run's joined text is matched as one value.
    void Pend(xmlNodePtr node) {
        if (pending_.empty()) {
            runParent_ = node->parent;
            runLine_ = xmlGetLineNo(node);
        }
        xmlNodePtr copy = xmlDocCopyNode(node, node->doc, 1);
        if (copy == nullptr) throw std::bad_alloc();
        pending_.push_back(copy);
    }

    // Ends the pending run: matched as one value, then written. Called while the run's parent is
    // the reader's node or an ancestor of it, so the parent is still there to name the run.
    void Flush() {
        if (pending_.empty()) return;
        const xmlNodePtr parent = runParent_;
        const int64_t line = runLine_;
        pass_.TextRun(pending_, [parent, line] { return TextPathBelow(parent, line); });
        for (xmlNodePtr copy : pending_) Dump(copy);
        FreePending();
    }

    void FreePending() {
        for (xmlNodePtr copy : pending_) xmlFreeNode(copy);
        pending_.clear();
    }

    ValuePass& pass_;
    DicomXmlRules rules_;
    bool refuseOthers_ = false;
    std::string refusal_;
    std::string charset_;  // the Specific Character Set the document gives
    xmlTextReaderPtr reader_ = nullptr;
    xmlOutputBufferPtr out_ = nullptr;
    std::optional<xml::detail::ReplacingFile> file_;
    std::string encoding_;
    std::vector<xmlNodePtr> pending_;
    xmlNodePtr runParent_ = nullptr;
    int64_t runLine_ = 0;
    bool failed_ = false;
    std::string writeError_;
};

// The patient a DICOM document in XML names in its own data set (PatientShiftKey of the values
// as the data set would hold them), read before the document is copied: its dates stand before
// its patient. Empty when it names none or does not read.
std::string DocumentPatient(const std::string& input) {
    xml::detail::ErrorSink sink;
    xmlTextReaderPtr reader = xmlReaderForFile(input.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_BIG_LINES);
    if (reader == nullptr) return {};
    std::map<uint32_t, std::string> found;  // (0008,0005) and the patient's elements, in UTF-8
    int status = xmlTextReaderRead(reader);
    while (status == 1) {
        xmlNodePtr node = xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT ? xmlTextReaderCurrentNode(reader)
                                                                                     : nullptr;
        const std::optional<DicomXmlElement> e = node != nullptr ? AsDicomElement(node) : std::nullopt;
        const bool own = node != nullptr && node->parent != nullptr &&
                         (HasLocalName(node->parent, "NativeDicomModel") || HasLocalName(node->parent, "data-set"));
        if (e && own && !e->sequence &&
            (e->tag == 0x00080005 || e->tag == 0x00100010 || e->tag == 0x00100020 || e->tag == 0x00100021)) {
            if (xmlNodePtr whole = xmlTextReaderExpand(reader); whole != nullptr) {
                std::string joined;
                const std::vector<std::string> values = DicomXmlValues(whole, *e);
                for (size_t i = 0; i < values.size(); ++i) joined += (i != 0 ? "\\" : "") + values[i];
                found[e->tag] = joined;
            }
            status = xmlTextReaderNext(reader);
            continue;
        }
        status = xmlTextReaderRead(reader);
    }
    xmlFreeTextReader(reader);
    if (found.count(0x00100010) + found.count(0x00100020) + found.count(0x00100021) == 0) return {};
    const std::string charset = found[0x00080005];
    auto asDataSet = [&](uint32_t tag) {
        std::string bytes;
        if (!DcmEncodeText(found[tag], charset, bytes, tag == 0x00100010)) bytes = found[tag];
        return bytes;
    };
    return PatientShiftKey(asDataSet(0x00100020), asDataSet(0x00100021), asDataSet(0x00100010));
}

// While a document is in hand, the patient whose shift its dates take (when a rule shifts dates
// by the patient's own shift); let go when the document is done.
class DocumentPatientScope {
public:
    DocumentPatientScope(std::optional<std::string>& key, const std::vector<CElementRule>& rules, const std::string& input)
        : key_(key) {
        if (std::any_of(rules.begin(), rules.end(), [](const CElementRule& r) {
                return r.Action == AnonOffsetDate && IsPatientShift(r.InitValue);
            })) {
            key_ = DocumentPatient(input);
            if (key_->empty()) key_ = PatientShiftKey("", "", "");
        }
    }
    ~DocumentPatientScope() { key_.reset(); }
    DocumentPatientScope(const DocumentPatientScope&) = delete;
    DocumentPatientScope& operator=(const DocumentPatientScope&) = delete;

private:
    std::optional<std::string>& key_;
};

}  // namespace

bool IsXmlSideFile(const std::string& path, const std::string& name) { return LooksLikeXml(path, name); }

bool IsXmlSideFileAt(int at, const char* pathInAt, const std::string& name) {
    return LooksLikeXml(at < 0 ? AT_FDCWD : at, pathInAt, name);
}

bool IsXmlSideFileHead(const std::string& name, std::string_view head) { return NamedXml(name) || StartsAsMarkup(head); }

bool CAnonymizer::ApplyRulesToXmlElement(uint32_t tag, uint16_t vr, const std::string& specificCharacterSet,
                                         std::vector<std::string>& values, bool& removed, std::string& failure) {
    removed = false;
    const std::string tagText = FormatText("%08X", tag);
    // Sequences (their items come one by one) and values of binary VRs: only a removal applies.
    if (vr == DcmVRCode('S', 'Q') || !IsTextVR(vr)) {
        const CElementRule* rule = FindRule(tagText, vr);
        // A sequence or binary value the rules empty goes whole, as a deleted one does: the stream
        // cannot hold back a sequence's items, nor rewrite a binary value, to write it empty.
        const bool emptied = rule != nullptr && rule->Action == AnonReplace && rule->InitValue.empty();
        removed = rule != nullptr && (rule->Action == AnonDelete || rule->Action == AnonRemoveGroup || emptied);
        if (removed) WriteLog(FormatText("Element %s: is deleted.\r\n", tagText.c_str()), runLogPath_, 0, 0);
        return true;
    }
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) joined += (i != 0 ? "\\" : "") + values[i];
    // The value as the data set held it, so that the run's map gives the same replacement.
    std::string bytes;
    // A text the declared set cannot hold stays the document's UTF-8, and is read (logged, matched,
    // written back) as UTF-8.
    std::string valueCharset = specificCharacterSet;
    if (!DcmEncodeText(joined, specificCharacterSet, bytes, vr == DcmVRCode('P', 'N'))) {
        bytes = joined;
        valueCharset = "ISO_IR 192";
    }
    DcmElemNodeList list(DcmNewElemNode());
    if (list.head() == nullptr) throw std::bad_alloc();
    list.head()->group = static_cast<uint16_t>(tag >> 16);
    list.head()->element = static_cast<uint16_t>(tag);
    list.head()->vr = vr;
    SetNodeValue(*list.head(), bytes);
    // The identities the element pass records while the document is written stay out of those it
    // is matched against: the first pass learnt them (LearnXmlFile).
    RecordedIdentities identities;
    const bool keepOut = !learning_;
    if (keepOut) {
        std::swap(identities, identities_);
    }
    const std::string charset = charset_;
    charset_ = valueCharset;
    int32_t passed = 0;
    try {
        passed = AnonymizeElements(list.head(), "", 0);
    } catch (...) {
        if (keepOut) {
            std::swap(identities, identities_);
        }
        charset_ = charset;
        throw;
    }
    if (keepOut) {
        std::swap(identities, identities_);
    }
    charset_ = charset;
    if (passed == 0) {
        failure = PassFailure();
        return false;
    }
    if (list.head() == nullptr) {
        removed = true;
        return true;
    }
    // A date no rule changed here that a rule replaced elsewhere in the run.
    if (!learning_ && ruleDateNodes_.count(list.head()) == 0 && HasValue(*list.head())) {
        const std::string old = ValueText(*list.head());
        std::string now;
        bool elsewhere = false;
        if (ReplaceSameDatesIn(old, vr, now, elsewhere)) {
            SetNodeValue(*list.head(), now);
            WriteLog(FormatText("Element %s: replaced value from:%s to:%s (a date a rule replaced elsewhere in the %s).\r\n",
                                tagText.c_str(), LogSafe(old).c_str(), LogSafe(now).c_str(), elsewhere ? "run" : "document"),
                     runLogPath_, 0, 0);
        }
    }
    ruleDateNodes_.clear();
    const std::string out = ValueText(*list.head());
    if (out == Trimmed(bytes)) return true;
    std::string utf8;
    if (!DcmDecodeText(out, valueCharset, utf8)) utf8 = out;
    values.clear();
    for (size_t start = 0;;) {
        const size_t end = utf8.find('\\', start);
        values.push_back(utf8.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return true;
}

int32_t CAnonymizer::AnonymizeXmlFile(CollectedFile& file, const std::string& sourceFolder,
                                      const std::string& destFolder, bool refuseOthers) {
    if (destFolder.empty() || file.state != 0) return 0;
    std::string folderProblem;
    const std::string writeFolder = WriteFolder(destFolder, folderProblem);
    const std::string output = JoinPath(destFolder, file.newName);
    const std::string input = JoinPath(sourceFolder, file.name);
    if (writeFolder.empty()) {
        WriteLog(FormatText("Failed to anonymize XML File: %s - save. - %s\r\n\r\n", LogSafe(input).c_str(), folderProblem.c_str()),
                 runLogPath_, 0, 0);
        return 0;
    }
    std::error_code ec;
    if (fs::exists(output, ec) && fs::equivalent(input, output, ec)) return 0;
    // A shift per patient: the document's dates take the shift of the patient it names.
    const DocumentPatientScope patientScope(xmlPatientKey_, rules_, input);
    struct UidScope {
        CAnonymizer* engine;
        const std::string& input;
        ~UidScope() {
            engine->learnedUids_->Erase(input);
        }
    } uidScope{this, input};
    UseLearnedUids(input);
    try {
        ValuePass pass(identities_);
        DicomXmlRules rules = [this](const DicomXmlElement& e, const std::string& charset, std::vector<std::string>& values,
                                     bool& removed, std::string& failure) {
            return ApplyRulesToXmlElement(e.tag, e.vr, charset, values, removed, failure);
        };
        StreamCopy copy(pass, std::move(rules), refuseOthers);
        std::string readError;
        if (const int copied = copy.Copy(input, output, JoinPath(writeFolder, file.newName), readError); copied == 2) {
            WriteLog(FormatText("Failed to anonymize XML File: %s - element. - %s\r\n\r\n", LogSafe(input).c_str(), readError.c_str()),
                     runLogPath_, 0, 0);
            return 0;
        } else if (copied != 0) {
            if (LooksLikeXml(input, file.name)) {
                WriteLog(FormatText("Failed to anonymize XML File: %s - read. - %s\r\n\r\n", LogSafe(input).c_str(),
                                    readError.empty() ? "not well-formed XML" : readError.c_str()),
                         runLogPath_, 0, 0);
            }
            return 0;
        }
        WriteLog(FormatText("Anonymize XML File: %s\r\nTo:%s\r\n", LogSafe(input).c_str(), LogSafe(output).c_str()),
                 runLogPath_, 0, 0);
        for (const std::string& node : pass.Leftovers()) {
            ++identityWarnings_;
            WriteLog(FormatText("Warning: XML File %s, node %s still holds a recorded original value inside a longer "
                                "text.\r\n",
                                LogSafe(output).c_str(), LogSafe(node).c_str()),
                     runLogPath_, 0, 1);
        }
    } catch (const std::exception& e) {
        WriteLog(FormatText("Failed to anonymize XML File: %s - save. - %s\r\n\r\n", LogSafe(input).c_str(), e.what()), runLogPath_,
                 0, 0);
        return 0;
    }
    WriteLog("XML File anonymization succeed.\r\n\r\n", runLogPath_, 0, 0);
    file.state = 3;
    ++succeeded_;
    return 1;
}

void CAnonymizer::LearnXmlFile(const std::string& input) {
    if (interactive_ != 0 && reporter_ != nullptr) reporter_->Status(std::string(kLearningStatus) + LogSafe(input) + "\r\n");
    const DocumentPatientScope patientScope(xmlPatientKey_, rules_, input);
    const int32_t log = doNotWriteLog_;
    const int32_t warnings = warnings_;
    doNotWriteLog_ = 1;
    UseLearnedUids(input);
    xml::detail::ErrorSink sink;
    xmlTextReaderPtr reader = xmlReaderForFile(input.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_BIG_LINES);
    // The elements of a DICOM document go through the rules by tag as its copy will take them;
    // other documents name no element the rules know.
    std::string charset;
    try {
        int status = reader == nullptr ? -1 : xmlTextReaderRead(reader);
        while (status == 1) {
            xmlNodePtr node = xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT ? xmlTextReaderCurrentNode(reader)
                                                                                         : nullptr;
            const std::optional<DicomXmlElement> e = node != nullptr ? AsDicomElement(node) : std::nullopt;
            if (e && !e->sequence) {
                if (xmlNodePtr whole = xmlTextReaderExpand(reader); whole != nullptr) {
                    std::vector<std::string> values = DicomXmlValues(whole, *e);
                    const std::vector<std::string> before = values;
                    bool removed = false;
                    std::string failure;
                    ApplyRulesToXmlElement(e->tag, e->vr, charset, values, removed, failure);
                    if (e->tag == 0x00080005) {
                        charset.clear();
                        for (size_t i = 0; i < before.size(); ++i) charset += (i != 0 ? "\\" : "") + before[i];
                    }
                }
                status = xmlTextReaderNext(reader);
                continue;
            }
            status = xmlTextReaderRead(reader);
        }
    } catch (const std::exception&) {
        // What was learnt stays; the second pass meets the fault again.
    }
    if (reader != nullptr) xmlFreeTextReader(reader);
    learnedUids_->Release();
    doNotWriteLog_ = log;
    warnings_ = warnings;
    passFailure_.clear();
}
