// XML files beside the DICOM files: every value of the document whose whole trimmed text is an
// original value of this run gets the new value. The values are the texts and CDATA sections,
// attribute values (the root element's included), comments, processing instructions, namespace
// URIs, and in the internal DTD subset the entity values, attribute defaults, comments and
// instructions: a name kept in any of them would leave the output identifying ("&pn;" expands to
// its entity's value in every reader). The comparison ignores case, non-ASCII letters included.
//
// A file that looks like XML but cannot be parsed (too deep, an entity bomb, not well formed) is
// logged as failed and not written. A recorded original still inside a longer value of a written
// file is a warning naming the file and the node: only whole values are replaced.
#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>

#include <exception>
#include <filesystem>
#include <fstream>

#include "core/TextFormat.h"
#include "deidentify/engine/CAnonymizer.h"
#include "deidentify/engine/FolderChecks.h"
#include "deidentify/engine/PathText.h"
#include "deidentify/engine/SubstringSet.h"
#include "xml/DomError.h"
#include "xml/XmlDocument.h"
#include "xml/XmlLibrary.h"

namespace fs = std::filesystem;

namespace {

// Recorded originals shorter than this are not looked for inside longer values: a one- or
// two-character value would be found in nearly every text.
constexpr size_t kLeastSearchedOriginal = 3;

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

class ValuePass {
public:
    ValuePass(xmlDocPtr doc, const ReplacementList& list) : doc_(doc), list_(list) {
        for (const ReplacementPair& pair : list.Pairs()) {
            const std::string folded = FoldUtf8Case(Trimmed(pair.originalUtf8));
            if (folded.size() >= kLeastSearchedOriginal) originals_.Add(folded);
        }
        originals_.Build();
    }

    void Run() {
        xmlNodePtr root = reinterpret_cast<xmlNodePtr>(doc_);
        xmlNodePtr node = root->children;
        // Pre-order without recursion: no depth of the document is ever skipped.
        while (node != nullptr) {
            const bool descend = Visit(node);
            if (descend && node->children != nullptr) {
                node = node->children;
                continue;
            }
            while (node != root && node->next == nullptr) node = node->parent;
            if (node == root || node == nullptr) break;
            node = node->next;
        }
    }

    // The nodes that still hold a recorded original inside a longer value.
    const std::vector<std::string>& Leftovers() const { return leftovers_; }

private:
    const ReplacementPair* Match(const xmlChar* content) const {
        if (content == nullptr) return nullptr;
        const std::string text = Trimmed(C(content));
        // Blank text between elements and empty values are never originals.
        if (text.empty()) return nullptr;
        return list_.FindUtf8(text);
    }

    // The name is made only for a finding (a node's path costs a walk over its siblings).
    template <typename Name>
    void Check(const xmlChar* content, const Name& name) {
        if (content == nullptr || originals_.Empty()) return;
        if (originals_.FoundIn(FoldUtf8Case(C(content)))) leftovers_.push_back(name());
    }

    // Text, CDATA, comment and instruction nodes: their content is the value.
    void NodeValue(xmlNodePtr node, xmlNodePtr named) {
        if (const ReplacementPair* pair = Match(node->content); pair != nullptr) {
            xmlNodeSetContent(node, X(pair->replacementUtf8));
        }
        Check(node->content, [named] { return NodePath(named); });
    }

    void EntityValue(xmlEntityPtr entity) {
        const auto name = [entity] { return FormatText("<!ENTITY %s>", entity->name != nullptr ? C(entity->name) : ""); };
        if (const ReplacementPair* pair = Match(entity->content); pair != nullptr) {
            xmlFree(entity->content);
            entity->content = xmlStrdup(X(pair->replacementUtf8));
            entity->length = static_cast<int>(pair->replacementUtf8.size());
            // The literal as written is what a save would write back.
            if (entity->orig != nullptr) xmlFree(entity->orig);
            entity->orig = nullptr;
        }
        Check(entity->content, name);
        Check(entity->orig, name);
        // The parsed form of the value, made when a reference was read.
        for (xmlNodePtr child = entity->children; child != nullptr; child = child->next) {
            if (child->type != XML_TEXT_NODE && child->type != XML_CDATA_SECTION_NODE) continue;
            if (const ReplacementPair* pair = Match(child->content); pair != nullptr) {
                xmlNodeSetContent(child, X(pair->replacementUtf8));
            }
            Check(child->content, name);
        }
    }

