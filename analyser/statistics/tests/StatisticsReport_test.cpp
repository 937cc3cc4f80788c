// The report builder on a hand-built association: the whole report against golden XML written
// from the layout rules (element order, indenting text nodes, "%u.%.6u"), then the counting
// rules as a table of small cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/statistics/StatisticsReport.h"
#include "analyser/statistics/StatisticsValueText.h"
#include "analyser/statistics/tests/StatisticsTestSupport.h"
#include "testsupport/Oracle.h"

using namespace sttest;

namespace {

// Criteria values are decimal while the tests pass hexadecimal command fields: 48 is 0x0030.
// Storage uses three actions and a category, and Echo has an empty item list. MaxSpeed is there to
// show that it does not reach the report, whose count items hold Action, Tag, Label and Value
// only.
const char* kSettings = R"(<?xml version="1.0"?>
<StatisticsSetting>
  <ServiceClass>
    <Name>Storage</Name>
    <Criteria><Item><Tag>00000100</Tag><Value>1</Value></Item></Criteria>
    <StatisticsItems>
      <Item><Tag>00080018</Tag><Label>Images</Label><Action>Count</Action><MaxSpeed>10.000000</MaxSpeed></Item>
      <Item><Tag>00080060</Tag><Label>Modality</Label><Action>UniqCount</Action></Item>
      <Item><Tag>00280008</Tag><Label>Frames</Label><Action>AcumulateFrame</Action></Item>
    </StatisticsItems>
    <Category>
      <Name>By modality</Name>
      <CategoryTags><Item><Tag>00080060</Tag><Label>Modality</Label></Item></CategoryTags>
      <StatisticsItems><Item><Tag>00080018</Tag><Label>Images</Label><Action>Count</Action></Item></StatisticsItems>
    </Category>
  </ServiceClass>
  <ServiceClass>
    <Name>Echo</Name>
    <Criteria><Item><Tag>00000100</Tag><Value>48</Value></Item></Criteria>
    <StatisticsItems/>
  </ServiceClass>
</StatisticsSetting>
)";

// The UIDs passed in have seven characters, so the one zero byte added brings them to the even
// length a UI value needs. The elements stand in ascending tag order, as in a real data set.
DcmElemNode* Image(const char* uid, const char* modality, const char* frames, bool pixels) {
    std::vector<Elem> elems = {{0x0008, 0x0018, VR("UI"), std::string(uid) + std::string(1, '\0')},
                               {0x0008, 0x0060, VR("CS"), modality}};
    // Null leaves the element out altogether, which is not the same as an empty one. Together with
    // pixel data it gives the case where an image without a frame number counts as one frame.
    if (frames != nullptr) elems.push_back({0x0028, 0x0008, VR("IS"), frames});
    if (pixels) elems.push_back({0x7FE0, 0x0010, VR("OW"), std::string("\x01\x02", 2)});
    return MakeList(elems);
}

// Item of a TimeSequence.
std::string Interval(int s1, int u1, int s2, int u2) {
    // Microseconds are a separate number here and are written without leading zeros, so 0 gives
    // "0". The Time element differs: it joins both parts and pads to six digits, as in "0.300000".
    return "\n\t\t\t\t<Item>\n\t\t\t\t\t<StartSecond>" + std::to_string(s1) + "</StartSecond>\n\t\t\t\t\t<StartMicrosecond>" +
           std::to_string(u1) + "</StartMicrosecond>\n\t\t\t\t\t<EndSecond>" + std::to_string(s2) +
           "</EndSecond>\n\t\t\t\t\t<EndMicrosecond>" + std::to_string(u2) + "</EndMicrosecond>\n\t\t\t\t</Item>";
}

// One Value is written for each entry of values: a count passes a single number, a UniqCount
// passes each distinct text. The closing tag follows the last Value with no line break, and the
// exact comparison depends on that.
std::string CountItem(const std::string& action, const std::string& tag, const std::string& label,
                      const std::vector<std::string>& values) {
    std::string s = "\n\t\t\t\t\t<Item>\n\t\t\t\t\t\t<Action>" + action + "</Action>\n\t\t\t\t\t\t<Tag>" + tag +
                    "</Tag>\n\t\t\t\t\t\t<Label>" + label + "</Label>";
    for (const std::string& v : values) s += "\n\t\t\t\t\t\t<Value>" + v + "</Value>";
    return s + "</Item>";
}

