#include "reportbrowser/convert/ElemListToXml.h"

#include <cstdio>
#include <vector>

#include "core/DcmElemCalls.h"
#include "core/DcmElemNode.h"
#include "core/DcmError.h"
#include "core/DcmErrorText.h"
#include "reportbrowser/convert/ElementName.h"
#include "reportbrowser/convert/ValueText.h"
#include "xml/DomError.h"

namespace {

constexpr uint32_t kCharacterSetTag = 0x00080005;
constexpr uint16_t kSQ = DcmVRCode('S', 'Q');
constexpr uint16_t kUN = DcmVRCode('U', 'N');

std::string CodeText(int code) { return DcmErrorTextOrCode(code); }

void Note(std::string* errorText, const char* what, int code) {
    *errorText += std::string("RIVEDUVuzo - ") + what + " - " + CodeText(code) + "\n";
}

// The (0008,0005) value of a list that is still in input mode, or the inherited one.
std::string CharacterSetOf(DcmHandle* list, const std::string& inherited) {
    DcmHandle elem;
    if (DcmFindElem(list, kCharacterSetTag, &elem) != DcmSuccess) return inherited;
    uint32_t length = 0;
    DcmGetElemLength(&elem, &length);
    std::string value(length, '\0');
    if (length != 0 && DcmGetElemRaw(&elem, value.data(), &length, 2, 0) != DcmSuccess) return inherited;
    value.resize(length);
    return value;
}

// One element as a node appended to parent after the text lead; the element goes on to the
// temporary list in every case.
void ElementToXml(DcmHandle* elem, xml::Document& document, xml::Node parent, const std::string& lead,
                  const std::string& indent, std::string* errorText, int32_t ts, const std::string& characterSet) {
    uint32_t tag = 0;
    if (int rc = DcmGetElemTag(elem, &tag); rc != DcmSuccess) {
        Note(errorText, "Cannot get tag of elem", rc);
        return;
    }
    if ((tag & 0xFFFFu) == 0) return;  // group lengths are computed when written

    char name[kDcmTagNameCapacity] = {};
    uint16_t dictionaryVR = 0;
    if (int rc = DcmGetTagNameAndVR(tag, name, sizeof name, &dictionaryVR); rc != DcmSuccess) {
        Note(errorText, "Cannot get name and vr of elem", rc);
        name[0] = '\0';
    }
    if (dictionaryVR == 0) dictionaryVR = VRWithoutDictionary(tag);
    xml::Node node;
    try {
        node = document.CreateElement(XmlElementName(name, tag));
    } catch (const xml::DomError&) {
        *errorText += "RIVEDUVuzo - Cannot create node for elem " + XmlElementName("", tag).substr(1) + "\n";
        return;
    }
    parent.AppendChild(document.CreateText(lead));

    int32_t isSequence = 0;
    if (int rc = DcmIsElemSQ(elem, &isSequence); rc != DcmSuccess) {
        Note(errorText, "Cannot get if the elem is a SQ", rc);
        isSequence = 0;
    }
    uint16_t ownVR = 0;
    if (int rc = DcmGetElemVR(elem, &ownVR); rc != DcmSuccess) {
        Note(errorText, "can not get VR", rc);
        ownVR = 0;
    }
    if (isSequence != 0 && ownVR == 0) ownVR = kSQ;
    if ((ownVR != 0 && ownVR != dictionaryVR) || (ownVR == 0 && dictionaryVR == 0)) {
        node.SetAttribute("vr", VRText(ownVR != 0 ? ownVR : kUN));
    }
    const uint16_t vr = ownVR != 0 ? ownVR : dictionaryVR;

    if (isSequence != 0) {
        SequenceToXml(elem, document, node, indent, errorText, ts, characterSet);
    } else {
        uint32_t length = 0;
        if (int rc = DcmGetElemLength(elem, &length); rc != DcmSuccess) {
            Note(errorText, "can not get length of dicom elem", rc);
        } else if (length != 0) {
            std::string text = vr == kSQ ? std::string("SQ value omitted")
                                         : ElemValueText(elem, vr != 0 ? vr : kUN, ts, characterSet, errorText);
            if (!text.empty()) {
                try {
                    node.SetText(text);
                } catch (const xml::DomError&) {
                    *errorText += "RIVEDUVuzo - value of " + XmlElementName("", tag).substr(1) + " is not text\n";
                }
            }
        }
    }
    parent.AppendChild(node);
}

// Pops every element of the list, converts it and sets it aside, then puts them all back.
int ListToXml(DcmHandle* list, xml::Document& document, xml::Node parent, const std::string& indent,
              std::string* errorText, int32_t ts, const std::string& inheritedSet) {
    const std::string characterSet = CharacterSetOf(list, inheritedSet);
    DcmHandle temp;
    if (int rc = DcmCreateElemList(&temp); rc != DcmSuccess) {
        Note(errorText, "Cannot create temporary elemlist", rc);
        return 1;
    }
    const std::string lead = "\n" + indent + "\t";
    for (;;) {
        DcmHandle elem;
        if (DcmPopElem(list, &elem) != DcmSuccess) break;
        ElementToXml(&elem, document, parent, lead, indent + "\t", errorText, ts, characterSet);
        if (int rc = DcmPushElem(&temp, &elem); rc != DcmSuccess) {
            DcmFreeElem(&elem);
            Note(errorText, "can not push elem into templist", rc);
        }
    }
    parent.AppendChild(document.CreateText("\n" + indent));
    for (;;) {
        DcmHandle elem;
        if (DcmPopElem(&temp, &elem) != DcmSuccess) break;
        if (int rc = DcmPushElem(list, &elem); rc != DcmSuccess) {
            DcmFreeElem(&elem);
            Note(errorText, "can not push elem into elemlist", rc);
        }
    }
    DcmFreeElemList(&temp);
    return 0;
}

}  // namespace

