// Instance UIDs through the run's map: which UIDs count as instance UIDs, and one replacement per
// original in every UI element the pass visits, named by a rule or not, whatever its coding.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "deidentify/engine/passes/InstanceUid.h"
#include "deidentify/engine/tests/EngineFixture.h"
#include "testsupport/ByteBuilder.h"

namespace {

// Originals of one root, all of one length, so that none is a prefix of another.
const std::string kStudy = "1.2.826.0.1.3680043.9.7433.1.102";
const std::string kSeries = "1.2.826.0.1.3680043.9.7433.1.103";
const std::string kInstance = "1.2.826.0.1.3680043.9.7433.1.101";
const std::string kFrame = "1.2.826.0.1.3680043.9.7433.1.104";
const std::string kConcatenation = "1.2.826.0.1.3680043.9.7433.1.106";
const std::string kDimension = "1.2.826.0.1.3680043.9.7433.1.107";
const std::string kOtherStudy = "1.2.826.0.1.3680043.9.7433.1.108";
const std::string kReferenced = "1.2.826.0.1.3680043.9.7433.1.109";
const std::string kIrradiation = "1.2.826.0.1.3680043.9.7433.1.110";
const std::string kDevice = "1.2.826.0.1.3680043.9.7433.1.111";
const std::string kSecondInstance = "1.2.826.0.1.3680043.9.7433.1.113";
const std::string kCtClass = "1.2.840.10008.5.1.4.1.1.2";
const std::string kExplicitLittle = "1.2.840.10008.1.2.1";
const std::string kImplementation = "1.2.826.0.1.3680043.9.7434.1";
const std::string kRoot = "2.25.336921597530464507129591200918559906303.1.";

class UidMapping : public enginetest::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        engine_.SetGroupRemoval(0, 0);
        engine_.SetPersonNameRule(4, "");
        engine_.SetUidRoot("2.25.3369215975");
    }

    // A sequence (or item) node holding the nodes given, in order.
    static DcmElemNode* Parent(uint16_t group, uint16_t element, std::initializer_list<DcmElemNode*> children) {
        DcmElemNode* n = DcmNewElemNode();
        n->group = group;
        n->element = element;
        n->vr = group == kDcmItemGroup ? kDcmNoVR : DcmVRCode('S', 'Q');
        n->hasChildren = 1;
        n->valueLength = kDcmUndefinedLength;
        DcmElemNode** link = &n->children;
        for (DcmElemNode* c : children) {
            *link = c;
            link = &c->next;
        }
        return n;
    }
    static DcmElemNode* Sequence(uint16_t group, uint16_t element, std::initializer_list<DcmElemNode*> itemContent) {
        return Parent(group, element, {Parent(kDcmItemGroup, kDcmItemElement, itemContent)});
    }
    static DcmElemNode* Chain(std::initializer_list<DcmElemNode*> nodes) {
        DcmElemNode* head = nullptr;
        DcmElemNode** link = &head;
        for (DcmElemNode* n : nodes) {
            *link = n;
            link = &n->next;
        }
        return head;
    }

    // "GGGG,EEEE" paths (items as "[i]") to the values of every node without children.
    static std::map<std::string, std::string> Values(const DcmElemNode* list, const std::string& prefix = "") {
        std::map<std::string, std::string> out;
        int item = 0;
        for (const DcmElemNode* n = list; n != nullptr; n = n->next) {
            if (n->group == kDcmItemGroup && n->element != kDcmItemElement) continue;  // delimiters
            const std::string name = n->group == kDcmItemGroup ? "[" + std::to_string(item++) + "]"
                                                                 : FormatTag(n->group, n->element);
            const std::string path = prefix.empty() ? name : prefix + "." + name;
            if (n->hasChildren != 0) {
                out.merge(Values(n->children, path));
            } else {
                out[path] = n->value == nullptr ? std::string() : std::string(reinterpret_cast<char*>(n->value), n->valueLength);
            }
        }
        return out;
    }
    static std::string FormatTag(uint16_t group, uint16_t element) {
        char text[16];
        std::snprintf(text, sizeof text, "%04X,%04X", group, element);
        return text;
    }

    std::vector<CElementRule> NamedUidRules() const {
        std::vector<CElementRule> rules;
        for (const char* tag : {"00020003", "00080018", "0020000D", "0020000E", "00081155", "00041511", "00200052"}) {
            rules.push_back({tag, kRoot, 1, 0xFFFF});
        }
        return rules;
    }
};

