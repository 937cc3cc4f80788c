#include "deidentify/engine/stores/LearnedUids.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

// The lists of many files, stored and given out again in their order, whether the store can
// make its temporary file or has to keep them in memory, and with the slots in memory or most of
// them in their own temporary file (a budget of a few pages).
TEST(LearnedUids, ListsRoundTripPerFile) {
    for (const auto& [temporaryFile, budget] : {std::pair{true, size_t{64} << 20}, std::pair{false, size_t{64} << 20},
                                                std::pair{true, size_t{0}}, std::pair{false, size_t{0}}}) {
        const char* before = std::getenv("TMPDIR");
        const std::string saved = before != nullptr ? before : "";
        if (!temporaryFile) setenv("TMPDIR", "/nonexistent-folder-of-no-one", 1);
        SCOPED_TRACE("budget " + std::to_string(budget));
        LearnedUids learned(budget);
        constexpr int kFiles = 20000;
        const auto path = [](int i) { return "/src/D" + std::to_string(i / 100) + "/IMG" + std::to_string(i); };
        const auto uid = [](int i, int k) { return "2.25.9." + std::to_string(i) + "." + std::to_string(k); };
        for (int i = 0; i < kFiles; ++i) {
            learned.Hold(path(i), true);
            for (int k = 0; k < i % 3; ++k) learned.Append(uid(i, k));  // a third has none
            learned.Release();
        }
        // A file learnt again goes on with its list; an empty UID is one of the list too.
        learned.Hold(path(5), true);
        learned.Append("");
        learned.Append(uid(5, 9));
        learned.Release();
        if (before != nullptr) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
        EXPECT_EQ(learned.Size(), static_cast<size_t>(kFiles - (kFiles + 2) / 3)) << temporaryFile;  // all but i % 3 == 0
        EXPECT_EQ(learned.SlotsSpilled(), temporaryFile && budget == 0);

        struct Case {
            int file;
            std::vector<std::string> uids;
        } cases[] = {
            {0, {}},
            {1, {uid(1, 0)}},
            {2, {uid(2, 0), uid(2, 1)}},
            {5, {uid(5, 0), uid(5, 1), "", uid(5, 9)}},
            {kFiles - 1, {uid(kFiles - 1, 0)}},
        };
        for (const Case& c : cases) {
            learned.Hold(path(c.file), false);
            for (const std::string& expected : c.uids) {
                const std::optional<std::string> got = learned.Next();
                ASSERT_TRUE(got) << c.file;
                EXPECT_EQ(*got, expected) << c.file;
            }
            EXPECT_FALSE(learned.Next()) << c.file;
            learned.Append("2.25.1");  // nothing is learnt while giving out
            learned.Erase(path(c.file));
            learned.Hold(path(c.file), false);
            EXPECT_FALSE(learned.Next()) << c.file << ": erased";
        }
        // Erasing another file's list than the one in hand erases that one only.
        learned.Hold(path(7), false);
        learned.Erase(path(8));
        learned.Hold(path(7), false);
        EXPECT_EQ(learned.Next(), uid(7, 0));
        learned.Hold(path(8), false);
        EXPECT_FALSE(learned.Next()) << "erased while another was in hand";
        learned.Hold("/src/unknown", false);
        EXPECT_FALSE(learned.Next());
        learned.Hold(path(4), false);
        EXPECT_EQ(learned.Next(), uid(4, 0));
        learned.Clear();
        learned.Hold(path(4), false);
        EXPECT_FALSE(learned.Next());
        EXPECT_EQ(learned.Size(), 0u);
    }
}


