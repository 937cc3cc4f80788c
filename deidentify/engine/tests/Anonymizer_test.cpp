// The engine's rules, element pass and value replacement on hand-built data sets.
#include "deidentify/engine/run/CAnonymizer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "deidentify/engine/passes/DateActions.h"
#include "deidentify/engine/tests/EngineFixture.h"
#include "testsupport/Oracle.h"

namespace {

// Drives one engine through its public calls and checks three results: the rule chosen for a tag,
// the bytes left in the element nodes, and the text appended to the run log. A test sets rules and
// switches first, builds a linked chain of nodes, runs a pass over it and then reads the nodes and
// log back. The engine keeps its state between passes, so pseudonyms, patient shifts and log text
// from an earlier call carry into later ones, and several tests depend on that. Settings that come
// from the ini store go through the CIniStore singleton and have to be written before the engine
// call that loads them.
class Engine : public enginetest::EngineTest {
protected:
    // Returns the whole log so far, not the latest entry; a test that wants one call's output
    // takes the length beforehand and cuts there.
    std::string Log() const { return testsupport::ReadFile(engine_.RunLogPath()); }

    // Links the nodes through next in the order given, which becomes the order the pass meets
    // them, and returns the first. An empty list gives null. The next pointer of the final node is
    // left as it was.
    static DcmElemNode* Chain(std::initializer_list<DcmElemNode*> nodes) {
        DcmElemNode* head = nullptr;
        DcmElemNode* last = nullptr;
        // The conditional is the assignment's target: the first node goes into head, later ones
        // into the next field of the node before.
        for (DcmElemNode* n : nodes) {
            (last == nullptr ? head : last->next) = n;
            last = n;
        }
        return head;
    }
};

TEST_F(Engine, FindRuleOrderAndWildcards) {
    // Order matters here: 00200010 appears twice with actions 0 and 2, and the table expects 0,
    // the earlier one. The lower-case 0008103e is there to be found by an upper-case tag.
    engine_.SetRules({
        {"0010xxxx", "", 0, 0xFFFF},
        {"xxxx0020", "", 2, 0xFFFF},
        {"0008103e", "", 2, 0xFFFF},
        {"0009", "", 6, 0xFFFF},
        {"0019xxxx", "", 0, 0xFFFF},
        {"00200010", "", 0, 0xFFFF},
        {"00200010", "", 2, 0xFFFF},
    });
    struct Row {
        const char* tag;
        uint16_t vr;
        int privateOn;
        int overlayOn;
        int pnRule;
        int wantAction;  // -2: no rule
    } rows[] = {
        {"00100010", 0x504E, 0, 0, 4, 0},   // wildcard group
        {"00180020", 0, 0, 0, 4, 2},        // second rule's own wildcard positions
        {"0008103E", 0, 0, 0, 4, 2},        // case of hex digits
        {"00091234", 0, 0, 0, 4, 6},        // four-character Remove Group
        {"00191000", 0, 0, 0, 4, 0},
        {"00200010", 0, 0, 0, 4, 0},        // first of two rules for one tag
        {"00091234", 0, 1, 0, 4, 6},        // private removal first
        {"00030010", 0, 1, 0, 4, -2},       // 0003 is never private
        {"60000010", 0, 0, 1, 4, 6},
        {"601E0010", 0, 0, 1, 4, 6},
        {"60200010", 0, 0, 1, 4, -2},
        {"00080090", 0x504E, 0, 0, 1, 0},   // PN default: Delete
        {"00080090", 0x504E, 0, 0, 4, -2},  // None
        {"00080090", 0x504E, 0, 0, 3, 1},   // Anonymize
        {"00080090", 0x4C4F, 0, 0, 1, -2},  // not PN
    };
    // Both group switches and the person name rule are set again for every row, so no row inherits
    // a setting from the one above it.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.tag);
        engine_.SetGroupRemoval(r.privateOn, r.overlayOn);
        engine_.SetPersonNameRule(r.pnRule, "Doc");
        // A tag such as 00180020 fails the first pattern, whose group digits are fixed at 0010,
        // and matches the second, whose group digits are the wildcards.
        const CElementRule* rule = engine_.FindRule(r.tag, r.vr);
        EXPECT_EQ(rule == nullptr ? -2 : rule->Action, r.wantAction);
        // Under person name rule 3 the returned rule's initial value is the configured prefix
        // followed by the tag, so "Doc" and 00080090 give "Doc00080090". That keeps numbering
        // prefixes of different name elements apart.
        if (rule != nullptr && r.pnRule == 3 && r.wantAction == 1) {
            EXPECT_EQ(rule->InitValue, "Doc00080090");
        }
    }
    // The last row leaves person name rule 1 in force, which deletes PN elements without a listed
    // rule; an empty tag still gets no rule even with the PN VR.
    EXPECT_EQ(engine_.FindRule("", 0x504E), nullptr);
}

