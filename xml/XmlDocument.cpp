/*
 * Owns one libxml2 tree through doc_ and builds, loads, edits and saves it. The create methods
 * check their input, make the node with libxml2 and record it as floating, so it is freed with the
 * document if it is never placed. Loading swaps in a whole new tree, the parsed one or an empty
 * one, which leaves doc_ null only in an object that was moved from. Saving turns the tree into
 * bytes with ToString and passes them to a ReplacingFile.
 */
#include "xml/XmlDocument.h"

#include <fcntl.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <optional>

#include "xml/DomError.h"
#include "xml/FloatingNodes.h"
#include "xml/ReplacingFile.h"
#include "xml/XmlLibrary.h"
#include "xml/XmlText.h"

namespace xml {
namespace {

// No network, no external entities or DTD (neither NOENT nor DTDLOAD); blank text nodes stay.
constexpr int kLoadOptions = XML_PARSE_NONET;

// The pointer is good only while s lives unchanged. The create methods therefore copy their
// string_view into a named string first, which also supplies the terminating zero that a view need
// not have.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

xmlDocPtr NewDoc() {
    detail::ErrorSink sink;
    xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
    if (doc == nullptr) sink.Throw(XML_ERR_NO_MEMORY, "cannot create a document");
    return doc;
}

// Loose nodes go first: the set is reached through the document, and freeing a node still consults
// the document's dictionary for strings it owns.
void FreeDoc(xmlDocPtr doc) {
    if (doc == nullptr) return;
    detail::FreeFloating(doc);
    xmlFreeDoc(doc);
}

// The value of one pseudo-attribute of an "xml" instruction ("version='1.0' encoding=...").
std::optional<std::string> PseudoAttribute(std::string_view data, std::string_view name) {
    // With data xversion='2' version='1.0' and the name version, the match at 1 is passed over
    // because an x precedes it, and the search resumes at 8. The match at 13 follows a space, has
    // its equals sign at 20 and its quote at 21, and yields 1.0.
    size_t at = 0;
    while ((at = data.find(name, at)) != std::string_view::npos) {
        const bool startsWord = at == 0 || data[at - 1] == ' ' || data[at - 1] == '\t' || data[at - 1] == '\r' ||
                                data[at - 1] == '\n';
        size_t i = at + name.size();
        at = i;
        if (!startsWord) continue;
        while (i < data.size() && (data[i] == ' ' || data[i] == '\t')) ++i;
        if (i >= data.size() || data[i] != '=') continue;
        ++i;
        while (i < data.size() && (data[i] == ' ' || data[i] == '\t')) ++i;
        if (i >= data.size() || (data[i] != '"' && data[i] != '\'')) continue;
        const char quote = data[i];
        const size_t end = data.find(quote, i + 1);
        // An opening quote without its partner ends the search; no later match is tried.
        if (end == std::string_view::npos) return std::nullopt;
        return std::string(data.substr(i + 1, end - i - 1));
    }
    return std::nullopt;
}

// xmlFreeDoc later frees this field with libxml2's allocator, so the value has to be a copy made
// by xmlStrdup.
void SetDocString(const xmlChar*& field, const std::string& value) {
    if (field != nullptr) xmlFree(const_cast<xmlChar*>(field));
    field = xmlStrdup(X(value));
}

// A pseudo-attribute that is absent leaves its field as it was. The encoding handler is fetched
// just to learn whether libxml2 knows the name, then closed; ToString uses the stored name. For
// standalone, a value other than yes counts as 0.
void ApplyDeclaration(xmlDocPtr doc, std::string_view data) {
    if (auto version = PseudoAttribute(data, "version")) SetDocString(doc->version, *version);
    if (auto encoding = PseudoAttribute(data, "encoding")) {
        xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding->c_str());
        if (handler == nullptr) throw DomError(XML_ERR_UNSUPPORTED_ENCODING, "unknown encoding " + *encoding);
        xmlCharEncCloseFunc(handler);
        SetDocString(doc->encoding, *encoding);
    }
    if (auto standalone = PseudoAttribute(data, "standalone")) doc->standalone = *standalone == "yes" ? 1 : 0;
}

}  // namespace

Document::Document() : doc_(nullptr) {
    // Comes before the first libxml2 call, which is why the tree is made in the body and not in
    // the initialiser list.
    Initialise();
    doc_ = NewDoc();
}

Document::Document(xmlDocPtr doc) : doc_(doc) {}

Document::~Document() { FreeDoc(doc_); }

// The source keeps null: its destructor frees nothing, Root gives a null node and ToString throws.
Document::Document(Document&& other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }

Document& Document::operator=(Document&& other) noexcept {
    if (this != &other) {
        FreeDoc(doc_);
        doc_ = other.doc_;
        other.doc_ = nullptr;
    }
    return *this;
}