TEST(InstanceUid, ClassesTransferSyntaxesAndRegisteredUidsAreNoInstances) {
    struct Row {
        uint16_t group, element;
        const char* value;
        bool instance;
    } rows[] = {
        {0x0008, 0x0016, "1.2.826.0.1.3680043.9.7434.9", false},  // SOP Class UID, whatever its value
        {0x0008, 0x1150, "1.2.840.10008.5.1.4.1.1.2", false},
        {0x0002, 0x0010, "1.2.840.10008.1.2.1", false},
        {0x0002, 0x0012, "1.2.826.0.1.3680043.9.7434.1", false},  // implementation
        {0x0004, 0x1510, "1.2.840.10008.5.1.4.1.1.2", false},
        {0x0004, 0x1512, "1.2.840.10008.1.2", false},
        {0x0008, 0x010C, "2.16.840.1.113883.6.96", false},        // coding scheme
        {0x0020, 0x0200, "1.2.840.10008.15.1.1", false},          // the registered UTC synchronization
        {0x0020, 0x0052, " 1.2.840.10008.1.4.1.1 ", false},       // a well-known frame of reference
        {0x0020, 0x0200, "1.2.826.0.1.3680043.9.7433.1.104", true},
        {0x0020, 0x9161, "1.2.826.0.1.3680043.9.7433.1.106", true},
        {0x0020, 0x9164, "1.2.826.0.1.3680043.9.7433.1.107", true},
        {0x0040, 0xA124, "1.2.826.0.1.3680043.9.7433.1.102", true},
        {0x0004, 0x1511, "1.2.826.0.1.3680043.9.7433.1.101", true},
        {0x0008, 0x0014, "1.2.826.0.1.3680043.9.7433.1.112", true},  // instance creator: may name a site
        {0x0002, 0x0100, "1.2.826.0.1.3680043.9.7433.1.114", true},  // private information creator
        {0x0018, 0x100B, "1.2.826.0.1.3680043.9.7433.1.115", true},  // a manufacturer's device class
        {0x0020, 0x000D, "1.2.840.10008", true},                 // the root itself names nothing
        {0x0020, 0x000D, "  ", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.element) + " " + r.value);
        EXPECT_EQ(IsInstanceUid(r.group, r.element, r.value), r.instance);
    }
    EXPECT_EQ(SplitUidValues(" 1.2\\ 3.4 \\"), (std::vector<std::string>{"1.2", "3.4", ""}));
    EXPECT_EQ(SplitUidValues(""), (std::vector<std::string>{""}));
}

// The tags whose values stay are those whose names say they name a class, a transfer syntax, an
// implementation class or a coding resource: every UI element of the dictionary, the meta group's
// included, is held against its name, so that an element naming a creator, an organisation or a
// device never stays because its name holds "Class" or because it is in the meta group.
TEST(InstanceUid, SharedTagsAreThoseWhoseNamesSayTheyNameAClassOrASyntax) {
    const std::string dictionary = testsupport::ReadFile(testsupport::SourceDir() / "data" / "DCMDic.Txt");
    const std::vector<std::string> shared = {"SOP Class", "Transfer Syntax", "Implementation Class UID",
                                             "Coding Scheme UID", "Context UID", "Mapping Resource UID",
                                             "Private Record UID"};
    size_t checked = 0;
    for (size_t start = 0; start < dictionary.size();) {
        size_t end = dictionary.find('\n', start);
        if (end == std::string::npos) end = dictionary.size();
        const std::string line = dictionary.substr(start, end - start);
        start = end + 1;
        // "Group","Element","Name","VR",...
        if (line.size() < 20 || line[0] != '"' || line.find("\",\"UI\",") == std::string::npos) continue;
        const std::string group = line.substr(1, 4), element = line.substr(8, 4);
        if (group.find_first_not_of("0123456789ABCDEF") != std::string::npos ||
            element.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
            continue;  // a range with "x" digits
        }
        const size_t nameStart = 15;
        const std::string name = line.substr(nameStart, line.find('"', nameStart) - nameStart);
        bool byName = false;
        for (const std::string& word : shared) byName = byName || name.find(word) != std::string::npos;
        SCOPED_TRACE(group + "," + element + " " + name);
        EXPECT_EQ(IsSharedUidTag(static_cast<uint16_t>(std::stoul(group, nullptr, 16)),
                                 static_cast<uint16_t>(std::stoul(element, nullptr, 16))),
                  byName);
        ++checked;
    }
    EXPECT_GT(checked, 50u);  // the dictionary was read
}

