// Start-up of libxml2 (libxslt starts with the first stylesheet: XsltLibrary.h) and the capture of their error reports.
//
// Every Document (and so every entry of the layer) calls xml::Initialise() first: libxml2 starts
// once, under std::call_once, from whichever thread comes first; a program may call it earlier. The libraries never print: each
// operation collects what they report into an ErrorSink and turns it into a DomError.
#pragma once

#include <string>

namespace xml {

void Initialise();

namespace detail {

// libxslt and a few libxml2 paths report through printf-like callbacks: this one adds to the
// thread's sink.
void ReportGeneric(void* context, const char* format, ...);

// Collects the library's reports on this thread while it is alive (nested sinks stack).
class ErrorSink {
public:
    ErrorSink();
    ~ErrorSink();
    ErrorSink(const ErrorSink&) = delete;
    ErrorSink& operator=(const ErrorSink&) = delete;

    void Add(int code, const std::string& text);
    int code() const { return code_; }
    const std::string& text() const { return text_; }

    // Throws DomError with what was collected, or with the fallback when nothing was.
    [[noreturn]] void Throw(int fallbackCode, const std::string& fallbackText) const;

private:
    ErrorSink* outer_;
    int code_ = 0;
    std::string text_;
};

}  // namespace detail
}  // namespace xml
