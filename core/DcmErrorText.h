// Fixed English texts for the status codes of the core's plain-function interface.
#pragma once

#include <cstdint>
#include <string>

// Sets *text to the code's static text, or to null when the code has none; returns 0.
// A null text pointer is accepted (nothing is written).
int DcmGetErrorText(int32_t code, const char** text);

// The code's text, or "unknown error <code>" for a code without one.
std::string DcmErrorTextOrCode(int32_t code);
