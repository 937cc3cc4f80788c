// The element pass: every element of a data set looked up in the rules and changed in place.
#include <cstring>
#include <ctime>

#include "core/CCharsetConverter.h"
#include "core/CDcmDictionary.h"
#include "core/DcmElemTree.h"
#include "core/TextFormat.h"
#include "deidentify/engine/CAnonymizer.h"
#include "deidentify/engine/DateActions.h"
#include "deidentify/engine/ElementValue.h"
#include "deidentify/engine/PathText.h"
#include "deidentify/engine/RunUid.h"

namespace {

// A VR is two ASCII letters with the first in the high byte, so 0x504E is 'P' (0x50) then 'N'
// (0x4E). The log line in AnonymizeValue splits it the same way.
constexpr uint16_t kPN = 0x504E;
constexpr uint16_t kUI = 0x5549;
constexpr uint16_t kAS = 0x4153;
constexpr uint16_t kDA = 0x4441;
constexpr uint16_t kDT = 0x4454;
constexpr uint16_t kTM = 0x544D;

// Sequences nested deeper than this are left as they are (the reader bounds depth as well).
constexpr int kMaxPassDepth = 200;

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

// The VR stored in the node wins. Without one the dictionary is asked by tag, and 0 means that it
// does not know the tag either. AnonymizeElements and AnonymizeValue treat that 0 as text.
uint16_t NodeVR(const DcmElemNode& node) {
    if (node.vr != kDcmNoVR) return node.vr;
    uint16_t vr = 0;
    if (DcmDictGetVRAndName(node.group, node.element, &vr, nullptr, 0) != 0) vr = 0;
    return vr;
}

// Counts the AnonymizeElements calls now open on this thread, so passes on other threads do not
// use up each other's depth.
thread_local int tPassDepth = 0;

}  // namespace

// True for a tag met with VR UI under an Anonymize rule, even if the dictionary does not know it,
// and for a tag the dictionary lists as UI.
bool CAnonymizer::IsUidTag(uint32_t tag) const {
    if (uidTags_.count(tag) != 0) return true;
    uint16_t vr = 0;
    return DcmDictGetVRAndName(static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag & 0xFFFF), &vr, nullptr, 0) ==
               0 &&
           vr == kUI;
}

// Pure ASCII is returned at once, being the same bytes in UTF-8. Other text is converted from the
// data set's charset, or from ISO-8859-1 when none is set. A failed conversion (result 0) gives
// the input bytes back unchanged.
std::string CAnonymizer::ToUtf8(const std::string& text) const {
    bool ascii = true;
    for (unsigned char c : text) ascii = ascii && c < 0x80;
    if (ascii) return text;
    CCharsetConverter converter(text.data(), static_cast<uint32_t>(text.size()),
                                charset_.empty() ? std::string("ISO-8859-1") : charset_);
    if (converter.Convert("UTF-8") == 0) return text;
    return converter.GetOutputBytes();
}

// Each pair is kept both in the data set's own bytes and in UTF-8. The UTF-8 forms depend on
// charset_ at the time of the call.
bool CAnonymizer::AddReplacement(const std::string& original, const std::string& replacement) {
    ReplacementPair pair{original, replacement, ToUtf8(original), ToUtf8(replacement)};
    return replacements_.Add(std::move(pair));
}

// Takes head by reference because removing the first node must change the owner's pointer: the
// root of the data set or the children field of the parent. A null previous marks that case.
void CAnonymizer::DeleteNode(DcmElemNode*& head, DcmElemNode* previous, DcmElemNode* node) {
    if (previous == nullptr) {
        head = node->next;
    } else {
        previous->next = node->next;
    }
    // Cut from its siblings first, so that the release cannot follow next into nodes that stay in
    // the list.
    node->next = nullptr;
    DcmReleaseElemNodes(node);
}

