// Texts from the input (paths, names, values) as the run log writes them: a control character
// in a file name or a value (a line break, say) never starts a line of its own, so every line of
// the log is one the engine wrote.
//
//   LogSafe("a\nb");             // "a\x0Ab"
//   LogSafeLines("x\r\ny\n");    // "x\r\ny\x0A": the engine's own line ends stay
#pragma once

#include <string>
#include <string_view>

// Every byte below 0x20 and 0x7F as "\x" and two upper-case hexadecimal digits.
std::string LogSafe(std::string_view text);

// The same for a whole log text, except that a carriage return directly followed by a line feed
// (the line end every log text carries) stays.
std::string LogSafeLines(std::string_view text);
