/*
 * Rebuilds an element list from an XML tree by mutual recursion: the walk over the root's children
 * converts one node at a time, and a sequence node fills a fresh list for each item by converting
 * the item's children in the same way. The character set of each level is looked up before that
 * level's texts are encoded and is handed down to nested items, as is the place that selects group
 * lengths. A sequence element is pushed before its items, because an item joins the element pushed
 * last. Return codes decide success, while errorText also collects notes on skipped nodes.
 */
#include "reportbrowser/convert/XmlToElemList.h"

#include <cstdio>
#include <vector>

#include "core/DcmElemCalls.h"
#include "core/DcmElemNode.h"
#include "core/DcmError.h"
#include "core/DcmErrorText.h"
#include "core/DcmTagWords.h"
#include "reportbrowser/convert/ElementName.h"
#include "reportbrowser/convert/ValueText.h"

namespace {

constexpr uint32_t kCharacterSetTag = 0x00080005;
constexpr uint16_t kSQ = DcmVRCode('S', 'Q');

std::string CodeText(int code) { return DcmErrorTextOrCode(code); }

// The size test keeps the subtraction from wrapping below zero; a shorter name comes back whole.
std::string LastEight(const std::string& name) { return name.size() > 8 ? name.substr(name.size() - 8) : name; }

// The (0008,0005) element among the children of a node, as the text the document holds.
std::string CharacterSetAmong(xml::Node parent, const std::string& inherited) {
    // This is a pass of its own, ahead of the conversion, so that texts standing before
    // (0008,0005) are encoded in its set too.
    for (xml::Node child = parent.FirstChild(); child; child = child.NextSibling()) {
        if (child.Type() != xml::NodeType::Element) continue;
        const std::optional<uint32_t> tag = TagOfXmlElementName(child.Name());
        // The first match wins even when its text is empty, so an empty element in an item
        // replaces the inherited set.
        if (tag && *tag == kCharacterSetTag) return child.Text();
    }
    return inherited;
}

// Nodes of every type count, so an item holding just a text node has children.
bool HasChildNodes(xml::Node node) { return static_cast<bool>(node.FirstChild()); }

// The first words are kept; a later call leaves them as they are.
void Fault(const XmlConversion& conversion, const std::string& words) {
    if (conversion.fault != nullptr && conversion.fault->empty()) *conversion.fault = words;
}

// Why a text could not become the element's value, in words.
std::string ValueFault(uint32_t tag, uint16_t vr, const std::string& text, const std::string& characterSet) {
    const ValueForm form = ValueFormOfVR(vr);
    if (form == ValueForm::Text || form == ValueForm::None) {
        std::string plain = text;
        // Hidden controls are given back first, so the search below sees the real characters and
        // not their U+E000 substitutes.
        RestoreXmlControls(plain);
        const std::string set = characterSet.empty() ? std::string("(none: the default repertoire)") : characterSet;
        const std::string character = FirstCharacterOutsideSet(plain, characterSet, vr == DcmVRCode('P', 'N'));
        // Each character fits on its own here, yet the text as a whole was refused, so there is no
        // single character to name.
        if (character.empty()) return DcmTagWords(tag) + ": the text cannot be written in the character set " + set;
        std::string words = DcmTagWords(tag) + ": the character \"" + character + "\"";
        // The code point, when the bytes are one well-formed character.
        char32_t point = 0;
        // Plain char may be signed, and a byte such as 0xC3 would then be negative and pass the
        // test for less than 0x80.
        const auto lead = static_cast<unsigned char>(character[0]);
        const size_t size = character.size();
        if (size == 1 && lead < 0x80) point = lead;
        // The lead byte gives its low bits and each later byte six more: C3 A9 starts as 3, then
        // (3 << 6) | 0x29 gives 0xE9, shown as U+00E9.
        if (size == 2) point = lead & 0x1Fu;
        if (size == 3) point = lead & 0x0Fu;
        if (size == 4) point = lead & 0x07u;
        for (size_t i = 1; i < size; ++i) point = (point << 6) | (static_cast<unsigned char>(character[i]) & 0x3Fu);
        // A lone byte from 0x80 up is no whole UTF-8 character, so it gets no code point.
        if (size > 1 || lead < 0x80) {
            char code[16];
            std::snprintf(code, sizeof code, " (U+%04X)", static_cast<unsigned>(point));
            words += code;
        }
        return words + " is not in the report's character set " + set;
    }
    return DcmTagWords(tag) + ": \"" + text + "\" is not a value of VR " + VRText(vr);
}

// The list holds group-length elements only where the layout says (when there is one).
int PrepareGroupLengths(DcmHandle* list, const XmlConversion& conversion, std::string* errorText) {
    if (conversion.groupLengths == nullptr) return 0;
    if (int rc = DcmKeepPushedGroupLengthsOnly(list); rc != DcmSuccess) {
        *errorText += "RIVEDUVuzo - Cannot choose group lengths - " + CodeText(rc) + "\n";
        return 1;
    }
    for (const uint16_t group : conversion.groupLengths->GroupsAt(conversion.place)) {
        DcmHandle length;
        // Widening before the shift keeps groups from 0x8000 up out of signed overflow; group
        // 0x0008 gives the tag 0x00080000.
        int rc = DcmCreateElem(&length, uint32_t{group} << 16, DcmVRCode('U', 'L'));
        if (rc == DcmSuccess) rc = DcmPushElem(list, &length);
        if (rc != DcmSuccess) {
            // After a failed create the handle may hold no element; after a failed push it still
            // does, and the list has not taken it.
            if (length.type == DcmHandleElem) DcmFreeElem(&length);
            *errorText += "RIVEDUVuzo - Cannot push group length - " + CodeText(rc) + "\n";
            return 1;
        }
    }
    return 0;
}

// The element's VR: its attribute, else the dictionary's (0 when neither knows it).
uint16_t VROfNode(xml::Node node, uint32_t tag, std::string* errorText, bool& known) {
    known = true;
    if (node.HasAttribute("vr")) {
        // The attribute wins over the dictionary, but one that is not two upper-case letters, such
        // as "us", reads as 0 and falls through to it.
        if (uint16_t vr = VRFromText(node.Attribute("vr")); vr != 0) return vr;
    }
    char name[kDcmTagNameCapacity] = {};
    uint16_t vr = 0;
    // A failed lookup adds its line but does not stop the conversion, which goes on with VR 0.
    if (int rc = DcmGetTagNameAndVR(tag, name, sizeof name, &vr); rc != DcmSuccess) {
        *errorText += "RIVEDUVuzo - cannot get name and vr - " + CodeText(rc) + "\n";
        known = false;
        return 0;
    }
    return vr != 0 ? vr : VRWithoutDictionary(tag);
}

}  // namespace

