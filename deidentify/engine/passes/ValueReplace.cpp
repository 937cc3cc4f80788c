// Setting an element's value from a text, interpreted by its VR, and the new UIDs.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/CUidGenerator.h"
#include "core/TextFormat.h"
#include "deidentify/engine/passes/RunUid.h"
#include "core/DcmTextCoding.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/passes/ValueLimits.h"
#include "deidentify/engine/passes/ElementValue.h"
#include "deidentify/engine/run/LogText.h"

namespace {

// The "\"-separated components of t: a trailing "\" adds one empty component.
std::vector<std::string> Components(const std::string& t) {
    // The result is never empty: an empty text gives one empty component. ReplaceValue therefore
    // tests for an empty text first, so that it clears the value instead of writing a single zero.
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t end = t.find('\\', start);
        if (end == std::string::npos) {
            out.push_back(t.substr(start));
            break;
        }
        out.push_back(t.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) out += '\\';
        out += parts[i];
    }
    return out;
}

// The binary number kinds a value can hold; SizeOf gives the bytes of one value, and FormatSlot
// and ReadSlot convert between those bytes and text.
enum class Numeric { FD, FL, SL, SS, UL, US };

size_t SizeOf(Numeric k) {
    switch (k) {
        case Numeric::FD: return 8;
        case Numeric::FL: case Numeric::SL: case Numeric::UL: return 4;
        default: return 2;
    }
}

// One value at p formatted as the log shows it.
std::string FormatSlot(Numeric k, const uint8_t* p) {
    switch (k) {
        // Copied out with memcpy, as the value's bytes need not be aligned for the type.
        case Numeric::FD: { double v; std::memcpy(&v, p, 8); return FormatText("%f", v); }
        case Numeric::FL: { float v; std::memcpy(&v, p, 4); return FormatText("%f", static_cast<double>(v)); }
        case Numeric::SL: { int32_t v; std::memcpy(&v, p, 4); return FormatText("%d", v); }
        case Numeric::SS: { int16_t v; std::memcpy(&v, p, 2); return FormatText("%hd", v); }
        case Numeric::UL: { uint32_t v; std::memcpy(&v, p, 4); return FormatText("%u", v); }
        case Numeric::US: { uint16_t v; std::memcpy(&v, p, 2); return FormatText("%hu", v); }
    }
    return {};
}

// Reads one component into p (left 0 when it does not parse). Integers as a 32-bit system's
// "%ld"/"%lu" read them: saturated at the 32-bit limits, shorts keep the low 16 bits.
void ReadSlot(Numeric k, const std::string& c, uint8_t* p) {
    const char* s = c.c_str();
    char* end = nullptr;
    errno = 0;
    switch (k) {
        case Numeric::FD: { const double v = std::strtod(s, &end); if (end != s) std::memcpy(p, &v, 8); return; }
        case Numeric::FL: { const float v = std::strtof(s, &end); if (end != s) std::memcpy(p, &v, 4); return; }
        default: break;
    }
    long long v = std::strtoll(s, &end, 10);
    // Nothing was read, so the slot keeps the zero the caller put there. Text behind a number is
    // ignored: "12abc" gives 12.
    if (end == s) return;
    // UL is left out because its range goes on to 4294967295; its own case below applies that
    // limit.
    if (v > INT32_MAX && k != Numeric::UL) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    switch (k) {
        case Numeric::SL: { const int32_t x = static_cast<int32_t>(v); std::memcpy(p, &x, 4); return; }
        // A short is cut, not saturated: "70000" gives 4464 and "40000" gives -25536.
        case Numeric::SS: { const int16_t x = static_cast<int16_t>(static_cast<int32_t>(v)); std::memcpy(p, &x, 2); return; }
        case Numeric::UL: {
            const uint32_t x = v > static_cast<long long>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(v);
            std::memcpy(p, &x, 4);
            return;
        }
        case Numeric::US: { const uint16_t x = static_cast<uint16_t>(static_cast<int32_t>(v)); std::memcpy(p, &x, 2); return; }
        default: return;
    }
}

// False means the VR is not a binary number, and k is then left unset, so callers may read it only
// after true. XS is treated as signed.
bool NumericOf(uint16_t vr, Numeric& k) {
    switch (vr) {
        case DcmVRCode('F', 'D'): k = Numeric::FD; return true;
        case DcmVRCode('F', 'L'): k = Numeric::FL; return true;
        case DcmVRCode('S', 'L'): k = Numeric::SL; return true;
        case DcmVRCode('S', 'S'): case DcmVRCode('X', 'S'): k = Numeric::SS; return true;
        case DcmVRCode('U', 'L'): k = Numeric::UL; return true;
        case DcmVRCode('U', 'S'): k = Numeric::US; return true;
        default: return false;
    }
}

