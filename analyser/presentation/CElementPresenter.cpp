/*
 * Looks a data element up in the dictionary, settles which VR governs it, and turns typed text
 * back into value bytes. The constructor fills the dictionary texts; GetVRText or GetVRCodeText
 * then sets the VR code, from which UpdateValueClass picks the way values are shown, so that order
 * matters. SetValueFromText works out its VR separately and changes the borrowed node through one
 * replace helper, which leaves the node whole on failure. The free functions at the end label
 * person names, word length remarks and choose a character set converter.
 */
#include "analyser/presentation/CElementPresenter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include "core/CCharsetConverter.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/CUidGenerator.h"
#include "core/TextFormat.h"

namespace {

bool StartsWithHexMark(std::string_view piece) {
    return piece.size() >= 2 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X');
}

// The number at the start of the piece as the C scanners read it (leading blanks skipped, a
// sign allowed); 0 when nothing can be read.
int64_t ScanSigned(const std::string& piece, int base) {
    errno = 0;
    const long long v = std::strtoll(piece.c_str(), nullptr, base);
    return static_cast<int64_t>(v);
}
uint64_t ScanUnsigned(const std::string& piece, int base) {
    const unsigned long long v = std::strtoull(piece.c_str(), nullptr, base);
    return static_cast<uint64_t>(v);
}

// Writes low byte first whatever the host's byte order, so 0x1234 becomes 34 12.
void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Four hexadecimal digits from the text (fewer when it is shorter); 0 when none can be read.
uint16_t ScanHexWord(std::string_view text) {
    const std::string part(text.substr(0, 4));
    char* end = nullptr;
    const unsigned long long v = std::strtoull(part.c_str(), &end, 16);
    if (end == part.c_str()) return 0;
    return static_cast<uint16_t>(v);
}

// Size in bytes of one value of a numeric VR; 0 for every other VR.
uint32_t NumericSize(uint16_t vr) {
    switch (vr) {
    case DcmVRCode('A', 'T'): return 4;
    case DcmVRCode('F', 'D'): return 8;
    case DcmVRCode('F', 'L'): return 4;
    case DcmVRCode('S', 'L'): return 4;
    case DcmVRCode('S', 'S'): return 2;
    case DcmVRCode('X', 'S'): return 2;
    case DcmVRCode('U', 'L'): return 4;
    case DcmVRCode('U', 'S'): return 2;
    default: return 0;
    }
}

// The same fifteen VRs are split among the short text, long text and name classes in
// UpdateValueClass; a VR added to one place needs adding to the other.
bool IsTextVR(uint16_t vr) {
    static constexpr uint16_t kText[] = {
        DcmVRCode('A', 'E'), DcmVRCode('A', 'S'), DcmVRCode('C', 'S'), DcmVRCode('D', 'A'),
        DcmVRCode('D', 'S'), DcmVRCode('D', 'T'), DcmVRCode('I', 'S'), DcmVRCode('L', 'O'),
        DcmVRCode('L', 'T'), DcmVRCode('P', 'N'), DcmVRCode('S', 'H'), DcmVRCode('S', 'T'),
        DcmVRCode('T', 'M'), DcmVRCode('U', 'I'), DcmVRCode('U', 'T')};
    for (uint16_t v : kText) {
        if (v == vr) return true;
    }
    return false;
}

// Puts one numeric piece into its item of the value.
void ScanNumber(uint16_t vr, const std::string& piece, uint8_t* item) {
    const bool hex = StartsWithHexMark(piece);
    switch (vr) {
    // Example: "00100020" is read as 0010 and 0020 and stored as 10 00 20 00. Text of four
    // characters or fewer leaves the second word 0.
    case DcmVRCode('A', 'T'): {
        const std::string_view p(piece);
        PutU16(item, ScanHexWord(p));
        PutU16(item + 2, p.size() > 4 ? ScanHexWord(p.substr(4)) : 0);
        break;
    }
    case DcmVRCode('F', 'D'): {
        const double d = std::strtod(piece.c_str(), nullptr);
        std::memcpy(item, &d, 8);
        break;
    }
    case DcmVRCode('F', 'L'): {
        const float f = std::strtof(piece.c_str(), nullptr);
        std::memcpy(item, &f, 4);
        break;
    }
    case DcmVRCode('S', 'L'):
        PutU32(item, static_cast<uint32_t>(hex ? ScanUnsigned(piece, 16) : static_cast<uint64_t>(ScanSigned(piece, 10))));
        break;
    // A hexadecimal piece gives the bit pattern, a decimal one the signed number: "0xFFFF" and
    // "-1" both store FF FF.
    case DcmVRCode('S', 'S'):
    case DcmVRCode('X', 'S'):
        PutU16(item, static_cast<uint16_t>(hex ? ScanUnsigned(piece, 16) : static_cast<uint64_t>(ScanSigned(piece, 10))));
        break;
    case DcmVRCode('U', 'L'):
        PutU32(item, static_cast<uint32_t>(ScanUnsigned(piece, hex ? 16 : 10)));
        break;
    case DcmVRCode('U', 'S'):
        PutU16(item, static_cast<uint16_t>(ScanUnsigned(piece, hex ? 16 : 10)));
        break;
    default:
        break;
    }
}

// Replaces the node's value with a copy of the bytes; false (node unchanged) when the bytes
// cannot be held.
bool ReplaceValue(DcmElemNode& node, const uint8_t* bytes, size_t size) {
    // Lengths are kept in 32 bits and the top value is reserved as the undefined-length mark, so
    // no real value may reach it.
    if (size >= kDcmUndefinedLength) return false;
    uint8_t* fresh = nullptr;
    if (size > 0) {
        fresh = DcmAllocNodeValue(static_cast<uint32_t>(size));
        if (fresh == nullptr) return false;
        std::memcpy(fresh, bytes, size);
    }
    // The old value is freed only after the copy is complete, so a failed allocation loses nothing
    // and the bytes may even come from the old value itself. An empty value is held as a null
    // pointer with length 0.
    DcmFreeNodeValue(node.value);
    node.value = fresh;
    node.valueLength = static_cast<uint32_t>(size);
    node.lengthField = static_cast<uint32_t>(size);
    return true;
}

// The whole content of a regular file; false when it cannot be opened or read in full, or is
// too long for an element value.
bool ReadWholeFile(const std::filesystem::path& path, std::vector<uint8_t>& out) {
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    // Checked before the buffer is sized, so an overlong file is turned down without being loaded.
    if (ec || size >= kDcmUndefinedLength) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.resize(static_cast<size_t>(size));
    if (size > 0 && !in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size))) return false;
    // A file that grew while it was read still gives exactly the size asked for; one that
    // shrank fails the read above.
    return true;
}

}  // namespace

