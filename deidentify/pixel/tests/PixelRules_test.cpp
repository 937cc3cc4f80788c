// Pixel erase rules from the settings file, rule matching and the numbers an area writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "core/CIniStore.h"
#include "deidentify/pixel/PixelRuleMatch.h"
#include "deidentify/pixel/PixelRules.h"
#include "deidentify/pixel/tests/PixelTree.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own freshly written settings file and points the process-wide CIniStore at
// it, so values that one test writes do not reach the next.
class PixelRulesFromSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time from overwriting one
        // another's file.
        path_ = fs::temp_directory_path() / ("pixelrules_" + std::to_string(::getpid()) + ".Ini");
        // The stream is a temporary, destroyed at the end of this statement. That flushes and
        // closes the file before the store opens it below.
        std::ofstream(path_) << "[PixelEraseRule]\r\nPixelEraseRuleCount=2\r\nPixelEraseRule_0=Name\r\n"
                                "PixelEraseRule_1=Empty\r\n"
                                "[Name]\r\nPixelEraseCondCount=1\r\nPixelEraseAreaCount=6\r\n"
                                "[Name_PixelEraseCond_0]\r\nPixelEraseCondTag=00100010\r\nPixelEraseCondValue=Doe\r\n"
                                "PixelEraseCondPTP=y\r\nPixelEraseCondValueMatchCase=N\r\n"
                                "PixelEraseCondValueMatchWholeWord=Y\r\n"
                                "[Name_PixelEraseArea_0]\r\nPixelEraseAreaLeft= -5x\r\nPixelEraseAreaTop=+7\r\n"
                                "PixelEraseAreaRight=abc\r\nPixelEraseAreaBottom=20\r\nPixelEraseAreaValue=Max\r\n"
                                "ColorSpace=RGB\r\nPixelEraseAreaOverlayAndPixel=pixel\r\n"
                                "PixelEraseAreaOverlayGroup=6000, 6002\r\n"
                                "[Name_PixelEraseArea_1]\r\nPixelEraseAreaOverlayAndPixel=Overlay\r\n"
                                "PixelEraseAreaOverlayGroup=6000;6002\r\n"
                                "[Name_PixelEraseArea_2]\r\nPixelEraseAreaOverlayAndPixel=Overlay&Pixel\r\n"
                                "PixelEraseAreaOverlayGroup=0x6004 zz 601e\r\n"
                                "[Name_PixelEraseArea_3]\r\nPixelEraseAreaOverlayAndPixel=Pixel&Overlay\r\n"
                                "[Name_PixelEraseArea_4]\r\nPixelEraseAreaOverlayAndPixel=other\r\n"
                                "[Name_PixelEraseArea_5]\r\nPixelEraseAreaLeft=1\r\n"
                                "[Empty]\r\nPixelEraseCondCount=0\r\nPixelEraseAreaCount=0\r\n";
        CIniStore::Open(0, path_.string());
        CIniStore::GetInstance()->SetPath(path_.string());
        CIniStore::GetInstance()->SetShowErrors(0);
    }
    void TearDown() override {
        // The store is closed before its file is removed, so it no longer works on a path that is
        // gone.
        CIniStore::Close(1);
        fs::remove(path_);
    }
    fs::path path_;
};

