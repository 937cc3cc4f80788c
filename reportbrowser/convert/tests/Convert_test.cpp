// The report browser's XML document from element lists and back: the document layout, values
// by VR, names, the VR attribute, sequences decided by VR, refusals, and SaveXML's branches.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "core/CDcmDictionary.h"
#include "core/DcmElemCalls.h"
#include "core/DcmElemNode.h"
#include "core/DcmError.h"
#include "core/DcmHandle.h"
#include "core/DcmVRSource.h"
#include "reportbrowser/convert/ElemListToXml.h"
#include "reportbrowser/convert/ElementName.h"
#include "reportbrowser/convert/SaveXml.h"
#include "reportbrowser/convert/XmlToElemList.h"
#include "testsupport/Oracle.h"
#include "xml/XmlDocument.h"

namespace {

namespace fs = std::filesystem;

// Checks that DICOM element lists turn into XML and back without loss, using a dictionary loaded
// once for the whole suite. Tests fill the fixture's list with Add and AddItem, let Convert
// produce the text and pick single values from it with ValueOf. Back then replaces the list with
// what a text holds, and Raw reads the stored bytes for comparison. The save test bypasses the
// list and hands text straight to SaveXmlDocument, with a callback that plays the file dialog.
// List and folder belong to one test, but the dictionary is shared, so a test that changes it must
// load it again.
class ConvertTest : public ::testing::Test {
protected:
    // The callback is registered after the dictionary is open, so elements created without a VR
    // can get theirs from it.
    static void SetUpTestSuite() {
        CDcmDictionary::CreateInstance();
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data/DCMDic.Txt").string()), 1);
        ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
    }
    void SetUp() override { ASSERT_EQ(DcmCreateElemList(&list_), DcmSuccess); }
    // TearDown runs even after a fatal failure in SetUp, so the handle is tested before anything
    // is freed.
    void TearDown() override {
        if (list_.object != nullptr) DcmFreeElemList(&list_);
    }

    // Pushes an element with raw value bytes (and a VR of its own when given).
    void Add(DcmHandle& list, uint32_t tag, const std::string& value, const char* vr = nullptr) {
        DcmHandle elem;
        // Code 0 stands for "no VR given". A failed ASSERT leaves only this helper, and the
        // calling test carries on.
        ASSERT_EQ(DcmCreateElem(&elem, tag, vr != nullptr ? DcmVRCode(vr[0], vr[1]) : 0), DcmSuccess);
        // An empty string sets no value at all, which is also how tests add a sequence element
        // before its items. The explicit size keeps zero bytes inside a value.
        if (!value.empty()) {
            ASSERT_EQ(DcmSetElemValue(&elem, value.data(), static_cast<uint32_t>(value.size()), 2, 0), DcmSuccess);
        }
        ASSERT_EQ(DcmPushElem(&list, &elem), DcmSuccess);
    }
    // The item is filled first and then pushed onto the list, not onto a named element, so it
    // lands in the sequence added last. Call this directly after adding that sequence or one of
    // its items.
    void AddItem(DcmHandle& list, const std::function<void(DcmHandle&)>& fill) {
        DcmHandle item;
        ASSERT_EQ(DcmCreateElemList(&item), DcmSuccess);
        fill(item);
        ASSERT_EQ(DcmPushSQItem(&list, &item), DcmSuccess);
    }
    // The file ElemListToXmlFile writes, which must equal the document ElemListToXmlDocument
    // builds, with the same error lines.
    std::string Convert(std::string* errors = nullptr) {
        // The file name ends up in the root's href, so the document built below must be given the
        // same name or the two texts would differ.
        const fs::path path = dir_ / "small.xml";
        std::string errorText;
        EXPECT_EQ(ElemListToXmlFile(&list_, path.c_str(), &errorText, 2), 0) << errorText;
        if (errors != nullptr) *errors = errorText;
        xml::Document document;
        std::string treeErrors;
        EXPECT_EQ(ElemListToXmlDocument(&list_, "small.xml", document, &treeErrors, 2), 0);
        EXPECT_EQ(treeErrors, errorText);
        const std::string written = testsupport::ReadFile(path);
        EXPECT_EQ(written, document.ToString());
        return written;
    }
    // The text of the root's child element for the tag.
    static std::string ValueOf(const std::string& xmlText, const std::string& tagDigits) {
        xml::Document doc;
        EXPECT_TRUE(doc.LoadText(xmlText));
        // Looks only at direct children of the root and returns the first match. The last eight
        // characters are compared, so "Patients_Name_00100010" is found by "00100010" without
        // knowing the dictionary's name.
        for (xml::Node child : doc.Root().Children(xml::NodeType::Element)) {
            const std::string name = child.Name();
            // The length test must come first: for a shorter name the subtraction would wrap
            // around and substr would throw.
            if (name.size() >= 8 && name.substr(name.size() - 8) == tagDigits) return child.Text();
        }
        return "<missing>";
    }
    // Converts document text back into the fixture's list (emptied first).
    int Back(const std::string& xmlText, std::string& errors) {
        // The old list is released before the handle is used for a new one. The conversion result
        // is returned unchecked because some tests expect a refusal.
        DcmFreeElemList(&list_);
        EXPECT_EQ(DcmCreateElemList(&list_), DcmSuccess);
        xml::Document doc;
        EXPECT_TRUE(doc.LoadText(xmlText));
        return XmlDomToElemList(&list_, doc, &errors, 2);
    }
    std::string Raw(uint32_t tag, DcmHandle* list = nullptr) {
        DcmHandle elem;
        if (DcmFindElem(list != nullptr ? list : &list_, tag, &elem) != DcmSuccess) return "<missing>";
        // Goes in as the buffer's capacity and comes back as the number of bytes in the value,
        // padding included.
        uint32_t length = 4096;
        std::string bytes(length, '\0');
        EXPECT_EQ(DcmGetElemRaw(&elem, bytes.data(), &length, 2, 0), DcmSuccess);
        return bytes.substr(0, length);
    }

