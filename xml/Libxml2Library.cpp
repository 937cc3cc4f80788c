/*
 * Defines libxml2's functions under their own names and sends each call on to the shared library
 * opened with dlopen. One macro list is expanded three times, into slot numbers, symbol names and
 * forwarding functions, so an index means the same function in all three. A forwarder asks Bound
 * for its slot, and Bound asks Load, which opens the library and looks up the symbols a single
 * time. What Load keeps is either the full address table or an error text, so after a failure
 * later calls throw the same error without another try.
 */
#include "xml/Libxml2Library.h"

#include <dlfcn.h>

// parser.h first: the others take xmlChar from it.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/dict.h>
#include <libxml/encoding.h>
#include <libxml/globals.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlstring.h>
#include <libxml/xpath.h>

#include <cstddef>
#include <string>
#include <vector>

#include "xml/DomError.h"

namespace {

using LineNumber = decltype(::xmlGetLineNo(nullptr));

// Every libxml2 function the suite calls: name, result, parameters, arguments. Each is checked
// against libxml2's own declaration where it is defined below.
#define LIBXML2_FUNCTIONS(X) \
    X(xmlAddChild, xmlNodePtr, (xmlNodePtr parent, xmlNodePtr cur), (parent, cur)) \
    X(xmlAttrSerializeTxtContent, void, (xmlBufferPtr buf, xmlDocPtr doc, xmlAttrPtr attr, const xmlChar *string), (buf, doc, attr, string)) \
    X(xmlBufferAdd, int, (xmlBufferPtr buf, const xmlChar *str, int len), (buf, str, len)) \
    X(xmlBufferCCat, int, (xmlBufferPtr buf, const char *str), (buf, str)) \
    X(xmlBufferCat, int, (xmlBufferPtr buf, const xmlChar *str), (buf, str)) \
    X(xmlBufferContent, const xmlChar*, (const xmlBuffer *buf), (buf)) \
    X(xmlBufferCreate, xmlBufferPtr, (void), ()) \
    X(xmlBufferFree, void, (xmlBufferPtr buf), (buf)) \
    X(xmlBufferLength, int, (const xmlBuffer *buf), (buf)) \
    X(xmlBufferWriteQuotedString, void, (xmlBufferPtr buf, const xmlChar *string), (buf, string)) \
    X(xmlCharEncCloseFunc, int, (xmlCharEncodingHandler *handler), (handler)) \
    X(xmlCopyDoc, xmlDocPtr, (xmlDocPtr doc, int recursive), (doc, recursive)) \
    X(xmlDictLookup, const xmlChar *, (xmlDictPtr dict, const xmlChar *name, int len), (dict, name, len)) \
    X(xmlDictOwns, int, (xmlDictPtr dict, const xmlChar *str), (dict, str)) \
    X(xmlDocCopyNode, xmlNodePtr, (xmlNodePtr node, xmlDocPtr doc, int recursive), (node, doc, recursive)) \
    X(xmlDocDumpFormatMemoryEnc, void, (xmlDocPtr out_doc, xmlChar **doc_txt_ptr, int * doc_txt_len, const char *txt_encoding, int format), (out_doc, doc_txt_ptr, doc_txt_len, txt_encoding, format)) \
    X(xmlDocDumpMemory, void, (xmlDocPtr cur, xmlChar **mem, int *size), (cur, mem, size)) \
    X(xmlDocGetRootElement, xmlNodePtr, (const xmlDoc *doc), (doc)) \
    X(xmlFindCharEncodingHandler, xmlCharEncodingHandlerPtr, (const char *name), (name)) \
    X(xmlFreeDoc, void, (xmlDocPtr cur), (cur)) \
    X(xmlFreeNode, void, (xmlNodePtr cur), (cur)) \
    X(xmlFreeNodeList, void, (xmlNodePtr cur), (cur)) \
    X(xmlFreeProp, void, (xmlAttrPtr cur), (cur)) \
    X(xmlFreeTextReader, void, (xmlTextReaderPtr reader), (reader)) \
    X(xmlGetLineNo, LineNumber, (const xmlNode *node), (node)) \
    X(xmlGetProp, xmlChar *, (const xmlNode *node, const xmlChar *name), (node, name)) \
    X(xmlHasProp, xmlAttrPtr, (const xmlNode *node, const xmlChar *name), (node, name)) \
    X(xmlInitParser, void, (void), ()) \
    X(xmlNewDoc, xmlDocPtr, (const xmlChar *version), (version)) \
    X(xmlNewDocComment, xmlNodePtr, (xmlDocPtr doc, const xmlChar *content), (doc, content)) \
    X(xmlNewDocFragment, xmlNodePtr, (xmlDocPtr doc), (doc)) \
    X(xmlNewDocNode, xmlNodePtr, (xmlDocPtr doc, xmlNsPtr ns, const xmlChar *name, const xmlChar *content), (doc, ns, name, content)) \
    X(xmlNewDocPI, xmlNodePtr, (xmlDocPtr doc, const xmlChar *name, const xmlChar *content), (doc, name, content)) \
    X(xmlNewDocText, xmlNodePtr, (const xmlDoc *doc, const xmlChar *content), (doc, content)) \
    X(xmlNewDocTextLen, xmlNodePtr, (xmlDocPtr doc, const xmlChar *content, int len), (doc, content, len)) \
    X(xmlNodeDumpOutput, void, (xmlOutputBufferPtr buf, xmlDocPtr doc, xmlNodePtr cur, int level, int format, const char *encoding), (buf, doc, cur, level, format, encoding)) \
    X(xmlNodeGetContent, xmlChar *, (const xmlNode *cur), (cur)) \
    X(xmlNodeSetContent, void, (xmlNodePtr cur, const xmlChar *content), (cur, content)) \
    X(xmlNodeSetContentLen, void, (xmlNodePtr cur, const xmlChar *content, int len), (cur, content, len)) \
    X(xmlOutputBufferClose, int, (xmlOutputBufferPtr out), (out)) \
    X(xmlOutputBufferCreateIO, xmlOutputBufferPtr, (xmlOutputWriteCallback iowrite, xmlOutputCloseCallback ioclose, void *ioctx, xmlCharEncodingHandlerPtr encoder), (iowrite, ioclose, ioctx, encoder)) \
    X(xmlOutputBufferWrite, int, (xmlOutputBufferPtr out, int len, const char *buf), (out, len, buf)) \
    X(xmlReadFile, xmlDocPtr, (const char *URL, const char *encoding, int options), (URL, encoding, options)) \
    X(xmlReadMemory, xmlDocPtr, (const char *buffer, int size, const char *URL, const char *encoding, int options), (buffer, size, URL, encoding, options)) \
    X(xmlReaderForFile, xmlTextReaderPtr, (const char *filename, const char *encoding, int options), (filename, encoding, options)) \
    X(xmlRemoveProp, int, (xmlAttrPtr cur), (cur)) \
    X(xmlSetGenericErrorFunc, void, (void *ctx, xmlGenericErrorFunc handler), (ctx, handler)) \
    X(xmlSetProp, xmlAttrPtr, (xmlNodePtr node, const xmlChar *name, const xmlChar *value), (node, name, value)) \
    X(xmlSetStructuredErrorFunc, void, (void *ctx, xmlStructuredErrorFunc handler), (ctx, handler)) \
    X(xmlStrEqual, int, (const xmlChar *str1, const xmlChar *str2), (str1, str2)) \
    X(xmlStrcmp, int, (const xmlChar *str1, const xmlChar *str2), (str1, str2)) \
    X(xmlStrdup, xmlChar *, (const xmlChar *cur), (cur)) \
    X(xmlTextReaderConstEncoding, const xmlChar *, (xmlTextReaderPtr reader), (reader)) \
    X(xmlTextReaderConstXmlVersion, const xmlChar *, (xmlTextReaderPtr reader), (reader)) \
    X(xmlTextReaderCurrentNode, xmlNodePtr, (xmlTextReaderPtr reader), (reader)) \
    X(xmlTextReaderDepth, int, (xmlTextReaderPtr reader), (reader)) \
    X(xmlTextReaderExpand, xmlNodePtr, (xmlTextReaderPtr reader), (reader)) \
    X(xmlTextReaderIsEmptyElement, int, (xmlTextReaderPtr reader), (reader)) \
    X(xmlTextReaderNext, int, (xmlTextReaderPtr reader), (reader)) \
    X(xmlTextReaderNodeType, int, (xmlTextReaderPtr reader), (reader)) \
    X(xmlTextReaderRead, int, (xmlTextReaderPtr reader), (reader)) \
    X(xmlTextReaderStandalone, int, (xmlTextReaderPtr reader), (reader)) \
    X(xmlUnlinkNode, void, (xmlNodePtr cur), (cur)) \
    X(xmlValidateName, int, (const xmlChar *value, int space), (value, space)) \
    X(xmlXPathEvalExpression, xmlXPathObjectPtr, (const xmlChar *str, xmlXPathContextPtr ctxt), (str, ctxt)) \
    X(xmlXPathFreeContext, void, (xmlXPathContextPtr ctxt), (ctxt)) \
    X(xmlXPathFreeObject, void, (xmlXPathObjectPtr obj), (obj)) \
    X(xmlXPathNewContext, xmlXPathContextPtr, (xmlDocPtr doc), (doc))

// Index into Loaded::addresses, numbered by the order of the list: xmlAddChild is 0,
// xmlAttrSerializeTxtContent is 1, and so on. kFreeVariable follows the last function, and kSlots,
// standing last, equals the number of entries before it.
enum Slot : size_t {
#define SLOT(name, result, parameters, arguments) k_##name,
    LIBXML2_FUNCTIONS(SLOT)
#undef SLOT
    kFreeVariable,  // the address of libxml2's xmlFree
    kSlots
};

// Result of the one load attempt. Either error is empty and addresses holds kSlots pointers, none
// of them null, or error has text and addresses is empty. Bound relies on this when it indexes
// without a range check.
struct Loaded {
    std::vector<void*> addresses;
    std::string error;  // empty when loaded
};

// The first caller runs the lambda while other threads arriving meanwhile wait for it; later calls
// return the finished object. The lambda returns its failures as text instead of throwing. A
// static whose initialiser throws would be initialised again at the next call, and the load would
// be tried again with it.
const Loaded& Load() {
    static const Loaded loaded = [] {
        Loaded l;
        // Bound at once and never closed: what it made lives as long as anyone holds it.
        void* handle = ::dlopen(LIBXML2_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            // Read before another dl call can replace the message. It may be null, which must not
            // be added to a std::string.
            const char* why = ::dlerror();
            l.error = std::string("the XML library ") + LIBXML2_LIBRARY_NAME + " cannot be loaded: " +
                      (why != nullptr ? why : "unknown reason");
            return l;
        }
        // Position i here is the symbol whose address lands at index i, because the names come
        // from the same list as Slot, with xmlFree last to match kFreeVariable. An enumerator
        // added before kSlots needs its name here too, or the array would end in a null pointer.
        static const char* const kNames[kSlots] = {
#define NAME(name, result, parameters, arguments) #name,
            LIBXML2_FUNCTIONS(NAME)
#undef NAME
            "xmlFree"};
        l.addresses.reserve(kSlots);
        for (const char* name : kNames) {
            void* address = ::dlsym(handle, name);
            // One absent symbol fails the whole load, so a library that lacks a function is
            // reported at the first call and not halfway through some later work. The partly
            // filled table is cleared to keep the rule that an error goes with no addresses.
            if (address == nullptr) {
                l.addresses.clear();
                l.error = std::string("the XML library ") + LIBXML2_LIBRARY_NAME + " lacks " + name;
                return l;
            }
            l.addresses.push_back(address);
        }
        return l;
    }();
    return loaded;
}

// Throws on every call after a failed load. The error code is a constant from libxml2's headers,
// so it can be used without the library. For kFreeVariable the result is the address of a variable
// that holds a function pointer, so the caller has to read through it once before calling.
void* Bound(Slot slot) {
    const Loaded& loaded = Load();
    if (!loaded.error.empty()) throw xml::DomError(XML_ERR_INTERNAL_ERROR, loaded.error);
    return loaded.addresses[slot];
}

// What the suite frees libxml2's memory with: the function libxml2's own xmlFree holds.
void FreeThroughLibrary(void* memory) { (*static_cast<xmlFreeFunc*>(Bound(kFreeVariable)))(memory); }

}  // namespace