int XmlDomToElemList(DcmHandle* list, const xml::Document& document, std::string* errorText, int32_t ts,
                     const XmlConversion& conversion) {
    if (list == nullptr || errorText == nullptr) return 1;
    const xml::Node root = document.Root();
    if (!root) {
        Fault(conversion, "the document has no root element");
        return 1;
    }
    if (PrepareGroupLengths(list, conversion, errorText) != 0) return 1;
    const std::string characterSet = CharacterSetAmong(root, std::string());
    for (xml::Node child = root.FirstChild(); child; child = child.NextSibling()) {
        const int rc = XmlNodeToElem(list, child, errorText, ts, characterSet, conversion);
        // Code 3 marks a skipped node and the walk goes on; at a failure the elements already
        // pushed stay in the caller's list.
        if (rc != 0 && rc != 3) return 1;
    }
    return 0;
}

int XmlNodeToElem(DcmHandle* list, xml::Node node, std::string* errorText, int32_t ts,
                  const std::string& characterSet, const XmlConversion& conversion) {
    if (node.Type() != xml::NodeType::Element) {
        *errorText += "Invalidate XML node: " + std::string(node.Type() == xml::NodeType::Text ? "#text" : node.Name());
        return 3;
    }
    const std::string name = node.Name();
    const std::optional<uint32_t> tag = TagOfXmlElementName(name);
    if (!tag) {
        // A name without a tag cannot become an element; saving it would lose it.
        *errorText += "RIVEDUVuzo - Element without tag - " + name + "\n";
        Fault(conversion, "the element " + name + " has no tag at the end of its name");
        return 1;
    }
    bool known = true;
    const uint16_t vr = VROfNode(node, *tag, errorText, known);
    // The name counts just where no VR was found: an element with vr="UN" is a plain value even if
    // its name holds "_Sequence_".
    const bool sequence = vr == kSQ || (vr == 0 && name.find("_Sequence_", 1) != std::string::npos);

    DcmHandle elem;
    if (int rc = DcmCreateElem(&elem, *tag, sequence ? kSQ : vr); rc != DcmSuccess) {
        *errorText += "RIVEDUVuzo - Cannot create elem - " + CodeText(rc) + "\n";
        Fault(conversion, DcmTagWords(*tag) + ": " + CodeText(rc));
        return 1;
    }
    if (!sequence) {
        const std::string text = node.Text();
        if (int rc = SetElemValueFromText(&elem, vr, text, ts, characterSet); rc != DcmSuccess) {
            *errorText += "RIVEDUVuzo - Cannot add elem value - " + LastEight(name) + " - " + CodeText(rc) + "\n";
            // Only a mismatch is about the text itself and can name the character or value; other
            // codes get the core's wording.
            Fault(conversion, rc == DcmValueNotMatch ? ValueFault(*tag, vr, text, characterSet)
                                                     : DcmTagWords(*tag) + ": " + CodeText(rc));
            DcmFreeElem(&elem);
            return 1;
        }
    }
    // Once pushed, the element belongs to the list, so the paths after this one no longer free it.
    if (int rc = DcmPushElem(list, &elem); rc != DcmSuccess) {
        *errorText += "RIVEDUVuzo - Cannot push elem to elemlist - " + LastEight(name) + " - " + CodeText(rc) + "\n";
        Fault(conversion, DcmTagWords(*tag) + ": " + CodeText(rc));
        DcmFreeElem(&elem);
        return 1;
    }
    // If an item fails, the sequence stays in the list with the items added before it.
    if (sequence && XmlSequenceToElemList(list, node, errorText, ts, characterSet, conversion) != 0) return 1;
    return 0;
}