TEST_F(Engine, LoadRulesStopsAtTheFirstMissingSection) {
    CIniStore* store = CIniStore::GetInstance();
    // The count promises five sections while two are written below, so loading has to cope with a
    // gap.
    store->WriteInt("General", "FieldCount", 5);
    store->WriteString("FIELD_0", "Tag", "00100010");
    store->WriteInt("FIELD_0", "Action", 1);
    store->WriteString("FIELD_0", "InitValue", "P");
    store->WriteString("FIELD_0", "VR", " PN ");
    store->WriteString("FIELD_1", "Tag", "00100020");
    store->WriteInt("FIELD_1", "Action", 0);
    store->WriteString("FIELD_1", "VR", "");
    // The return value is the declared count, 5, not the number of sections written here. Callers
    // can't use it to tell how many rules were loaded.
    EXPECT_EQ(engine_.LoadElementRules(), 5);
    engine_.SetGroupRemoval(0, 0);
    const CElementRule* first = engine_.FindRule("00100010", 0);
    ASSERT_NE(first, nullptr);
    // The stored text " PN " has blanks on both sides; they are trimmed before the two letters are
    // packed as 0x50 and 0x4E.
    EXPECT_EQ(first->VR, 0x504E);
    EXPECT_EQ(first->InitValue, "P");
    ASSERT_NE(engine_.FindRule("00100020", 0), nullptr);
    // An empty VR loads as 0xFFFF, the value the hand-built rules above use and which matches
    // whatever VR is asked for.
    EXPECT_EQ(engine_.FindRule("00100020", 0)->VR, 0xFFFF);
}