// The values are deliberately untidy: blanks, signs, trailing letters, mixed case and missing
// keys. The expectations below therefore fix how lenient the reader is, not only that it finds the
// sections.
TEST_F(PixelRulesFromSettings, ReadsRulesConditionsAndAreasWithTheirDefaults) {
    const std::vector<CPixelEraseRule> rules = LoadPixelRules(*CIniStore::GetInstance());
    ASSERT_EQ(rules.size(), 2u);
    const CPixelEraseRule& rule = rules[0];
    EXPECT_EQ(rule.name, "Name");
    ASSERT_EQ(rule.conditions.size(), 1u);
    EXPECT_EQ(rule.conditions[0].tag, "00100010");
    EXPECT_EQ(rule.conditions[0].criteria, "Doe");
    EXPECT_EQ(rule.conditions[0].siblingToPixel, 1);
    EXPECT_EQ(rule.conditions[0].matchCase, 0);
    EXPECT_EQ(rule.conditions[0].matchWholeWord, 1);
    ASSERT_EQ(rule.areas.size(), 6u);
    const CPixelEraseArea& a = rule.areas[0];
    // Numbers are read from the front for as far as they go: " -5x" gives -5, "+7" gives 7, and
    // "abc", which has no digits, gives 0.
    EXPECT_EQ(std::vector<int32_t>({a.left, a.top, a.right, a.bottom}), std::vector<int32_t>({-5, 7, 0, 20}));
    EXPECT_EQ(a.fillValue, "Max");
    EXPECT_EQ(a.colorSpace, "RGB");
    struct Expected {
        int32_t kind;
        std::vector<uint16_t> groups;
    };
    // One row per area. The kind is matched without regard to case ("pixel"), and an unknown or
    // missing kind means pixels and overlays. Groups are hexadecimal, with or without 0x, and are
    // separated by commas or blanks. A semicolon does not separate, so "6000;6002" yields 6000
    // alone, while the unreadable "zz" is skipped and 601e after it still counts.
    const Expected expected[] = {{AreaPixels, {0x6000, 0x6002}},
                                 {AreaOverlays, {0x6000}},
                                 {AreaPixelsAndOverlays, {0x6004, 0x601E}},
                                 {AreaPixelsAndOverlays, {}},
                                 {AreaPixelsAndOverlays, {}},
                                 {AreaPixelsAndOverlays, {}}};
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rule.areas[i].kind, expected[i].kind) << i;
        EXPECT_EQ(rule.areas[i].groups, expected[i].groups) << i;
    }
    // Area 5 sets only its left edge, so these two values are the defaults for keys that are
    // absent.
    EXPECT_EQ(rule.areas[5].fillValue, "Mid");
    EXPECT_EQ(rule.areas[5].colorSpace, "");
    EXPECT_TRUE(rules[1].conditions.empty());
    EXPECT_TRUE(rules[1].areas.empty());
    // A second load gives the same rules, not a second copy.
    EXPECT_EQ(LoadPixelRules(*CIniStore::GetInstance()).size(), 2u);
}

// The count, not the sections present, decides how many entries are built. A section that does not
// exist gives an entry made of defaults.
TEST_F(PixelRulesFromSettings, CountsBeyondTheSectionsPresentReadDefaultsAndNoSectionGivesNoRules) {
    CIniStore::GetInstance()->WriteInt("Empty", "PixelEraseAreaCount", 3);
    std::vector<CPixelEraseRule> rules = LoadPixelRules(*CIniStore::GetInstance());
    ASSERT_EQ(rules.size(), 2u);
    ASSERT_EQ(rules[1].areas.size(), 3u);
    EXPECT_EQ(rules[1].areas[2].kind, AreaPixelsAndOverlays);
    EXPECT_EQ(rules[1].areas[2].fillValue, "Mid");
    // Only a lower limit is checked afterwards, so the reader's cap may change without breaking
    // this test. What matters is that a huge count neither hangs nor exhausts memory.
    CIniStore::GetInstance()->WriteInt("PixelEraseRule", "PixelEraseRuleCount", 2000000000);
    CIniStore::GetInstance()->WriteInt("Empty", "PixelEraseAreaCount", 0);
    rules = LoadPixelRules(*CIniStore::GetInstance());  // bounded, ends
    EXPECT_GE(rules.size(), 2u);
    // A negative count reads as no rules, even though the two rule sections are still there.
    CIniStore::GetInstance()->WriteInt("PixelEraseRule", "PixelEraseRuleCount", -1);
    EXPECT_TRUE(LoadPixelRules(*CIniStore::GetInstance()).empty());
}

// Builds a rule with a single condition and no areas. The case and whole-word settings keep the
// defaults of CPixelEraseCond. A sibling value of 1 makes the condition look at the level of the
// pixel data instead of the root.
CPixelEraseRule RuleOn(const std::string& tag, const std::string& criteria, int32_t sibling = 0) {
    CPixelEraseRule rule;
    CPixelEraseCond cond;
    cond.tag = tag;
    cond.criteria = criteria;
    cond.siblingToPixel = sibling;
    rule.conditions.push_back(cond);
    return rule;
}