    void AttributeDefault(xmlAttributePtr declaration) {
        const auto name = [declaration] {
            return FormatText("<!ATTLIST %s %s>", declaration->elem != nullptr ? C(declaration->elem) : "",
                              declaration->name != nullptr ? C(declaration->name) : "");
        };
        if (const ReplacementPair* pair = Match(declaration->defaultValue); pair != nullptr) {
            const xmlChar* old = declaration->defaultValue;
            if (doc_->dict != nullptr) {
                declaration->defaultValue = xmlDictLookup(doc_->dict, X(pair->replacementUtf8), -1);
                if (!xmlDictOwns(doc_->dict, old)) xmlFree(const_cast<xmlChar*>(old));
            } else {
                declaration->defaultValue = xmlStrdup(X(pair->replacementUtf8));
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
            if (const ReplacementPair* pair = Match(ns->href); pair != nullptr) {
                xmlFree(const_cast<xmlChar*>(ns->href));
                ns->href = xmlStrdup(X(pair->replacementUtf8));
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

    // Handles one node; true when its children are to be visited.
    bool Visit(xmlNodePtr node) {
        switch (node->type) {
            case XML_ELEMENT_NODE:
                Element(node);
                return true;
            case XML_TEXT_NODE:
            case XML_CDATA_SECTION_NODE:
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

    xmlDocPtr doc_;
    const ReplacementList& list_;
    SubstringSet originals_;
    std::vector<std::string> leftovers_;
};

// Whether a file that does not parse was meant to be XML: its name says so, or it starts as
// markup does (after a byte order mark and blanks). Other files that fail here are no side files.
bool LooksLikeXml(const std::string& path, const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && FoldAsciiCase(name.substr(dot)) == ".xml") return true;
    std::ifstream in(path, std::ios::binary);
    char head[512] = {};
    in.read(head, sizeof head);
    const std::string_view bytes(head, static_cast<size_t>(in.gcount()));
    if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'))) {
        return true;
    }
    size_t i = bytes.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    return i < bytes.size() && bytes[i] == '<';
}

}  // namespace

int32_t CAnonymizer::AnonymizeXmlFile(CollectedFile& file, const std::string& sourceFolder,
                                      const std::string& destFolder) {
    if (destFolder.empty() || file.state != 0) return 0;
    EnsureFolder(destFolder, 0);
    const std::string output = JoinPath(destFolder, file.newName);
    const std::string input = JoinPath(sourceFolder, file.name);
    std::error_code ec;
    if (fs::exists(output, ec) && fs::equivalent(input, output, ec)) return 0;
    try {
        xmlDocPtr parsed = nullptr;
        std::string parseError;
        {
            xml::detail::ErrorSink sink;
            // No network, no external entities or DTD, blank text kept: as the document layer loads.
            parsed = xmlReadFile(input.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_BIG_LINES);
            // The first report names the fault; the rest mostly follow from it.
            parseError = sink.text().substr(0, sink.text().find("; "));
        }
        if (parsed == nullptr) {
            if (LooksLikeXml(input, file.name)) {
                WriteLog(FormatText("Failed to anonymize XML File: %s - read. - %s\r\n\r\n", input.c_str(),
                                    parseError.empty() ? "not well-formed XML" : parseError.c_str()),
                         runLogPath_, 0, 0);
            }
            return 0;
        }
        xml::Document document = xml::Document::Adopt(parsed);
        ValuePass pass(document.raw(), replacements_);
        pass.Run();
        document.Save(output);
        for (const std::string& node : pass.Leftovers()) {
            WriteLog(FormatText("Warning: XML File %s, node %s still holds a recorded original value inside a longer "
                                "text.\r\n",
                                output.c_str(), node.c_str()),
                     runLogPath_, 0, 1);
        }
    } catch (const std::exception& e) {
        WriteLog(FormatText("Failed to anonymize XML File: %s - save. - %s\r\n\r\n", input.c_str(), e.what()), runLogPath_,
                 0, 0);
        return 0;
    }
    file.state = 3;
    ++succeeded_;
    return 1;
}
