// The system code page of the text dumps and the "asc" conversions: the environment
// locale's codeset as a code page number, and the converter name it opens with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Code page numbers used where the locale's codeset has no classic number of its own.
inline constexpr int32_t kDcmCodePageUtf8 = 65001;
inline constexpr int32_t kDcmCodePageAscii = 20127;

// The system code page: a value set with DcmSetSystemCodePage, else the DCM_CODEPAGE
// environment variable (a decimal number), else the codeset of the environment's locale
// (LC_ALL / LC_CTYPE / LANG); a codeset this table does not know counts as UTF-8.
int32_t DcmGetKBCodePage();

// Overrides the system code page for this process (tests and batch runs); 0 removes the
// override.
void DcmSetSystemCodePage(int32_t codePage);

// The code page number of a locale codeset name such as "UTF-8" or "ISO-8859-1" (compared
// without case, '-' and '_'); 0 when unknown.
int32_t DcmCodePageOfCodeset(std::string_view codeset);

// The converter name for a code page: "cp" and the number, or the converter's own name
// for the code pages that are not known under a "cp" name (65001 gives "UTF-8").
std::string DcmCodePageConverterName(int32_t codePage);
