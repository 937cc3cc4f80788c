#pragma once

#include <string>
#include <string_view>

#include <QString>

namespace appframe {

// A file name is a string of bytes, not always UTF-8 (a name written under another code page).
// PathFromBytes decodes the UTF-8 in it and keeps every byte that is not part of a valid UTF-8
// sequence as the lone surrogate U+DC00 + byte; PathBytes encodes such a string back to the very
// same bytes. Windows show and pass the QString; the file system gets the bytes.
QString PathFromBytes(std::string_view bytes);
std::string PathBytes(const QString& path);

}  // namespace appframe
