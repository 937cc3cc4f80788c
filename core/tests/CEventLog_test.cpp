/*
 * Checks the text, numbering and failure handling of the event log, and the message box that
 * writes to the same log. The fixture makes a new log for each of its tests and gives it a fixed
 * clock, so that a whole record can be compared byte by byte. A test calls Configure with path,
 * product name, mask and echo flag, then Write or the mask-testing Log, and reads the file back.
 * Boxes go to stderr or to a recording handler that leaves its arguments in a global. Log and
 * handler are shared by the whole process, so these tests cannot overlap within it.
 */
#include "core/CEventLog.h"
#include "core/DcmMessageBox.h"

#include "testsupport/Oracle.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace {

// The last byte of the zeroed array is kept out of reach, because gethostname need not terminate a
// name that it has to cut short.
std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

// Looks up the effective user, not the real one, and falls back to N.A. when the id has no passwd
// entry. The expected record needs the same name that the log puts in when Write gets an empty
// user name.
std::string EffectiveUser() {
    const passwd* pw = getpwuid(geteuid());
    return pw ? pw->pw_name : "N.A.";
}

// Formats the kernel's thread id as eight upper-case hex digits, so 4660 becomes 00001234. It
// describes the calling thread, so it fits a record only if that same thread called Write.
std::string ThreadHex() {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(gettid()));
    return text;
}

// A tm counts years from 1900 and months from 0, so these fields print as 2024-03-05 and 07:08:09.
// The function touches no shared data, so several writing threads can call it at once.
std::tm FixedTime() {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 7;
    t.tm_min = 8;
    t.tm_sec = 9;
    return t;
}

// The log is a process-wide singleton: every test gets a fresh one in its own folder.
class EventLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        CEventLog::CreateInstance();
        log = CEventLog::GetInstance();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use the
        // pointer without checking it again.
        ASSERT_NE(log, nullptr);
        log->SetClock(FixedTime);
    }
    // One test destroys the log itself, so DestroyInstance also gets called here when no log is
    // left. Passing nullptr brings back the default box, which a later test expects to find in
    // place.
    void TearDown() override {
        CEventLog::DestroyInstance();
        DcmSetMessageBoxHandler(nullptr);
    }
    std::string PathOf(const char* name) const { return (dir / name).string(); }

    testsupport::TempDir dir;
    // Borrowed from CEventLog, which owns the object: the pointer dangles once DestroyInstance has
    // run.
    CEventLog* log = nullptr;
};

// The strings and the type describe the last box only; the counter tells one box from several.
struct BoxCall {
    std::string caption, text;
    uint32_t type = 0;
    int calls = 0;
};
// Lives outside the fixture because the handler's signature has no room for a context. It outlasts
// a test, so a test that reads it assigns {} first.
BoxCall g_box;
int32_t RecordingBox(const std::string& caption, const std::string& text, uint32_t type) {
    g_box.caption = caption;
    g_box.text = text;
    g_box.type = type;
    ++g_box.calls;
    return DcmIdOk;
}

TEST_F(EventLogTest, WritesExactBytesAndAppends) {
    const std::string path = PathOf("events.log");
    testsupport::WriteFile(path, "earlier content\n");
    log->Configure(path, "Prod", 0x0F, 0);

    // A "%" in the message is written as it stands.
    EXPECT_EQ(log->Write({"src/a.cpp", 42, EventLogTypeError, "disk 100% full %s", ""}), 1);
    const std::string tail = "\tDate: 2024-03-05\tTime: 07:08:09\tComputer Name: " + HostName();
    // A record opens with a newline and has two lines, each ending in \n\r in that order. With
    // mask 0x0F the source file and line given to Write stay out of it.
    std::string expected = "earlier content\n"
                           "\nEvent#: 000000001\tThread#: " + ThreadHex() +
                           "\tMessageType: Categ_Error\n\r" + tail + "\tUser Name: " +
                           EffectiveUser() + "\tProd\tType_Error\tdisk 100% full %s\n\r";
    EXPECT_EQ(testsupport::ReadFile(path), expected);

    // The debug bit adds the source field; a given user name replaces the process's user.
    log->Configure(path, "Prod", 0xFF, 0);
    EXPECT_EQ(log->Write({"src/b.cpp", 7, EventLogTypeAuditWarning, "m", "operator"}), 1);
    // Adding to the same string proves that the second record was appended and the first left
    // alone. The number is 1 again because Configure was called in between.
    expected += "\nEvent#: 000000001\tThread#: " + ThreadHex() +
                "\tSource: src/b.cpp(7)\tMessageType: Categ_Audit_Warning\n\r" + tail +
                "\tUser Name: operator\tProd\tType_Audit_Success\tm\n\r";
    EXPECT_EQ(testsupport::ReadFile(path), expected);
}

