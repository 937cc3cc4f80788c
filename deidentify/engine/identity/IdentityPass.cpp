// Recorded identities in what the element pass leaves: the text values a rule kept, and the
// identities of files that failed.
#include <exception>

#include "core/CCharsetConverter.h"
#include "core/CDcmDictionary.h"
#include "core/DcmElem.h"
#include "core/DcmElemTree.h"
#include "core/DcmTextCoding.h"
#include "core/TextFormat.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/passes/ElementValue.h"
#include "deidentify/engine/identity/RecordedIdentity.h"
#include "deidentify/engine/passes/ValueLimits.h"

namespace {

constexpr int kMaxCleanDepth = 1024;

// The values that may hold a name, an ID or a UID among words: not UIDs themselves (they have
// their map), not dates, times, ages or numbers.
bool MayHoldIdentity(uint16_t vr) {
    switch (vr) {
        case DcmVRCode('A', 'E'): case DcmVRCode('C', 'S'): case DcmVRCode('L', 'O'): case DcmVRCode('L', 'T'):
        case DcmVRCode('P', 'N'): case DcmVRCode('S', 'H'): case DcmVRCode('S', 'T'): case DcmVRCode('U', 'C'):
        case DcmVRCode('U', 'R'): case DcmVRCode('U', 'T'):
            return true;
        default:
            return false;
    }
}

bool IsAscii(const std::string& text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\x1B') return false;
    }
    return true;
}

}  // namespace

void CAnonymizer::CleanTextValues(DcmElemNode* head, const std::string& path, const std::string& file, int depth) {
    if (depth > kMaxCleanDepth || identities_.Empty()) return;
    for (DcmElemNode* node = head; node != nullptr; node = node->next) {
        const std::string tag = TagHex(node->group, node->element);
        if (node->hasChildren != 0) {
            // Items of sequences, unless they are to be left as they are; never pixel fragments.
            const bool pixels = node->group == 0x7FE0 && node->element == 0x0010;
            const bool item = node->group == kDcmItemGroup;
            if (!pixels && (skipAnonSQ_ == 0 || depth > 0 || item)) {
                CleanTextValues(node->children, item ? path : (path.empty() ? tag + ">" : path + tag + ">"), file,
                                depth + 1);
            }
            continue;
        }
        if (!HasValue(*node) || node->group == 0x0002 || (node->group == 0x0008 && node->element == 0x0005) ||
            (node->group == 0x0004 && node->element == 0x1500)) {
            continue;
        }
        uint16_t vr = node->vr;
        if (vr == kDcmNoVR || vr == 0 || vr == DcmVRCode('U', 'N')) {
            if (DcmDictGetVRAndName(node->group, node->element, &vr, nullptr, 0) != 0) vr = 0;
        }
        if (!MayHoldIdentity(vr)) continue;
        const bool personName = vr == DcmVRCode('P', 'N');
        const std::string bytes = ValueText(*node);
        const bool ascii = IsAscii(bytes);
        std::string decoded;
        if (!ascii) decoded = std::move(ReadIdentityText(bytes, charset_, personName).front());
        const std::string& utf8 = ascii ? bytes : decoded;
        // What is left is checked as it is written: the value, else its cleaned text.
        RecordedIdentities::Cleaned result = identities_.CleanAndCheck(utf8);
        bool unwritable = false;
        if (std::optional<std::string>& cleaned = result.text; cleaned) {
            // A replacement longer than the name it replaced may not make the value too long.
            const bool cut = CutToVRMaximum(*cleaned, vr);
            // What the cut left is what stays.
            if (cut) result.holds = identities_.Holds(*cleaned);
            // Code extensions are written back only by the sets whose writer designates them.
            const bool designates = DcmWritesCodeExtensions(charset_);
            const bool asIs = IsAscii(*cleaned);
            const bool written = [&] {
                std::string encoded;
                if (!asIs && ((bytes.find('\x1B') != std::string::npos && !designates) ||
                              !DcmEncodeText(*cleaned, charset_, encoded, personName))) {
                    return false;
                }
                return SetNodeValue(*node, asIs ? *cleaned : encoded);
            }();
            if (written) {
                WriteLog(FormatText("Element %s%s: replaced value from:%s to:%s.\r\n", path.c_str(), tag.c_str(),
                                    utf8.c_str(), cleaned->c_str()),
                         runLogPath_, 0, 0);
                if (cut) {
                    WriteLog(FormatText("Element %s%s: the new value is cut to the %zu characters its VR allows.\r\n",
                                        path.c_str(), tag.c_str(), MaxCharacters(vr)),
                             runLogPath_, 0, 0);
                }
            } else {
                unwritable = true;
            }
        }
        if (unwritable || result.holds) {
            ++identityWarnings_;
            WriteLog(FormatText("Warning: DICOM File %s, element %s%s still holds a recorded original value%s.\r\n",
                                file.c_str(), path.c_str(), tag.c_str(),
                                unwritable ? " that its character set cannot write replaced" : " inside a longer text"),
                     runLogPath_, 0, 1);
        }
    }
}

void CAnonymizer::RecordFailedFileIdentities(DcmElemNode*& head) {
    if (head == nullptr) return;
    const std::string charset = charset_;
    const int32_t log = doNotWriteLog_;
    const int32_t warnings = warnings_;
    DcmElemNode* declared = nullptr;
    charset_.clear();
    if (DcmFindElemNode(head, nullptr, 0x0008, 0x0005, &declared) == 0 && declared != nullptr) charset_ = ValueText(*declared);
    // The values are only recorded: nothing of the pass reaches the run log.
    doNotWriteLog_ = 1;
    try {
        AnonymizeElements(head, "", 0);
    } catch (const std::exception&) {
        // What was recorded before stays recorded.
    }
    doNotWriteLog_ = log;
    warnings_ = warnings;
    charset_ = charset;
    passFailure_.clear();
}