Document Document::Adopt(xmlDocPtr doc) {
    if (doc == nullptr) throw DomError(XML_ERR_INTERNAL_ERROR, "no document");
    return Document(doc);
}

// Takes ownership of doc. The nodes of the old tree, loose ones included, are freed here, so
// pointers to them end with this call.
void Document::Replace(xmlDocPtr doc) {
    FreeDoc(doc_);
    doc_ = doc;
}

bool Document::Load(const std::filesystem::path& path) {
    detail::ErrorSink sink;
    xmlDocPtr doc = xmlReadFile(path.c_str(), nullptr, kLoadOptions);
    Replace(doc != nullptr ? doc : NewDoc());
    return doc != nullptr;
}

bool Document::LoadText(std::string_view text) {
    detail::ErrorSink sink;
    // xmlReadMemory takes the length as an int, so a longer text counts as a failed load instead
    // of being cut short by the cast.
    xmlDocPtr doc = text.size() <= static_cast<size_t>(INT_MAX)
                        ? xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, kLoadOptions)
                        : nullptr;
    Replace(doc != nullptr ? doc : NewDoc());
    return doc != nullptr;
}

std::string Document::ToString() const {
    if (doc_ == nullptr) throw DomError(XML_ERR_INTERNAL_ERROR, "no document");
    detail::ErrorSink sink;
    xmlChar* bytes = nullptr;
    int size = 0;
    // Format 0: the tree is written as it stands, its blank text nodes being the layout.
    xmlDocDumpFormatMemoryEnc(doc_, &bytes, &size, reinterpret_cast<const char*>(doc_->encoding), 0);
    if (bytes == nullptr) sink.Throw(XML_ERR_INTERNAL_ERROR, "cannot serialise the document");
    std::string out(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    xmlFree(bytes);
    return out;
}

void Document::Save(const std::filesystem::path& path) const {
    detail::ReplacingFile file(path);
    // If ToString or Write throws, the destructor of file removes the temporary file and the
    // target stays untouched.
    file.Write(ToString());
    file.Commit();
}

Node Document::Root() const { return doc_ != nullptr ? Node(xmlDocGetRootElement(doc_)) : Node(); }

Node Document::CreateElement(std::string_view name) {
    const std::string n(name);
    detail::RequireName(n);
    detail::ErrorSink sink;
    xmlNodePtr node = xmlNewDocNode(doc_, nullptr, X(n), nullptr);
    if (node == nullptr) sink.Throw(XML_ERR_NO_MEMORY, "cannot create element " + n);
    detail::TrackFloating(node);
    return Node(node);
}

Node Document::CreateText(std::string_view text) {
    const std::string t(text);
    detail::RequireXmlText(t);
    detail::ErrorSink sink;
    xmlNodePtr node = xmlNewDocTextLen(doc_, X(t), static_cast<int>(t.size()));
    if (node == nullptr) sink.Throw(XML_ERR_NO_MEMORY, "cannot create a text node");
    detail::TrackFloating(node);
    return Node(node);
}

Node Document::CreateComment(std::string_view text) {
    const std::string t(text);
    detail::RequireCommentText(t);
    detail::ErrorSink sink;
    xmlNodePtr node = xmlNewDocComment(doc_, X(t));
    if (node == nullptr) sink.Throw(XML_ERR_NO_MEMORY, "cannot create a comment");
    detail::TrackFloating(node);
    return Node(node);
}

Node Document::CreateProcessingInstruction(std::string_view target, std::string_view data) {
    const std::string t(target);
    const std::string d(data);
    detail::RequireName(t);
    detail::RequireInstructionData(d);
    detail::ErrorSink sink;
    xmlNodePtr node = xmlNewDocPI(doc_, X(t), d.empty() ? nullptr : X(d));
    if (node == nullptr) sink.Throw(XML_ERR_NO_MEMORY, "cannot create processing instruction " + t);
    detail::TrackFloating(node);
    return Node(node);
}

Node Document::CreateFragment() {
    detail::ErrorSink sink;
    xmlNodePtr node = xmlNewDocFragment(doc_);
    if (node == nullptr) sink.Throw(XML_ERR_NO_MEMORY, "cannot create a fragment");
    detail::TrackFloating(node);
    return Node(node);
}

Node Document::AppendChild(Node child) {
    xmlNodePtr node = child.raw();
    if (node != nullptr && node->type == XML_PI_NODE && node->name != nullptr &&
        xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>("xml")) == 0) {
        ApplyDeclaration(doc_, node->content != nullptr ? reinterpret_cast<const char*>(node->content) : "");
        // The instruction has served its purpose, so a loose one of this document is removed; one
        // that sits in a tree or belongs to another document is left alone. Had ApplyDeclaration
        // thrown, a created node would still be tracked and freed with the document.
        if (node->doc == doc_ && node->parent == nullptr) child.Remove();
        return {};
    }
    return AsNode().AppendChild(child);
}

}  // namespace xml