    DcmHandle list_;
    testsupport::TempDir dir_;
};

TEST_F(ConvertTest, SmallDataSetMatchesTheDocumentLayout) {
    Add(list_, 0x00080060, "SR");
    Add(list_, 0x00100010, "DOE^JOHN");
    Add(list_, 0x0040A730, "");
    AddItem(list_, [&](DcmHandle& item) { Add(item, 0x0040A040, "TEXT"); });
    const std::string golden =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<?xml-stylesheet type=\"text/xsl\" href=\"SRParser.xsl\"?>\n"
        "<!--PALINDOR transfered DICOM elemlist to XML DOM object.-->\n"
        "<DICOMXMLConverted created=\"using RIRAREvez\" href=\"small.xml\">\n"
        "\t<Modality_00080060>SR</Modality_00080060>\n"
        "\t<Patients_Name_00100010>DOE^JOHN</Patients_Name_00100010>\n"
        "\t<Content_Sequence_0040A730>\n"
        "\t\t<Item>\n"
        "\t\t\t<Value_Type_0040A040>TEXT</Value_Type_0040A040>\n"
        "\t\t</Item>\n"
        "\t</Content_Sequence_0040A730>\n"
        "</DICOMXMLConverted>\n";
    EXPECT_EQ(Convert(), golden);
    // The list keeps every element (the group lengths are computed again).
    EXPECT_EQ(Raw(0x00100010), "DOE^JOHN");

    DcmFreeElemList(&list_);
    ASSERT_EQ(DcmCreateElemList(&list_), DcmSuccess);
    // A group length element holding 4 as a little-endian 32-bit number. It must not appear in the
    // document, so the root's end tag follows its start tag directly.
    Add(list_, 0x00080000, std::string("\x04\x00\x00\x00", 4));
    EXPECT_NE(Convert().find("href=\"small.xml\">\n</DICOMXMLConverted>"), std::string::npos);
}

TEST_F(ConvertTest, ValuesByVR) {
    Add(list_, 0x00100020, "  ABC  ");
    Add(list_, 0x00180020, "SE\\IR");                       // Scanning Sequence, a CS
    Add(list_, 0x00080018, std::string("1.2.3\0", 6));      // UI padded with a zero byte
    Add(list_, 0x00280011, std::string("\x01\x00\x02\x00\x03\x00", 6));
    // The bytes form 0xFFFB, which would be 65531 if read as unsigned.
    Add(list_, 0x00189219, std::string("\xFB\xFF", 2));     // SS -5
    Add(list_, 0x00081161, std::string("\xFF\xFF\xFF\xFF", 4));
    // The two values need different notations: 0.5 becomes 0.500000, while 1e-7 with six fixed
    // decimals would turn into zero and be lost on the way back.
    double half = 0.5, tiny = 1e-7;
    std::string fd(16, '\0');
    std::memcpy(fd.data(), &half, 8);
    std::memcpy(fd.data() + 8, &tiny, 8);
    Add(list_, 0x0018602C, fd);
    // The odd length is deliberate: a fourth zero byte is added, giving 001FA000 in the text.
    Add(list_, 0x00291001, std::string("\x00\x1F\xA0", 3), "OB");
    // Each tag is written as one 32-bit little-endian number, so the bytes 08 00 50 11, group 0008
    // and element 1150, read as 11500008 with the element number in front.
    Add(list_, 0x00720026, std::string("\x08\x00\x50\x11\x10\x00\x10\x00", 8));
    // 0x9C40 is 40000 when unsigned but -25536 when signed, so the result depends on the VR given
    // here.
    Add(list_, 0x00280106, std::string("\x40\x9C", 2), "US");  // the dictionary says XS
    Add(list_, 0x00091002, std::string("a\0b", 3));            // no VR at all: UN
    Add(list_, 0x00100030, "");
    // XML 1.0 does not allow U+0001, so it travels as U+E001, the bytes EE 80 81, and becomes 0x01
    // again on the way back. The literal is split because "\x01B" would be read as a single
    // escape.
    Add(list_, 0x00081030, "A\x01" "B");                      // a control character
    std::string errors;
    const std::string text = Convert(&errors);
    struct Case { const char* tag; const char* want; };
    const Case cases[] = {
        {"00100020", "ABC"},       {"00180020", "SE\\IR"},  {"00080018", "1.2.3"},
        {"00280011", "1|2|3"},     {"00189219", "-5"},      {"00081161", "4294967295"},
        {"0018602C", "0.500000|1e-07"}, {"00291001", "001FA000"}, {"00720026", "11500008|00100010"},
        {"00280106", "40000"},     {"00091002", "61006200"}, {"00100030", ""},
        {"00081030", "A\xEE\x80\x81" "B"},
    };
    for (const Case& c : cases) EXPECT_EQ(ValueOf(text, c.tag), c.want) << c.tag;
    // The vr attribute appears where the dictionary cannot settle the VR: for tags it does not
    // know and for those it lists as ambiguous.
    EXPECT_NE(text.find("<_00291001 vr=\"OB\">"), std::string::npos);
    EXPECT_NE(text.find("<_00091002 vr=\"UN\">"), std::string::npos);
    EXPECT_NE(text.find("<Smallest_Image_Pixel_Value_00280106 vr=\"US\">"), std::string::npos);
    EXPECT_NE(text.find("<Patients_Birth_Date_00100030/>"), std::string::npos);

    // Back: every value as it was (texts trimmed), the VRs from the attributes.
    ASSERT_EQ(Back(text, errors), 0) << errors;
    // Seven bytes went in. The spaces on both sides were trimmed in the document, and one space is
    // added again to make the length even.
    EXPECT_EQ(Raw(0x00100020), "ABC ");
    EXPECT_EQ(Raw(0x00180020), "SE\\IR ");
    EXPECT_EQ(Raw(0x00280011), std::string("\x01\x00\x02\x00\x03\x00", 6));
    EXPECT_EQ(Raw(0x00189219), std::string("\xFB\xFF", 2));
    EXPECT_EQ(Raw(0x0018602C), fd);
    EXPECT_EQ(Raw(0x00291001), std::string("\x00\x1F\xA0\x00", 4));
    EXPECT_EQ(Raw(0x00720026), std::string("\x08\x00\x50\x11\x10\x00\x10\x00", 8));
    EXPECT_EQ(Raw(0x00280106), std::string("\x40\x9C", 2));
    EXPECT_EQ(Raw(0x00091002), std::string("a\0b\0", 4));
    EXPECT_EQ(Raw(0x00081030), "A\x01" "B ");
}

TEST_F(ConvertTest, SequencesAndNames) {
    Add(list_, 0x00186011, "");  // Sequence of Ultrasound Regions: a sequence without the marker
    AddItem(list_, [&](DcmHandle& item) { Add(item, 0x00186012, std::string("\x01\x00", 2)); });
    // An item without elements must survive as an empty Item, since the item count is checked
    // after the way back.
    AddItem(list_, [](DcmHandle&) {});
    Add(list_, 0x00091010, "");  // a private sequence
    AddItem(list_, [&](DcmHandle& item) { Add(item, 0x00091011, "IN", "SH"); });
    const std::string text = Convert();
    EXPECT_NE(text.find("\t\t<Item>\n\t\t\t<Region_Spatial_Format_00186012>1</Region_Spatial_Format_00186012>\n"
                        "\t\t</Item>\n\t\t<Item>\n\t\t</Item>\n\t</Sequence_of_Ultrasound_Regions_00186011>"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<_00091010 vr=\"SQ\">"), std::string::npos) << text;

    std::string errors;
    ASSERT_EQ(Back(text, errors), 0) << errors;
    for (uint32_t tag : {0x00186011u, 0x00091010u}) {
        DcmHandle seq;
        ASSERT_EQ(DcmFindElem(&list_, tag, &seq), DcmSuccess);
        uint32_t count = 0;
        EXPECT_EQ(DcmGetElemSQCount(&seq, &count), DcmSuccess);
        EXPECT_EQ(count, tag == 0x00186011u ? 2u : 1u);
    }

    // Names the dictionary cannot give as XML names are made valid.
    struct Name { const char* in; const char* out; };
    // Apostrophes and parentheses are dropped, and other unsuitable characters become one
    // underscore each, so " & " gives three. A leading digit gets an underscore in front, and an
    // empty name leaves just the underscore and the tag.
    for (const Name& n : {Name{"Patient's Name", "Patients_Name_00100010"}, Name{"Image Position (Patient)", "Image_Position_Patient_00100010"},
                          Name{"3D Point & more", "_3D_Point___more_00100010"}, Name{"", "_00100010"}}) {
        EXPECT_EQ(XmlElementName(n.in, 0x00100010), n.out);
    }
}

TEST_F(ConvertTest, RefusalsStopTheConversion) {
    struct Case { const char* element; const char* message; };
    // 70000 exceeds the 16-bit maximum of 65535, and in "1|x" one bad part refuses the whole
    // element. In the last case the euro sign exists in Windows-1252 but U+4E00 does not.
    const Case cases[] = {
        {"<Rows_00280010>70000</Rows_00280010>", "RIVEDUVuzo - Cannot add elem value - 00280010 - "},
        {"<Rows_00280010>1|x</Rows_00280010>", "RIVEDUVuzo - Cannot add elem value - 00280010 - "},
        {"<NoTag>1</NoTag>", "RIVEDUVuzo - Element without tag - NoTag"},
        {"<Patients_Name_00100010>\xE2\x82\xAC\xE4\xB8\x80</Patients_Name_00100010>",  // a CJK sign in Windows-1252
         "RIVEDUVuzo - Cannot add elem value - 00100010 - "},
    };
    for (const Case& c : cases) {
        std::string errors;
        EXPECT_EQ(Back(std::string("<DICOMXMLConverted>\n\t") + c.element + "\n</DICOMXMLConverted>", errors), 1);
        EXPECT_NE(errors.find(c.message), std::string::npos) << errors;
    }
    std::string errors;
    // Only the trailing tag digits count: neither the root's name nor "PatientName", which differs
    // from the dictionary's form, gets in the way.
    ASSERT_EQ(Back("<r><Rows_00280010>10|20|30</Rows_00280010><PatientName_00100010>DOE^JOHN</PatientName_00100010>"
                   "<Selector_Attribute_00720026>11500008</Selector_Attribute_00720026></r>",
                   errors),
              0);
    EXPECT_EQ(Raw(0x00280010), std::string("\x0A\x00\x14\x00\x1E\x00", 6));
    EXPECT_EQ(Raw(0x00100010), "DOE^JOHN");
    EXPECT_EQ(Raw(0x00720026), std::string("\x08\x00\x50\x11", 4));
}

TEST_F(ConvertTest, SaveXmlBranches) {
    const std::string doc =
        "<?xml-stylesheet type=\"text/xsl\" href=\"SRParser.xsl\"?>"
        "<DICOMXMLConverted created=\"using RIRAREvez\" href=\"a.dcm.xml\">\n\t<Rows_00280010>64</Rows_00280010>\n"
        "</DICOMXMLConverted>";
    const fs::path prefer = dir_ / "prefer.xml";
    testsupport::WriteFile(prefer, "old");
    int asked = 0;
    std::string answer;
    // Captures by reference, so assigning answer before a save picks the path the dialog returns.
    // An empty answer means cancelled.
    auto ask = [&] {
        ++asked;
        return answer;
    };
    // PreferMeasurement: only an existing file is replaced, without asking.
    EXPECT_EQ(SaveXmlDocument(doc, "PreferMeasurement", prefer.string(), ask, nullptr), 0);
    EXPECT_NE(testsupport::ReadFile(prefer).find("<Rows_00280010>64</Rows_00280010>"), std::string::npos);
    EXPECT_EQ(SaveXmlDocument(doc, "PreferMeasurement", (dir_ / "missing.xml").string(), ask, nullptr), 0);
    EXPECT_EQ(SaveXmlDocument(doc, "PreferMeasurement", "", ask, nullptr), 0);
    EXPECT_FALSE(fs::exists(dir_ / "missing.xml"));
    EXPECT_EQ(asked, 0);
    // Another case of the option asks; a cancelled dialog writes nothing.
    EXPECT_EQ(SaveXmlDocument(doc, "prefermeasurement", prefer.string(), ask, nullptr), 0);
    EXPECT_EQ(asked, 1);

    // ".XML" saves XML with the new name in href; a document without href stays as it is.
    answer = (dir_ / "Copy.XML").string();
    // The extension is matched without regard to case, and href receives the bare file name, not
    // the full path.
    EXPECT_EQ(SaveXmlDocument(doc, "", "", ask, nullptr), 0);
    EXPECT_NE(testsupport::ReadFile(answer).find("href=\"Copy.XML\""), std::string::npos);
    answer = (dir_ / "plain.xml").string();
    EXPECT_EQ(SaveXmlDocument("<r a=\"1\">x</r>", "", "", ask, nullptr), 0);
    EXPECT_NE(testsupport::ReadFile(answer).find("<r a=\"1\">x</r>"), std::string::npos);

    // No extension: a DICOM file under exactly that name.
    answer = (dir_ / "noext").string();
    EXPECT_EQ(SaveXmlDocument(doc, "", "", ask, nullptr), 0);
    const std::string dicom = testsupport::ReadFile(answer);
    // A DICOM file starts with a 128-byte preamble followed by "DICM", so anything beyond 132
    // bytes is data.
    ASSERT_GT(dicom.size(), 132u);
    EXPECT_EQ(dicom.substr(128, 4), "DICM");
    EXPECT_NE(dicom.find("Tambrel"), std::string::npos);

    // Refusals keep the earlier file: not a document, a refused value, a folder in the way.
    testsupport::WriteFile(answer, "keep");
    EXPECT_EQ(SaveXmlDocument("not xml", "", "", ask, nullptr), kSaveXmlNotADocument);
    EXPECT_EQ(SaveXmlDocument("<r/>x", "", "", ask, nullptr), kSaveXmlNotADocument);
    std::string errors;
    EXPECT_EQ(SaveXmlDocument("<r><Rows_00280010>70000</Rows_00280010></r>", "", "", ask, &errors), 1);
    EXPECT_EQ(testsupport::ReadFile(answer), "keep");
    fs::create_directory(dir_ / "busy.xml");
    answer = (dir_ / "busy.xml").string();
    EXPECT_NE(SaveXmlDocument(doc, "", "", ask, nullptr), 0);
    answer = (dir_ / "busy.xml" / "nofolder" / "x.xml").string();
    EXPECT_NE(SaveXmlDocument(doc, "", "", ask, nullptr), 0);

    // A folder that may not be written: both kinds fail and the earlier files stay (root may
    // write anywhere, so this part needs an ordinary user).
    if (::geteuid() != 0) {
        const fs::path locked = dir_ / "locked";
        fs::create_directory(locked);
        testsupport::WriteFile(locked / "r.xml", "keep");
        testsupport::WriteFile(locked / "r.dcm", "keep");
        // Without write permission on the folder no entry can be created or replaced, although the
        // files themselves stay writable. A save that overwrote them in place would succeed and
        // fail these checks.
        ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
        answer = (locked / "r.xml").string();
        EXPECT_EQ(SaveXmlDocument(doc, "", "", ask, nullptr), kSaveXmlWriteFailed);
        EXPECT_EQ(SaveXmlDocument(doc, "PreferMeasurement", answer, ask, nullptr), kSaveXmlWriteFailed);
        answer = (locked / "r.dcm").string();
        EXPECT_NE(SaveXmlDocument(doc, "", "", ask, nullptr), 0);
        ::chmod(locked.c_str(), 0755);
        EXPECT_EQ(testsupport::ReadFile(locked / "r.xml"), "keep");
        EXPECT_EQ(testsupport::ReadFile(locked / "r.dcm"), "keep");
        // Exactly the two original files may remain, so a failed save must not leave a partial or
        // temporary file behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(locked), fs::directory_iterator()), 2);
    }
}

TEST_F(ConvertTest, NoDictionaryNamesEveryElementByTag) {
    // Added while the dictionary is still loaded. Its VR must reach the document even after the
    // dictionary is emptied, now as an attribute.
    Add(list_, 0x00100010, "DOE^JOHN");
    CDcmDictionary::DestroyInstance();
    CDcmDictionary::CreateInstance();  // empty: every lookup answers "not found"
    const std::string text = Convert();
    // Reloaded before the result is checked, because other tests in the suite use the same
    // dictionary. Convert uses only non-fatal checks, so this line is reached even when they fail.
    EXPECT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data/DCMDic.Txt").string()), 1);
    EXPECT_NE(text.find("<_00100010 vr=\"PN\">DOE^JOHN</_00100010>"), std::string::npos) << text;
}

}  // namespace