// The same tag, (0008,0060), stands at two levels with different values, CT in the root and US
// inside a sequence item, so a match shows which level was searched.
TEST(PixelRuleMatching, ConditionsFindTheirElementByTagOrWildcardAndNeverASequence) {
    PixelTree item;
    item.Text(0x0008, 0x0060, "US", DcmVRCode('C', 'S'));
    // The tree is built from the inside out, because Parent takes the nodes out of the tree passed
    // to it. Afterwards root holds everything, and item and items are empty.
    PixelTree items;
    items.Parent(kDcmItemGroup, kDcmItemElement, item);
    PixelTree root;
    root.Text(0x0008, 0x0060, "CT", DcmVRCode('C', 'S'));
    root.Parent(0x0008, 0x1115, items, DcmVRCode('S', 'Q'));
    root.Text(0x0010, 0x0010, "Doe^John", DcmVRCode('P', 'N'));
    root.U16(0x0028, 0x0010, {512});
    // Follows the order of the calls above: the root's second element is the sequence, its first
    // child is the item, and the item's first child is the inner (0008,0060). Inserting an element
    // before the sequence would break this path.
    DcmElemNode* itemLevel = root.head()->next->children->children;
    struct Case {
        std::string tag;
        std::string criteria;
        int32_t sibling;
        bool matchesRoot;
    };
    const Case cases[] = {
        {"00080060", "CT", 0, true},   {"00080060", "US", 0, false}, {"00080060", "US", 1, false},
        {"0x00100010", "Doe", 0, true}, {"001000xx", "Doe", 0, true},
        {"0028001x", "512", 0, true},  {"00281115", "", 0, false},   {"00081115", "", 0, false},
        {"00100020", "", 0, false},    {"", "", 0, false},           {"zz", "", 0, false},
        {"00280010", "0x200", 0, false}, {"00280010", "500~600", 0, true},
    };
    for (const Case& c : cases) {
        std::vector<CPixelEraseRule> rules{RuleOn(c.tag, c.criteria, c.sibling)};
        std::vector<const CPixelEraseRule*> matched;
        // The root is passed as the level of the pixel data too, so a sibling condition also sees
        // CT here and the "US" case with sibling 1 fails.
        MatchPixelRules(rules, root.head(), root.head(), matched);
        EXPECT_EQ(matched.size(), c.matchesRoot ? 1u : 0u) << c.tag << " " << c.criteria;
    }
    // Beside the icon's pixels the item's element is found; from the root it is not.
    std::vector<CPixelEraseRule> rules{RuleOn("00080060", "US", 1), CPixelEraseRule{}};
    std::vector<const CPixelEraseRule*> matched;
    MatchPixelRules(rules, root.head(), itemLevel, matched);
    // Both rules match: the first through the item's own element, the second because a rule
    // without conditions has nothing that could fail.
    ASSERT_EQ(matched.size(), 2u);
    // The results are pointers into rules, so that vector must outlive them and must not be
    // resized while they are in use.
    EXPECT_EQ(matched[0], &rules[0]);
}