// The type word is coarser than the category: 0 and 1 share Type_Error, and 7 is a warning by
// category but Type_Audit_Success by type. Numbers outside 0 to 7, here 8, 100 and -1, get the
// same words as type 3.
TEST(EventLogWords, TypeTable) {
    struct Case {
        int32_t type;
        const char* typeWord;
        const char* category;
    } cases[] = {
        {0, "Type_Error", "Categ_Fatal_Error"},
        {1, "Type_Error", "Categ_Error"},
        {2, "Type_Warning", "Categ_Warning"},
        {3, "Type_Infomation", "Categ_Infomation"},
        {4, "Type_Infomation", "Categ_Debug"},
        {5, "Type_Audit_Success", "Categ_Audit_Success"},
        {6, "Type_Audit_Failure", "Categ_Audit_Failure"},
        {7, "Type_Audit_Success", "Categ_Audit_Warning"},
        {8, "Type_Infomation", "Categ_Infomation"},
        {100, "Type_Infomation", "Categ_Infomation"},
        {-1, "Type_Infomation", "Categ_Infomation"},
    };
    for (const Case& c : cases) {
        EventLogWords w = EventLogWordsOf(c.type);
        EXPECT_STREQ(w.typeWord, c.typeWord) << c.type;
        EXPECT_STREQ(w.categoryWord, c.category) << c.type;
    }
}

TEST_F(EventLogTest, FailedWriteUsesUpItsNumber) {
    const std::string path = PathOf("events.log");
    std::filesystem::create_directory(path);  // a folder in the way: the file cannot be opened
    log->Configure(path, "", 0x0F, 0);
    EXPECT_EQ(log->Write({"", 0, 3, "lost", ""}), 0);
    std::filesystem::remove(path);
    // No new Configure is needed once the folder is gone: this Write tries the path again and
    // creates the file. The failed attempt took number 1, so this record carries 2 and the gap
    // shows that an event was lost.
    EXPECT_EQ(log->Write({"", 0, 3, "kept", ""}), 1);
    const std::string text = testsupport::ReadFile(path);
    EXPECT_EQ(text.find("Event#: 000000001"), std::string::npos);
    EXPECT_NE(text.find("\nEvent#: 000000002\t"), std::string::npos);
    // The empty product name becomes the default one.
    EXPECT_NE(text.find("\tKelvoProducts\tType_Infomation\tkept\n\r"), std::string::npos);

    // Configure restarts the numbering.
    log->Configure(path, "", 0x0F, 0);
    EXPECT_EQ(log->Write({"", 0, 3, "again", ""}), 1);
    // Number 1 was shown to be absent above, so it can only come from the record just written.
    EXPECT_NE(testsupport::ReadFile(path).find("\nEvent#: 000000001\t"), std::string::npos);
}

TEST_F(EventLogTest, EmptyPathRaisesTheBoxAndWritesNothing) {
    g_box = {};
    DcmSetMessageBoxHandler(RecordingBox);
    log->Configure("", "P", 0x0F, 0);
    EXPECT_EQ(log->Write({"", 0, 1, "x", ""}), 0);
    EXPECT_EQ(g_box.calls, 1);
    EXPECT_EQ(g_box.text, "Log file name unspecified ");
    // The type can carry other bits beside the buttons, so only the button part is compared.
    EXPECT_EQ(g_box.type & DcmMbButtonMask, static_cast<uint32_t>(DcmMbOk));
}