TEST_F(UidMapping, EveryOriginalGetsOneReplacementInEveryUidElement) {
    engine_.SetRules(NamedUidRules());
    // A referenced-image sequence coded as UN: implicit VR items, one holding a sequence.
    const auto un = testsupport::ByteBuilder()
                        .Item(0xFFFFFFFFu)
                        .Im(0x0020, 0x000D, kOtherStudy)
                        .ImHeader(0x0008, 0x1199, 0xFFFFFFFFu)
                        .Item(0xFFFFFFFFu)
                        .Im(0x0008, 0x1150, kCtClass + std::string(1, '\0'))
                        .Im(0x0008, 0x1155, kReferenced)
                        .ItemEnd()
                        .SeqEnd()
                        .ItemEnd();
    DcmElemNodeList first(Chain({
        Node(0x0002, 0x0002, "UI", kCtClass), Node(0x0002, 0x0003, "UI", kInstance),
        Node(0x0002, 0x0010, "UI", kExplicitLittle), Node(0x0002, 0x0012, "UI", kImplementation),
        Node(0x0008, 0x0016, "UI", kCtClass), Node(0x0008, 0x0018, "UI", kInstance),
        Sequence(0x0008, 0x1115, {Sequence(0x0008, 0x1140, {Node(0x0008, 0x1150, "UI", kCtClass),
                                                             Node(0x0008, 0x1155, "UI", kReferenced)}),
                                  Node(0x0020, 0x000E, "UI", kSeries)}),
        Node(0x0008, 0x1200, "UN", un.Text()),
        Node(0x0008, 0x3010, "UI", kIrradiation + "\\" + kStudy),  // multi-valued
        Node(0x0018, 0x1002, "LO", kDevice),                         // a wrong VR
        Node(0x0020, 0x000D, "UI", kStudy), Node(0x0020, 0x000E, "UI", kSeries),
        Node(0x0020, 0x0052, "UI", kFrame), Node(0x0020, 0x0200, "UI", kFrame),
        Node(0x0020, 0x9161, "UN", kConcatenation),
        Sequence(0x0020, 0x9221, {Node(0x0020, 0x9164, "UI", kDimension)}),
        Sequence(0x0040, 0xA730, {Node(0x0040, 0xA040, "CS", "UIDREF"), Node(0x0040, 0xA124, "UI", kStudy)}),
    }));
    const std::map<std::string, std::string> before = Values(first.head());
    ASSERT_EQ(engine_.AnonymizeElements(first.head(), "", 0), 1) << engine_.PassFailure();

    // A second data set of the run, implicit VR, and a DICOMDIR record of the first.
    DcmElemNodeList second(Chain({
        Node(0x0008, 0x0018, nullptr, kSecondInstance),
        Sequence(0x0008, 0x1140, {Node(0x0008, 0x1150, nullptr, kCtClass), Node(0x0008, 0x1155, nullptr, kInstance)}),
        Node(0x0020, 0x0200, nullptr, kFrame),
        Node(0x0020, 0x9161, nullptr, kConcatenation),
        Sequence(0x0040, 0xA730, {Node(0x0040, 0xA040, nullptr, "UIDREF"), Node(0x0040, 0xA124, nullptr, kOtherStudy)}),
    }));
    ASSERT_EQ(engine_.AnonymizeElements(second.head(), "", 0), 1) << engine_.PassFailure();
    engine_.SetRules({});  // (0004,1511) named by no rule here
    DcmElemNodeList directory(Sequence(0x0004, 0x1220, {Node(0x0004, 0x1430, "CS", "IMAGE"),
                                                          Node(0x0004, 0x1510, "UI", kCtClass),
                                                          Node(0x0004, 0x1511, "UI", kInstance),
                                                          Node(0x0004, 0x1512, "UI", kExplicitLittle)}));
    ASSERT_EQ(engine_.AnonymizeElements(directory.head(), "", 1), 1) << engine_.PassFailure();

    const std::map<std::string, std::string> out = Values(first.head());
    const std::map<std::string, std::string> out2 = Values(second.head());
    const std::map<std::string, std::string> outDir = Values(directory.head());
    // Where each original went; each must have gone to one replacement only.
    std::map<std::string, std::set<std::string>> replacements;
    auto note = [&](const std::string& original, const std::map<std::string, std::string>& values, const std::string& path) {
        SCOPED_TRACE(path);
        ASSERT_EQ(values.count(path), 1u);
        replacements[original].insert(values.at(path));
    };
    note(kInstance, out, "0002,0003");
    note(kInstance, out, "0008,0018");
    note(kInstance, out2, "0008,1140.[0].0008,1155");
    note(kInstance, outDir, "0004,1220.[0].0004,1511");
    note(kReferenced, out, "0008,1115.[0].0008,1140.[0].0008,1155");
    note(kReferenced, out, "0008,1200.[0].0008,1199.[0].0008,1155");  // inside the UN sequence
    note(kOtherStudy, out, "0008,1200.[0].0020,000D");
    note(kOtherStudy, out2, "0040,A730.[0].0040,A124");
    note(kSeries, out, "0008,1115.[0].0020,000E");
    note(kSeries, out, "0020,000E");
    note(kStudy, out, "0020,000D");
    note(kStudy, out, "0040,A730.[0].0040,A124");  // the UIDREF content item
    note(kFrame, out, "0020,0052");
    note(kFrame, out, "0020,0200");
    note(kFrame, out2, "0020,0200");
    note(kConcatenation, out, "0020,9161");
    note(kConcatenation, out2, "0020,9161");
    note(kDimension, out, "0020,9221.[0].0020,9164");
    note(kDevice, out, "0018,1002");
    // Each value of a multi-valued element on its own.
    const std::string irradiation = out.at("0008,3010");
    const size_t slash = irradiation.find('\\');
    ASSERT_NE(slash, std::string::npos) << irradiation;
    replacements[kIrradiation].insert(irradiation.substr(0, slash));
    replacements[kStudy].insert(irradiation.substr(slash + 1));

    std::set<std::string> distinct;
    for (const auto& [original, got] : replacements) {
        SCOPED_TRACE(original);
        ASSERT_EQ(got.size(), 1u) << *got.begin() << " and " << *got.rbegin();
        const std::string& replacement = *got.begin();
        EXPECT_NE(replacement, original);
        EXPECT_LE(replacement.size(), 64u);
        EXPECT_EQ(replacement.rfind("2.25.", 0), 0u) << replacement;
        distinct.insert(replacement);
    }
    EXPECT_EQ(distinct.size(), replacements.size());  // two originals never share a replacement

    // No original instance UID is left anywhere; class, transfer syntax and implementation stay.
    const std::set<std::string> instances = {kStudy, kSeries, kInstance, kFrame, kConcatenation, kDimension,
                                             kOtherStudy, kReferenced, kIrradiation, kDevice, kSecondInstance};
    for (const auto* values : {&out, &out2, &outDir}) {
        for (const auto& [path, value] : *values) {
            for (const std::string& original : instances) EXPECT_EQ(value.find(original), std::string::npos) << path;
        }
    }
    for (const char* path : {"0002,0002", "0002,0010", "0002,0012", "0008,0016", "0008,1115.[0].0008,1140.[0].0008,1150"}) {
        EXPECT_EQ(out.at(path), before.at(path)) << path;
    }
    EXPECT_EQ(out.at("0008,1200.[0].0008,1199.[0].0008,1150"), kCtClass + std::string(1, '\0'));
    EXPECT_EQ(outDir.at("0004,1220.[0].0004,1510"), kCtClass);
    EXPECT_EQ(outDir.at("0004,1220.[0].0004,1512"), kExplicitLittle);
    // Values that came as UN or under a wrong VR go out as the UI they are.
    EXPECT_EQ(Find(first.head(), 0x0020, 0x9161)->vr, DcmVRCode('U', 'I'));
    EXPECT_EQ(Find(first.head(), 0x0018, 0x1002)->vr, DcmVRCode('U', 'I'));
    // Logged as any anonymized value, and recorded for the XML pass.
    const std::string concatenation = out.at("0020,9161");
    EXPECT_NE(testsupport::ReadFile(engine_.RunLogPath())
                  .find("Element 00209161: Anonymized value from:" + kConcatenation + " to:" + concatenation + ".\r\n"),
              std::string::npos);
    ASSERT_TRUE(engine_.Identities().WholeValue(kStudy));
    EXPECT_EQ(*engine_.Identities().WholeValue(kStudy), out.at("0020,000D"));
    ASSERT_TRUE(engine_.Identities().WholeValue(kIrradiation));
}