// Walks one level of the tree and calls itself for children; path is the prefix for the log. It
// returns 1 also when the depth limit stops it, so the result does not tell whether a level was
// visited.
int32_t CAnonymizer::AnonymizeElements(DcmElemNode*& head, const std::string& path, int32_t dicomDirMode) {
    if (tPassDepth >= kMaxPassDepth) return 1;
    ++tPassDepth;
    DcmElemNode* previous = nullptr;
    DcmElemNode* node = head;
    while (node != nullptr) {
        const std::string tag = FormatText("%08X", (static_cast<unsigned>(node->group) << 16) | node->element);
        const uint16_t vr = NodeVR(*node);
        // With skipAnonSQ_ set and outside DICOMDIR mode, a node with children takes the rule
        // branch below as one element: it can still be deleted, but its children are not visited.
        const bool sequenceBranch = node->hasChildren != 0 && (skipAnonSQ_ == 0 || dicomDirMode == 1);
        const CElementRule* rule = FindRule(tag, vr);
        if (sequenceBranch) {
            if (rule != nullptr && (rule->Action == AnonDelete || rule->Action == AnonRemoveGroup)) {
                // The successor is read before the node is released. previous stays as it is,
                // since the node before the gap now precedes next.
                DcmElemNode* next = node->next;
                DeleteNode(head, previous, node);
                WriteLog(FormatText("Element %s%s: is deleted.\r\n", path.c_str(), tag.c_str()), runLogPath_, 0, 0);
                node = next;
                continue;
            }
            // Of the rules matching the sequence itself only the deleting ones count here; with
            // any other action the pass just goes on to the children.
            AnonymizeElements(node->children, ChildPath(path, tag), dicomDirMode);
        } else if (rule != nullptr) {
            if (rule->Action == AnonDelete || rule->Action == AnonRemoveGroup) {
                std::string original;
                // The text has to be taken before the node is gone. Once deleted, it is recorded
                // below as replaced by an empty string.
                if (HasValue(*node) && (IsTextVR(vr) || vr == 0)) original = ValueText(*node);
                DcmElemNode* next = node->next;
                DeleteNode(head, previous, node);
                WriteLog(FormatText("Element:%s%s is deleted.\r\n", path.c_str(), tag.c_str()), runLogPath_, 0, 0);
                if (!original.empty()) AddReplacement(original, "");
                node = next;
                continue;
            }
            // The rule may be the implicit one, which the next lookup overwrites: copy it.
            const CElementRule copy = *rule;
            AnonymizeValue(node, vr, copy, path, tag);
        } else if (dicomDirMode == 1 && node->group == 0x0004 && node->element == 0x1500 && HasValue(*node)) {
            RewriteFileId(node, path, tag);
        }
        previous = node;
        node = node->next;
    }
    --tPassDepth;
    return 1;
}

// Applies one rule to one value. An action that does not fit the VR, or whose helper returns no
// result, leaves the element untouched; only Anonymize logs that it could not act.
void CAnonymizer::AnonymizeValue(DcmElemNode* node, uint16_t vr, const CElementRule& rule, const std::string& path,
                                 const std::string& tag) {
    const bool hasValue = HasValue(*node);
    switch (rule.Action) {
        case AnonAnonymize: {
            if (!hasValue || !(IsTextVR(vr) || vr == 0)) {
                std::string line = FormatText("Failed to anonymize Element:%s%s", path.c_str(), tag.c_str());
                if (hasValue) {
                    line += ", Value: ";
                    line.append(reinterpret_cast<const char*>(node->value), node->valueLength);
                    line += ", ";
                } else {
                    line += ", no value, ";
                }
                line += "VR: ";
                line += static_cast<char>(vr >> 8);
                line += static_cast<char>(vr & 0xFF);
                line += "\r\n";
                WriteLog(line, runLogPath_, 0, 0);
                return;
            }
            const std::string v = ValueText(*node);
            const uint32_t tagNumber = (static_cast<uint32_t>(node->group) << 16) | node->element;
            const bool uid = vr == kUI;
            // Noted before the searches below, so that IsUidTag already accepts this tag when they
            // go over the map.
            if (uid) uidTags_.insert(tagNumber);
            std::string replacement;
            // The same value under the same tag gets the replacement it got before, and no new
            // number is used up.
            if (const std::string* found = map_.Find(tagNumber, v); found != nullptr) {
                replacement = *found;
            } else {
                // A UID keeps one pseudonym wherever it is referenced (meta group, references,
                // DICOMDIR records), and two UIDs never share one.
                if (uid) {
                    // Looks for this UID under the other UID tags. One first met as (0008,0018)
                    // thus gets the same pseudonym when it turns up as (0002,0003).
                    for (const auto& [otherTag, inner] : map_.Entries()) {
                        if (!IsUidTag(otherTag)) continue;
                        auto it = inner.find(v);
                        if (it != inner.end()) {
                            replacement = it->second;
                            break;
                        }
                    }
                }
                if (replacement.empty()) {
                    // Ordinary values need a replacement unique within their own tag only; a UID's
                    // must be unused under every UID tag.
                    auto taken = [&](const std::string& text) {
                        if (!uid) return map_.HoldsValue(tagNumber, text);
                        for (const auto& entry : map_.Entries()) {
                            if (IsUidTag(entry.first) && map_.HoldsValue(entry.first, text)) return true;
                        }
                        return false;
                    };
                    // Numbered UIDs get a root of this run's own, so no two runs share one.
                    const std::string prefix = uid ? RunUidPrefix(rule.InitValue, runUid_) : rule.InitValue;
                    // Counting starts after the values already mapped for this tag. With two
                    // entries and the prefix "Patient" the first try is "Patient3"; if that is
                    // taken, "Patient4" follows.
                    uint64_t k = map_.Count(tagNumber) + 1;
                    do {
                        replacement = prefix + std::to_string(k++);
                    } while (taken(replacement));
                }
                // A pseudonym found under another UID tag is stored for this tag as well, so the
                // next lookup finds it directly and the uniqueness check sees it here too.
                map_.Add(tagNumber, v, replacement);
            }
            SetNodeValue(*node, replacement);
            WriteLog(FormatText("Element %s%s: Anonymized value from:%s to:%s.\r\n", path.c_str(), tag.c_str(), v.c_str(),
                                replacement.c_str()),
                     runLogPath_, 0, 0);
            AddReplacement(v, replacement);
            return;
        }
        case AnonReplace:
            ReplaceValue(node, vr, rule.InitValue, path, tag);
            return;
        case AnonGenerateUid:
            // This action does not consult map_ and adds nothing to it, unlike Anonymize.
            if (hasValue && IsGenerateUidVR(vr)) ReplaceValue(node, vr, GenerateUid(), path, tag);
            return;
        case AnonInitials:
            if (hasValue && vr == kPN) {
                if (auto t = MakeInitials(ValueText(*node))) ReplaceValue(node, vr, *t, path, tag);
            }
            return;
        case AnonRoundAge:
            // An age string is exactly four bytes, such as "045Y"; a value of another length is
            // left as it is.
            if (hasValue && vr == kAS && node->valueLength == 4) {
                if (auto t = RoundAge(std::string_view(reinterpret_cast<const char*>(node->value), 4), rule.InitValue)) {
                    ReplaceValue(node, vr, *t, path, tag);
                }
            }
            return;
        case AnonDateTimeToNow:
            if (hasValue && (vr == kDA || vr == kDT || vr == kTM)) {
                // The kind letter is the second letter of the VR: 'A' for DA, 'T' for DT, 'M' for
                // TM.
                ReplaceValue(node, vr, DateTimeNowText(vr == kDA ? 'A' : vr == kDT ? 'T' : 'M', std::time(nullptr)), path,
                             tag);
            }
            return;
        case AnonOffsetDate:
            if (hasValue && (vr == kDA || vr == kDT)) {
                // TM is not accepted because a time alone has no date to shift. The rule's
                // InitValue carries the offset.
                if (auto t = OffsetDate(ValueText(*node), vr == kDA ? 'A' : 'T', rule.InitValue)) {
                    ReplaceValue(node, vr, *t, path, tag);
                }
            }
            return;
        case AnonToJanFirst:
            if (hasValue && (vr == kDA || vr == kDT)) {
                if (auto t = ToJanFirst(ValueText(*node), vr == kDA ? 'A' : 'T')) ReplaceValue(node, vr, *t, path, tag);
            }
            return;
        default:
            return;  // Delete, Remove Group handled by the caller; inserts after the pass
    }
}