TEST_F(Engine, ReplaceValueByVR) {
    testsupport::TempDir dir;
    const std::string blob = (dir.path() / "blob.bin").string();
    testsupport::WriteFile(blob, std::string(100, '\x7f'));
    // Numeric text is split at backslashes and an empty part counts as 0, also after a trailing
    // backslash: "1\\" in the source is one backslash and yields the two US values 1 and 0, four
    // bytes. Text that is no number gives 0. The AT row logs its four new bytes as one
    // little-endian number: 10 00 20 00 is 0x00200010, or 2097168. GENERATE_UID is plain text for
    // LO.
    struct Row {
        const char* vr;
        std::string old;
        std::string text;
        std::string bytes;
        std::string logTail;  // after "from:"
    } rows[] = {
        {"US", std::string("\x05\x00", 2), "1\\2\\3", std::string("\1\0\2\0\3\0", 6), "5 to:1\\2\\3.\r\n"},
        {"US", "", "1\\\\3", std::string("\1\0\0\0\3\0", 6), " to:1\\0\\3.\r\n"},
        {"US", "", "1\\", std::string("\1\0\0\0", 4), " to:1\\0.\r\n"},
        {"FL", "", "abc", std::string(4, '\0'), " to:0.000000.\r\n"},
        {"AT", std::string("\x10\x00\x20\x00", 4), "00100020", std::string("\x10\x00\x20\x00", 4), "2010 to:2097168.\r\n"},
        {"LO", "Old ", "GENERATE_UID", "GENERATE_UID", "Old to:GENERATE_UID.\r\n"},
        {"PN", "Doe", "", "", "Doe to:.\r\n"},
        {"OB", "xx", "no/such/file", "no/such/file", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.vr) + " " + r.text);
        DcmElemNodeList list(Node(0x0011, 0x0010, r.vr, r.old));
        const uint16_t vr = DcmVRCode(r.vr[0], r.vr[1]);
        // The log grows from row to row, so its length before the call marks where this row's
        // entry begins.
        const std::string before = Log();
        engine_.ReplaceValue(list.head(), vr, r.text, "P>", "00110010");
        // Compared with an explicit length because the binary values contain zero bytes, which
        // would end a plain C string early.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(list.head()->value), list.head()->valueLength), r.bytes);
        // An empty tail means the row makes no statement about the log, not that nothing is
        // logged.
        if (!r.logTail.empty()) {
            EXPECT_EQ(Log().substr(before.size()), "Element P>00110010: replaced value from:" + r.logTail);
        }
    }
    // FD values and their log form.
    DcmElemNodeList fd(Node(0x0011, 0x0010, "FD", ""));
    // Two FD values take 8 bytes each, hence the length 16; the log prints them with six decimals
    // whatever the input's precision.
    engine_.ReplaceValue(fd.head(), DcmVRCode('F', 'D'), "1.0\\2.1", "", "00110010");
    EXPECT_EQ(fd.head()->valueLength, 16u);
    EXPECT_NE(Log().find("to:1.000000\\2.100000.\r\n"), std::string::npos);
    // A binary value from a file; the old value stays when the name is a folder (text taken then).
    DcmElemNodeList ob(Node(0x0011, 0x0010, "OB", "old"));
    // For a binary VR the text is tried as a file name first, so the value becomes the 100 bytes
    // of the file and the log names the file instead of old and new values.
    engine_.ReplaceValue(ob.head(), DcmVRCode('O', 'B'), blob, "", "00110010");
    EXPECT_EQ(ob.head()->valueLength, 100u);
    EXPECT_NE(Log().find("replaced OB/OW/OF/OX value to the content of file " + blob + ".\r\n"), std::string::npos);
    // UI: every GENERATE_UID of one text gets the same new UID.
    engine_.SetUidRoot("1.2.3");
    DcmElemNodeList ui(Node(0x0020, 0x000D, "UI", "9.9"));
    engine_.ReplaceValue(ui.head(), DcmVRCode('U', 'I'), "GENERATE_UID.GENERATE_UID", "", "0020000D");
    const std::string uid = ValueText(*ui.head());
    // The text is one UID, a dot and the same UID again, so its length is odd and halving rounds
    // down to the UID's length. With 20 characters per UID the size is 41, half is 20, and the
    // second copy starts at 21, past the dot.
    const size_t half = uid.size() / 2;
    EXPECT_EQ(uid.substr(0, half), uid.substr(half + 1));
    EXPECT_EQ(uid.compare(0, 6, "1.2.3."), 0);
    // SQ: nothing at all.
    const std::string before = Log();
    engine_.ReplaceValue(ui.head(), DcmVRCode('S', 'Q'), "x", "", "0020000D");
    EXPECT_EQ(Log(), before);
}