// Gives 0 for text that does not start with a hex number; reading stops at the first other
// character, so "12G4" gives 0x0012.
uint16_t ReadHex16(const std::string& text) {
    unsigned v = 0;
    if (text.empty() || std::sscanf(text.c_str(), "%4x", &v) != 1) return 0;
    return static_cast<uint16_t>(v);
}

}  // namespace

std::string CAnonymizer::GenerateUid() {
    if (!learning_) {
        // Outside the learning pass, the UIDs that pass appended are handed out again in sequence,
        // so both must ask for them in the same order. Once none is left, a new one is made below.
        // learnedUids_ must be set in either case, as both branches use it.
        if (std::optional<std::string> learnt = learnedUids_->Next()) return std::move(*learnt);
    }
    // Derived from the run key, the input and the UID's place among those generated for it, so
    // that a run with the same key writes the same UID whichever pass or worker makes it.
    std::string identity = generatedFor_;
    // The zero byte keeps input and number apart: without it "a1" with number 2 and "a" with
    // number 12 would both give "a12" and so the same UID.
    identity += '\0';
    identity += std::to_string(generatedCount_++);
    std::string uid = runKey_ ? DerivedUid(uidRoot_, runKey_->Derive("generated uid", identity))
                              : CUidGenerator::GenerateUnder(uidRoot_);
    if (learning_) learnedUids_->Append(uid);
    return uid;
}

void CAnonymizer::CutToVR(std::string& bytes, uint16_t vr, const std::string& path, const std::string& tag) {
    std::string utf8 = ToUtf8(bytes);
    // The limit counts characters, not bytes, hence the way through UTF-8. A text that already
    // fits returns here with its bytes untouched, never encoded anew.
    if (!CutToVRMaximum(utf8, vr)) return;
    std::string encoded;
    if (!DcmEncodeText(utf8, charset_, encoded, vr == DcmVRCode('P', 'N'))) return;  // it decoded, so it encodes
    bytes = encoded;
    if (doNotWriteLog_ == 0) {
        WriteLog(FormatText("Element %s%s: the new value is cut to the %zu characters its VR allows.\r\n", path.c_str(),
                            tag.c_str(), MaxCharacters(vr)),
                 runLogPath_, 0, 0);
    }
}