TEST_F(UidMapping, RulesThatGiveAValueWinAndRulesThatKeepOneDoNot) {
    struct Row {
        const char* name;
        int action;
        const char* init;
        // What (0020,0200) holds afterwards: the map's replacement of the frame, the rule's
        // value, a value of its own, or nothing.
        enum { Mapped, RuleValue, Own, Absent } expect;
    } rows[] = {
        {"no rule", -2, "", Row::Mapped},
        {"Insert(Keep Old)", 3, "1.2.3", Row::Mapped},
        {"Insert(Replace Old)", 4, "1.2.3", Row::Mapped},  // the insert after the pass acts on the top level only
        {"an unknown action", 42, "", Row::Mapped},
        {"Replace", 2, "1.2.3.4", Row::RuleValue},
        {"Generate UID", 5, "", Row::Own},
        {"Delete", 0, "", Row::Absent},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<CElementRule> rules = {{"00200052", kRoot, 1, 0xFFFF}};
        if (r.action != -2) rules.push_back({"00200200", r.init, r.action, 0xFFFF});
        engine_.SetRules(rules);
        // Nested, as a referenced frame inside an item would be.
        DcmElemNodeList list(Chain({Node(0x0020, 0x0052, "UI", kFrame),
                                    Sequence(0x0008, 0x1115, {Node(0x0020, 0x0200, "UI", kFrame)})}));
        ASSERT_EQ(engine_.AnonymizeElements(list.head(), "", 0), 1) << engine_.PassFailure();
        const std::string frame = ValueOf(list.head(), 0x0020, 0x0052);
        const std::map<std::string, std::string> values = Values(list.head());
        const auto it = values.find("0008,1115.[0].0020,0200");
        switch (r.expect) {
            case Row::Mapped:
                ASSERT_NE(it, values.end());
                EXPECT_EQ(it->second, frame);
                break;
            case Row::RuleValue:
                ASSERT_NE(it, values.end());
                EXPECT_EQ(it->second, r.init);
                break;
            case Row::Own:
                ASSERT_NE(it, values.end());
                EXPECT_NE(it->second, frame);
                EXPECT_NE(it->second, kFrame);
                break;
            case Row::Absent:
                EXPECT_EQ(it, values.end());
                break;
        }
    }
}