// Points a DICOMDIR record at the renamed file. Names are compared as paths with ASCII case
// folded, first relative to the DICOMDIR's source folder, then by the names stored in the pairs.
void CAnonymizer::RewriteFileId(DcmElemNode* node, const std::string& path, const std::string& tag) {
    const std::string v = ValueText(*node);
    const std::string asPath = FromFileId(v);
    auto equal = [](const std::string& a, const std::string& b) { return FoldAsciiCase(a) == FoldAsciiCase(b); };
    std::string replacement;
    // A File ID names a file relative to the DICOMDIR's own folder.
    if (!dirSourceFolder_.empty()) {
        for (const FileNamePair& pair : namePairs_) {
            const std::string rel = RelativeTo(pair.oldFull, dirSourceFolder_);
            // A path that RelativeTo gives back merely trimmed was not made relative to the
            // folder, so it cannot match a File ID here.
            if (rel != Trimmed(pair.oldFull) && equal(rel, asPath)) {
                // The new ID is taken relative to the destination folder, where the written
                // DICOMDIR looks for its files.
                replacement = ToFileId(RelativeTo(pair.newFull, dirDestFolder_));
                break;
            }
        }
    }
    // Reached when no source folder is known or the first search gave nothing. Here the stored
    // relative name is used, not one worked out from the destination folder.
    if (replacement.empty()) {
        for (const FileNamePair& pair : namePairs_) {
            if (equal(pair.oldRelative, asPath) || equal(pair.oldFull, asPath)) {
                replacement = ToFileId(pair.newRelative);
                break;
            }
        }
    }
    // A File ID that matches no pair keeps its value, and nothing is recorded or logged.
    if (replacement.empty()) return;
    AddReplacement(v, replacement);
    SetNodeValue(*node, replacement);
    WriteLog(FormatText("Element %s%s: replaced value from:%s to:%s.\r\n", path.c_str(), tag.c_str(), v.c_str(),
                        replacement.c_str()),
             runLogPath_, 0, 0);
}
