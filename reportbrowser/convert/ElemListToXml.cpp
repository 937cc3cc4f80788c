/*
 * Turns a DICOM element list into XML, as a tree or straight to a file, through one set of
 * templates that write to a sink. ListTo walks a list, ElementTo converts one element, and
 * SequenceTo walks a sequence's items and calls ListTo again, so nesting is handled by recursion.
 * The list is emptied while it is read and refilled from a temporary list afterwards, so nothing
 * else may use it during a conversion. The character set in force is passed down as an argument,
 * and problems collect as lines in errorText.
 */
#include "reportbrowser/convert/ElemListToXml.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "core/DcmElemCalls.h"
#include "core/DcmElemNode.h"
#include "core/DcmError.h"
#include "core/DcmErrorText.h"
#include "reportbrowser/convert/ElementName.h"
#include "reportbrowser/convert/ValueText.h"
#include "xml/DomError.h"
#include "xml/XmlFileWriter.h"

namespace {

constexpr uint32_t kCharacterSetTag = 0x00080005;
constexpr uint16_t kSQ = DcmVRCode('S', 'Q');
constexpr uint16_t kUN = DcmVRCode('U', 'N');

constexpr const char* kStylesheetData = "type=\"text/xsl\" href=\"SRParser.xsl\"";
constexpr const char* kComment = "PALINDOR transfered DICOM elemlist to XML DOM object.";

std::string CodeText(int code) { return DcmErrorTextOrCode(code); }

void Note(std::string* errorText, const char* what, int code) {
    *errorText += std::string("RIVEDUVuzo - ") + what + " - " + CodeText(code) + "\n";
}

// Where the conversion puts its nodes: a tree of the document (DomSink) or a file written as it
// goes (StreamSink), which gives the same bytes without holding the tree. An element is made
// (its name checked), then the text before it goes to its parent, then it is opened, gets its
// attribute and content and is closed.
struct DomSink {
    using Element = xml::Node;
    // Held by reference, so the document must outlive the sink.
    xml::Document& document;

    std::optional<Element> Make(const std::string& name) {
        try {
            return document.CreateElement(name);
        } catch (const xml::DomError&) {
            return std::nullopt;
        }
    }
    void Text(Element parent, const std::string& text) { parent.AppendChild(document.CreateText(text)); }
    // Nothing to do for a tree: the element joins its parent in Close, once it is filled. Sibling
    // order still holds because the text before an element is appended to the parent first.
    void Open(Element, Element) {}
    void Attribute(Element element, const char* name, const std::string& value) { element.SetAttribute(name, value); }
    // A text the tree refuses becomes false instead of an exception, so ElementTo can note it and
    // go on with the next element.
    bool Value(Element element, const std::string& text) {
        try {
            element.SetText(text);
            return true;
        } catch (const xml::DomError&) {
            return false;
        }
    }
    void Close(Element parent, Element element) { parent.AppendChild(element); }
};

// The parent arguments go unused here because the writer follows the nesting itself. Calls must
// therefore come strictly nested, each Open matched by a Close before the parent gets anything
// more.
struct StreamSink {
    struct Element {
        std::string name;
    };
    xml::FileWriter& out;

