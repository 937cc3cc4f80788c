// Converts one DICOM text value between character sets with ICU's converters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The converter name of a Specific Character Set (0008,0005) value. Terms are compared
// without case and surrounding blanks; in a multi-valued value the first table row that
// one of its terms names wins. An empty text (ICU's default converter) for "ISO_IR 6",
// the empty value and every term outside the table.
const char* DcmCharsetToConverterName(std::string_view term);

class CCharsetConverter {
public:
    CCharsetConverter() = default;
    // Keeps the source (not owned: it must outlive the conversions) and the name of its
    // character set: a converter name, "UTF16" for UTF-16 text in machine order, or a name
    // beginning with "asc" (any case) for 7-bit text to be shown with its other bytes escaped.
    CCharsetConverter(const void* source, uint32_t length, std::string charset);
    virtual ~CCharsetConverter() = default;

    CCharsetConverter(const CCharsetConverter&) = delete;
    CCharsetConverter& operator=(const CCharsetConverter&) = delete;

    // Replaces the source and frees the previous output.
    void SetSource(const void* source, uint32_t length, std::string charset);

    // Converts the source into a new output: 1 on success, 0 when a converter cannot be
    // opened (no output then). Bytes that are not valid in the source coding are replaced
    // by ICU's substitution characters. The output grows as needed; it is never cut. A "JIS"
    // source reads every Japanese set of the value: JIS X 0208 and 0212, and JIS X 0201
    // katakana both as 8-bit bytes (G1 of "ISO 2022 IR 13" and "ISO_IR 13") and after ESC ( I.
    [[nodiscard]] int Convert(const std::string& target);
    // Convert to the system code page (DcmGetKBCodePage).
    [[nodiscard]] int ConvertToSystemCodePage();

    // The output bytes, ended by the terminating zero bytes (two for a UTF-16 target, else
    // one), or null before a successful conversion.
    const char* GetOutput() const;
    // Output length in bytes including the terminating zeros; 0 without output.
    uint32_t GetOutputLength() const { return outputLength_; }
    // The output as UTF-16 text without the terminator (for the target "UTF16").
    std::u16string GetOutputU16() const;
    // The output bytes without the terminator.
    std::string GetOutputBytes() const;

private:
    void FreeOutput();

    const uint8_t* source_ = nullptr;
    uint32_t sourceLength_ = 0;
    std::string charset_;
    std::vector<char16_t> output_;  // byte buffer kept aligned for UTF-16 text
    uint32_t outputLength_ = 0;
    uint32_t zeros_ = 0;
    bool hasOutput_ = false;
    std::string escaped_;
};