// The store holds the paths of the run's files: its file has no name in any folder and only its
// owner may read it.
TEST(LearnedUids, TheTemporaryFileIsTheOwnersAndUnnamed) {
    // Every open descriptor with what it names (the listing's own one names the listing).
    const auto descriptors = [] {
        std::map<std::string, std::string> fds;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            fds[entry.path().filename().string()] = std::filesystem::read_symlink(entry.path(), error).string();
        }
        return fds;
    };
    const std::map<std::string, std::string> before = descriptors();
    LearnedUids learned;
    learned.Hold("/src/Doe^John/IMG1", true);
    learned.Append("2.25.1");
    learned.Release();
    // More lists than the store gathers before it writes them.
    for (size_t i = 2; i < 2 + LearnedUids::kTailBytes / 16; ++i) {
        learned.Hold("/src/Doe^John/IMG" + std::to_string(i), true);
        learned.Append("2.25." + std::to_string(i));
        learned.Release();
    }
    int found = 0;
    for (const auto& [fd, target] : descriptors()) {
        const auto was = before.find(fd);
        if ((was != before.end() && was->second == target) || target.rfind("/proc/", 0) == 0) continue;
        ++found;
        struct stat info {};
        const std::string link = "/proc/self/fd/" + fd;
        ASSERT_EQ(stat(link.c_str(), &info), 0) << target;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << target;
        EXPECT_EQ(info.st_nlink, 0u) << target;
    }
    EXPECT_EQ(found, 1);
    learned.Hold("/src/Doe^John/IMG1", false);
    EXPECT_EQ(learned.Next(), "2.25.1");
}

// The records are gathered before they are written and read back through a window: what is given
// out is what was learnt wherever its record lies. Each row breaks the store's key another way: a
// record on both sides of the written end, looked up out of order (the window moving back), a
// record longer than the tail or the window, a list learnt again (stored anew at the end while
// the old record stays in the file), lookups while learning goes on.
TEST(LearnedUids, RecordsReadBackWhereverTheyLie) {
    const auto path = [](int i) { return "/src/D" + std::to_string(i / 100) + "/IMG" + std::to_string(i); };
    const auto uids = [](int i, size_t bytes) {
        std::vector<std::string> list;
        for (size_t total = 0, k = 0; total < bytes; ++k) {
            list.push_back("2.25." + std::to_string(i) + "." + std::to_string(k));
            total += list.back().size() + 1;
        }
        return list;
    };
    const size_t kTail = LearnedUids::kTailBytes;
    struct Row {
        const char* what;
        int files;
        size_t bytes;            // of each file's list
        std::vector<int> order;  // the files looked up, in this order (empty: every file in turn)
    } rows[] = {
        {"a few files: every record in the tail", 5, 40, {}},
        {"records just past one tail", static_cast<int>(kTail / 40) + 3, 40, {}},
        {"many tails, looked up in turn", 2000, 90, {}},
        {"many tails, looked up backwards", 600, 90, {599, 598, 300, 0, 1, 599, 250, 2}},
        {"records longer than the tail and the window", 5, kTail + 300, {4, 0, 2, 1, 3}},
        {"records of about half the tail", 9, kTail / 2, {8, 0, 7, 1, 6, 2, 5, 3, 4}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LearnedUids learned;
        for (int i = 0; i < row.files; ++i) {
            learned.Hold(path(i), true);
            for (const std::string& uid : uids(i, row.bytes)) learned.Append(uid);
            learned.Release();
            // Looked up while learning goes on: the first file from the file, the last from the tail.
            if (i % 97 == 96) {
                learned.Hold(path(0), false);
                EXPECT_EQ(learned.Next(), uids(0, row.bytes).front());
                learned.Hold(path(i), false);
                EXPECT_EQ(learned.Next(), uids(i, row.bytes).front());
                learned.Release();
            }
        }
        // The second file learnt again: its list goes on, stored anew at the end.
        learned.Hold(path(1), true);
        learned.Append("2.25.again");
        learned.Release();
        std::vector<int> order = row.order;
        if (order.empty()) {
            for (int i = 0; i < row.files; ++i) order.push_back(i);
        }
        for (const int i : order) {
            std::vector<std::string> expected = uids(i, row.bytes);
            if (i == 1) expected.push_back("2.25.again");
            learned.Hold(path(i), false);
            for (const std::string& uid : expected) {
                const std::optional<std::string> got = learned.Next();
                ASSERT_TRUE(got) << i;
                ASSERT_EQ(*got, uid) << i;
            }
            EXPECT_FALSE(learned.Next()) << i;
        }
        EXPECT_EQ(learned.Size(), static_cast<size_t>(row.files));
    }
}

}  // namespace
