// How long a text value may be by its VR, and a replaced text cut to it. A replacement longer
// than the original (a pseudonym, a rule's fixed value, a name replaced inside a kept text) must
// not make a value readers refuse.
//
//   std::string text = replacement;                   // UTF-8
//   if (CutToVRMaximum(text, vr)) ...                  // log that it was cut
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The most characters one value of the VR may hold (a person name: each component group); 0
// for a VR without such a limit (UT, UC, UR), for UI (a UID cut short would be another, or
// none) and for no text VR.
size_t MaxCharacters(uint16_t vr);

// Cuts each value of the UTF-8 text ("\" between values; for a person name each "=" group) to the
// VR's maximum, at a character boundary (never inside a UTF-8 sequence); true when it cut.
bool CutToVRMaximum(std::string& utf8, uint16_t vr);