// Sets the value in the form vr asks for, which is the caller's choice and not read from the node.
// Text VRs take the text cut to their maximum, AT and the number VRs turn each component into
// binary, and the remaining VRs take a file's content or the text's bytes. Each branch collects
// the old value before SetNodeValue overwrites it if its log line shows it. Only the text branch
// passes the pair on to AddReplacement.
void CAnonymizer::ReplaceValue(DcmElemNode* node, uint16_t vr, const std::string& textIn, const std::string& path,
                               const std::string& tag) {
    if (node == nullptr || node->hasChildren != 0) return;  // sequences and items keep their items
    std::string text = textIn;
    if (vr == DcmVRCode('U', 'I') && text.find("GENERATE_UID") != std::string::npos) {
        // One UID is made for the whole text, so several placeholders in it get the same one. The
        // search goes on behind the inserted UID; 12 is the length of the placeholder.
        const std::string uid = GenerateUid();
        for (size_t at = text.find("GENERATE_UID"); at != std::string::npos; at = text.find("GENERATE_UID", at + uid.size())) {
            text.replace(at, 12, uid);
        }
    }
    if (vr == DcmVRCode('S', 'Q')) return;
    if (IsTextVR(vr)) {
        const std::string old = ValueText(*node);
        // Cut before it is stored, so that the log and AddReplacement below see the text as
        // written.
        CutToVR(text, vr, path, tag);
        SetNodeValue(*node, text);
        if (doNotWriteLog_ == 0) {
            WriteLog(FormatText("Element %s%s: replaced value from:%s to:%s.\r\n", path.c_str(), tag.c_str(),
                                LogSafe(ToUtf8(old)).c_str(), LogSafe(ToUtf8(text)).c_str()),
                     runLogPath_, 0, 0);
        }
        // Stands outside the log test: the pair is recorded even when logging is off.
        AddReplacement(old, text, vr);
        return;
    }
    const std::string t = Trimmed(text);
    if (vr == DcmVRCode('A', 'T')) {
        std::vector<std::string> oldParts;
        // Bytes at the end that do not fill a whole tag are left out of the log text; a node
        // without a value gives no parts.
        for (uint32_t i = 0; HasValue(*node) && i + 4 <= node->valueLength; i += 4) {
            uint16_t first = 0, second = 0;
            std::memcpy(&first, node->value + i, 2);
            std::memcpy(&second, node->value + i + 2, 2);
            oldParts.push_back(FormatText("%hx%hx", second, first));
        }
        std::string bytes;
        std::vector<std::string> newParts;
        if (!t.empty()) {
            for (const std::string& c : Components(t)) {
                uint16_t group = 0, element = 0;
                if (!c.empty()) {
                    group = ReadHex16(c.substr(0, 4));
                    // A component of four characters or fewer names only a group; its element is
                    // 0.
                    element = c.size() > 4 ? ReadHex16(c.substr(4, 4)) : 0;
                }
                // The group goes into the low half, so that on a little endian machine it comes
                // first in memory, as in a data set. "00100020" gives 0x00200010, which the log
                // shows as 2097168.
                const uint32_t word = (static_cast<uint32_t>(element) << 16) | group;
                bytes.append(reinterpret_cast<const char*>(&word), 4);
                newParts.push_back(FormatText("%u", word));
            }
        }
        SetNodeValue(*node, bytes);
        if (doNotWriteLog_ == 0) {
            WriteLog(FormatText("Element %s%s: replaced value from:%s to:%s.\r\n", path.c_str(), tag.c_str(),
                                Join(oldParts).c_str(), Join(newParts).c_str()),
                     runLogPath_, 0, 0);
        }
        return;
    }
    Numeric kind;
    if (NumericOf(vr, kind)) {
        const size_t size = SizeOf(kind);
        std::vector<std::string> oldParts;
        for (uint32_t i = 0; HasValue(*node) && i + size <= node->valueLength; i += static_cast<uint32_t>(size)) {
            oldParts.push_back(FormatSlot(kind, node->value + i));
        }
        std::string bytes;
        std::vector<std::string> newParts;
        if (!t.empty()) {
            const std::vector<std::string> parts = Components(t);
            // Every component gets a slot, zeroed beforehand, so one that is empty or unreadable
            // becomes 0 and the others keep their places: "5\x\7" as US gives 5, 0, 7 in six
            // bytes.
            bytes.assign(parts.size() * size, '\0');
            for (size_t i = 0; i < parts.size(); ++i) {
                uint8_t* slot = reinterpret_cast<uint8_t*>(bytes.data()) + i * size;
                if (!parts[i].empty()) ReadSlot(kind, parts[i], slot);
                // Formatted from the stored bytes, not from the rule's text, so the log shows what
                // saturation or cutting made of it.
                newParts.push_back(FormatSlot(kind, slot));
            }
        }
        SetNodeValue(*node, bytes);
        if (doNotWriteLog_ == 0) {
            WriteLog(FormatText("Element %s%s: replaced value from:%s to:%s.\r\n", path.c_str(), tag.c_str(),
                                Join(oldParts).c_str(), Join(newParts).c_str()),
                     runLogPath_, 0, 0);
        }
        return;
    }
    // Binary VRs: the content of the file the text names, else the text's own bytes.
    struct stat st {};
    // The text counts as a path whenever something other than a directory exists under that name,
    // relative names included. An empty text skips the test and empties the value below.
    if (!t.empty() && stat(t.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
        std::string content;
        // Read first, so that a failure leaves the old value in place.
        if (!ReadValueFile(t, content)) {
            if (doNotWriteLog_ == 0) {
                WriteLog(FormatText("Element %s%s: Exception while replacing OB/OW/OF/OX value.\r\n", path.c_str(), tag.c_str()),
                         runLogPath_, 0, 0);
            }
            return;
        }
        SetNodeValue(*node, content);
        if (doNotWriteLog_ == 0) {
            WriteLog(FormatText("Element %s%s: replaced OB/OW/OF/OX value to the content of file %s.\r\n", path.c_str(),
                                tag.c_str(), LogSafe(t).c_str()),
                     runLogPath_, 0, 0);
        }
        return;
    }
    // Reached when the text names nothing that exists, or a directory: its trimmed characters
    // become the value's bytes as they are.
    SetNodeValue(*node, t);
    if (doNotWriteLog_ == 0) {
        WriteLog(FormatText("Element %s%s: replaced OB/OW/OF/OX value to %s.\r\n", path.c_str(), tag.c_str(), LogSafe(t).c_str()),
                 runLogPath_, 0, 0);
    }
}