// The order inside a category tag is Tag, Value, Label, unlike the Action, Tag, Label, Value of a
// count item. The line holding only tabs is an indenting text node of the layout, so tidying it
// away would break the match.
std::string ModalityCategory(const std::string& modality, const std::string& count) {
    return "<Category><CategoryTags>\n\t\t\t\t\t\n\t\t\t\t\t<Item>\n\t\t\t\t\t\t<Tag>00080060</Tag>\n\t\t\t\t\t\t<Value>" +
           modality + "</Value>\n\t\t\t\t\t\t<Label>Modality</Label>\n\t\t\t\t\t</Item>\n\t\t\t\t\t</CategoryTags>" +
           "\n\t\t\t\t<StatisticsItems>" + CountItem("Count", "00080018", "Images", {count}) +
           "</StatisticsItems></Category>";
}

// Stops after Time and leaves PeerToPeer open, because time sequences and service classes may
// follow. The caller must add the closing tag.
std::string PeerHead(const char* from, int fromPort, const char* to, int toPort, int bytes, const char* time) {
    return std::string("\n\t\t<PeerToPeer>\n\t\t\t<FromIP>") + from + "</FromIP>\n\t\t\t<FromPort>" +
           std::to_string(fromPort) + "</FromPort>\n\t\t\t<ToIP>" + to + "</ToIP>\n\t\t\t<ToPort>" +
           std::to_string(toPort) + "</ToPort>\n\t\t\t<Bytes>" + std::to_string(bytes) + "</Bytes>\n\t\t\t<Time>" + time +
           "</Time>";
}

}  // namespace