    std::optional<Element> Make(const std::string& name) {
        // The name is checked before anything is written, since a start tag already sent to the
        // file cannot be taken back.
        if (!xml::FileWriter::IsName(name)) return std::nullopt;
        return Element{name};
    }
    void Text(const Element&, const std::string& text) { out.Text(text); }
    void Open(const Element&, const Element& element) { out.StartElement(element.name); }
    void Attribute(const Element&, const char* name, const std::string& value) { out.Attribute(name, value); }
    bool Value(const Element&, const std::string& text) {
        try {
            out.Text(text);  // a refused text writes nothing
            return true;
        } catch (const xml::DomError&) {
            return false;
        }
    }
    void Close(const Element&, const Element&) { out.EndElement(); }
};

// The (0008,0005) value of a list that is still in input mode, or the inherited one.
std::string CharacterSetOf(DcmHandle* list, const std::string& inherited) {
    // An absent or unreadable element falls back to the inherited set. One that is present with
    // length 0 gives an empty string, which replaces the inherited set.
    DcmHandle elem;
    if (DcmFindElem(list, kCharacterSetTag, &elem) != DcmSuccess) return inherited;
    uint32_t length = 0;
    if (DcmGetElemLength(&elem, &length) != DcmSuccess) return inherited;
    std::string value(length, '\0');
    if (length != 0 && DcmGetElemRaw(&elem, value.data(), &length, 2, 0) != DcmSuccess) return inherited;
    value.resize(length);
    return value;
}

// Declared ahead because SequenceTo and ListTo call each other.
template <typename Sink>
int ListTo(Sink& sink, DcmHandle* list, typename Sink::Element parent, const std::string& indent,
           std::string* errorText, int32_t ts, const std::string& inheritedSet);

// Writes count "Item" elements and then the line end before the sequence's closing tag. With
// indent "\t" each item follows "\n\t\t" and the closing text is "\n\t"; a count of 0 still gives
// that closing text.
template <typename Sink>
void SequenceTo(Sink& sink, DcmHandle* elem, typename Sink::Element sequence, uint32_t count, const std::string& indent,
                std::string* errorText, int32_t ts, const std::string& characterSet) {
    const std::string inner = indent + "\t";
    for (uint32_t i = 0; i < count; ++i) {
        sink.Text(sequence, "\n" + inner);
        // Dereferenced without a test because "Item" is a valid XML name.
        const typename Sink::Element item = *sink.Make("Item");
        sink.Open(sequence, item);
        DcmHandle list;
        // An item that cannot be fetched still leaves an empty "Item", so the later ones keep
        // their position.
        if (int rc = DcmGetElemSQItem(elem, i, &list); rc != DcmSuccess) {
            Note(errorText, "Cannot get SQ", rc);
        } else if (list.type == DcmHandleElemList && list.object != nullptr) {
            // The result is dropped on purpose of continuing: a failure has already added its line
            // to errorText and the item just stays empty.
            ListTo(sink, &list, item, inner, errorText, ts, characterSet);
        }
        sink.Close(sequence, item);
    }
    sink.Text(sequence, "\n" + indent);
}

// One element after the text lead; the element goes on to the temporary list in every case.
template <typename Sink>
void ElementTo(Sink& sink, DcmHandle* elem, typename Sink::Element parent, const std::string& lead,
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
        // With the name cleared, the element is called by its tag alone, for example "_0040A730".
        name[0] = '\0';
    }
    if (dictionaryVR == 0) dictionaryVR = VRWithoutDictionary(tag);
    // Made before the lead text is sent, so an element whose name is refused leaves no stray blank
    // line in the parent.
    const std::optional<typename Sink::Element> made = sink.Make(XmlElementName(name, tag));
    if (!made) {
        *errorText += "RIVEDUVuzo - Cannot create node for elem " + XmlElementName("", tag).substr(1) + "\n";
        return;
    }
    const typename Sink::Element& node = *made;
    sink.Text(parent, lead);
    sink.Open(parent, node);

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
    // A sequence without a VR of its own counts as SQ, so it gets a "vr" attribute when the
    // dictionary says something else.
    if (isSequence != 0 && ownVR == 0) ownVR = kSQ;
    // Own US against dictionary SS writes vr="US", and a tag with neither writes "UN". An element
    // with no VR of its own but a dictionary entry gets no attribute. This has to come before any
    // content, as a file being streamed cannot go back to the start tag.
    if ((ownVR != 0 && ownVR != dictionaryVR) || (ownVR == 0 && dictionaryVR == 0)) {
        sink.Attribute(node, "vr", VRText(ownVR != 0 ? ownVR : kUN));
    }
    const uint16_t vr = ownVR != 0 ? ownVR : dictionaryVR;

    if (isSequence != 0) {
        uint32_t count = 0;
        // Without a count the element is still closed below, so it appears empty and the nesting
        // stays intact.
        if (int rc = DcmGetElemSQCount(elem, &count); rc != DcmSuccess) {
            Note(errorText, "Cannot get SQ count", rc);
        } else {
            SequenceTo(sink, elem, node, count, indent, errorText, ts, characterSet);
        }
    } else {
        uint32_t length = 0;
        if (int rc = DcmGetElemLength(elem, &length); rc != DcmSuccess) {
            Note(errorText, "can not get length of dicom elem", rc);
        } else if (length != 0) {
            // Reached with SQ only when the element itself is not a sequence, as when the
            // dictionary alone says SQ; a fixed text then stands in for the value. With no VR from
            // either source the bytes are shown as UN, in hexadecimal.
            const std::string text = vr == kSQ ? std::string("SQ value omitted")
                                               : ElemValueText(elem, vr != 0 ? vr : kUN, ts, characterSet, errorText);
            // A refused value leaves the element in place but empty, with a line naming its tag.
            if (!text.empty() && !sink.Value(node, text)) {
                *errorText += "RIVEDUVuzo - value of " + XmlElementName("", tag).substr(1) + " is not text\n";
            }
        }
    }
    sink.Close(parent, node);
}

