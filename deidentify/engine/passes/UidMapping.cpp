// UIDs through the run's map: an original UID gets one replacement wherever it stands, in the
// elements the rules name and in every other value that goes out as a UID: an element the
// dictionary knows as UI, one the file codes UI whatever its tag (a damaged tag), and one of a tag
// no dictionary knows whose value has the form of a UID.
#include <algorithm>
#include <cassert>

#include "core/CDcmDictionary.h"
#include "core/DcmElem.h"
#include "core/TextFormat.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/run/RunFile.h"
#include "deidentify/engine/passes/ElementValue.h"
#include "deidentify/engine/passes/InstanceUid.h"
#include "deidentify/engine/run/LogText.h"
#include "deidentify/engine/passes/RunUid.h"

namespace {

constexpr uint16_t kUI = DcmVRCode('U', 'I');
constexpr uint16_t kUN = DcmVRCode('U', 'N');
// Longest value an explicit VR UI element can say (a 16-bit length).
constexpr size_t kShortLengthMax = 0xFFFF;

// Whether the rule's action gives the element a value of its own or removes it, so that the
// original cannot leave through it. Insert(Keep Old) and Insert(Replace Old) leave an element the
// pass meets as it is (the inserts act after the pass, and on the top level only), and so does an
// action the rules do not know.
bool ActionReplacesValue(int32_t action) {
    switch (action) {
        case AnonDelete: case AnonAnonymize: case AnonReplace: case AnonGenerateUid: case AnonRemoveGroup:
        case AnonInitials: case AnonRoundAge: case AnonDateTimeToNow: case AnonOffsetDate: case AnonToJanFirst:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string CAnonymizer::MapUid(uint32_t tag, const std::string& original, const std::string& root) {
    uidTags_.insert(tag);
    // The original is looked up once for every question below and its Add (so is a replacement).
    const AnonymizationMap::Lookup looked = map_.Look(original);
    if (const std::optional<std::string_view> found = map_.Find(tag, looked)) return std::string(*found);
    if (record_ != nullptr) {
        // A shard's first pass: the merge gives the replacement, in the run's order.
        std::string replacement = Placeholder();
        record_->Kind('U');
        record_->Number(tag);
        record_->Text(original);
        record_->Text(root);
        map_.Add(tag, looked, map_.Look(replacement));
        return replacement;
    }
    // A UID keeps one pseudonym wherever it is referenced (meta group, references, DICOMDIR
    // records, elements no rule names), and two UIDs never share one.
    const AnonymizationMap::TagFilter uidTag = [this](uint32_t otherTag) { return IsUidTag(otherTag); };
    if (const std::optional<std::string_view> found = map_.FindUnderOther(looked, tag, uidTag)) {
        const std::string replacement(*found);
        map_.Add(tag, looked, map_.Look(replacement));
        return replacement;
    }
    // Numbered UIDs get a root of this run's own, so no two runs share one. Numbering under a
    // root goes on where it stopped, so that tags sharing a root do not test every number again.
    if (!uidPrefix_.made || uidPrefix_.root != root || uidPrefix_.run != runUid_) {
        uidPrefix_ = {root, runUid_, RunUidPrefix(root, runUid_), true};
    }
    const std::string& prefix = uidPrefix_.prefix;
    uint64_t& next = nextUidNumber_[prefix];
    // The merged map answers every lookup of the writing: a miss here is a fault of the merge.
    assert(!frozen_);
    if (frozen_) ++frozenMisses_;
    uint64_t k = std::max<uint64_t>(map_.Count(tag) + 1, next);
    std::string replacement;
    AnonymizationMap::Lookup given;
    do {
        replacement = prefix + std::to_string(k++);
        given = map_.Look(replacement);
    } while (map_.HoldsValueUnderAny(given, uidTag));
    next = k;
    map_.Add(tag, looked, given);
    return replacement;
}

std::string CAnonymizer::MapUidValues(uint32_t tag, const std::string& text, const std::string& root,
                                      bool instancesOnly) {
    const std::vector<std::string> values = SplitUidValues(text);
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string& value = values[i];
        std::string replacement = value;
        const bool replace = instancesOnly ? IsInstanceUid(static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag), value)
                                           : !value.empty() || values.size() == 1;
        if (replace) {
            replacement = MapUid(tag, value, root);
            if (!value.empty()) AddReplacement(value, replacement, kUI);
        }
        if (i != 0) joined += '\\';
        joined += replacement;
    }
    return joined;
}

void CAnonymizer::MapInstanceUids(DcmElemNode& node, uint16_t vr, int32_t ruleAction, const std::string& path,
                                  const std::string& tag) {
    if (keepUids_ > 0 || !HasValue(node) || node.hasChildren != 0 || ActionReplacesValue(ruleAction)) return;
    const std::string v = ValueText(node);
    // What goes out as a UID: by the dictionary, by the VR the file writes it with (explicit VR),
    // or, for a tag no dictionary knows (implicit VR or UN), by its form.
    uint16_t known = 0;
    const bool unknownTag = DcmDictGetVRAndName(node.group, node.element, &known, nullptr, 0) != 0 || known == 0;
    // The meta group is explicit VR in every file, so its VR letters are the file's own word.
    const bool explicitVR = !implicitData_ || node.group == 0x0002;
    const bool asUid = vr == kUI || (node.vr == kUI && explicitVR) ||
                       (unknownTag && (vr == 0 || vr == kUN) && HasUidForm(v));
    if (!asUid) return;
    const uint32_t tagNumber = (static_cast<uint32_t>(node.group) << 16) | node.element;
    bool instance = false;
    for (const std::string& value : SplitUidValues(v)) instance = instance || IsInstanceUid(node.group, node.element, value);
    if (!instance) return;
    const std::string replacement = MapUidValues(tagNumber, v, uidRoot_, true);
    if (!SetNodeValue(node, replacement)) return;
    // Written as the UI it is (it may have come as UN or under a wrong VR), unless the values
    // outgrew what a UI length can say.
    if (node.vr != kDcmNoVR) node.vr = replacement.size() <= kShortLengthMax ? kUI : kUN;
    WriteLog(FormatText("Element %s%s: Anonymized value from:%s to:%s.\r\n", path.c_str(), tag.c_str(),
                        LogSafe(v).c_str(), LogSafe(replacement).c_str()),
             runLogPath_, 0, 0);
    AddReplacement(v, replacement, kUI);
}
