/*
 * Compiles XSL stylesheets and runs them through the function table that Xslt() supplies. The
 * constructor installs the document loader before it compiles, since imports are fetched during
 * compilation. Each transform goes through Apply, which builds a fresh context with its own
 * security preferences and hands back a result tree; that tree is adopted by a Document and, for
 * text output, serialised by the stylesheet's rules. A stylesheet that was moved from holds null,
 * and its transforms throw.
 */
#include "xml/XmlStylesheet.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <memory>
#include <mutex>

#include "xml/DomError.h"
#include "xml/XmlLibrary.h"
#include "xml/XsltLibrary.h"

namespace xml {
namespace {

// Imported stylesheets and document() files are read as Document::Load reads: libxslt's own
// options would substitute entities and load DTDs.
xmlDocPtr SafeLoader(const xmlChar* uri, xmlDictPtr dict, int options, void* context, xsltLoadType type) {
    // The caller's other options pass through unchanged; just these bits are cleared, and network
    // access is switched off below.
    options &= ~(XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID | XML_PARSE_XINCLUDE);
    options |= XML_PARSE_NONET;
    return detail::Xslt().defaultLoader(uri, dict, options, context, type);
}

// The loader is a setting of the whole libxslt library, so setting it once serves every
// stylesheet. If Xslt() throws, the flag stays unset and the next constructor tries again.
void InstallLoader() {
    static std::once_flag once;
    std::call_once(once, [] {
        detail::Xslt().setLoaderFunc(SafeLoader);
    });
}

// The deleters go through the function table because libxslt is opened at run time.
struct PrefsDeleter {
    void operator()(xsltSecurityPrefs* prefs) const { detail::Xslt().freeSecurityPrefs(prefs); }
};
struct ContextDeleter {
    void operator()(xsltTransformContext* context) const { detail::Xslt().freeTransformContext(context); }
};

// Runs the transform on doc; the result document is the caller's.
xmlDocPtr Apply(xsltStylesheet* sheet, xmlDocPtr doc) {
    detail::ErrorSink sink;
    // Declared before the context so that it is destroyed after it: the context keeps a pointer to
    // these preferences.
    std::unique_ptr<xsltSecurityPrefs, PrefsDeleter> prefs(detail::Xslt().newSecurityPrefs());
    if (!prefs) sink.Throw(XML_ERR_NO_MEMORY, "cannot create security preferences");
    // Reading local files is not in the list, so document() still works on them.
    for (xsltSecurityOption option : {XSLT_SECPREF_WRITE_FILE, XSLT_SECPREF_CREATE_DIRECTORY,
                                      XSLT_SECPREF_READ_NETWORK, XSLT_SECPREF_WRITE_NETWORK})
        detail::Xslt().setSecurityPrefs(prefs.get(), option, detail::Xslt().securityForbid);
    std::unique_ptr<xsltTransformContext, ContextDeleter> context(detail::Xslt().newTransformContext(sheet, doc));
    if (!context) sink.Throw(XML_ERR_NO_MEMORY, "cannot create a transform context");
    if (detail::Xslt().setCtxtSecurityPrefs(prefs.get(), context.get()) != 0) sink.Throw(XML_ERR_INTERNAL_ERROR, "cannot set security preferences");
    xmlDocPtr result = detail::Xslt().applyStylesheetUser(sheet, doc, nullptr, nullptr, nullptr, context.get());
    // libxslt can hand back a partial tree after an error or a terminating xsl:message, so a
    // result alone does not prove success. The state tells, and a partial tree is freed.
    const bool failed = context->state == XSLT_STATE_ERROR || context->state == XSLT_STATE_STOPPED;
    if (result == nullptr || failed) {
        if (result != nullptr) xmlFreeDoc(result);
        sink.Throw(XML_ERR_INTERNAL_ERROR, "the transform failed");
    }
    return result;
}

// A node other than a document is transformed as the root of a document of its own.
Document AsDocument(Node node) {
    // The stylesheet then sees the node as the top of its document, so paths cannot reach its
    // former parents or siblings.
    Document doc;
    if (!node) throw DomError(XML_ERR_INTERNAL_ERROR, "no node");
    doc.AppendChild(node);
    return doc;
}

}  // namespace

Stylesheet::Stylesheet(const Document& stylesheet) {
    InstallLoader();
    detail::ErrorSink sink;
    // The compiled stylesheet takes over the tree it is given and alters it, so it gets a copy.
    xmlDocPtr copy = xmlCopyDoc(stylesheet.raw(), 1);
    if (copy == nullptr) sink.Throw(XML_ERR_NO_MEMORY, "cannot copy the stylesheet");
    sheet_ = detail::Xslt().parseStylesheetDoc(copy);  // owns copy when it succeeds
    if (sheet_ == nullptr) {
        // Without a stylesheet nobody took over the copy, so it is freed here.
        xmlFreeDoc(copy);
        sink.Throw(XML_ERR_INTERNAL_ERROR, "not a usable stylesheet");
    }
    // libxslt may return a stylesheet and still have counted errors in it. Freeing it frees the
    // copy too, and it must happen here because the destructor does not run when a constructor
    // throws.
    if (sheet_->errors != 0) {
        detail::Xslt().freeStylesheet(sheet_);
        sheet_ = nullptr;
        sink.Throw(XML_ERR_INTERNAL_ERROR, "not a usable stylesheet");
    }
}

Stylesheet::~Stylesheet() {
    if (sheet_ != nullptr) detail::Xslt().freeStylesheet(sheet_);
}

Stylesheet::Stylesheet(Stylesheet&& other) noexcept : sheet_(other.sheet_) { other.sheet_ = nullptr; }

Stylesheet& Stylesheet::operator=(Stylesheet&& other) noexcept {
    // Without this test, moving a stylesheet onto itself would free it and leave nothing to keep.
    if (this != &other) {
        if (sheet_ != nullptr) detail::Xslt().freeStylesheet(sheet_);
        sheet_ = other.sheet_;
        other.sheet_ = nullptr;
    }
    return *this;
}

std::string Stylesheet::TransformToText(const Document& source) const { return TransformToText(source.AsNode()); }

std::string Stylesheet::TransformToText(Node source) const {
    if (sheet_ == nullptr) throw DomError(XML_ERR_INTERNAL_ERROR, "no stylesheet");
    // The temporary document lives until the inner call returns, and that call finds a document
    // node, so this recurses once. A null handle has type Other and is refused in AsDocument.
    if (source.Type() != NodeType::Document) return TransformToText(AsDocument(source));
    Document result = Document::Adopt(Apply(sheet_, reinterpret_cast<xmlDocPtr>(source.raw())));
    detail::ErrorSink sink;
    xmlChar* bytes = nullptr;
    int size = 0;
    if (detail::Xslt().saveResultToString(&bytes, &size, result.raw(), sheet_) != 0)
        sink.Throw(XML_ERR_INTERNAL_ERROR, "cannot serialise the transform's output");
    if (bytes == nullptr) return {};  // empty output
    // Built from the size and not up to a zero byte, as an encoding such as UTF-16 puts zero bytes
    // into the output.
    std::string out(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
    xmlFree(bytes);
    return out;
}

// Returns the tree itself, so the serialisation settings of xsl:output play no part.
Document Stylesheet::TransformToDocument(const Document& source) const {
    if (sheet_ == nullptr) throw DomError(XML_ERR_INTERNAL_ERROR, "no stylesheet");
    return Document::Adopt(Apply(sheet_, source.raw()));
}

}  // namespace xml