// Pops every element of the list, converts it and sets it aside, then puts them all back.
template <typename Sink>
int ListTo(Sink& sink, DcmHandle* list, typename Sink::Element parent, const std::string& indent,
           std::string* errorText, int32_t ts, const std::string& inheritedSet) {
    // Has to be read before the first pop, since the loop below empties the list. It then holds
    // for all elements here and is what nested items inherit.
    const std::string characterSet = CharacterSetOf(list, inheritedSet);
    DcmHandle temp;
    // Failing here is harmless to the list, because nothing has been popped yet.
    if (int rc = DcmCreateElemList(&temp); rc != DcmSuccess) {
        Note(errorText, "Cannot create temporary elemlist", rc);
        return 1;
    }
    const std::string lead = "\n" + indent + "\t";
    for (;;) {
        DcmHandle elem;
        if (DcmPopElem(list, &elem) != DcmSuccess) break;
        ElementTo(sink, &elem, parent, lead, indent + "\t", errorText, ts, characterSet);
        if (int rc = DcmPushElem(&temp, &elem); rc != DcmSuccess) {
            // The element is in neither list at this point, so it is freed here; it has already
            // been converted but will be missing from the list handed back.
            DcmFreeElem(&elem);
            Note(errorText, "can not push elem into templist", rc);
        }
    }
    // Goes out after the last element so that the parent's closing tag lines up; an empty list
    // gives this text alone.
    sink.Text(parent, "\n" + indent);
    // Second pass: moves the elements back so the caller finds its list filled again. Nested item
    // lists were refilled the same way by their own call.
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

bool IsList(const DcmHandle* list) {
    return list != nullptr && list->type == DcmHandleElemList && list->object != nullptr;
}

}  // namespace

int SequenceToXml(DcmHandle* elem, xml::Document& document, xml::Node fragment, const std::string& indent,
                  std::string* errorText, int32_t ts, const std::string& characterSet) {
    // The fragment is tested as well, since SequenceTo appends to it without looking.
    if (elem == nullptr || elem->object == nullptr || !fragment || errorText == nullptr) return 2;
    uint32_t count = 0;
    if (int rc = DcmGetElemSQCount(elem, &count); rc != DcmSuccess) {
        Note(errorText, "Cannot get SQ count", rc);
        return 2;
    }
    DomSink sink{document};
    SequenceTo(sink, elem, fragment, count, indent, errorText, ts, characterSet);
    return 0;
}

int ItemToXml(DcmHandle* item, xml::Document& document, xml::Node fragment, const std::string& indent,
              std::string* errorText, int32_t ts, const std::string& characterSet) {
    if (!IsList(item) || !fragment || errorText == nullptr) return 2;
    DomSink sink{document};
    return ListTo(sink, item, fragment, indent, errorText, ts, characterSet);
}

int ElemListToXmlDocument(DcmHandle* list, const std::string& fileName, xml::Document& document,
                          std::string* errorText, int32_t ts) {
    if (!IsList(list) || errorText == nullptr) return 2;
    // Starts from an empty document, so whatever the caller's object held before is dropped.
    document = xml::Document();
    document.AppendChild(document.CreateProcessingInstruction("xml", "version='1.0' encoding='UTF-8'"));
    document.AppendChild(document.CreateProcessingInstruction("xml-stylesheet", kStylesheetData));
    document.AppendChild(document.CreateComment(kComment));
    xml::Node root = document.AppendChild(document.CreateElement("DICOMXMLConverted"));
    root.SetAttribute("created", "using RIRAREvez");
    // A file name that XML cannot hold costs only the link: "href" is left empty and the
    // conversion goes on.
    try {
        root.SetAttribute("href", fileName);
    } catch (const xml::DomError&) {
        root.SetAttribute("href", "");
    }
    // The root's children sit one tab deep and its closing text is a bare line end.
    DomSink sink{document};
    return ListTo(sink, list, root, "", errorText, ts, std::string());
}

int ElemListToXmlFile(DcmHandle* list, const char* xmlPath, std::string* errorText, int32_t ts) {
    if (!IsList(list) || xmlPath == nullptr || *xmlPath == '\0' || errorText == nullptr) return 2;
    const std::string path(xmlPath);
    // "/data/report.xml" gives "report.xml"; a path without a slash is used whole.
    const size_t slash = path.find_last_of('/');
    const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
    // Written as it is made: a large report never stands as a tree in memory.
    try {
        xml::FileWriter out(path);
        out.Declaration();
        out.ProcessingInstruction("xml-stylesheet", kStylesheetData);
        out.Comment(kComment);
        out.StartElement("DICOMXMLConverted");
        out.Attribute("created", "using RIRAREvez");
        // Tested beforehand, where the tree version catches the exception, because here an
        // exception would end the whole file.
        out.Attribute("href", xml::FileWriter::IsXmlText(fileName) ? fileName : std::string());
        StreamSink sink{out};
        // The root is already open in the writer, so an unnamed Element serves as parent;
        // StreamSink never reads it.
        const int rc = ListTo(sink, list, StreamSink::Element{}, "", errorText, ts, std::string());
        // Leaves before EndElement and Commit, so an unfinished document is not committed.
        if (rc != 0) return rc;
        out.EndElement();
        out.Commit();
    } catch (const xml::DomError&) {
        *errorText += "Failed to save DOM to file: " + path + "\n";
        return 1;
    }
    return 0;
}