// Fills name, VR, VM and the registered flag once; later methods read these copies and don't
// repeat the lookup. Without a dictionary the texts stay empty and the flag stays 0, except for
// group length elements, which are named here.
CElementPresenter::CElementPresenter(PresentationState& presentation, DcmElemNode* element, int32_t sentByRequestor)
    : CPresenter(presentation, element, sentByRequestor), element_(element) {
    if (element_ == nullptr) return;
    const CDcmDictionary* dictionary = Dictionary();
    // Element 0000 of a group is its length, so the name is built from the group number, such as
    // "Group 0008 Length", and only the group itself is checked against the dictionary.
    if (element_->element == 0x0000) {
        name_ = FormatText("Group %04X Length", element_->group);
        dictVR_ = "UL";
        vm_ = "1";
        registered_ = (dictionary != nullptr && dictionary->IsGroupKnown(element_->group)) ? 1 : 0;
        return;
    }
    if (dictionary == nullptr) return;
    std::string status;
    if (dictionary->Lookup(element_->group, element_->element, name_, dictVR_, vm_, status) == 0) {
        registered_ = 1;
    } else {
        registered_ = 0;
        // Clears whatever a failed lookup may have left, so an unregistered element has no
        // dictionary texts.
        name_.clear();
        dictVR_.clear();
        vm_.clear();
    }
}