int SequenceToXml(DcmHandle* elem, xml::Document& document, xml::Node fragment, const std::string& indent,
                  std::string* errorText, int32_t ts, const std::string& characterSet) {
    if (elem == nullptr || elem->object == nullptr || !fragment || errorText == nullptr) return 2;
    uint32_t count = 0;
    if (int rc = DcmGetElemSQCount(elem, &count); rc != DcmSuccess) {
        Note(errorText, "Cannot get SQ count", rc);
        return 2;
    }
    const std::string inner = indent + "\t";
    for (uint32_t i = 0; i < count; ++i) {
        fragment.AppendChild(document.CreateText("\n" + inner));
        xml::Node item = fragment.AppendChild(document.CreateElement("Item"));
        DcmHandle list;
        if (int rc = DcmGetElemSQItem(elem, i, &list); rc != DcmSuccess) {
            Note(errorText, "Cannot get SQ", rc);
            continue;
        }
        ItemToXml(&list, document, item, inner, errorText, ts, characterSet);
    }
    fragment.AppendChild(document.CreateText("\n" + indent));
    return 0;
}

int ItemToXml(DcmHandle* item, xml::Document& document, xml::Node fragment, const std::string& indent,
              std::string* errorText, int32_t ts, const std::string& characterSet) {
    if (item == nullptr || item->type != DcmHandleElemList || item->object == nullptr || !fragment ||
        errorText == nullptr) {
        return 2;
    }
    return ListToXml(item, document, fragment, indent, errorText, ts, characterSet);
}

int ElemListToXmlDocument(DcmHandle* list, const std::string& fileName, xml::Document& document,
                          std::string* errorText, int32_t ts) {
    if (list == nullptr || list->type != DcmHandleElemList || list->object == nullptr || errorText == nullptr) {
        return 2;
    }
    document = xml::Document();
    document.AppendChild(document.CreateProcessingInstruction("xml", "version='1.0' encoding='UTF-8'"));
    document.AppendChild(document.CreateProcessingInstruction("xml-stylesheet", "type=\"text/xsl\" href=\"SRParser.xsl\""));
    document.AppendChild(document.CreateComment("PALINDOR transfered DICOM elemlist to XML DOM object."));
    xml::Node root = document.AppendChild(document.CreateElement("DICOMXMLConverted"));
    root.SetAttribute("created", "using RIRAREvez");
    try {
        root.SetAttribute("href", fileName);
    } catch (const xml::DomError&) {
        root.SetAttribute("href", "");
    }
    // The root's children sit one tab deep and its closing text is a bare line end.
    return ListToXml(list, document, root, "", errorText, ts, std::string());
}

int ElemListToXmlFile(DcmHandle* list, const char* xmlPath, std::string* errorText, int32_t ts) {
    if (list == nullptr || list->type != DcmHandleElemList || list->object == nullptr || xmlPath == nullptr ||
        *xmlPath == '\0' || errorText == nullptr) {
        return 2;
    }
    const std::string path(xmlPath);
    const size_t slash = path.find_last_of('/');
    const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    xml::Document document;
    if (int rc = ElemListToXmlDocument(list, fileName, document, errorText, ts); rc != 0) return rc;
    try {
        document.Save(path);
    } catch (const xml::DomError&) {
        *errorText += "Failed to save DOM to file: " + path + "\n";
        return 1;
    }
    return 0;
}
