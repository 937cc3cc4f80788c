#include "reportbrowser/convert/XmlToElemList.h"

#include <cstdio>
#include <vector>

#include "core/DcmElemCalls.h"
#include "core/DcmElemNode.h"
#include "core/DcmError.h"
#include "core/DcmErrorText.h"
#include "reportbrowser/convert/ElementName.h"
#include "reportbrowser/convert/ValueText.h"

namespace {

constexpr uint32_t kCharacterSetTag = 0x00080005;
constexpr uint16_t kSQ = DcmVRCode('S', 'Q');

std::string CodeText(int code) { return DcmErrorTextOrCode(code); }

std::string LastEight(const std::string& name) { return name.size() > 8 ? name.substr(name.size() - 8) : name; }

// The (0008,0005) element among the children of a node, as the text the document holds.
std::string CharacterSetAmong(xml::Node parent, const std::string& inherited) {
    for (xml::Node child = parent.FirstChild(); child; child = child.NextSibling()) {
        if (child.Type() != xml::NodeType::Element) continue;
        const std::optional<uint32_t> tag = TagOfXmlElementName(child.Name());
        if (tag && *tag == kCharacterSetTag) return child.Text();
    }
    return inherited;
}

bool HasChildNodes(xml::Node node) { return static_cast<bool>(node.FirstChild()); }

// The element's VR: its attribute, else the dictionary's (0 when neither knows it).
uint16_t VROfNode(xml::Node node, uint32_t tag, std::string* errorText, bool& known) {
    known = true;
    if (node.HasAttribute("vr")) {
        if (uint16_t vr = VRFromText(node.Attribute("vr")); vr != 0) return vr;
    }
    char name[kDcmTagNameCapacity] = {};
    uint16_t vr = 0;
    if (int rc = DcmGetTagNameAndVR(tag, name, sizeof name, &vr); rc != DcmSuccess) {
        *errorText += "RIVEDUVuzo - cannot get name and vr - " + CodeText(rc) + "\n";
        known = false;
        return 0;
    }
    return vr != 0 ? vr : VRWithoutDictionary(tag);
}

}  // namespace

int XmlDomToElemList(DcmHandle* list, const xml::Document& document, std::string* errorText, int32_t ts) {
    if (list == nullptr || errorText == nullptr) return 1;
    const xml::Node root = document.Root();
    if (!root) return 1;
    const std::string characterSet = CharacterSetAmong(root, std::string());
    for (xml::Node child = root.FirstChild(); child; child = child.NextSibling()) {
        const int rc = XmlNodeToElem(list, child, errorText, ts, characterSet);
        if (rc != 0 && rc != 3) return 1;
    }
    return 0;
}

int XmlNodeToElem(DcmHandle* list, xml::Node node, std::string* errorText, int32_t ts,
                  const std::string& characterSet) {
    if (node.Type() != xml::NodeType::Element) {
        *errorText += "Invalidate XML node: " + std::string(node.Type() == xml::NodeType::Text ? "#text" : node.Name());
        return 3;
    }
    const std::string name = node.Name();
    const std::optional<uint32_t> tag = TagOfXmlElementName(name);
    if (!tag) {
        // A name without a tag cannot become an element; saving it would lose it.
        *errorText += "RIVEDUVuzo - Element without tag - " + name + "\n";
        return 1;
    }
    bool known = true;
    const uint16_t vr = VROfNode(node, *tag, errorText, known);
    const bool sequence = vr == kSQ || (vr == 0 && name.find("_Sequence_", 1) != std::string::npos);

    DcmHandle elem;
    if (int rc = DcmCreateElem(&elem, *tag, sequence ? kSQ : vr); rc != DcmSuccess) {
        *errorText += "RIVEDUVuzo - Cannot create elem - " + CodeText(rc) + "\n";
        return 1;
    }
    if (!sequence) {
        const std::string text = node.Text();
        if (int rc = SetElemValueFromText(&elem, vr, text, ts, characterSet); rc != DcmSuccess) {
            *errorText += "RIVEDUVuzo - Cannot add elem value - " + LastEight(name) + " - " + CodeText(rc) + "\n";
            DcmFreeElem(&elem);
            return 1;
        }
    }
    if (int rc = DcmPushElem(list, &elem); rc != DcmSuccess) {
        *errorText += "RIVEDUVuzo - Cannot push elem to elemlist - " + LastEight(name) + " - " + CodeText(rc) + "\n";
        DcmFreeElem(&elem);
        return 1;
    }
    if (sequence && XmlSequenceToElemList(list, node, errorText, ts, characterSet) != 0) return 1;
    return 0;
}

int XmlSequenceToElemList(DcmHandle* list, xml::Node node, std::string* errorText, int32_t ts,
                          const std::string& characterSet) {
    for (xml::Node child = node.FirstChild(); child; child = child.NextSibling()) {
        if (child.Type() != xml::NodeType::Element || !HasChildNodes(child)) continue;
        DcmHandle item;
        if (int rc = DcmCreateElemList(&item); rc != DcmSuccess) {
            *errorText += "RIVEDUVuzo - cannot create sq elemlist - " + CodeText(rc) + "\n";
            return 1;
        }
        const std::string itemSet = CharacterSetAmong(child, characterSet);
        for (xml::Node part = child.FirstChild(); part; part = part.NextSibling()) {
            const int rc = XmlNodeToElem(&item, part, errorText, ts, itemSet);
            if (rc != 0 && rc != 3) {
                DcmFreeElemList(&item);
                return 1;
            }
        }
        if (int rc = DcmPushSQItem(list, &item); rc != DcmSuccess) {
            *errorText += "RIVEDUVuzo - Cannot add sq elemlist to elemlist - " + CodeText(rc) + "\n";
            DcmFreeElemList(&item);
            return 1;
        }
    }
    return 0;
}
