#include "analyser/presentation/CUnicodeStdioFile.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/CCharsetConverter.h"
#include "core/DcmCodePage.h"

namespace {

constexpr uint8_t kByteOrderMark[2] = {0xFF, 0xFE};

// Whether the converter reads each 7-bit byte but zero, alone and among the others, as the
// character of the same number: then a text of such bytes is its own UTF-16 text. Converters
// that switch state on a byte (escape sequences, shifts) or map control bytes elsewhere fail.
bool ReadsAsciiAsItself(const std::string& charset) {
    char all[127];
    for (int i = 0; i < 127; ++i) all[i] = static_cast<char>(i + 1);
    const auto identity = [&charset](const char* text, uint32_t length) {
        CCharsetConverter converter(text, length, charset);
        if (converter.Convert("UTF16") != 1) return false;
        const std::u16string units = converter.GetOutputU16();
        if (units.size() != length) return false;
        for (uint32_t i = 0; i < length; ++i) {
            if (units[i] != static_cast<char16_t>(static_cast<uint8_t>(text[i]))) return false;
        }
        return true;
    };
    if (!identity(all, sizeof all)) return false;
    for (uint32_t i = 0; i < sizeof all; ++i) {
        if (!identity(all + i, 1)) return false;
    }
    return true;
}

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

const std::string& CUnicodeStdioFile::SourceCharset() {
    const int32_t codePage = characterSet_ == "ASCII" ? DcmGetKBCodePage() : 0;
    if (!sourceKnown_ || sourceFor_ != characterSet_ || codePageFor_ != codePage) {
        source_ = characterSet_ == "ASCII" ? DcmCodePageConverterName(codePage) : characterSet_;
        asciiIdentity_ = ReadsAsciiAsItself(source_);
        sourceFor_ = characterSet_;
        codePageFor_ = codePage;
        sourceKnown_ = true;
    }
    return source_;
}

void CUnicodeStdioFile::WriteString(const char* text) {
    const std::string& charset = SourceCharset();

    if (!holdsText_) {
        // Asked once per opening: afterwards only this object adds to the file.
        if (GetLength() == 0 && !Write(kByteOrderMark, sizeof kByteOrderMark)) return;
        holdsText_ = true;
    }

    if (text == nullptr) return;
    const size_t length = std::strlen(text);
    if (length == 0 || length > std::numeric_limits<uint32_t>::max()) return;

    bytes_.clear();
    bool plain = asciiIdentity_;
    if (plain) {
        // Most report text is 7-bit: each byte is widened as the converter would.
        bytes_.resize(length * 2);
        uint8_t* out = bytes_.data();
        for (size_t i = 0; i < length; ++i) {
            const auto b = static_cast<uint8_t>(text[i]);
            if (b >= 0x80) {
                plain = false;
                break;
            }
            out[2 * i] = b;
            out[2 * i + 1] = 0;
        }
    }
    if (!plain) {
        CCharsetConverter converter(text, static_cast<uint32_t>(length), charset);
        if (converter.Convert("UTF16") != 1) return;
        const std::u16string units = converter.GetOutputU16();
        if (units.empty()) return;
        bytes_.clear();
        bytes_.reserve(units.size() * 2);
        for (const char16_t unit : units) {
            bytes_.push_back(static_cast<uint8_t>(unit & 0xFFu));
            bytes_.push_back(static_cast<uint8_t>((unit >> 8) & 0xFFu));
        }
    }
    Write(bytes_.data(), bytes_.size());
}

bool CUnicodeMemoryFile::Write(const void* bytes, size_t count) {
    if (count == 0) return true;
    if (bytes == nullptr) {
        MarkFailed();
        return false;
    }
    bytes_.append(static_cast<const char*>(bytes), count);
    return true;
}

std::string CUnicodeMemoryFile::Take() {
    std::string taken;
    taken.swap(bytes_);
    // Room for a block like this one, so that the next does not grow step by step.
    bytes_.reserve(taken.size());
    ForgetText();
    return taken;
}
