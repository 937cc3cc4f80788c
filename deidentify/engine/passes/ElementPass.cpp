// The element pass: every element of a data set looked up in the rules and changed in place.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

#include "core/CDcmDictionary.h"
#include "core/DcmDeferredValue.h"
#include "core/DcmElem.h"
#include "core/DcmError.h"
#include "core/DcmHandle.h"
#include "core/DcmTextCoding.h"
#include "core/DcmElemTree.h"
#include "core/TextFormat.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/run/RunFile.h"
#include "deidentify/engine/passes/DateActions.h"
#include "deidentify/engine/passes/ElementValue.h"
#include "deidentify/engine/passes/InstanceUid.h"
#include "deidentify/engine/run/LogText.h"
#include "deidentify/engine/run/PathText.h"
#include "deidentify/engine/passes/RunUid.h"
#include "deidentify/engine/passes/SequenceValue.h"

namespace {

constexpr uint16_t kPN = 0x504E;
constexpr uint16_t kUI = 0x5549;
constexpr uint16_t kAS = 0x4153;
constexpr uint16_t kDA = 0x4441;
constexpr uint16_t kDT = 0x4454;
constexpr uint16_t kTM = 0x544D;

// Lists nested deeper than this (sequences and items counted alike) are not visited and fail the
// file. The reader stops far earlier (at 128 nested sequences) and the writer at the same depth.
constexpr int kMaxPassDepth = 1024;
// Sequences a sequence hidden in a plain value may still nest below the list that holds it.
constexpr uint32_t kMaxHiddenSequenceDepth = 128;

constexpr uint16_t kUN = DcmVRCode('U', 'N');
constexpr uint16_t kSQ = DcmVRCode('S', 'Q');

// Elements no data set may hold, wherever they stand: trailing padding, command elements (group
// 0000) and the groups 0001, 0003, 0005, 0007 and FFFF, which are not allowed. Their bytes are
// never copied.
bool IsForbiddenElement(const DcmElemNode& node) {
    if (node.group == 0xFFFC && node.element == 0xFFFC) return true;
    return node.group == 0x0000 || node.group == 0x0001 || node.group == 0x0003 || node.group == 0x0005 ||
           node.group == 0x0007 || node.group == 0xFFFF;
}

// An element whose VR letters are none of the standard's (a damaged byte), or a text element
// coded with a binary VR, goes out with the dictionary's VR, or UN when the dictionary has none
// or its short length cannot hold the value: other readers take unknown letters for a header of
// another form, and text under OB for no text. The value, held in machine order for the VR it
// came with, is turned into machine order for the new one.
void GiveDictionaryVR(DcmElemNode& node, uint16_t dictionaryVR, bool bigEndian) {
    uint16_t vr = dictionaryVR == 0 ? kUN : DcmResolveVR(dictionaryVR, false);
    if (vr == kSQ || (!DcmIsLongFormVR(vr) && node.valueLength > 0xFFFF)) vr = kUN;
    const uint32_t was = bigEndian && IsStandardVR(node.vr) ? DcmSwapUnitOfVR(node.vr) : 0;
    const uint32_t unit = bigEndian ? DcmSwapUnitOfVR(vr) : 0;
    if (HasValue(node) && was != unit) {
        const bool whole = (was == 0 || node.valueLength % was == 0) && (unit == 0 || node.valueLength % unit == 0);
        if (!whole) {
            if (was != 0) return;  // a standard VR of bytes stays as it is
            vr = kUN;              // kept in the file's order, as UN is
        } else {
            if (was != 0) DcmSwapBytes(was, node.valueLength, node.value);    // back to the file's order
            if (unit != 0) DcmSwapBytes(unit, node.valueLength, node.value);  // machine order for the new VR
        }
    }
    node.vr = vr;
}

// Whether the file codes a text element (by the dictionary) with a VR for bytes or binary
// numbers (a damaged VR byte: "SS" for "CS"); readers would not take its value for text.
bool TextUnderBinaryVR(const DcmElemNode& node, uint16_t dictionaryVR) {
    if (!IsTextVR(dictionaryVR) || IsTextVR(node.vr)) return false;
    switch (node.vr) {
        case DcmVRCode('O', 'B'): case DcmVRCode('O', 'W'): case DcmVRCode('O', 'F'): case DcmVRCode('O', 'D'):
        case DcmVRCode('O', 'L'): case DcmVRCode('O', 'V'):
        case DcmVRCode('U', 'S'): case DcmVRCode('S', 'S'): case DcmVRCode('U', 'L'): case DcmVRCode('S', 'L'):
        case DcmVRCode('F', 'L'): case DcmVRCode('F', 'D'): case DcmVRCode('A', 'T'): case DcmVRCode('S', 'V'):
        case DcmVRCode('U', 'V'):
            return true;
        default:
            return false;
    }
}

// Encapsulated pixel data hold fragments; every other element with children is a sequence.
bool IsSequenceNode(const DcmElemNode& node) {
    return node.hasChildren != 0 && node.group != kDcmItemGroup && !(node.group == 0x7FE0 && node.element == 0x0010);
}

// The size of one value of a VR whose values are binary numbers of a fixed width; 0 for others.
uint32_t FixedValueSize(uint16_t vr) {
    switch (vr) {
        case DcmVRCode('U', 'S'): case DcmVRCode('S', 'S'): case DcmVRCode('X', 'S'):
            return 2;
        case DcmVRCode('U', 'L'): case DcmVRCode('S', 'L'): case DcmVRCode('F', 'L'): case DcmVRCode('A', 'T'):
            return 4;
        case DcmVRCode('F', 'D'): case DcmVRCode('S', 'V'): case DcmVRCode('U', 'V'):
            return 8;
        default:
            return 0;
    }
}

bool IsGenerateUidVR(uint16_t vr) {
    switch (vr) {
        case DcmVRCode('A', 'E'): case DcmVRCode('C', 'S'): case DcmVRCode('L', 'O'):
        case DcmVRCode('L', 'T'): case DcmVRCode('P', 'N'): case DcmVRCode('S', 'H'):
        case DcmVRCode('S', 'T'): case DcmVRCode('U', 'I'): case DcmVRCode('U', 'T'):
            return true;
        default:
            return false;
    }
}

std::string ChildPath(const std::string& path, const std::string& tag) {
    return path.empty() ? tag + ">" : FormatText("%s>%s>", path.c_str(), tag.c_str());
}

uint16_t DictionaryVR(const DcmElemNode& node) {
    uint16_t vr = 0;
    if (DcmDictGetVRAndName(node.group, node.element, &vr, nullptr, 0) != 0) vr = 0;
    return vr;
}

// Whether a VR the file gives is one of those the dictionary allows ("OB or OW", "US or SS").
bool VRFits(uint16_t fileVR, uint16_t dictionaryVR) {
    if (fileVR == dictionaryVR) return true;
    if (dictionaryVR == DcmVRCode('O', 'X')) return fileVR == DcmVRCode('O', 'B') || fileVR == DcmVRCode('O', 'W');
    if (dictionaryVR == DcmVRCode('X', 'S')) return fileVR == DcmVRCode('U', 'S') || fileVR == DcmVRCode('S', 'S');
    return false;
}

// The VR the pass acts by: the file's, unless the file gives none, gives UN or gives one the
// dictionary does not allow for the tag (a damaged VR such as "PO" for "PN"): then the
// dictionary's. 0 when neither knows it.
uint16_t NodeVR(const DcmElemNode& node) {
    const uint16_t dictionary = DictionaryVR(node);
    if (node.vr == kDcmNoVR || node.vr == 0) return dictionary;
    if (dictionary != 0 && (node.vr == kUN || !VRFits(node.vr, dictionary))) return dictionary;
    return node.vr;
}

// Whether every component of a DA ('A') or DT ('T') value has the digits the date actions
// work on: eight (or ten with separators) for a date, at least the year for a date time.
bool LooksLikeDates(const std::string& value, char kind) {
    auto digits = [](const std::string& c, size_t from, size_t count) {
        for (size_t i = from; i < from + count; ++i) {
            if (i >= c.size() || c[i] < '0' || c[i] > '9') return false;
        }
        return true;
    };
    size_t start = 0;
    while (true) {
        const size_t end = value.find('\\', start);
        const std::string c = Trimmed(value.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!c.empty()) {
            const bool fits = kind == 'A' ? (c.size() == 8 && digits(c, 0, 8)) ||
                                                (c.size() == 10 && digits(c, 0, 4) && digits(c, 5, 2) && digits(c, 8, 2))
                                          : digits(c, 0, 4);
            if (!fits) return false;
        }
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Counts the lists the pass is inside of, on every way out.
struct DepthStep {
    int& depth;
    explicit DepthStep(int& d) : depth(d) { ++depth; }
    ~DepthStep() { --depth; }
    DepthStep(const DepthStep&) = delete;
    DepthStep& operator=(const DepthStep&) = delete;
};

thread_local int tPassDepth = 0;

}  // namespace

std::string PatientOf(const DcmElemNode* head) {
    std::string id, issuer, name;
    bool any = false;
    for (const DcmElemNode* n = head; n != nullptr; n = n->next) {
        if (n->group != 0x0010 || n->hasChildren != 0) continue;
        std::string* into = n->element == 0x0020 ? &id : n->element == 0x0021 ? &issuer : n->element == 0x0010 ? &name : nullptr;
        if (into == nullptr) continue;
        *into = ValueText(*n);
        any = true;
    }
    return any ? PatientShiftKey(id, issuer, name) : std::string();
}

bool CAnonymizer::IsUidTag(uint32_t tag) const {
    if (uidTags_.count(tag) != 0) return true;
    uint16_t vr = 0;
    return DcmDictGetVRAndName(static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag & 0xFFFF), &vr, nullptr, 0) ==
               0 &&
           vr == kUI;
}

bool CAnonymizer::IsUnknownText(const DcmElemNode& node, uint16_t vr) const {
    if (removeUnknownText_ <= 0 || !HasValue(node) || node.hasChildren != 0) return false;
    // Public groups only (private ones have their own switch), not the meta group, items or
    // group lengths, and only tags the dictionary does not know.
    if (node.group % 2 != 0 || node.group == 0x0002 || node.group == kDcmItemGroup || node.element == 0x0000) {
        return false;
    }
    // Whatever its VR: a Patient ID or a birth date may stand as a number (DS, IS), a name's
    // bytes under UL or FD, and a UID of no known element is an identity all the same.
    (void)vr;
    return DictionaryVR(node) == 0;
}

namespace {

// The VRs of plain bytes or binary numbers in bulk, whose values the passes only read through
// a rule or the pixel pass.
bool IsBulkVR(uint16_t vr) {
    switch (vr) {
        case DcmVRCode('O', 'B'): case DcmVRCode('O', 'W'): case DcmVRCode('O', 'F'): case DcmVRCode('O', 'D'):
        case DcmVRCode('O', 'L'): case DcmVRCode('O', 'V'): case DcmVRCode('O', 'X'):
            return true;
        default:
            return false;
    }
}

}  // namespace

bool CAnonymizer::LeavesValueUnread(const DcmElemNode& node) {
    // The pixel pass masks pixel data and clears overlays in place.
    if (!pixelRules_.empty()) return false;
    if (node.hasChildren != 0 || node.group == kDcmItemGroup || node.group <= 0x0002 || node.group == 0x0004) {
        return false;
    }
    // As the element pass sees it (AnonymizeLevel): the VR it takes the value by, a VR it would
    // give the value instead (turning its bytes), a sequence or text hidden in it.
    const uint16_t dictionary = DictionaryVR(node);
    const uint16_t vr = NodeVR(node);
    if (!IsBulkVR(vr) || dictionary == kSQ || IsTextVR(dictionary)) return false;
    if (node.vr != kDcmNoVR && (!IsStandardVR(node.vr) || TextUnderBinaryVR(node, dictionary))) return false;
    if (MayHideSequence(node, dictionary) || IsUnknownText(node, vr)) return false;
    // A rule that deletes it reads nothing of it; any other may.
    const CElementRule* rule = FindRule(TagHex(node.group, node.element), node.vr == kPN ? kPN : vr);
    return rule == nullptr || rule->Action == AnonDelete || rule->Action == AnonRemoveGroup;
}

int32_t CAnonymizer::LoadValuesThePassesRead(DcmElemNode* head) {
    for (DcmElemNode* node = head; node != nullptr; node = node->next) {
        if (node->children != nullptr) {
            // Items and fragments: the element, JPEG and pixel passes read them.
            if (DcmLoadDeferredValues(node->children) != DcmSuccess) return 0;
            continue;
        }
        if (node->value == nullptr || !DcmIsDeferredNodeValue(node->value) || LeavesValueUnread(*node)) continue;
        if (DcmLoadDeferredValue(node->value) != DcmSuccess) return 0;
    }
    return 1;
}

std::string CAnonymizer::ToUtf8(const std::string& text) const {
    // Through the data set's character set whatever bytes the value holds: a 7-bit value may
    // still be coded (ISO 2022 escape sequences into JIS X 0208, say).
    std::string utf8;
    if (!DcmDecodeText(text, charset_, utf8)) return text;
    return utf8;
}

namespace {

// The VRs whose values may be several names or texts, each of which can stand alone elsewhere.
bool MultiValuedText(uint16_t vr) {
    return vr == kPN || vr == DcmVRCode('L', 'O') || vr == DcmVRCode('S', 'H') || vr == DcmVRCode('U', 'C');
}

}  // namespace

IdentityKind KindOfReplacement(uint16_t vr) {
    return vr == kPN               ? IdentityKind::PersonName
           : vr == kUI             ? IdentityKind::Uid
           : vr == kDA             ? IdentityKind::Date
           : MultiValuedText(vr)   ? IdentityKind::Texts
                                   : IdentityKind::Text;
}

std::string CAnonymizer::PlanOf(const std::string& original, uint16_t vr) {
    planning_ = std::to_string(vr);
    planning_.append(1, ':').append(charset_).append(1, '\0').append(original);
    const uint64_t hash = RecentTexts::Hash(planning_);
    if (planned_.Holds(planning_, hash)) return {};
    planned_.Insert(planning_, hash);  // emptied first when it holds kMostPlanned
    return RecordedIdentities::Plan(original, charset_, KindOfReplacement(vr));
}

bool CAnonymizer::SentBefore(std::initializer_list<std::string_view> parts) {
    // Each part after its size, so that no two records share an entry (a value may hold any byte).
    // Made in room kept from one record to the next: a repeat takes no memory of its own.
    sentEntry_.clear();
    for (const std::string_view part : parts) {
        const uint64_t size = part.size();
        sentEntry_.append(reinterpret_cast<const char*>(&size), sizeof size).append(part);
    }
    const uint64_t hash = RecentTexts::Hash(sentEntry_);
    if (journalled_.Holds(sentEntry_, hash)) return true;
    journalled_.Insert(sentEntry_, hash);
    if (journalled_.Size() >= kMostJournalled) journalled_.Clear();
    return false;
}

void CAnonymizer::AddReplacement(const std::string& original, const std::string& replacement, uint16_t vr,
                                 std::string_view plan) {
    if (deferMetaUids_) {
        deferredMeta_.push_back({original, replacement, charset_, vr});
        return;
    }
    if (relearning_ || writingShard_) return;
    // A learn step's records and the merge's journal for other invocations keep their latest
    // entries; the merge of one process records, and its recording knows repeats itself.
    // Key: recording an original again with the same replacement (as written, its stand-ins
    // included) adds nothing, wherever it comes, so only the first of them need reach the merge:
    // a learn step's stand-ins stand for one value each (a worker numbers them on across its
    // chunks), and a worker's earlier chunks are merged before its later ones.
    if (record_ != nullptr || (journal_ != nullptr && journalOnly_)) {
        const char code[2] = {static_cast<char>(vr >> 8), static_cast<char>(vr & 0xFF)};
        if (SentBefore({"A", std::string_view(code, 2), charset_, original, replacement})) return;  // as before
    }
    // A learn step's record, or the merge's journal that the write steps of other invocations
    // record from; the merge of one process records the identities itself, with no journal.
    if (record_ != nullptr || (journal_ != nullptr && journalOnly_)) {
        RunFileWriter& to = record_ != nullptr ? *record_ : *journal_;
        to.Kind('A');
        to.Text(original);
        to.Text(replacement);
        to.Number(vr);
        to.Text(charset_);
        // The learn step plans what depends on the original alone (in parallel with the other
        // steps), so that the merge only puts the keys into the set, in the run's order; the
        // journal hands the plan on to the write steps of other invocations.
        to.Text(record_ != nullptr ? std::string_view(PlanOf(original, vr)) : plan);
        return;
    }
    const IdentityKind kind = KindOfReplacement(vr);
    // A repeat's replacement is not even read by its set.
    if (identities_.Repeat(original, charset_, kind)) return;
    if (plan.empty()) {
        identities_.Record(original, charset_, ToUtf8(replacement), kind);
    } else {
        identities_.RecordPlanned(original, charset_, ToUtf8(replacement), kind, plan);
    }
}

void CAnonymizer::DeleteNode(DcmElemNode*& head, DcmElemNode* previous, DcmElemNode* node) {
    if (previous == nullptr) {
        head = node->next;
    } else {
        previous->next = node->next;
    }
    node->next = nullptr;
    DcmReleaseElemNodes(node);
}

int32_t CAnonymizer::FailPass(const std::string& reason) {
    if (passFailure_.empty()) passFailure_ = reason;
    return 0;
}

void CAnonymizer::DropForbiddenElements(DcmElemNode*& head, const std::string& path, int depth) {
    if (depth > kMaxPassDepth) return;  // deeper than the reader builds; the writer refuses it
    DcmElemNode* previous = nullptr;
    for (DcmElemNode* node = head; node != nullptr;) {
        DcmElemNode* next = node->next;
        const std::string tag = TagHex(node->group, node->element);
        if (IsForbiddenElement(*node)) {
            DeleteNode(head, previous, node);
            if (doNotWriteLog_ == 0) {
                WriteLog(FormatText("Element %s%s: is deleted.\r\n", path.c_str(), tag.c_str()), runLogPath_, 0, 0);
            }
        } else {
            if (node->hasChildren != 0) DropForbiddenElements(node->children, ChildPath(path, tag), depth + 1);
            previous = node;
        }
        node = next;
    }
}

void CAnonymizer::RecordDeferredMeta() {
    deferMetaUids_ = false;
    const std::string charset = charset_;
    for (const DeferredReplacement& r : deferredMeta_) {
        charset_ = r.charset;
        AddReplacement(r.original, r.replacement, r.vr);
    }
    charset_ = charset;
    deferredMeta_.clear();
}

int32_t CAnonymizer::AnonymizeElements(DcmElemNode*& head, const std::string& path, int32_t dicomDirMode) {
    if (tPassDepth != 0) return AnonymizeLevel(head, path, dicomDirMode);
    // Whatever way the pass ends, the meta group's replacements are recorded after the rest.
    deferredMeta_.clear();
    int32_t passed = 0;
    try {
        passed = AnonymizeLevel(head, path, dicomDirMode);
    } catch (...) {
        RecordDeferredMeta();
        throw;
    }
    RecordDeferredMeta();
    return passed;
}

int32_t CAnonymizer::AnonymizeLevel(DcmElemNode*& head, const std::string& path, int32_t dicomDirMode) {
    const bool topLevel = tPassDepth == 0;
    if (topLevel) {
        passFailure_.clear();
        // What the same-dates step takes from this pass (SameDates.cpp).
        replacedDates_.clear();
        ruleDateNodes_.clear();
        // The data set's patient, whose shift every date of it takes, in sequences too; a file
        // naming no patient shares the shift of the other files naming none.
        patientKey_ = xmlPatientKey_ ? *xmlPatientKey_ : PatientOf(head);
        if (patientKey_.empty()) patientKey_ = PatientShiftKey("", "", "");
    } else if (dicomDirMode == 1) {
        // A DICOMDIR's patient record names the patient of the records that follow it.
        if (std::string key = PatientOf(head); !key.empty()) patientKey_ = std::move(key);
    }
    if (tPassDepth >= kMaxPassDepth) {
        return FailPass(FormatText("Element %s: sequences nest too deep to be checked.", path.c_str()));
    }
    DepthStep step(tPassDepth);
    DcmElemNode* previous = nullptr;
    DcmElemNode* node = head;
    while (node != nullptr) {
        const std::string tag = TagHex(node->group, node->element);
        if (topLevel) deferMetaUids_ = node->group == 0x0002 && (node->element == 0x0002 || node->element == 0x0003);
        // Takes out an element whose bytes cannot go out as they are, says why in the log and
        // gives the element after it.
        auto RemoveLogged = [&](DcmElemNode* removed, const char* why) {
            DcmElemNode* next = removed->next;
            DeleteNode(head, previous, removed);
            if (doNotWriteLog_ == 0) {
                WriteLog(FormatText("Element %s%s: is removed, %s\r\n", path.c_str(), tag.c_str(), why), runLogPath_, 0, 0);
            }
            return next;
        };
        if (IsForbiddenElement(*node)) {
            DcmElemNode* next = node->next;
            DeleteNode(head, previous, node);
            if (doNotWriteLog_ == 0) {
                WriteLog(FormatText("Element %s%s: is deleted.\r\n", path.c_str(), tag.c_str()), runLogPath_, 0, 0);
            }
            node = next;
            continue;
        }
        if (node->group != kDcmItemGroup && node->hasChildren == 0 && node->vr != kDcmNoVR) {
            if (const uint16_t dictionary = DictionaryVR(*node);
                !IsStandardVR(node->vr) || TextUnderBinaryVR(*node, dictionary)) {
                GiveDictionaryVR(*node, dictionary, bigEndianData_);
            }
        }
        const uint16_t vr = NodeVR(*node);
        // Numbers of a fixed width whose bytes are no whole number of values (a damaged tag or
        // length) would not read back: the element goes. Implicit VR is read by the dictionary;
        // group lengths are UL whatever it lists.
        if (node->group != kDcmItemGroup && node->hasChildren == 0 && HasValue(*node)) {
            uint16_t written = implicitData_ || node->vr == kDcmNoVR || node->vr == 0 ? DictionaryVR(*node) : node->vr;
            if (node->element == 0x0000 && (implicitData_ || written == 0)) written = DcmVRCode('U', 'L');
            if (const uint32_t size = FixedValueSize(written); size != 0 && node->valueLength % size != 0) {
                node = RemoveLogged(node, "its value is no whole number of values of its VR.");
                continue;
            }
        }
        if (node->group != kDcmItemGroup && node->hasChildren == 0 && HasValue(*node) && vr != kUI && IsTextVR(vr) &&
            std::memchr(node->value, 0, node->valueLength) != nullptr) {
            std::string text(reinterpret_cast<const char*>(node->value), node->valueLength);
            if (BlankInnerNuls(text) && SetNodeValue(*node, text)) {
                if (doNotWriteLog_ == 0) {
                    WriteLog(FormatText("Element %s%s: a NUL inside its text is written as a space.\r\n", path.c_str(),
                                        tag.c_str()),
                             runLogPath_, 0, 0);
                }
            }
        }
        // A value the file codes as a person name is one to the rules, whatever the dictionary
        // says of its tag (a damaged tag moves a name under another).
        const CElementRule* rule = FindRule(tag, node->vr == kPN ? kPN : vr);
        const bool deletes = rule != nullptr && (rule->Action == AnonDelete || rule->Action == AnonRemoveGroup);
        const int32_t ruleAction = rule != nullptr ? rule->Action : -1;
        // A sequence coded with another VR (UN, OB, LO ...) or unknown to an implicit VR reader
        // is read as the item list it holds, so that its items are visited like those of any
        // sequence. Bytes that do not read as items are never copied: the element goes.
        if (!deletes && node->hasChildren == 0 && MayHideSequence(*node, DictionaryVR(*node)) &&
            !ReadValueAsItems(*node, bigEndianData_, kMaxHiddenSequenceDepth)) {
            node = RemoveLogged(node, "its value does not read as the items of a sequence.");
            continue;
        }
        // Items go out as the sequence they are, whatever VR the file gave (UN would ask for
        // implicit VR inside, OB for fragments).
        if (IsSequenceNode(*node)) node->vr = kSQ;
        // In implicit VR a reader tells a sequence only by the dictionary: items under a tag it
        // knows as something else would not read back, so the element goes.
        if (implicitData_ && IsSequenceNode(*node)) {
            if (const uint16_t dictionary = DictionaryVR(*node); dictionary != 0 && dictionary != kSQ && dictionary != kUN) {
                node = RemoveLogged(node, "its items cannot be written in implicit VR under a tag that is no sequence.");
                continue;
            }
        }
        if (node->hasChildren != 0 && skipAnonSQ_ != 0 && dicomDirMode != 1) {
            // The sequence is one element to the rules; what no file may hold still goes.
            DropForbiddenElements(node->children, ChildPath(path, tag), 0);
        }
        const bool sequenceBranch = node->hasChildren != 0 && (skipAnonSQ_ == 0 || dicomDirMode == 1);
        if (sequenceBranch) {
            if (deletes) {
                DcmElemNode* next = node->next;
                DeleteNode(head, previous, node);
                if (doNotWriteLog_ == 0) {
                    WriteLog(FormatText("Element %s%s: is deleted.\r\n", path.c_str(), tag.c_str()), runLogPath_, 0, 0);
                }
                node = next;
                continue;
            }
            if (rule != nullptr && rule->Action == AnonReplace && rule->InitValue.empty()) {
                // A sequence the object needs present but not its items: written empty.
                DcmReleaseElemNodes(node->children);
                node->hasChildren = 0;
                node->valueLength = 0;
                node->parsedLength = 0;
                node->vr = kSQ;
                if (doNotWriteLog_ == 0) {
                    WriteLog(FormatText("Element %s%s: is emptied of its items.\r\n", path.c_str(), tag.c_str()), runLogPath_, 0, 0);
                }
                previous = node;
                node = node->next;
                continue;
            }
            if (AnonymizeElements(node->children, ChildPath(path, tag), dicomDirMode) == 0) return 0;
        } else if (rule != nullptr) {
            if (deletes) {
                std::string original;
                if (HasValue(*node) && (IsTextVR(vr) || vr == 0)) original = ValueText(*node);
                if (vr == kDA && !original.empty()) NoteReplacedDates(original, std::string(), false);
                const uint16_t recordedVR = node->vr == kPN ? kPN : vr;
                DcmElemNode* next = node->next;
                DeleteNode(head, previous, node);
                if (doNotWriteLog_ == 0) {
                    WriteLog(FormatText("Element:%s%s is deleted.\r\n", path.c_str(), tag.c_str()), runLogPath_, 0, 0);
                }
                if (!original.empty()) AddReplacement(original, "", recordedVR);
                node = next;
                continue;
            }
            // The rule may be the implicit one, which the next lookup overwrites: copy it.
            const CElementRule copy = *rule;
            const std::string dateBefore = (vr == kDA || vr == kDT) && HasValue(*node) ? ValueText(*node) : std::string();
            if (!AnonymizeValue(node, vr, copy, path, tag)) {
                return FailPass(FormatText("Element %s%s: the action %s cannot be applied to its value.", path.c_str(),
                                           tag.c_str(),
                                           copy.Action >= 0 && copy.Action < static_cast<int32_t>(kAnonActionNames.size())
                                               ? kAnonActionNames[static_cast<size_t>(copy.Action)]
                                               : "?"));
            }
            if (const std::string dateAfter = HasValue(*node) ? ValueText(*node) : std::string();
                !dateBefore.empty() && dateAfter != dateBefore) {
                if (vr == kDA) {
                    NoteReplacedDates(dateBefore, dateAfter, copy.Action == AnonOffsetDate && IsPatientShift(copy.InitValue));
                }
                ruleDateNodes_.insert(node);
            }
        } else if (IsUnknownText(*node, vr)) {
            const std::string original = ValueText(*node);
            const uint16_t recordedVR = vr;
            node = RemoveLogged(node, "its tag is unknown and its value may hold text.");
            // Binary numbers are no text to look for elsewhere.
            if (!original.empty() && (IsTextVR(vr) || vr == 0 || vr == kUN)) AddReplacement(original, "", recordedVR);
            continue;
        } else if (dicomDirMode == 1 && node->group == 0x0004 && node->element == 0x1500 && HasValue(*node)) {
            RewriteFileId(node, path, tag);
        }
        // Instance UIDs that no rule replaced still go through the run's map.
        if (!sequenceBranch) MapInstanceUids(*node, vr, ruleAction, path, tag);
        previous = node;
        node = node->next;
    }
    return 1;
}

bool CAnonymizer::AnonymizeValue(DcmElemNode* node, uint16_t vr, const CElementRule& rule, const std::string& path,
                                 const std::string& tag) {
    const bool hasValue = HasValue(*node);
    // A value changed by the dictionary's VR is written with that VR.
    const uint16_t recoded = node->vr != kDcmNoVR && vr != 0 && node->vr != vr ? DcmResolveVR(vr, false) : 0;
    auto replace = [&](const std::string& text) {
        if (vr == kSQ && hasValue) return false;  // bytes that did not read as items
        ReplaceValue(node, vr, text, path, tag);
        if (recoded != 0) node->vr = recoded;
        return true;
    };
    switch (rule.Action) {
        case AnonAnonymize: {
            if (!hasValue) {
                // Nothing to replace (an empty Accession Number in a DICOMDIR record ...): no failure.
                if (doNotWriteLog_ == 0) {
                    WriteLog(FormatText("Element %s%s: has no value to anonymize.\r\n", path.c_str(), tag.c_str()), runLogPath_, 0, 0);
                }
                return true;
            }
            if (!(IsTextVR(vr) || vr == 0)) {
                std::string line = FormatText("Failed to anonymize Element:%s%s", path.c_str(), tag.c_str());
                line += ", Value: ";
                line += LogSafe(std::string_view(reinterpret_cast<const char*>(node->value), node->valueLength));
                line += ", ";
                line += "VR: ";
                line += static_cast<char>(vr >> 8);
                line += static_cast<char>(vr & 0xFF);
                line += "\r\n";
                if (doNotWriteLog_ == 0) {
                    WriteLog(line, runLogPath_, 0, 0);
                }
                return false;
            }
            const std::string v = ValueText(*node);
            const uint32_t tagNumber = (static_cast<uint32_t>(node->group) << 16) | node->element;
            std::string replacement;
            if (vr == kUI) {
                replacement = MapUidValues(tagNumber, v, rule.InitValue, false);
            } else if (const std::optional<std::string_view> found = map_.Find(tagNumber, v)) {
                replacement = *found;
            } else {
                const std::string key = IdentityKeyOf(ReadIdentityText(v, charset_, vr == kPN).back());
                if (record_ != nullptr) {
                    // A shard's first pass: the merge gives the replacement, in the run's order.
                    replacement = Placeholder();
                    record_->Kind('T');
                    record_->Number(tagNumber);
                    record_->Text(v);
                    record_->Text(key);
                    record_->Text(rule.InitValue);
                    map_.Add(tagNumber, v, replacement);
                } else {
                    replacement = AssignText(tagNumber, v, key, rule.InitValue);
                }
            }
            SetNodeValue(*node, replacement);
            if (recoded != 0) node->vr = recoded;
            if (doNotWriteLog_ == 0) {
                WriteLog(FormatText("Element %s%s: Anonymized value from:%s to:%s.\r\n", path.c_str(), tag.c_str(),
                                    LogSafe(ToUtf8(v)).c_str(), LogSafe(replacement).c_str()),
                         runLogPath_, 0, 0);
            }
            AddReplacement(v, replacement, vr);
            return true;
        }
        case AnonReplace:
            return replace(rule.InitValue);
        // The other actions change a value of their own VRs; a value they cannot change stays
        // as it came, so the file must not be written.
        case AnonGenerateUid:
            if (!hasValue) return true;
            return IsGenerateUidVR(vr) && replace(GenerateUid());
        case AnonInitials:
            if (!hasValue) return true;
            if (vr == kPN) {
                if (auto t = MakeInitials(ValueText(*node))) return replace(*t);
            }
            return false;
        case AnonRoundAge:
            if (!hasValue) return true;
            if (vr == kAS && node->valueLength == 4) {
                if (auto t = RoundAge(std::string_view(reinterpret_cast<const char*>(node->value), 4), rule.InitValue)) {
                    return replace(*t);
                }
            }
            return false;
        case AnonDateTimeToNow:
            if (!hasValue) return true;
            return (vr == kDA || vr == kDT || vr == kTM) &&
                   replace(DateTimeNowText(vr == kDA ? 'A' : vr == kDT ? 'T' : 'M', std::time(nullptr)));
        case AnonOffsetDate: {
            if (!hasValue) return true;
            std::string days = rule.InitValue;
            if (IsPatientShift(days)) {
                std::string failure;
                const std::optional<int32_t> shift = PatientShift(failure);
                if (!shift) {
                    FailPass(FormatText("Element %s%s: %s", path.c_str(), tag.c_str(), failure.c_str()));
                    return false;
                }
                days = std::to_string(*shift);
            }
            if (std::strtol(days.c_str(), nullptr, 10) == 0) return true;  // no offset asked for
            const std::string old = ValueText(*node);
            if ((vr == kDA || vr == kDT) && LooksLikeDates(old, vr == kDA ? 'A' : 'T')) {
                // A date the offset cannot move (no calendar date) comes back unchanged.
                if (auto t = OffsetDate(old, vr == kDA ? 'A' : 'T', days); t && *t != old) return replace(*t);
            }
            return false;
        }
        case AnonToJanFirst:
            if (!hasValue) return true;
            if ((vr == kDA || vr == kDT) && LooksLikeDates(ValueText(*node), vr == kDA ? 'A' : 'T')) {
                if (auto t = ToJanFirst(ValueText(*node), vr == kDA ? 'A' : 'T')) return replace(*t);
            }
            return false;
        default:
            return true;  // Delete, Remove Group handled by the caller; inserts after the pass
    }
}

std::optional<int32_t> CAnonymizer::PatientShift(std::string& failure) {
    if (const std::optional<std::string_view> shift = map_.Find(kPatientShiftTag, patientKey_)) {
        const std::string found(*shift);
        const int32_t days = ReadLenientInt(found);
        if (days >= kMinPatientShift && days <= kMaxPatientShift && Trimmed(found) == std::to_string(days)) {
            // Drawn by the first pass, said when its first file is written.
            if (!learning_ && shiftsToLog_.erase(patientKey_) != 0) {
                if (doNotWriteLog_ == 0) {
                    WriteLog(FormatText("Patient %s: dates are shifted by %d days.\r\n", LogSafe(patientKey_).c_str(),
                                        static_cast<int>(days)),
                             runLogPath_, 0, 0);
                }
            }
            return days;
        }
        failure = FormatText("the map's date shift \"%s\" of its patient is no number of days from %d to %d.",
                             LogSafe(found).c_str(), static_cast<int>(kMinPatientShift),
                             static_cast<int>(kMaxPatientShift));
        return std::nullopt;
    }
    if (!runKey_) {
        failure = "no date shift can be drawn: the run has no key.";
        return std::nullopt;
    }
    const std::optional<int32_t> days = PatientShiftFrom(runKey_->Derive("date shift", patientKey_));
    map_.Add(kPatientShiftTag, patientKey_, std::to_string(*days));
    if (record_ != nullptr) {
        record_->Kind('S');
        record_->Text(patientKey_);
    }
    // Drawn while a shard is written (a date another patient's shift replaced stands in this
    // patient's file): the run's map gets it at the end.
    if (writingShard_ && states_ != nullptr) {
        states_->Kind('S');
        states_->Text(patientKey_);
    }
    if (learning_) {
        shiftsToLog_.insert(patientKey_);
        return days;
    }
    if (doNotWriteLog_ == 0) {
        WriteLog(FormatText("Patient %s: dates are shifted by %d days.\r\n", LogSafe(patientKey_).c_str(), static_cast<int>(*days)),
                 runLogPath_, 0, 0);
    }
    return days;
}

std::optional<FileNamePair> CAnonymizer::FileIdPair(const std::string& asPath) const {
    auto equal = [](const std::string& x, const std::string& y) { return FoldAsciiCase(x) == FoldAsciiCase(y); };
    std::string oldRelative;
    std::string oldFull;
    // A pair the tests below take has the file name of asPath as that of its old full path (of
    // which a path relative to the DICOMDIR's folder is a tail) or of its old relative path: the
    // keys pass over the others without reading their paths. A blank name is looked for in all.
    const std::optional<uint32_t> key = FileNameKey(asPath);
    // A File ID names a file relative to the DICOMDIR's own folder.
    if (!dirSourceFolder_.empty()) {
        for (size_t i = 0; i < namePairs_.size(); ++i) {
            if (key.has_value() && namePairs_.OldKeys(i).oldFull != *key) continue;
            namePairs_.Old(i, oldRelative, oldFull);
            const std::string rel = RelativeTo(oldFull, dirSourceFolder_);
            if (rel != Trimmed(oldFull) && equal(rel, asPath)) return namePairs_[i];
        }
    }
    for (size_t i = 0; i < namePairs_.size(); ++i) {
        if (const FileNamePairs::Keys keys = namePairs_.OldKeys(i);
            key.has_value() && keys.oldRelative != *key && keys.oldFull != *key) {
            continue;
        }
        namePairs_.Old(i, oldRelative, oldFull);
        if (equal(oldRelative, asPath) || equal(oldFull, asPath)) return namePairs_[i];
    }
    return std::nullopt;
}

void CAnonymizer::RewriteFileId(DcmElemNode* node, const std::string& path, const std::string& tag) {
    const std::string v = ValueText(*node);
    const std::string asPath = FromFileId(v);
    std::string replacement;
    if (const std::optional<FileNamePair> pair = FileIdPair(asPath); pair.has_value()) {
        // Beside the DICOMDIR's own folder the new ID is relative to the written DICOMDIR.
        const std::string rel = RelativeTo(pair->oldFull, dirSourceFolder_);
        const bool byDirFolder = !dirSourceFolder_.empty() && rel != Trimmed(pair->oldFull) &&
                                 FoldAsciiCase(rel) == FoldAsciiCase(asPath);
        replacement = ToFileId(byDirFolder ? RelativeTo(pair->newFull, dirDestFolder_) : pair->newRelative);
    }
    if (replacement.empty()) return;
    AddReplacement(v, replacement);
    SetNodeValue(*node, replacement);
    if (doNotWriteLog_ == 0) {
        WriteLog(FormatText("Element %s%s: replaced value from:%s to:%s.\r\n", path.c_str(), tag.c_str(),
                            LogSafe(v).c_str(), LogSafe(replacement).c_str()),
                 runLogPath_, 0, 0);
    }
}