TEST(StatisticsReport, WholeReportOfOneAssociationMatchesTheLayout) {
    SyntheticAssociation a;
    // Two exchanges: requestor bursts at 100.0 and 100.5, acceptor answers at 100.2 and 101.0.
    a.Segment(true, 300, 100, 0, true);
    // Bytes are summed by direction: 300 + 200 = 500 from the requestor and 100 + 50 = 150 from
    // the acceptor. An interval runs from the other side's last burst to one's own next burst: the
    // acceptor waits from 100.0 to 100.2 and from 100.5 to 101.0, which gives 0.700000.
    a.Segment(false, 100, 100, 200000, true);
    a.Segment(true, 200, 100, 500000, true);
    a.Segment(false, 50, 101, 0, true);
    // The three images give 16 frames: 10 from the first, 5 from "5 " in spite of the trailing
    // blank, and 1 for the third, which has pixel data but no frame number. By modality they split
    // into CT 2 and MR 1.
    a.Message(true, CommandSet(0x0001), Image("1.2.3.1", "CT", "10", true));
    a.Message(true, CommandSet(0x0001), Image("1.2.3.2", "MR", "5 ", true));
    a.Message(true, CommandSet(0x0001), Image("1.2.3.3", "CT", nullptr, true));
    a.Message(false, CommandSet(0x8001), nullptr);  // a response: no class asks for it
    // 0x0030 is the 48 that the Echo class asks for. Its item list is empty, so the report shows
    // the class with a Name and nothing else.
    a.Message(true, CommandSet(0x0030), nullptr);

    const xml::Document settings = Parse(kSettings);
    std::optional<xml::Document> report = statistics::BuildAssociationReport(&a.get(), &settings, "T");
    ASSERT_TRUE(report);

    // The requestor's first interval starts and ends at 100.0, as nothing came before it, and the
    // second runs from 100.2 to 100.5, so its Time is 0.300000. The acceptor's block has no
    // ServiceClass because its only message is the response, which matches neither class.
    const std::string expected =
        "<?xml version=\"1.0\"?>\n"
        "<?xml-stylesheet type=\"text/xsl\" href=\"statistics.xsl\"?>\n"
        "<!--PALINDOR created statistics report.-->\n"
        "<DICOMStatistics CreatedBy=\"Sondrel Version 2.00\">\n\t<Association>\n\t\t<Title>T</Title>"
        "\n\t\t<StartTime>100</StartTime>" +
        PeerHead("10.0.0.1", 5000, "10.0.0.2", 104, 500, "0.300000") + "\n\t\t\t<TimeSequence>" +
        Interval(100, 0, 100, 0) + Interval(100, 200000, 100, 500000) + "\n\t\t\t</TimeSequence>" +
        "\n\t\t\t<ServiceClass>\n\t\t\t\t<Name>Storage</Name>\n\t\t\t\n\t\t\t\t<StatisticsItems>" +
        CountItem("Count", "00080018", "Images", {"3"}) + CountItem("UniqCount", "00080060", "Modality", {"CT", "MR"}) +
        CountItem("AcumulateFrame", "00280008", "Frames", {"16"}) + "</StatisticsItems>" + ModalityCategory("CT", "2") +
        ModalityCategory("MR", "1") + "</ServiceClass>" +
        "\n\t\t\t<ServiceClass>\n\t\t\t\t<Name>Echo</Name>\n\t\t\t</ServiceClass>\n\t\t</PeerToPeer>" +
        PeerHead("10.0.0.2", 104, "10.0.0.1", 5000, 150, "0.700000") + "\n\t\t\t<TimeSequence>" +
        Interval(100, 0, 100, 200000) + Interval(100, 500000, 101, 0) + "\n\t\t\t</TimeSequence>\n\t\t</PeerToPeer>" +
        "\n\t</Association>\n</DICOMStatistics>\n";
    // Comparing the whole text also pins down white space, element order and the prologue, which
    // the XPath checks of the other tests would not notice.
    EXPECT_EQ(report->ToString(), expected);

    // The saved file is well formed for an independent parser.
    testsupport::TempDir dir;
    const auto path = dir.path() / "report.xml";
    report->Save(path);
    // A missing xmllint fails the test at this point; the comparison above has been made by then.
    ASSERT_TRUE(testsupport::RequireTool("xmllint"));
    EXPECT_EQ(testsupport::Run({"xmllint", "--noout", path.string()}).exitCode, 0);
}

TEST(StatisticsReport, AssociationsWithoutBytesOrRequestorBursts) {
    const xml::Document settings = Parse(kSettings);
    // No association gives no report at all, whereas an association without data, as below, still
    // gives a document.
    EXPECT_FALSE(statistics::BuildAssociationReport(nullptr, nullptr, ""));

    // No connection, and a connection without segments: the prologue and an empty root.
    for (bool withConnection : {false, true}) {
        // The synthetic association has a connection from the start but no segments, while the
        // plain one has no connection. The loop runs both through the same check.
        SyntheticAssociation a;
        CCapturedAssociation none;
        std::optional<xml::Document> r =
            statistics::BuildAssociationReport(withConnection ? &a.get() : &none, &settings, "");
        ASSERT_TRUE(r);
        // Not even an Association element is written, so a reader of the report has to cope with a
        // bare root.
        EXPECT_FALSE(r->Root().FirstChild()) << withConnection;
    }

    // Only the acceptor's bytes captured, no requestor burst: both directions, Bytes 0, no
    // time sequences, zero times; no Title for an empty title.
    SyntheticAssociation a;
    // 80 bytes at 7 s and 5 microseconds. StartTime below is "7", so the fraction does not appear
    // in it.
    a.Segment(false, 80, 7, 5, true);
    std::optional<xml::Document> r = statistics::BuildAssociationReport(&a.get(), &settings, "");
    ASSERT_TRUE(r);
    // The requestor's direction is written first even when it carried nothing, so the order of the
    // two blocks does not depend on who sent.
    EXPECT_EQ(Texts(*r, "/DICOMStatistics/Association/PeerToPeer/Bytes"), (std::vector<std::string>{"0", "80"}));
    EXPECT_EQ(Texts(*r, "//Time"), (std::vector<std::string>{"0.000000", "0.000000"}));
    EXPECT_EQ(r->SelectNodes("//TimeSequence").size(), 0u);
    EXPECT_EQ(r->SelectNodes("//Title").size(), 0u);
    EXPECT_EQ(Text(*r, "//StartTime"), "7");
}