// A fill is either a case-sensitive beginning of Min, Mid or Max, or numbers separated by
// backslashes. "M" and "Mi" fit more than one word and resolve to Min. "MIN" and "Minimum" fit
// none, are read as numbers and give 0.
TEST(PixelFillNumbers, FillTextsGiveTheNumbersOfTheirKind) {
    ImageInfo mono;
    mono.photometric = PhotometricMonochrome2;
    struct Case {
        std::string fill;
        FillNumbers want;
    };
    // Range: smallest 10, largest 101, mid 55.
    const Case cases[] = {
        {"", {10, 10, 10, 10}},          {"M", {10, 10, 10, 10}},       {"Mi", {10, 10, 10, 10}},
        {"Min", {10, 10, 10, 10}},       {"Mid", {55, 55, 55, 55}},     {"Ma", {101, 101, 101, 101}},
        {"MIN", {0, 0, 0, 0}},           {"Minimum", {0, 0, 0, 0}},     {"213\\15\\133", {213, 15, 133, 213}},
        {"213\\15", {213, 0, 213, 213}}, {"\\5", {0, 0, 0, 0}},         {"7", {7, 7, 7, 7}},
        {"-3", {-3, -3, -3, -3}},
    };
    for (const Case& c : cases) {
        CPixelEraseArea area;
        area.fillValue = c.fill;
        // The largest value comes before the smallest in this call. Mid is (10 + 101) / 2 = 55.5,
        // cut to 55.
        const FillNumbers got = ComputeFillNumbers(area, mono, 101, 10, nullptr);
        EXPECT_EQ(std::vector<int32_t>({got.c1, got.c2, got.c3, got.s}),
                  std::vector<int32_t>({c.want.c1, c.want.c2, c.want.c3, c.want.s}))
            << c.fill;
    }
}

// Conversion happens only when the area's colour space is exactly "RGB" and the image uses another
// colour model. The lower-case "rgb" and "Photometric Interpretation" leave the numbers as
// written.
TEST(PixelFillNumbers, RgbFillsAreConvertedToTheImagesColourModel) {
    struct Case {
        PhotometricKind kind;
        std::string colorSpace;
        std::string fill;
        std::vector<int32_t> want;  // c1 c2 c3 s (s is the unconverted c1 but for palettes)
    };
    // Fractions are cut, not rounded: pure red has Y = 0.299 * 255 = 76.2, giving 76, and Cb = 128
    // - 0.1687 * 255 = 84.98, giving 84.
    const Case cases[] = {
        {PhotometricYbrFull, "RGB", "255\\0\\0", {76, 84, 255, 255}},
        {PhotometricYbrFull422, "RGB", "0\\0\\0", {0, 128, 128, 0}},
        {PhotometricYbrFull, "Photometric Interpretation", "81\\90\\240", {81, 90, 240, 81}},
        {PhotometricYbrFull, "rgb", "255\\0\\0", {255, 0, 0, 255}},
        {PhotometricMonochrome2, "RGB", "213\\15\\133", {213, 15, 133, 213}},
        {PhotometricRgb, "RGB", "1\\2\\3", {1, 2, 3, 1}},
        {PhotometricHsv, "RGB", "255\\0\\0", {6, 1, 255, 255}},
        {PhotometricHsv, "RGB", "0\\0\\255", {4, 1, 255, 0}},
    };
    for (const Case& c : cases) {
        ImageInfo info;
        info.photometric = c.kind;
        CPixelEraseArea area;
        area.fillValue = c.fill;
        area.colorSpace = c.colorSpace;
        // Both range limits can be 0 because these fills are plain numbers and never ask for the
        // smallest or largest value.
        const FillNumbers got = ComputeFillNumbers(area, info, 0, 0, nullptr);
        EXPECT_EQ(std::vector<int32_t>({got.c1, got.c2, got.c3, got.s}), c.want) << c.fill << " " << c.kind;
    }
}

// Hue runs up to 6, with green at 2 and blue at 4; pure red comes out as 6, not 0. A grey has no
// hue and gets -1 with saturation 0. For 100, 50, 0 the hue is (50 - 0) / (100 - 0) = 0.5, and the
// value stays on the input's scale, 100.
TEST(PixelFillNumbers, RgbToHsvGivesHueInSixths) {
    struct Case {
        float r, g, b, h, s, v;
    };
    const Case cases[] = {{255, 0, 0, 6, 1, 255}, {0, 255, 0, 2, 1, 255}, {0, 0, 255, 4, 1, 255},
                          {7, 7, 7, -1, 0, 7},    {100, 50, 0, 0.5f, 1, 100}};
    for (const Case& c : cases) {
        const HsvColor hsv = RgbToHsv(c.r, c.g, c.b);
        EXPECT_FLOAT_EQ(hsv.h, c.h);
        EXPECT_FLOAT_EQ(hsv.s, c.s);
        EXPECT_FLOAT_EQ(hsv.v, c.v);
    }
}

}  // namespace
