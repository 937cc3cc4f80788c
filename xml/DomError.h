// The one exception of the XML layer: a refused operation, with the library's error code and
// text (or errno for file errors).
//
//   try { doc.Save(path); } catch (const xml::DomError& e) { Log(e.code(), e.what()); }
#pragma once

#include <stdexcept>
#include <string>

namespace xml {

class DomError : public std::runtime_error {
public:
    DomError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
    int code() const noexcept { return code_; }

private:
    int code_;
};

}  // namespace xml
