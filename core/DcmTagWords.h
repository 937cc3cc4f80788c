// A tag as a message names it: "(0040,A160) Text Value".
#pragma once

#include <cstdint>
#include <string>

// The tag in parentheses and, when the VR source or the dictionary knows it, a space and its name.
std::string DcmTagWords(uint32_t tag);
