// libxslt, loaded when the first stylesheet is compiled instead of with the program: a program
// that only reads and writes XML (the de-identifier's XML pass) never loads or relocates it.
//
// KEY: the transforms get the very library the layer was built against (opened by the file name
// the linker would have recorded, every function bound at once), or a DomError that names the
// library and why it cannot be loaded; never a transform that silently does nothing.
#pragma once

#include <libxslt/documents.h>
#include <libxslt/security.h>
#include <libxslt/transform.h>
#include <libxslt/xsltInternals.h>
#include <libxslt/xsltutils.h>

namespace xml::detail {

struct XsltFunctions {
    decltype(&xsltSetLoaderFunc) setLoaderFunc = nullptr;
    xsltDocLoaderFunc defaultLoader = nullptr;  // the value of xsltDocDefaultLoader before ours
    decltype(&xsltNewSecurityPrefs) newSecurityPrefs = nullptr;
    decltype(&xsltFreeSecurityPrefs) freeSecurityPrefs = nullptr;
    decltype(&xsltSetSecurityPrefs) setSecurityPrefs = nullptr;
    xsltSecurityCheck securityForbid = nullptr;
    decltype(&xsltNewTransformContext) newTransformContext = nullptr;
    decltype(&xsltFreeTransformContext) freeTransformContext = nullptr;
    decltype(&xsltSetCtxtSecurityPrefs) setCtxtSecurityPrefs = nullptr;
    decltype(&xsltApplyStylesheetUser) applyStylesheetUser = nullptr;
    decltype(&xsltParseStylesheetDoc) parseStylesheetDoc = nullptr;
    decltype(&xsltFreeStylesheet) freeStylesheet = nullptr;
    decltype(&xsltSaveResultToString) saveResultToString = nullptr;
};

// The library's file name, as the program would have recorded it.
const char* XsltLibraryName();
// Loads and starts libxslt on the first call (its reports captured as the layer's, its document
// loader installed by the caller once); DomError naming the library when it cannot be had.
const XsltFunctions& Xslt();
// Whether this process has libxslt loaded now.
bool XsltInProcess();

}  // namespace xml::detail
