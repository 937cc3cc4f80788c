#include "xml/XmlLibrary.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "xml/DomError.h"

namespace xml {
namespace {

thread_local detail::ErrorSink* t_sink = nullptr;

void StructuredHandler(void*, xmlErrorPtr error) {
    if (t_sink == nullptr || error == nullptr) return;
    std::string text = error->message != nullptr ? error->message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (error->file != nullptr && error->line > 0)
        text = std::string(error->file) + ":" + std::to_string(error->line) + ": " + text;
    t_sink->Add(error->code, text);
}

// The error callbacks of libxml2 are per thread: every thread that enters the layer sets its own.
void InstallThreadHandlers() {
    thread_local bool installed = false;
    if (installed) return;
    xmlSetStructuredErrorFunc(nullptr, StructuredHandler);
    xmlSetGenericErrorFunc(nullptr, detail::ReportGeneric);
    installed = true;
}

}  // namespace

void Initialise() {
    static std::once_flag once;
    std::call_once(once, [] {
        // libxslt starts with the first stylesheet (XsltLibrary.cpp), not here.
        xmlInitParser();
    });
    InstallThreadHandlers();
}

namespace detail {

// libxslt and a few libxml2 paths report through printf-like callbacks.
void ReportGeneric(void*, const char* format, ...) {
    if (t_sink == nullptr || format == nullptr) return;
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    std::string text = buffer;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (!text.empty()) t_sink->Add(-1, text);
}

ErrorSink::ErrorSink() : outer_(t_sink) {
    Initialise();
    t_sink = this;
}

ErrorSink::~ErrorSink() { t_sink = outer_; }

void ErrorSink::Add(int code, const std::string& text) {
    // The first coded report names the failure; later ones are often consequences of it.
    if (code_ <= 0 && code > 0) code_ = code;
    if (code_ == 0) code_ = code;
    if (!text.empty()) {
        if (!text_.empty()) text_ += "; ";
        text_ += text;
    }
}

void ErrorSink::Throw(int fallbackCode, const std::string& fallbackText) const {
    if (text_.empty() && code_ == 0) throw DomError(fallbackCode, fallbackText);
    throw DomError(code_ != 0 ? code_ : fallbackCode, text_.empty() ? fallbackText : fallbackText + ": " + text_);
}

}  // namespace detail
}  // namespace xml