TEST_F(Engine, AnonymizeNumbersPerTagAndKeepsUidsLinked) {
    engine_.SetGroupRemoval(0, 0);
    engine_.SetPersonNameRule(4, "");
    const std::string root = "9.8.";
    // The initial value serves as the prefix of the pseudonym. Two name tags share the prefix
    // "Patient" and three UID tags share one root, to show that text is numbered per tag while
    // UIDs are numbered together.
    engine_.SetRules({
        {"00100010", "Patient", 1, 0xFFFF},
        {"00080090", "Patient", 1, 0xFFFF},
        {"00020003", root, 1, 0xFFFF},
        {"00080018", root, 1, 0xFFFF},
        {"00081155", root, 1, 0xFFFF},
        {"00280010", "", 1, 0xFFFF},
    });
    DcmElemNode* first = Chain({Node(0x0002, 0x0003, "UI", "1.1"), Node(0x0008, 0x0018, "UI", "1.1"),
                                Node(0x0008, 0x0090, nullptr, "Doe^John"), Node(0x0008, 0x1155, "UI", "1.2"),
                                Node(0x0010, 0x0010, "PN", " Doe^John "), Node(0x0028, 0x0010, "US", std::string("\2\0", 2))});
    DcmElemNodeList a(first);
    engine_.AnonymizeElements(a.head(), "", 0);
    // UIDs are numbered under the rule's root and a component of the engine's run.
    const std::string firstUid = ValueOf(a.head(), 0x0002, 0x0003);
    ASSERT_GT(firstUid.size(), root.size() + 2);
    EXPECT_EQ(firstUid.substr(0, root.size()), root);
    EXPECT_EQ(firstUid.substr(firstUid.size() - 2), ".1");
    EXPECT_LE(firstUid.size(), 64u);
    // Cutting the final digit leaves root, run component and dot. The run component isn't known
    // beforehand, so the other UIDs are checked against this stem.
    const std::string numbered = firstUid.substr(0, firstUid.size() - 1);
    EXPECT_EQ(ValueOf(a.head(), 0x0008, 0x0018), numbered + "1");  // the same UID, the same pseudonym
    EXPECT_EQ(ValueOf(a.head(), 0x0008, 0x1155), numbered + "2");  // another UID never shares it
    EXPECT_EQ(ValueOf(a.head(), 0x0010, 0x0010), "Patient1");
    EXPECT_EQ(ValueOf(a.head(), 0x0008, 0x0090), "Patient1");  // numbered per tag

    // A second data set through the same engine: UID 1.2 was met earlier under 00081155 and now
    // stands under 00080018, so it must get number 2 again or the reference would break.
    DcmElemNodeList b(Chain({Node(0x0008, 0x0018, "UI", "1.2"), Node(0x0010, 0x0010, "PN", "DOE^JOHN"),
                             Node(0x0010, 0x0010, "PN", "Doe^John")}));
    engine_.AnonymizeElements(b.head(), "", 0);
    EXPECT_EQ(ValueOf(b.head(), 0x0008, 0x0018), numbered + "2");  // the reference's pseudonym
    EXPECT_EQ(ValueOf(b.head(), 0x0010, 0x0010), "Patient2");  // exact comparison: case may tell IDs apart
    // The recorded identities keep the first spelling's pseudonym only.
    ASSERT_TRUE(engine_.Identities().WholeValue("doe^john"));
    EXPECT_EQ(*engine_.Identities().WholeValue("doe^john"), "Patient1");

    const std::string log = Log();
    EXPECT_NE(log.find("Element 00100010: Anonymized value from:Doe^John to:Patient1.\r\n"), std::string::npos);
    // The value's bytes, control characters escaped (a value never starts a line of its own).
    EXPECT_NE(log.find("Failed to anonymize Element:00280010, Value: \\x02\\x00, VR: US\r\n"), std::string::npos);
}

TEST_F(Engine, AnonymizeSkipsPseudonymsAnImportAlreadyGave) {
    testsupport::TempDir dir;
    const std::string map = (dir.path() / "map.txt").string();
    // The second original is Latin-1, as a map written from a Latin-1 data set holds it.
    testsupport::WriteFile(map, "Tag\tOriginal value\t\t\tAnonymized value\r\n00100010\tAbel\t\t\tP2\r\n"
                                "00100010\tZqxm\xFCller^Hans\t\t\tP7\r\n");
    engine_.SetInteractive(0);
    ASSERT_TRUE(engine_.ImportMap(map));
    engine_.SetGroupRemoval(0, 0);
    engine_.SetRules({{"00100010", "P", 1, 0xFFFF}});
    DcmElemNodeList a(Chain({Node(0x0010, 0x0010, "PN", "Baker")}));
    engine_.AnonymizeElements(a.head(), "", 0);
    // Baker isn't in the map and gets a new number that must not collide with the imported P2 or
    // P7, or two patients would share one pseudonym.
    EXPECT_EQ(ValueOf(a.head(), 0x0010, 0x0010), "P3");
    // The imported identity in UTF-8, its letter decomposed, is the same original.
    engine_.SetCharacterSet("ISO_IR 192");
    DcmElemNodeList b(Chain({Node(0x0010, 0x0010, "PN", "Zqxmu\xCC\x88ller^Hans")}));
    engine_.AnonymizeElements(b.head(), "", 0);
    EXPECT_EQ(ValueOf(b.head(), 0x0010, 0x0010), "P7");
    EXPECT_NE(Log().find("Load map succeed, 2 item(s) loaded.\r\n"), std::string::npos);
}

