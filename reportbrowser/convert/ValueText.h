// Element values as the texts of the XML document and back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/DcmHandle.h"

// How a VR's value is written as text.
enum class ValueForm { Text, Hex, Integer, Unsigned, Float, Integer64, Tag, None };
ValueForm ValueFormOfVR(uint16_t vr);

// "AB" for the code 0x4142; empty for 0.
std::string VRText(uint16_t vr);
// The code of a two-letter VR text, 0 when it is not two upper-case letters.
uint16_t VRFromText(std::string_view text);

// Characters an XML text cannot hold (C0 controls but tab, line feed and carriage return)
// become U+E000 plus their code; returns how many were replaced.
uint32_t HideXmlControls(std::string& utf8);
// Gives those characters back.
void RestoreXmlControls(std::string& utf8);

// The element's value as document text, by the VR given. Failing calls add their lines to
// errorText and leave their places empty.
std::string ElemValueText(DcmHandle* elem, uint16_t vr, int32_t transferSyntaxIndex, std::string_view characterSet,
                          std::string* errorText);

// Sets the element's value from document text by the VR given. 0, else the failing call's code
// (1109 for a text the VR cannot take, such as a character the set cannot hold or a number out
// of range).
int SetElemValueFromText(DcmHandle* elem, uint16_t vr, std::string_view text, int32_t transferSyntaxIndex,
                         std::string_view characterSet);

// The first character of the UTF-8 text that the character set cannot hold, as its UTF-8 bytes;
// empty when each character can be held on its own.
std::string FirstCharacterOutsideSet(std::string_view utf8, std::string_view characterSet, bool personName);

// The VR of a tag the dictionary does not know: LO for a private creator (odd group, element
// 0010 to 00FF), else 0.
uint16_t VRWithoutDictionary(uint32_t tag);

// A double as "%f" when that reads back as the same value, else the shortest exact form.
std::string FormatDouble(double value, bool isFloat);