CElementPresenter::~CElementPresenter() = default;

std::string CElementPresenter::GetVRText() {
    if (element_ == nullptr) return {};
    if (element_->vr != kDcmNoVR) {
        vrCode_ = element_->vr;
        // A VR code holds its first letter in the high byte and its second in the low byte. An
        // element with its own VR OB and dictionary VR OW gives "OB(OW)".
        const char first = static_cast<char>(element_->vr >> 8);
        const char second = static_cast<char>(element_->vr & 0xFF);
        return FormatText("%c%c(%s)", first, second, dictVR_.empty() ? "Unknown" : dictVR_.c_str());
    }
    if (dictVR_.size() >= 2) {
        vrCode_ = DcmVRCode(dictVR_[0], dictVR_[1]);
    } else if (dictVR_.size() == 1) {
        vrCode_ = DcmVRCode(dictVR_[0], '\0');
    }
    return {};
}

std::string CElementPresenter::GetVRCodeText() {
    if (element_ != nullptr && element_->vr != kDcmNoVR) {
        vrCode_ = element_->vr;
        return FormatText("%c%c", static_cast<char>(element_->vr >> 8), static_cast<char>(element_->vr & 0xFF));
    }
    if (dictVR_.size() >= 2) {
        vrCode_ = DcmVRCode(dictVR_[0], dictVR_[1]);
        return dictVR_.substr(0, 2);
    }
    // The code keeps its earlier value here; if that is still the initial 0, UpdateValueClass
    // falls to raw bytes, which agrees with OB.
    return "OB";
}

// Needs the VR code set first, by GetVRText, GetVRCodeText or SetVRCode. A code without a case of
// its own, 0 included, is treated as raw bytes.
void CElementPresenter::UpdateValueClass() {
    switch (vrCode_) {
    case DcmVRCode('U', 'S'): valueClass_ = ValueClassUS; break;
    case DcmVRCode('S', 'S'):
    case DcmVRCode('X', 'S'): valueClass_ = ValueClassSS; break;
    case DcmVRCode('S', 'L'): valueClass_ = ValueClassSL; break;
    case DcmVRCode('U', 'L'): valueClass_ = ValueClassUL; break;
    case DcmVRCode('A', 'T'): valueClass_ = ValueClassAT; break;
    case DcmVRCode('F', 'L'): valueClass_ = ValueClassFL; break;
    case DcmVRCode('F', 'D'): valueClass_ = ValueClassFD; break;
    case DcmVRCode('A', 'E'):
    case DcmVRCode('A', 'S'):
    case DcmVRCode('C', 'S'):
    case DcmVRCode('D', 'A'):
    case DcmVRCode('D', 'S'):
    case DcmVRCode('D', 'T'):
    case DcmVRCode('I', 'S'):
    case DcmVRCode('T', 'M'):
    case DcmVRCode('U', 'I'): valueClass_ = ValueClassShortText; break;
    case DcmVRCode('L', 'T'):
    case DcmVRCode('S', 'T'):
    case DcmVRCode('U', 'T'): valueClass_ = ValueClassLongText; break;
    case DcmVRCode('L', 'O'):
    case DcmVRCode('P', 'N'):
    case DcmVRCode('S', 'H'): valueClass_ = ValueClassName; break;
    case DcmVRCode('S', 'Q'): valueClass_ = ValueClassSequence; break;
    case DcmVRCode('O', 'T'): valueClass_ = ValueClassOT; break;
    default: valueClass_ = ValueClassBytes; break;
    }
    // An undefined length is a mark and not a byte count, so it is kept out of the comparison. A
    // US value of 16384 bytes still shows as numbers, while one of 16386 shows as bytes.
    if (element_ != nullptr && element_->valueLength > kElementLongValue && element_->valueLength != kDcmUndefinedLength &&
        valueClass_ != ValueClassLongText && valueClass_ != ValueClassSequence && valueClass_ != ValueClassBytes) {
        valueClass_ = ValueClassBytes;
    }
}