TEST_F(EventLogTest, EchoGoesToStandardOutputEvenWhenTheFileFails) {
    // The log does not create missing folders, so this Write returns 0. The last argument, 1,
    // turns the echo on.
    log->Configure(PathOf("missing/dir/events.log"), "", 0x0F, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(log->Write({"", 0, 3, "50% done %d", ""}), 0);
    // The echo is the bare message and a newline, without the fields of a record, and %d is not
    // taken as a format.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "50% done %d\n");
    log->Configure(PathOf("events.log"), "", 0x0F, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(log->Write({"", 0, 3, "quiet", ""}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(EventLogTest, LogTestsTheMaskAndSkipsWithoutALog) {
    const std::string path = PathOf("events.log");
    // The mask holds the error bit alone, so the information event below returns 0 and leaves no
    // trace in the file.
    log->Configure(path, "", EventLogError, 0);
    EXPECT_EQ(CEventLog::Log(EventLogInformation, "f.cpp", 1, "skipped"), 0);
    EXPECT_EQ(DCM_LOG_EVENT(EventLogError, "recorded"), 1);
    const std::string text = testsupport::ReadFile(path);
    EXPECT_EQ(text.find("skipped"), std::string::npos);
    EXPECT_NE(text.find("MessageType: Categ_Error\n\r"), std::string::npos);
    EXPECT_NE(text.find("\tType_Error\trecorded\n\r"), std::string::npos);

    CEventLog::DestroyInstance();
    EXPECT_EQ(CEventLog::GetInstance(), nullptr);
    EXPECT_EQ(CEventLog::Log(EventLogError, "f.cpp", 1, "nowhere"), 0);
}

TEST_F(EventLogTest, ConcurrentWritersShareNoNumberAndLoseNoEvent) {
    const std::string path = PathOf("events.log");
    log->Configure(path, "", 0x0F, 0);
    constexpr int kThreads = 8, kEach = 200;
    std::vector<std::thread> threads;
    // The thread number is captured by value, because the loop changes it while earlier threads
    // are still running.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kEach; ++i)
                CEventLog::Log(EventLogInformation, "", 0,
                               "t" + std::to_string(t) + "-" + std::to_string(i));
        });
    for (auto& th : threads) th.join();

    const std::string text = testsupport::ReadFile(path);
    // Matches one complete record, with the thread number and message left open. The fields
    // between computer name and product are matched loosely, but may not run across a line end.
    const std::regex event(
        "\nEvent#: (\\d{9})\tThread#: [0-9A-F]{8}\tMessageType: Categ_Infomation\n\r"
        "\t[^\n\r]*\tType_Infomation\t(t\\d+-\\d+)\n\r");
    std::set<int> numbers;
    std::set<std::string> messages;
    size_t matchedBytes = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), event);
         it != std::sregex_iterator(); ++it) {
        numbers.insert(std::stoi((*it)[1]));
        messages.insert((*it)[2]);
        matchedBytes += it->length();
    }
    // The matches cannot overlap, so their lengths add up to the file size only if every byte
    // belongs to a whole record.
    EXPECT_EQ(matchedBytes, text.size());  // nothing interleaved or torn
    // 1600 different numbers with 1 as the lowest and 1600 as the highest leave room for neither a
    // gap nor a repeat.
    EXPECT_EQ(numbers.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(*numbers.begin(), 1);
    EXPECT_EQ(*numbers.rbegin(), kThreads * kEach);
    EXPECT_EQ(messages.size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(EventLogTest, DefaultMessageBoxWritesStderrAndTheLog) {
    const std::string path = PathOf("events.log");
    log->Configure(path, "", 0x0F, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DcmMessageBox("Cap", "Broken thing", DcmMbOk | DcmMbIconError), DcmIdOk);
    // Nobody can answer the default box, so a yes/no question comes back as No. With an empty
    // caption the "caption: " prefix is dropped from the output.
    EXPECT_EQ(DcmMessageBox("", "Continue?", DcmMbYesNo | DcmMbIconQuestion), DcmIdNo);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cap: Broken thing\nContinue?\n");
    const std::string text = testsupport::ReadFile(path);
    // The icon chooses the event type: the error icon gives Type_Error, the question icon
    // Type_Infomation.
    EXPECT_NE(text.find("\tType_Error\tBroken thing\n\r"), std::string::npos);
    EXPECT_NE(text.find("\tType_Infomation\tContinue?\n\r"), std::string::npos);

    // A log without a file raises its own box through the default handler: it ends on stderr
    // and does not go round again.
    log->Configure("", "", 0x0F, 0);
    testing::internal::CaptureStderr();
    DcmMessageBox("", "first", DcmMbOk | DcmMbIconError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "first\nLog file name unspecified \n");

    // A registered handler takes over.
    g_box = {};
    DcmSetMessageBoxHandler(RecordingBox);
    // The log still has no file, so a further box raised by it would have overwritten the caption
    // and text checked below.
    EXPECT_EQ(DcmMessageBox("C", "T", DcmMbOkCancel), DcmIdOk);
    EXPECT_EQ(g_box.caption, "C");
    EXPECT_EQ(g_box.text, "T");
    EXPECT_EQ(g_box.type, static_cast<uint32_t>(DcmMbOkCancel));
}

}  // namespace