// Counting rules, each case one settings document and the messages of one direction.
TEST(StatisticsReport, CountingRules) {
    // Asks for command field 1, which most cases send. Cases that need a different match write
    // their own Criteria.
    const std::string storeCriteria = "<Criteria><Item><Tag>00000100</Tag><Value>1</Value></Item></Criteria>";
    auto settingsWith = [&](const std::string& classes) {
        return Parse("<StatisticsSetting>" + classes + "</StatisticsSetting>");
    };
    // The label is a fixed "L" because none of the XPaths below looks at a label. An empty tag or
    // action can be passed to test that such items are skipped.
    auto item = [](const char* tag, const char* action) {
        return std::string("<Item><Tag>") + tag + "</Tag><Label>L</Label><Action>" + action + "</Action></Item>";
    };
    // The text in what is more than a trace message: the loop builds a nested data set for the
    // case whose text begins with "DeepCount". Renaming that case would leave its data set empty.
    struct Case {
        const char* what;
        std::string classes;
        std::vector<std::pair<uint16_t, std::vector<Elem>>> messages;  // command field, data set
        const char* xpath;
        std::vector<std::string> expected;
    };
    // Expected texts are in document order over all nodes the XPath finds, and an empty list means
    // no node. With CT, CT, MR the UniqCount item gives "CT" and "MR" and the Count item "3". In
    // the DeepCount case the two "1" come from the first and third items, with "0040xxxx" matching
    // any element of group 0040. In the case of the absent category tag, "" is the empty modality
    // and "1" counts only the message that has it.
    const std::vector<Case> cases = {
        {"two classes with the same criteria: the first counts",
         "<ServiceClass><Name>A</Name>" + storeCriteria + "<StatisticsItems>" + item("00080060", "Count") +
             "</StatisticsItems></ServiceClass><ServiceClass><Name>B</Name>" + storeCriteria + "</ServiceClass>",
         {{1, {{0x0008, 0x0060, VR("CS"), "CT"}}}},
         "//ServiceClass/Name",
         {"A"}},
        {"same name twice: a message matching only the second counts with the first's items",
         "<ServiceClass><Name>A</Name><Criteria><Item><Tag>00000100</Tag><Value>48</Value></Item></Criteria>"
         "<StatisticsItems>" +
             item("00080060", "UniqCount") + "</StatisticsItems></ServiceClass><ServiceClass><Name>A</Name>" +
             storeCriteria + "</ServiceClass>",
         {{1, {{0x0008, 0x0060, VR("CS"), "CT"}}}},
         "//ServiceClass[Name='A']//Value",
         {"CT"}},
        {"criteria element absent from the command set: no match",
         "<ServiceClass><Name>A</Name><Criteria><Item><Tag>00000110</Tag></Item></Criteria></ServiceClass>",
         {{1, {}}},
         "//ServiceClass/Name",
         {}},
        {"criteria without values: presence is enough",
         "<ServiceClass><Name>A</Name><Criteria><Item><Tag>00000100</Tag></Item></Criteria></ServiceClass>",
         {{1, {}}, {0x30, {}}},
         "//ServiceClass/Name",
         {"A"}},
        {"no criteria items (or only empty tags): no match",
         "<ServiceClass><Name>A</Name><Criteria><Item><Tag></Tag></Item></Criteria></ServiceClass>",
         {{1, {}}},
         "//ServiceClass/Name",
         {}},
        {"a class without Name is passed over, the next one counts",
         "<ServiceClass>" + storeCriteria + "</ServiceClass><ServiceClass><Name>B</Name>" + storeCriteria +
             "</ServiceClass>",
         {{1, {}}},
         "//ServiceClass/Name",
         {"B"}},
        {"an empty Name stops the search",
         "<ServiceClass><Name></Name>" + storeCriteria + "</ServiceClass><ServiceClass><Name>B</Name>" +
             storeCriteria + "</ServiceClass>",
         {{1, {}}},
         "//ServiceClass",
         {}},
        {"tag text 8 is (0000,0008)",
         "<ServiceClass><Name>A</Name>" + storeCriteria + "<StatisticsItems>" + item("8", "Count") +
             "</StatisticsItems></ServiceClass>",
         {{1, {{0x0000, 0x0008, VR("US"), U16(3)}, {0x0008, 0x0020, VR("DA"), "20240101"}}}},
         "//Item/Value",
         {"1"}},
        {"UniqCount and Count over CT, CT, MR",
         "<ServiceClass><Name>A</Name>" + storeCriteria + "<StatisticsItems>" + item("00080060", "UniqCount") +
             item("00080060", "Count") + "</StatisticsItems></ServiceClass>",
         {{1, {{0x0008, 0x0060, VR("CS"), "CT"}}},
          {1, {{0x0008, 0x0060, VR("CS"), "CT"}}},
          {1, {{0x0008, 0x0060, VR("CS"), "MR"}}}},
         "//Item/Value",
         {"CT", "MR", "3"}},
        {"a value with quotes, & and < counts like any other",
         "<ServiceClass><Name>A</Name>" + storeCriteria + "<StatisticsItems>" + item("00100010", "UniqCount") +
             "</StatisticsItems><Category><CategoryTags><Item><Tag>00100010</Tag></Item></CategoryTags>"
             "<StatisticsItems>" +
             item("00100010", "Count") + "</StatisticsItems></Category></ServiceClass>",
         {{1, {{0x0010, 0x0010, VR("PN"), "O'Neil\"&<x"}}}, {1, {{0x0010, 0x0010, VR("PN"), "O'Neil\"&<x"}}}},
         "//Value",
         {"O'Neil\"&<x", "O'Neil\"&<x", "2"}},
        {"DeepCount finds an element inside a sequence, Count does not",
         "<ServiceClass><Name>A</Name>" + storeCriteria + "<StatisticsItems>" + item("00080020", "DeepCount") +
             item("00080020", "Count") + item("0040xxxx", "DeepCount") + "</StatisticsItems></ServiceClass>",
         {{1, {}}},  // the data set is filled below
         "//Item/Value",
         {"1", "1"}},
        {"a category whose tag is absent does not count; a present empty element gives an empty Value",
         "<ServiceClass><Name>A</Name>" + storeCriteria +
             "<Category><CategoryTags><Item><Tag>00080060</Tag></Item></CategoryTags><StatisticsItems>" +
             item("00080018", "Count") + "</StatisticsItems></Category></ServiceClass>",
         {{1, {{0x0008, 0x0018, VR("UI"), "1.2"}}}, {1, {{0x0008, 0x0018, VR("UI"), "1.2"}, {0x0008, 0x0060, VR("CS"), ""}}}},
         "//Category//Value",
         {"", "1"}},
        {"an unknown action gives an item without Value; empty actions and tags are skipped",
         "<ServiceClass><Name>A</Name>" + storeCriteria + "<StatisticsItems>" + item("00080060", "Sum") +
             item("", "Count") + item("00080060", "") + "</StatisticsItems></ServiceClass>",
         {{1, {{0x0008, 0x0060, VR("CS"), "CT"}}}},
         "//StatisticsItems/Item/Action",
         {"Sum"}},
        {"AcumulateFrame: absent frames and no pixel data add nothing",
         "<ServiceClass><Name>A</Name>" + storeCriteria + "<StatisticsItems>" + item("00280008", "AcumulateFrame") +
             "</StatisticsItems></ServiceClass>",
         {{1, {{0x0028, 0x0008, VR("IS"), "10"}}}, {1, {{0x0008, 0x0060, VR("CS"), "CT"}}}},
         "//Item/Value",
         {"10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SyntheticAssociation a;
        // Some traffic is needed: without a segment the report is an empty root, and every case
        // expecting a value would fail.
        a.Segment(true, 10, 1, 0, true);
        for (const auto& [field, elems] : c.messages) {
            DcmElemNode* dataSet = MakeList(elems);
            // rfind with position 0 can match only at the start, so this is a "begins with" test.
            if (std::string(c.what).rfind("DeepCount", 0) == 0) {
                // (0040,0275) SQ with one item holding (0008,0020).
                DcmElemNode* date = MakeList({{0x0008, 0x0020, VR("DA"), "20240101"}});
                // Hides the item lambda within this block. The node becomes (FFFE,E000), the DICOM
                // sequence item, and the nesting is data set, sequence, item, date. The date is
                // thus out of reach for Count, which looks at the top level only.
                DcmElemNode* item = DcmNewElemNode();
                item->group = 0xFFFE;
                item->element = 0xE000;
                item->hasChildren = 1;
                item->children = date;
                DcmElemNode* sq = DcmNewElemNode();
                sq->group = 0x0040;
                sq->element = 0x0275;
                sq->vr = VR("SQ");
                sq->hasChildren = 1;
                sq->children = item;
                ASSERT_EQ(DcmInsertElemNode(dataSet, sq, 1, nullptr), 0);
            }
            // Every message goes in the requestor's direction, the one with the segment, so the
            // class results appear in a single block.
            a.Message(true, CommandSet(field), dataSet);
        }
        const xml::Document settings = settingsWith(c.classes);
        std::optional<xml::Document> r = statistics::BuildAssociationReport(&a.get(), &settings, "");
        ASSERT_TRUE(r);
        EXPECT_EQ(Texts(*r, c.xpath), c.expected);
        // The report must also be readable again. This matters for the value with quotes, & and <,
        // which would break the document if it were written unescaped.
        xml::Document again;
        EXPECT_TRUE(again.LoadText(r->ToString()));
    }
}

// A category is formed for each distinct combination of its tag values. The two messages share the
// modality CT but differ in body part, so one settings category becomes two in the report.
TEST(StatisticsReport, CategoriesSortTagsAndTakeTheFirstLabel) {
    SyntheticAssociation a;
    a.Segment(true, 10, 1, 0, true);
    for (const char* body : {"CHEST", "HEAD"})
        a.Message(true, CommandSet(1),
                  MakeList({{0x0008, 0x0060, VR("CS"), "CT"}, {0x0018, 0x0015, VR("CS"), body}}));
    // The tags are deliberately out of order, 00180015 is listed twice with different labels, and
    // 00080060 has none. The criteria item has no Value, so any message with a command field
    // matches.
    const xml::Document settings = Parse(
        "<StatisticsSetting><ServiceClass><Name>A</Name><Criteria><Item><Tag>00000100</Tag></Item></Criteria>"
        "<Category><CategoryTags><Item><Tag>00180015</Tag><Label>Body</Label></Item>"
        "<Item><Tag>00080060</Tag></Item><Item><Tag>00180015</Tag><Label>Second</Label></Item></CategoryTags>"
        "<StatisticsItems><Item><Tag>00080060</Tag><Action>Count</Action></Item></StatisticsItems>"
        "</Category></ServiceClass></StatisticsSetting>");
    std::optional<xml::Document> r = statistics::BuildAssociationReport(&a.get(), &settings, "");
    ASSERT_TRUE(r);
    // Tags in ascending text order, one item per distinct tag text; a missing Label is empty.
    EXPECT_EQ(Texts(*r, "//Category[1]/CategoryTags/Item/Tag"), (std::vector<std::string>{"00080060", "00180015"}));
    // Labels follow the sorted tags: the empty one belongs to 00080060, and "Body" wins over
    // "Second" because it comes first in the settings.
    EXPECT_EQ(Texts(*r, "//Category[1]/CategoryTags/Item/Label"), (std::vector<std::string>{"", "Body"}));
    EXPECT_EQ(Texts(*r, "//Category/CategoryTags/Item[Tag='00180015']/Value"),
              (std::vector<std::string>{"CHEST", "HEAD"}));
    // Each combination counts only its own message, so the result is 1 and 1 rather than 2 in
    // either.
    EXPECT_EQ(Texts(*r, "//Category/StatisticsItems/Item/Value"), (std::vector<std::string>{"1", "1"}));
}

TEST(StatisticsValueText, FormatsByVR) {
    // The row with kDcmNoVR has its VR looked up in the dictionary, so the VR source is loaded
    // before any row is formatted.
    captest::LoadVRSource();
    // Builds a string from numbers, so zero bytes and bytes above 127 can be given one by one
    // without a string literal ending early or a hex escape swallowing the next letter.
    auto bytes = [](std::initializer_list<int> b) {
        std::string s;
        for (int v : b) s.push_back(static_cast<char>(v));
        return s;
    };
    // Both numbers are exact in binary, so the six decimals expected, "1.500000" and "2.250000",
    // involve no rounding.
    const double d = 1.5;
    const float f = 2.25f;
    // Text comes out as UTF-8: 0xFC under ISO_IR 100 becomes C3 BC. Control characters, and a
    // UTF-8 sequence cut off at the end, each become the replacement character EF BF BD. Binary
    // numbers are joined with "|", and a remainder too short for a number adds nothing: five bytes
    // of US give "512|7|", a single byte gives "". Two 16-bit ones read as UL are 65536 + 1 =
    // 65537.
    struct Row {
        Elem elem;
        const char* charset;
        std::string expected;
    } rows[] = {
        {{0x0008, 0x0060, VR("CS"), "CT  "}, "", "CT  "},                       // trailing blanks stay
        {{0x0008, 0x0018, VR("UI"), std::string("1.2\0", 4)}, "", "1.2"},      // ends at the zero byte
        {{0x0010, 0x0010, kDcmNoVR, "Doe^J"}, "", "Doe^J"},                    // VR from the dictionary
        {{0x0010, 0x0010, VR("PN"), bytes({'M', 0xFC, 'l', 'l', 'e', 'r'})}, "ISO_IR 100", "M\xC3\xBCller"},
        {{0x0010, 0x0010, VR("PN"), bytes({'a', 0x01, 'b', 0x1F})}, "", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
        {{0x0010, 0x0010, VR("PN"), bytes({'x', 0xC3})}, "ISO_IR 192", "x\xEF\xBF\xBD"},
        {{0x0028, 0x0010, VR("US"), U16(512) + U16(7) + "\x01"}, "", "512|7|"},  // short last piece
        {{0x0028, 0x0010, VR("US"), "\x01"}, "", ""},
        {{0x0018, 0x9999, VR("SS"), U16(0xFFFE)}, "", "-2"},
        {{0x0018, 0x9999, VR("UL"), U16(1) + U16(1)}, "", "65537"},
        {{0x0018, 0x9999, VR("SL"), U16(0xFFFF) + U16(0xFFFF)}, "", "-1"},
        {{0x0018, 0x9999, VR("AT"), U16(0x0008) + U16(0x0010)}, "", "00100008"},
        {{0x0018, 0x9999, VR("FD"), std::string(reinterpret_cast<const char*>(&d), 8)}, "", "1.500000"},
        {{0x0018, 0x9999, VR("FL"), std::string(reinterpret_cast<const char*>(&f), 4)}, "", "2.250000"},
        {{0x0018, 0x9999, VR("OB"), bytes({0x00, 0xAB, 0x1F})}, "", "00AB1F"},
        {{0x0018, 0x9999, VR("SQ"), ""}, "", ""},
    };
    for (const Row& row : rows) {
        DcmElemNodeList list(MakeList({row.elem}));
        EXPECT_EQ(statistics::FormatElementValue(list.head(), row.charset), row.expected) << row.expected;
    }
    // A missing element is formatted as empty text, so a caller may pass the result of a failed
    // search straight on.
    EXPECT_EQ(statistics::FormatElementValue(nullptr), "");
}