// Branches on the VR in a fixed order: containers are left alone, UID marks are replaced, then
// text, numeric and raw-byte VRs are stored each in their own way. True doesn't prove that the
// value changed, since a null element, a container or an unreadable file also returns true.
bool CElementPresenter::SetValueFromText(std::string text) {
    if (element_ == nullptr) return true;
    DcmElemNode& node = *element_;
    uint16_t vr = node.vr;
    if (vr == kDcmNoVR) {
        // The dictionary's VR (its first two letters) stands in for one the element lacks.
        vr = 0;
        std::string name, vrText, vm, status;
        const CDcmDictionary* dictionary = Dictionary();
        if (dictionary != nullptr && dictionary->Lookup(node.group, node.element, name, vrText, vm, status) == 0) {
            const auto first = vrText.size() > 0 ? static_cast<unsigned char>(vrText[0]) : 0u;
            const auto second = vrText.size() > 1 ? static_cast<unsigned char>(vrText[1]) : 0u;
            vr = static_cast<uint16_t>((first << 8) | second);
        }
    }
    if (vr == DcmVRCode('S', 'Q') || vr == DcmVRCode('N', 'A')) return true;
    // A node that holds items or fragments has no value bytes to replace.
    if (node.hasChildren != 0) return true;

    if (vr == DcmVRCode('U', 'I') && text.find("GENERATE_UID") != std::string::npos) {
        // A root set in the settings applies to this value only: the process's own root stays.
        const PresentationServices& services = presentation_.services;
        std::optional<std::string> root;
        std::string configured;
        // The root is passed on only when the setting was read; otherwise the generator receives
        // no root at all.
        if (services.ini != nullptr && services.ini->ReadString("General", "UIDRoot", &configured) == 1) {
            root = std::move(configured);
        }
        const std::string uid = services.generateUid ? services.generateUid(root) : std::string();
        // The mark itself is never stored in place of a UID.
        if (uid.empty()) return false;
        static constexpr std::string_view kMark = "GENERATE_UID";
        // The search resumes behind the inserted UID, so inserted text is never scanned again.
        // Every mark in the text receives the same UID.
        for (size_t at = text.find(kMark); at != std::string::npos; at = text.find(kMark, at + uid.size())) {
            text.replace(at, kMark.size(), uid);
        }
    }

    // Stored untrimmed, since blanks may belong to the text; the numeric and raw-byte branches
    // below trim first.
    if (IsTextVR(vr)) {
        ReplaceValue(node, reinterpret_cast<const uint8_t*>(text.data()), text.size());
        return true;
    }

    const uint32_t size = NumericSize(vr);
    if (size != 0) {
        const std::string trimmed = Trimmed(text);
        // Blank text empties the value rather than storing one zero.
        if (trimmed.empty()) {
            ReplaceValue(node, nullptr, 0);
            return true;
        }
        size_t count = 1;
        for (char c : trimmed) count += (c == '\\') ? 1 : 0;
        // Dividing instead of multiplying keeps the check free of overflow and holds count * size
        // below the undefined-length mark.
        if (count > (kDcmUndefinedLength - 1) / size) return true;
        // The zero fill gives empty pieces their value: "1\2\\4" as US has four items and is
        // stored as 01 00 02 00 00 00 04 00.
        std::vector<uint8_t> bytes(count * size, 0);
        size_t start = 0;
        for (size_t i = 0; i < count; ++i) {
            // The last piece has no separator after it, so the search result is limited to the end
            // of the text. With a trailing "\" the start equals the text's size, which substr
            // accepts and returns as an empty piece.
            const size_t end = std::min(trimmed.find('\\', start), trimmed.size());
            const std::string piece = trimmed.substr(start, end - start);
            if (!piece.empty()) ScanNumber(vr, piece, bytes.data() + i * size);
            start = end + 1;
        }
        ReplaceValue(node, bytes.data(), bytes.size());
        return true;
    }

    // Raw-byte VRs: the content of a named file, else the text itself.
    const std::string trimmed = Trimmed(text);
    std::error_code ec;
    const std::filesystem::path path(trimmed);
    // The error-code forms report a path that can't be examined as not existing instead of
    // throwing, so such text is stored as it stands. A directory's name is also taken as plain
    // text.
    if (!trimmed.empty() && std::filesystem::exists(path, ec) && !std::filesystem::is_directory(path, ec)) {
        std::vector<uint8_t> bytes;
        // A file that cannot be read in full leaves the element as it was.
        if (ReadWholeFile(path, bytes)) ReplaceValue(node, bytes.data(), bytes.size());
        return true;
    }
    ReplaceValue(node, reinterpret_cast<const uint8_t*>(trimmed.data()), trimmed.size());
    return true;
}

