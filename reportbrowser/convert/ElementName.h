// The XML element name of a data element and the tag read back from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The dictionary name with blanks made "_" and "'", "(", ")" and "/" removed, every other
// character that an XML name cannot hold made "_" (and a "_" in front when the first may not
// start one), then "_" and the tag as eight upper-case hexadecimal digits.
std::string XmlElementName(std::string_view dictionaryName, uint32_t tag);

// The tag from the name's last eight characters: as many hexadecimal digits as stand at
// their start. None when the first of them is not a hexadecimal digit or the name is shorter.
std::optional<uint32_t> TagOfXmlElementName(std::string_view name);