TEST_F(UidMapping, NamedRulesNumberEveryValueAndSkipNumbersTaken) {
    // Two tags under one root: the second goes on after the first's numbers.
    engine_.SetRules({{"00080018", "9.8.", 1, 0xFFFF}, {"00081155", "9.8.", 1, 0xFFFF}});
    DcmElemNodeList list(Chain({Node(0x0008, 0x0018, "UI", "1.1"), Node(0x0008, 0x0018, "UI", "1.2"),
                                Node(0x0008, 0x1155, "UI", "1.3\\1.1\\")}));
    ASSERT_EQ(engine_.AnonymizeElements(list.head(), "", 0), 1) << engine_.PassFailure();
    const std::string one = ValueOf(list.head(), 0x0008, 0x0018);
    ASSERT_EQ(one.substr(one.size() - 2), ".1");
    const std::string numbered = one.substr(0, one.size() - 1);
    EXPECT_EQ(ValueOf(list.head()->next, 0x0008, 0x0018), numbered + "2");
    // Value by value: a new number for 1.3, the pseudonym 1.1 already has, the empty value kept.
    EXPECT_EQ(ValueOf(list.head(), 0x0008, 0x1155), numbered + "3\\" + one + "\\");
}

// A value goes out as a UID when the dictionary makes it one (the newer UID elements included),
// when the file codes it UI under a tag the dictionary knows as another VR (a damaged tag), or
// when no dictionary knows its tag and it has the form of a UID: each gets the run's mapping.
TEST_F(UidMapping, ValuesThatGoOutAsUidsAreMappedWhateverTheirTag) {
    uint16_t vr = 0;
    ASSERT_EQ(DcmDictGetVRAndName(0x0008, 0x0017, &vr, nullptr, 0), 0);  // Acquisition UID
    EXPECT_EQ(vr, DcmVRCode('U', 'I'));
    ASSERT_EQ(DcmDictGetVRAndName(0x0008, 0x0019, &vr, nullptr, 0), 0);  // Pyramid UID
    EXPECT_EQ(vr, DcmVRCode('U', 'I'));
    const std::string acquisition = "1.2.826.0.1.3680043.9.7433.1.120";
    const std::string pyramid = "1.2.826.0.1.3680043.9.7433.1.121";
    const std::string unknown = "1.2.826.0.1.3680043.9.7433.1.122";
    const std::string unknownUn = "1.2.826.0.1.3680043.9.7433.1.123";
    const std::string bits = "1.2.826.0.1.3680043.9.7433.1.124";
    const std::string pixels = "1.2.826.0.1.3680043.9.7433.1.125";
    const std::string valueType = "1.2.826.0.1.3680043.9.7433.1.126";
    DcmElemNodeList implicit(Chain({
        Node(0x0008, 0x0017, nullptr, acquisition), Node(0x0008, 0x0019, nullptr, pyramid),
        Node(0x0009, 0x0010, nullptr, "ACME"),
        Node(0x0009, 0x1001, nullptr, unknown + "\\" + kStudy),  // private, unknown to every dictionary
        Node(0x0009, 0x1002, nullptr, "1.5\\0.25"),              // decimals, no UIDs
        Node(0x0009, 0x1003, nullptr, kExplicitLittle),           // a registered UID stays
        Node(0x0009, 0x1004, nullptr, "01.2.3"),                  // no UID: a leading zero
    }));
    ASSERT_EQ(engine_.AnonymizeElements(implicit.head(), "", 0), 1) << engine_.PassFailure();
    DcmElemNodeList explicitList(Chain({
        Node(0x0009, 0x1005, "UN", unknownUn),
        Node(0x0020, 0x000D, "UI", kStudy),
        Node(0x0028, 0x0100, "UI", bits),
        Sequence(0x0040, 0xA730, {Node(0x0040, 0xA040, "UI", valueType)}),
        Node(0x7FE0, 0x0010, "UI", pixels),
    }));
    ASSERT_EQ(engine_.AnonymizeElements(explicitList.head(), "", 0), 1) << engine_.PassFailure();
    const std::map<std::string, std::string> out = Values(implicit.head());
    const std::map<std::string, std::string> out2 = Values(explicitList.head());
    for (const auto* values : {&out, &out2}) {
        for (const auto& [path, value] : *values) {
            for (const std::string& original : {acquisition, pyramid, unknown, unknownUn, bits, pixels, valueType, kStudy}) {
                EXPECT_EQ(value.find(original), std::string::npos) << path << ": " << value;
            }
        }
    }
    for (const char* path : {"0008,0017", "0008,0019", "0009,1001"}) EXPECT_EQ(out.at(path).rfind("2.25.", 0), 0u) << path;
    // The study UID keeps one replacement, in a private element as in its own.
    EXPECT_EQ(out.at("0009,1001").substr(out.at("0009,1001").find('\\') + 1), out2.at("0020,000D"));
    EXPECT_EQ(out.at("0009,1002"), "1.5\\0.25");
    EXPECT_EQ(out.at("0009,1003"), kExplicitLittle);
    EXPECT_EQ(out.at("0009,1004"), "01.2.3");
    for (const char* path : {"0009,1005", "0028,0100", "0040,A730.[0].0040,A040", "7FE0,0010"}) {
        EXPECT_EQ(out2.at(path).rfind("2.25.", 0), 0u) << path;
    }
    // Written as the UI they came as; the implicit ones keep no VR.
    EXPECT_EQ(Find(explicitList.head(), 0x0028, 0x0100)->vr, DcmVRCode('U', 'I'));
    EXPECT_EQ(Find(explicitList.head(), 0x7FE0, 0x0010)->vr, DcmVRCode('U', 'I'));
    EXPECT_EQ(Find(explicitList.head(), 0x0009, 0x1005)->vr, DcmVRCode('U', 'I'));
    EXPECT_EQ(Find(implicit.head(), 0x0008, 0x0017)->vr, kDcmNoVR);
}

}  // namespace