// Offset Date PATIENT shifts by the patient's shift of the map (drawn when missing), next to a
// fixed offset that stays as it was; a map shift that is no shift fails the data set; in a
// DICOMDIR a patient record gives its shift to the records that follow it.
TEST_F(Engine, OffsetDateByThePatientsShiftBesideAFixedOffset) {
    testsupport::TempDir dir;
    const std::string map = (dir.path() / "map.txt").string();
    // Shifts are kept in the same map as pseudonyms, under the tag FFFF0001 with "ID=" and the
    // patient ID as the original value.
    testsupport::WriteFile(map, "Tag\tOriginal value\t\t\tAnonymized value\r\n"
                                "FFFF0001\tID=P1\t\t\t-10\r\nFFFF0001\tID=P2\t\t\t0\r\n");
    engine_.SetInteractive(0);
    ASSERT_TRUE(engine_.ImportMap(map));
    engine_.SetGroupRemoval(0, 0);
    engine_.SetSkipAnonSQ(0);
    engine_.SetRules({{"00080020", "PATIENT", 10, 0xFFFF}, {"00080021", "-1", 10, 0xFFFF}});
    // The patient ID stands after both dates, as tag order demands, so the shift has to be known
    // before the walk reaches the element that identifies the patient.
    auto dates = [&](const char* id) {
        return Chain({Node(0x0008, 0x0020, "DA", "20070105"), Node(0x0008, 0x0021, "DA", "20070105"),
                      Node(0x0010, 0x0020, "LO", id)});
    };
    DcmElemNodeList a(dates("P1"));
    ASSERT_EQ(engine_.AnonymizeElements(a.head(), "", 0), 1) << engine_.PassFailure();
    // Ten days back from 5 January 2007 crosses the year: five days reach 31 December, five more
    // 26 December. The neighbouring date moves by its own fixed -1.
    EXPECT_EQ(ValueOf(a.head(), 0x0008, 0x0020), "20061226");
    EXPECT_EQ(ValueOf(a.head(), 0x0008, 0x0021), "20070104");

    DcmElemNodeList b(dates("P2"));
    // A shift of 0 would leave the real dates in place, so the pass returns 0 and gives the reason
    // in PassFailure.
    EXPECT_EQ(engine_.AnonymizeElements(b.head(), "", 0), 0);
    EXPECT_NE(engine_.PassFailure().find("00080020: the map's date shift \"0\" of its patient is no number of days"),
              std::string::npos)
        << engine_.PassFailure();

    DcmElemNodeList c(dates("P3"));
    ASSERT_EQ(engine_.AnonymizeElements(c.head(), "", 0), 1);
    // P3 has no row in the map, so the pass draws a shift and stores it there, where later data
    // sets of the patient can find it. The value isn't known beforehand, and the expected date is
    // computed from the stored one.
    const std::optional<std::string> drawn(engine_.Map().Find(kPatientShiftTag, "ID=P3"));
    ASSERT_TRUE(drawn);
    EXPECT_EQ(ValueOf(c.head(), 0x0008, 0x0020), *OffsetDate("20070105", 'A', *drawn));
    EXPECT_NE(Log().find("Patient ID=P3: dates are shifted by " + *drawn + " days.\r\n"), std::string::npos);

    // Wraps nodes as a sequence item; hasChildren has to be set along with the children pointer.
    auto item = [&](std::initializer_list<DcmElemNode*> nodes) {
        DcmElemNode* node = Node(0xFFFE, 0xE000, nullptr, "");
        node->hasChildren = 1;
        node->children = Chain(nodes);
        return node;
    };
    DcmElemNode* records = Node(0x0004, 0x1220, "SQ", "");
    records->hasChildren = 1;
    records->children = Chain({item({Node(0x0004, 0x1430, "CS", "PATIENT "), Node(0x0010, 0x0020, "LO", "P1")}),
                               item({Node(0x0004, 0x1430, "CS", "STUDY "), Node(0x0008, 0x0020, "DA", "20070105")})});
    DcmElemNodeList directory(records);
    // The last argument is 1 here and 0 for the ordinary data sets. The STUDY record carries no
    // patient ID, so its date can only move by -10 through the PATIENT record before it.
    ASSERT_EQ(engine_.AnonymizeElements(directory.head(), "", 1), 1) << engine_.PassFailure();
    EXPECT_EQ(ValueOf(records->children->next->children, 0x0008, 0x0020), "20061226");
}