// For xmlFreeDoc this gives a function that casts Bound(k_xmlFreeDoc) to the type of xmlFreeDoc in
// the header and calls it with (cur). A listed result type that differs from the header is a
// conflicting declaration, and differing parameters make a second overload, so &::name becomes
// ambiguous; neither compiles. Returning a void expression is allowed in a void function, so one
// form serves both kinds.
#define FORWARD(name, result, parameters, arguments) \
    result name parameters { return reinterpret_cast<decltype(&::name)>(Bound(k_##name)) arguments; }
// Expanded at global scope, outside the unnamed namespace, because the rest of the program links
// to these names.
LIBXML2_FUNCTIONS(FORWARD)
#undef FORWARD

xmlFreeFunc xmlFree = FreeThroughLibrary;

namespace xml::detail {

// A build-time constant, so asking for it loads nothing.
const char* Libxml2LibraryName() { return LIBXML2_LIBRARY_NAME; }

// Binding one slot loads the whole table, so any slot would do. The address is dropped and
// xmlInitParser itself is not called.
void RequireLibxml2() { (void)Bound(k_xmlInitParser); }

// RTLD_NOLOAD yields a handle only if the library is already in the process, so the question does
// not load it. The answer is also true when something other than Load brought it in.
bool Libxml2InProcess() {
    void* handle = ::dlopen(LIBXML2_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD);
    // A handle that was found counts as one more reference, which the close below gives back; the
    // library stays loaded for its other holders.
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

}  // namespace xml::detail
