/*
 * Opens the XSLT library at run time and offers its functions as a table. The first call of Xslt()
 * loads the library, looks up each symbol and routes its messages to the thread's ErrorSink; later
 * calls reuse the outcome. A failure is kept as text and thrown as a DomError on each call, so a
 * program that runs no transform never notices a missing library.
 */
#include "xml/XsltLibrary.h"

#include <dlfcn.h>

#include <libxml/xmlerror.h>

#include <mutex>
#include <string>
#include <type_traits>

#include "xml/DomError.h"
#include "xml/XmlLibrary.h"

namespace xml::detail {
namespace {

// The table may be used just when error is empty; after a failure some of its pointers can be
// null.
struct Loaded {
    XsltFunctions functions;
    std::string error;  // empty when loaded
};

// The static local runs the loading once, even with several threads, and a failure is remembered
// and not tried again.
const Loaded& Load() {
    static const Loaded loaded = [] {
        Loaded l;
        // Bound at once and never closed: the stylesheets it compiles live as long as anyone holds them.
        void* handle = ::dlopen(XSLT_LIBRARY_NAME, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = ::dlerror();
            l.error = std::string("the XSLT library ") + XSLT_LIBRARY_NAME + " cannot be loaded: " +
                      (why != nullptr ? why : "unknown reason");
            return l;
        }
        // Looks up one symbol and casts it to the type of the variable it fills. Just the first
        // missing name is recorded, but the lookups go on.
        const auto bind = [&](auto& function, const char* name) {
            void* address = ::dlsym(handle, name);
            if (address == nullptr && l.error.empty())
                l.error = std::string("the XSLT library ") + XSLT_LIBRARY_NAME + " lacks " + name;
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(address);
        };
        XsltFunctions& f = l.functions;
        decltype(&xsltInit) init = nullptr;
        decltype(&xsltSetGenericErrorFunc) setGenericErrorFunc = nullptr;
        decltype(&xsltSetGenericDebugFunc) setGenericDebugFunc = nullptr;
        // This symbol is a variable holding a function pointer, not a function, hence the extra
        // level.
        xsltDocLoaderFunc* defaultLoader = nullptr;
        bind(init, "xsltInit");
        bind(setGenericErrorFunc, "xsltSetGenericErrorFunc");
        bind(setGenericDebugFunc, "xsltSetGenericDebugFunc");
        bind(defaultLoader, "xsltDocDefaultLoader");
        bind(f.setLoaderFunc, "xsltSetLoaderFunc");
        bind(f.newSecurityPrefs, "xsltNewSecurityPrefs");
        bind(f.freeSecurityPrefs, "xsltFreeSecurityPrefs");
        bind(f.setSecurityPrefs, "xsltSetSecurityPrefs");
        bind(f.securityForbid, "xsltSecurityForbid");
        bind(f.newTransformContext, "xsltNewTransformContext");
        bind(f.freeTransformContext, "xsltFreeTransformContext");
        bind(f.setCtxtSecurityPrefs, "xsltSetCtxtSecurityPrefs");
        bind(f.applyStylesheetUser, "xsltApplyStylesheetUser");
        bind(f.parseStylesheetDoc, "xsltParseStylesheetDoc");
        bind(f.freeStylesheet, "xsltFreeStylesheet");
        bind(f.saveResultToString, "xsltSaveResultToString");
        // Must come before the pointers are used below, as a missing symbol has left a null one.
        if (!l.error.empty()) return l;
        // Read before a Stylesheet installs its own loader, which calls this one; read later, it
        // could be that loader calling itself without end.
        f.defaultLoader = *defaultLoader;
        init();
        setGenericErrorFunc(nullptr, ReportGeneric);
        // With a null context, libxslt's default debug handler writes nothing.
        setGenericDebugFunc(nullptr, nullptr);
        return l;
    }();
    return loaded;
}

}  // namespace

const char* XsltLibraryName() { return XSLT_LIBRARY_NAME; }

const XsltFunctions& Xslt() {
    // Runs on each call because the error handlers of libxml2 belong to the thread, and this
    // thread may be new.
    Initialise();
    const Loaded& loaded = Load();
    if (!loaded.error.empty()) throw DomError(XML_ERR_INTERNAL_ERROR, loaded.error);
    return loaded.functions;
}

// RTLD_NOLOAD finds the library just when it is already in the process, so asking does not load
// it. A successful call still adds a reference, which dlclose gives back.
bool XsltInProcess() {
    void* handle = ::dlopen(XSLT_LIBRARY_NAME, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    ::dlclose(handle);
    return true;
}

}  // namespace xml::detail
