/*
 * Checks the text rules that turn a path from a settings file into a full path, shorten a full
 * path for writing, and choose the default settings file. The functions get the base folder, the
 * environment values and the writable flag as arguments, so the cases need no real folders and can
 * mix drive paths with Linux ones. Expanding and shortening are tested apart and then chained,
 * since a written path has to read back unchanged.
 */
#include "core/IniPathRules.h"

#include <gtest/gtest.h>

namespace {

// The base folder stands first here, but the functions take the value first and the base second.
// In the shortening test, value is the full path and expected the text to be stored.
struct PathCase {
    const char* base;
    const char* value;
    const char* expected;
};

TEST(IniPathRules, ExpandReadValues) {
    // A value with a leading backslash takes only the drive of the base: "C:\Prog\" and
    // "\Data\a.txt" give "C:\Data\a.txt". Parent steps such as ".." are kept, not resolved.
    const PathCase cases[] = {
        // Folders with drives, as settings files from other systems hold them.
        {"C:\\Prog\\", ".\\DCMDic.mdb", "C:\\Prog\\DCMDic.mdb"},
        {"C:\\Prog\\", "\\Data\\a.txt", "C:\\Data\\a.txt"},
        {"C:\\Prog\\", "\\\\server\\share\\a.txt", "\\\\server\\share\\a.txt"},
        {"C:\\Prog\\", "D:\\a.txt", "D:\\a.txt"},
        {"C:\\Prog\\", ".\\..\\Dict\\a.txt", "C:\\Prog\\..\\Dict\\a.txt"},
        {"C:\\Prog\\", "Sub\\a.txt", "Sub\\a.txt"},
        {"C:\\Prog\\", "a.\\b", "a.\\b"},  // only a leading ".\" stands for the base folder
        {"C:\\Prog\\", "", ""},
        // Linux folders: no drive, so only the leading "./" or ".\" changes.
        {"/opt/suite/", "./DCMDic.txt", "/opt/suite/DCMDic.txt"},
        {"/opt/suite/", ".\\DCMDic.txt", "/opt/suite/DCMDic.txt"},
        {"/opt/suite/", "./a/./b", "/opt/suite/a/./b"},
        {"/opt/suite/", "/data/a", "/data/a"},
        {"/opt/suite/", "\\data\\a", "\\data\\a"},
        {"/opt/suite/", "rel/a", "rel/a"},
        {"/opt/suite/", "../a", "../a"},
        {"", "./a", "a"},  // no base folder found
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(IniExpandPath(c.value, c.base), c.expected) << c.base << " | " << c.value;
}

TEST(IniPathRules, ShortenWrittenValues) {
    // The base folder must match exactly, while the drive letter matches in either case. The
    // separator that ends the base keeps "/opt/suiteX/" from passing as "/opt/suite/".
    const PathCase cases[] = {
        {"C:\\Prog\\", "C:\\Prog\\Sub\\a.txt", ".\\Sub\\a.txt"},
        {"C:\\Prog\\", "C:\\Prog\\DCMDic.mdb", ".\\DCMDic.mdb"},
        {"C:\\Prog\\", "c:\\Data\\a.txt", "\\Data\\a.txt"},
        {"C:\\Prog\\", "D:\\a.txt", "D:\\a.txt"},
        {"C:\\Prog\\", "c:\\prog\\a.txt", "c:\\prog\\a.txt"},  // same folder, other case
        {"C:\\Prog\\", "\\\\server\\a", "\\\\server\\a"},
        {"/opt/suite/", "/opt/suite/Sub/a.txt", "./Sub/a.txt"},
        {"/opt/suite/", "/opt/suiteX/a.txt", "/opt/suiteX/a.txt"},
        {"/opt/suite/", "/OPT/suite/a.txt", "/OPT/suite/a.txt"},
        {"/opt/suite/", "/var/a.txt", "/var/a.txt"},
        {"", "/var/a.txt", "/var/a.txt"},
    };
    for (const PathCase& c : cases)
        EXPECT_EQ(IniShortenPath(c.value, c.base), c.expected) << c.base << " | " << c.value;

    // What is written reads back as the path it was.
    for (const char* p : {"/opt/suite/Sub/a.txt", "/var/a.txt"})
        EXPECT_EQ(IniExpandPath(IniShortenPath(p, "/opt/suite/"), "/opt/suite/"), p);
}

TEST(IniPathRules, FoldersAndDefaultIniPath) {
    EXPECT_EQ(IniFolderOfFile("/opt/suite/sondrel"), "/opt/suite/");
    EXPECT_EQ(IniFolderOfFile("C:\\Prog\\a.exe"), "C:\\Prog\\");
    // Without a separator there is no folder, and the empty result then works as an empty base.
    EXPECT_EQ(IniFolderOfFile("sondrel"), "");
    EXPECT_EQ(IniWithTrailingSeparator("/home/u"), "/home/u/");
    EXPECT_EQ(IniWithTrailingSeparator("/"), "/");

    struct Case {
        const char* program;
        bool writable;
        const char* xdg;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/opt/suite/sondrel", true, "", "/root", "/opt/suite/sondrel.Ini"},
        {"/opt/suite/prog.exe", true, "", "/root", "/opt/suite/prog.Ini"},
        {"/opt/app.d/sondrel", true, "", "/root", "/opt/app.d/sondrel.Ini"},  // dot in a folder
        {"/usr/bin/sondrel", false, "/x/cfg", "/home/u", "/x/cfg/sondrel/sondrel.Ini"},
        {"/usr/bin/sondrel", false, "", "/home/u", "/home/u/.config/sondrel/sondrel.Ini"},
        {"/usr/bin/sondrel", false, "cfg", "/home/u", "/home/u/.config/sondrel/sondrel.Ini"},
        {"", true, "", "/root", ""},
    };
    // A writable place puts the file beside the program, with the extension replaced. Otherwise it
    // goes to a folder named after the program, under xdg if that is an absolute path, else under
    // ".config" in home; the relative "cfg" is passed over.
    for (const Case& c : cases)
        EXPECT_EQ(IniDefaultPath(c.program, c.writable, c.xdg, c.home), c.expected) << c.program;
}

}  // namespace