int XmlSequenceToElemList(DcmHandle* list, xml::Node node, std::string* errorText, int32_t ts,
                          const std::string& characterSet, const XmlConversion& conversion) {
    // XmlNodeToElem has already refused names without a tag, so the 0 matters just for direct
    // calls.
    const uint32_t sequenceTag = TagOfXmlElementName(node.Name()).value_or(0);
    uint32_t number = 0;
    for (xml::Node child = node.FirstChild(); child; child = child.NextSibling()) {
        if (child.Type() != xml::NodeType::Element) continue;
        ++number;  // every item element stands for one item of the file it came from
        // An empty item is not pushed but has used its number: with the second of three empty, the
        // others keep places 1 and 3.
        if (!HasChildNodes(child)) continue;
        DcmHandle item;
        if (int rc = DcmCreateElemList(&item); rc != DcmSuccess) {
            *errorText += "RIVEDUVuzo - cannot create sq elemlist - " + CodeText(rc) + "\n";
            return 1;
        }
        // Working on a copy keeps the longer place within this item, while the fault pointer still
        // reaches the same string.
        XmlConversion inner = conversion;
        inner.place = GroupLengthLayout::ItemPlace(conversion.place, sequenceTag, number);
        if (PrepareGroupLengths(&item, inner, errorText) != 0) {
            DcmFreeElemList(&item);
            return 1;
        }
        // Each item starts again from the sequence's set, so one item's own set does not carry
        // over to the next.
        const std::string itemSet = CharacterSetAmong(child, characterSet);
        for (xml::Node part = child.FirstChild(); part; part = part.NextSibling()) {
            const int rc = XmlNodeToElem(&item, part, errorText, ts, itemSet, inner);
            if (rc != 0 && rc != 3) {
                // The item is not yet part of the sequence, so it must be freed here with all it
                // holds.
                DcmFreeElemList(&item);
                return 1;
            }
        }
        // The item is added when complete, so a half-converted one does not reach the list.
        if (int rc = DcmPushSQItem(list, &item); rc != DcmSuccess) {
            *errorText += "RIVEDUVuzo - Cannot add sq elemlist to elemlist - " + CodeText(rc) + "\n";
            DcmFreeElemList(&item);
            return 1;
        }
    }
    return 0;
}