bool IsTextValueVR(uint16_t vr) { return IsTextVR(vr); }

// Each pass takes out the first remaining "^" and puts that position's label there, unless the
// component is empty. "Doe^John^^Dr" becomes "fam:Doe;given:John;prefix:Dr": the middle pass
// removes its "^" but adds no label.
std::string FormatPersonName(std::string text) {
    if (text.empty()) return text;
    if (text[0] != '^') text.insert(0, "fam:");
    static constexpr const char* kLabels[] = {";given:", ";middle:", ";prefix:", ";suffix:"};
    for (const char* label : kLabels) {
        const size_t at = text.find('^');
        if (at == std::string::npos) break;
        text.erase(at, 1);
        if (at < text.size() && text[at] != '^') text.insert(at, label);
    }
    // When the family name is empty the text starts with a later label, so "^John" gives
    // ";given:John" and then "given:John".
    const size_t first = text.find_first_not_of(';');
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string GetLengthCheckText(const DcmVRInfo* limits, uint32_t length) {
    if (limits == nullptr || limits->maxLength == kDcmVRNoLength) return {};
    const uint32_t maxLength = limits->maxLength;
    const uint32_t second = limits->secondLength;
    // Without the fixed flag the larger of the two lengths is the limit: with 10 and 64, a length
    // of 64 passes and 65 is remarked on. With the flag set, the lengths are exact alternatives,
    // and a value between them is remarked on too.
    if (limits->fixedLength == 0) {
        const uint32_t limit = (second != kDcmVRNoLength && second > maxLength) ? second : maxLength;
        if (length > limit) {
            return FormatText("length %u exceeds DICOM defined max length %u; ", length, limit);
        }
        return {};
    }
    if (second == kDcmVRNoLength) {
        if (length != maxLength) {
            return FormatText("length %u does not equal DICOM defined fixed length %u; ", length, maxLength);
        }
        return {};
    }
    if (length != maxLength && length != second) {
        return FormatText("length %u deos not equal DICOM defined fixed length %u or %u; ", length, maxLength,
                          second);
    }
    return {};
}

// The output is cleared first, so an element without plain value bytes leaves it empty, and a name
// from an earlier call can't survive.
void GetCharsetFromSpecificCharacterSet(const DcmElemNode* element, std::string& converterName) {
    converterName.clear();
    if (element == nullptr || element->hasChildren != 0 || element->value == nullptr ||
        element->valueLength == kDcmUndefinedLength) {
        return;
    }
    std::string text(reinterpret_cast<const char*>(element->value), element->valueLength);
    text = std::string(TextToZero(text));
    text = Trimmed(text);
    // With several values the second one is used, even when the first is empty: "\ISO 2022 IR 87"
    // yields "ISO 2022 IR 87", and "A\B\C" yields "B". A single value is used whole.
    const size_t first = text.find('\\');
    if (first != std::string::npos) {
        text = text.substr(first + 1);
        const size_t second = text.find('\\');
        if (second != std::string::npos) text = text.substr(0, second);
    }
    converterName = DcmCharsetToConverterName(Trimmed(text));
}