TEST_F(Engine, DeleteAndSequencesLogTheirOwnWording) {
    // Private group removal and person name rule 1 delete 00090010 and 00321032, neither of which
    // has a listed rule.
    engine_.SetGroupRemoval(1, 0);
    engine_.SetPersonNameRule(1, "");
    // Sequences must be entered for this test, since the name to delete lies inside an item.
    engine_.SetSkipAnonSQ(0);
    engine_.SetRules({{"00081115", "", 0, 0xFFFF}, {"00080080", "", 0, 0xFFFF}});
    DcmElemNode* item = Node(0xFFFE, 0xE000, nullptr, "");
    item->hasChildren = 1;
    item->children = Chain({Node(0x0032, 0x1032, "PN", "Kildare^James"), Node(0x0032, 0x1033, "LO", "Dept")});
    DcmElemNode* sequence = Node(0x0032, 0x1064, "SQ", "");
    sequence->hasChildren = 1;
    sequence->children = item;
    DcmElemNode* deletedSequence = Node(0x0008, 0x1115, "SQ", "");
    deletedSequence->hasChildren = 1;
    deletedSequence->children = Node(0xFFFE, 0xE000, nullptr, "");
    DcmElemNodeList list(Chain({Node(0x0008, 0x0080, "LO", "  "), deletedSequence, Node(0x0009, 0x0010, "LO", "ACME"),
                                sequence}));
    engine_.AnonymizeElements(list.head(), "", 0);
    // The first three elements are deleted, so the list's own head has to be updated; a caller
    // that kept the old head pointer would hold a removed node.
    EXPECT_EQ(list.head(), sequence);  // the head moved past every deleted element
    // The same applies one level down: the item's first child is gone and its children pointer now
    // leads to the second.
    EXPECT_EQ(item->children->group, 0x0032);
    EXPECT_EQ(item->children->element, 0x1033);
    const std::string log = Log();
    // The colon sits differently for a deleted sequence than for a plain element, and a nested
    // element is logged with its path. The item inside the deleted sequence gets no line of its
    // own.
    EXPECT_NE(log.find("Element:00080080 is deleted.\r\nElement 00081115: is deleted.\r\nElement:00090010 is deleted.\r\n"
                       "Element:00321064>>FFFEE000>00321032 is deleted.\r\n"),
              std::string::npos);
    // Blank originals record nothing; real ones record an empty replacement.
    EXPECT_FALSE(engine_.Identities().WholeValue(""));
    // A deleted name is still recorded, with an empty replacement, so a lookup can tell a known
    // original from one never met.
    ASSERT_TRUE(engine_.Identities().WholeValue("Kildare^James"));
    EXPECT_EQ(*engine_.Identities().WholeValue("Kildare^James"), "");
}

TEST_F(Engine, RunLogFolderIsMadeAndDoNotWriteLogHolds) {
    CIniStore* store = CIniStore::GetInstance();
    // Neither "new" nor "logs" is created here, so both levels have to be made by the engine.
    const std::string folder = (logs_.path() / "new" / "logs").string();
    store->WriteString("General", "LogFileDict", folder);
    engine_.StartRunLog();
    EXPECT_EQ(engine_.WriteLog("x\r\n", engine_.RunLogPath(), 0, 0), 1);
    EXPECT_TRUE(std::filesystem::exists(engine_.RunLogPath()));
    EXPECT_EQ(std::filesystem::path(engine_.RunLogPath()).parent_path(), folder);
    store->WriteInt("General", "DoNotWriteLog", 1);
    // The run log is started again after the store changes, so that the new setting is in force
    // for the writes below.
    engine_.StartRunLog();
    const std::string other = (logs_.path() / "forced.log").string();
    // Returns 1 although nothing is written; the result doesn't tell a skipped line from a written
    // one, which is why the file itself is checked.
    EXPECT_EQ(engine_.WriteLog("skipped\r\n", other, 0, 0), 1);
    EXPECT_FALSE(std::filesystem::exists(other));
    // A third argument of 1 writes in spite of DoNotWriteLog. The file then holds just this line,
    // so the skipped one was dropped and not held back for later.
    EXPECT_EQ(engine_.WriteLog("forced\r\n", other, 1, 0), 1);
    EXPECT_EQ(testsupport::ReadFile(other), "forced\r\n");
}

}  // namespace
