// The gateway page's plain helpers: emptying the output folder without following links, and the
// addresses this computer offers its peers.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "analyser/app/GatewayFolder.h"
#include "analyser/app/LocalAddresses.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

// Checks the folder helpers on a real temporary tree and the address helper against the system's
// own "ip" command. The first test empties a folder that holds files, nested folders and links,
// then makes sure that what the links point to is untouched. The second builds the expected
// addresses from the command's output and compares them as sets.
TEST(GatewayFolder, EmptyingRemovesFilesFoldersAndLinksButNothingBehindALink) {
    testsupport::TempDir dir;
    const fs::path out = dir / "out";
    const fs::path outside = dir / "outside";
    fs::create_directories(out / "sub" / "deeper");
    fs::create_directories(outside / "kept");
    testsupport::WriteFile(out / "0000001000_127.0.0.1_104", "burst");
    testsupport::WriteFile(out / "sub" / "a", "a");
    testsupport::WriteFile(out / "sub" / "deeper" / "b", "b");
    testsupport::WriteFile(outside / "precious", "keep me");
    testsupport::WriteFile(outside / "kept" / "c", "c");
    fs::create_directory_symlink(outside, out / "link-to-outside");
    // A link one level down as well, since links have to be recognised at every depth and not just
    // in the top folder.
    fs::create_directory_symlink(outside, out / "sub" / "nested-link");
    fs::create_symlink(outside / "precious", out / "file-link");
    // Its target does not exist. A check that follows links would call the entry missing, and if
    // it were left behind, the folder would not be empty.
    fs::create_symlink(dir / "nowhere", out / "dangling");

    EXPECT_TRUE(sondrel::IsExistingFolder(out));
    EXPECT_FALSE(sondrel::IsEmptyFolder(out));
    EXPECT_TRUE(sondrel::EmptyFolder(out));
    EXPECT_TRUE(sondrel::IsExistingFolder(out));  // the folder itself stays
    EXPECT_TRUE(sondrel::IsEmptyFolder(out));
    EXPECT_EQ(testsupport::ReadFile(outside / "precious"), "keep me");
    EXPECT_EQ(testsupport::ReadFile(outside / "kept" / "c"), "c");

    struct Case {
        fs::path path;
        bool folder;
        bool empty;
    };
    testsupport::WriteFile(dir / "file", "x");
    fs::create_directory_symlink(outside, dir / "folder-link");
    const Case cases[] = {{out, true, true},          {outside, true, false},     {dir / "file", false, false},
                          {dir / "missing", false, false}, {fs::path(), false, false}, {dir / "folder-link", true, false}};
    // IsEmptyFolder is false for a file, a missing path and an empty path too, so false does not
    // mean that there is something inside. A link to a folder given as the path itself is followed
    // and judged by its target.
    for (const Case& c : cases) {
        EXPECT_EQ(sondrel::IsExistingFolder(c.path), c.folder) << c.path;
        EXPECT_EQ(sondrel::IsEmptyFolder(c.path), c.empty) << c.path;
    }
    EXPECT_FALSE(sondrel::EmptyFolder(dir / "file"));
    EXPECT_FALSE(sondrel::EmptyFolder(dir / "missing"));
}

TEST(LocalAddresses, UpNonLoopbackIpv4AsIpListsThemOrLoopbackAlone) {
    // "ip -o -4 addr show up": "2: eth0    inet 192.0.2.2/24 brd ..." per address.
    const testsupport::CommandResult ip = testsupport::Run({"ip", "-o", "-4", "addr", "show", "up"});
    ASSERT_EQ(ip.exitCode, 0) << ip.err;
    // A set, because neither the order of the addresses nor a repeated one matters.
    std::set<uint32_t> expected;
    std::istringstream lines(ip.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string index, device, family, cidr;
        words >> index >> device >> family >> cidr;
        in_addr a{};
        if (device == "lo" || inet_pton(AF_INET, cidr.substr(0, cidr.find('/')).c_str(), &a) != 1) continue;
        expected.insert(ntohl(a.s_addr));
    }
    const auto addresses = sondrel::LocalIpv4Addresses();
    // Loopback is expected only when no other address was found, never beside one.
    if (expected.empty()) expected.insert(INADDR_LOOPBACK);
    EXPECT_EQ(std::set<uint32_t>(addresses.begin(), addresses.end()), expected);
}

}  // namespace
