/*
 * Feeds argument lists to the command line parser and checks what comes back: the outcome, the
 * settings to write, the settings file to copy, and the source and destination paths. Parsing
 * hands its writes back as a list, so the tests compare that list and need no settings store. A
 * second, smaller function answers from the raw arguments whether the program runs without a
 * window, and it is tested apart from the parser.
 */
#include "deidentify/engine/run/CommandLine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testsupport/Oracle.h"

namespace {

using Outcome = CommandLineOutcome;

TEST(ParseCommandLine, OutcomesAndChecks) {
    testsupport::TempDir dir;
    const std::string folder = dir.path().string();
    // The upper-case extension is deliberate: the quoted "/I" row below accepts this file and the
    // one ending in .txt is refused, so the extension check must ignore case.
    const std::string ini = (dir.path() / "tmpl.INI").string();
    const std::string txt = (dir.path() / "tmpl.txt").string();
    testsupport::WriteFile(ini, "[General]\n");
    testsupport::WriteFile(txt, "x");
    const std::string fifo = (dir.path() / "pipe").string();
    // Nothing ever writes to this pipe, so a parser that opened it for reading would hang the test
    // instead of failing it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Valid settings alone lead to the sheet; "/C" turns them into a batch. One bad value makes
    // the whole line Invalid, with or without "/C".
    struct Row {
        const char* name;
        std::vector<std::string> args;
        Outcome outcome;
    } rows[] = {
        {"nothing: the sheet", {}, Outcome::Sheet},
        {"settings only: the sheet", {"/S", folder, "/T", "folder"}, Outcome::Sheet},
        {"batch", {"/t", "FOLDER", "/s", folder + "/", "/d", "/out", "/c"}, Outcome::Batch},
        {"help any case", {"/S", folder, "-H"}, Outcome::Help},
        {"help word", {"/HELP"}, Outcome::Help},
        {"relative destination", {"/D", "out/x"}, Outcome::Invalid},
        {"destination too short", {"/D", "/"}, Outcome::Invalid},
        {"missing source", {"/S", folder + "/nope"}, Outcome::Invalid},
        // Reading a FIFO or a device as the one file would block or never end.
        {"file from a FIFO", {"/S", fifo, "/T", "file", "/D", "/out/x", "/C"}, Outcome::Invalid},
        {"file from a device", {"/T", "FILE", "/S", "/dev/zero", "/C"}, Outcome::Invalid},
        {"switch without argument", {"/T"}, Outcome::Invalid},
        {"bad type", {"/T", "disk"}, Outcome::Invalid},
        {"bad IS", {"/IS", "maybe"}, Outcome::Invalid},
        {"settings not ini", {"/I", txt}, Outcome::Invalid},
        {"settings quoted with trailing slash", {"/I", "\"" + ini + "\"/"}, Outcome::Sheet},
        {"settings only quotes", {"/I", "\"\"/"}, Outcome::Invalid},
        {"map import missing", {"/M", folder + "/map.txt", "/C"}, Outcome::Invalid},
        {"map export relative", {"/E", "map.txt", "/C"}, Outcome::Invalid},
        {"stray argument ignored", {"stray", "/C", "more"}, Outcome::Batch},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const CommandLine cl = ParseCommandLine(r.args);
        EXPECT_EQ(cl.outcome, r.outcome);
        // A refused line or a help request must leave no partial list behind, even when valid
        // switches came before.
        if (r.outcome == Outcome::Invalid || r.outcome == Outcome::Help) {
            EXPECT_TRUE(cl.writes.empty());
        }
    }
    const CommandLine quoted = ParseCommandLine({"/I", "\"" + ini + "\"/"});
    // ASSERT, since the next line dereferences the copy.
    ASSERT_TRUE(quoted.settingsCopy);
    EXPECT_EQ(*quoted.settingsCopy, ini);
    // A help switch after "/I" keeps the copy but writes nothing.
    const CommandLine help = ParseCommandLine({"/I", ini, "/IS", "yes", "/?"});
    EXPECT_EQ(help.outcome, Outcome::Help);
    EXPECT_TRUE(help.settingsCopy);
    EXPECT_TRUE(help.writes.empty());
}

TEST(ParseCommandLine, WritesInTheirOrder) {
    testsupport::TempDir dir;
    const std::string folder = dir.path().string();
    // The switches are shuffled on purpose: "/EO" comes first here, yet its write is fourth below.
    // "/IF" and "/IO" have no argument and write an empty text, while "/EF" with an empty argument
    // yields no write.
    const CommandLine cl = ParseCommandLine({"/EO", "tmp*", "/IF", "/C", "/T", "file", "/IS", "no", "/EF", "", "/S",
                                             folder + "//", "/D", "/out/a.dcm", "/IO"});
    EXPECT_EQ(cl.outcome, Outcome::Batch);
    const std::vector<SettingWrite> want = {
        {"DICOM file filter", "IncludeSubfolder", true, 0, ""},
        {"DICOM file filter", "IncludeFile", false, 0, ""},
        {"DICOM file filter", "IncludeFolder", false, 0, ""},
        {"DICOM file filter", "ExcludeFolder", false, 0, "tmp*"},
        {"General", "AnonType", true, 0, ""},
    };
    EXPECT_EQ(cl.writes, want);
    // Both trailing slashes are gone.
    EXPECT_EQ(cl.source, folder);
    EXPECT_EQ(cl.destination, "/out/a.dcm");
}

TEST(ParseCommandLine, WindowlessPreScan) {
    // The switch counts in lower case and in last place.
    EXPECT_TRUE(IsWindowlessCommandLine({"/T", "folder", "/c"}));
    EXPECT_TRUE(IsWindowlessCommandLine({"-?"}));
    EXPECT_FALSE(IsWindowlessCommandLine({"/S", "/x"}));
}

}  // namespace
