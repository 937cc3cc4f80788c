#include "analyser/presentation/CUnicodeStdioFile.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/CCharsetConverter.h"
#include "core/DcmCodePage.h"

namespace {

constexpr uint8_t kByteOrderMark[2] = {0xFF, 0xFE};

}  // namespace

CUnicodeStdioFile::~CUnicodeStdioFile() = default;

bool CUnicodeStdioFile::Open(const std::string& path, OpenMode mode) {
    holdsText_ = false;
    return CStdioFile::Open(path, mode);
}

bool CUnicodeStdioFile::Close() {
    holdsText_ = false;
    return CStdioFile::Close();
}

void CUnicodeStdioFile::WriteString(const char* text) {
    std::string charset = characterSet_;
    if (charset == "ASCII") charset = DcmCodePageConverterName(DcmGetKBCodePage());

    if (!holdsText_) {
        // Asked once per opening: afterwards only this object adds to the file.
        if (GetLength() == 0 && !Write(kByteOrderMark, sizeof kByteOrderMark)) return;
        holdsText_ = true;
    }

    if (text == nullptr) return;
    const size_t length = std::strlen(text);
    if (length == 0 || length > std::numeric_limits<uint32_t>::max()) return;

    CCharsetConverter converter(text, static_cast<uint32_t>(length), charset);
    if (converter.Convert("UTF16") != 1) return;
    const std::u16string units = converter.GetOutputU16();
    if (units.empty()) return;

    std::vector<uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (const char16_t unit : units) {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFFu));
        bytes.push_back(static_cast<uint8_t>((unit >> 8) & 0xFFu));
    }
    Write(bytes.data(), bytes.size());
}
