// The shards of a run and the run folder's files: ranges that cover the walk once whatever the
// split, the switches' texts, and files that are there only when whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deidentify/engine/run/RunFile.h"
#include "deidentify/engine/run/ShardRun.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

TEST(ShardRun, ShardsCoverTheWalkOnceInOrder) {
    struct Row {
        uint64_t files;
        uint32_t shards;
    } rows[] = {{0, 1}, {0, 4}, {1, 1}, {3, 4}, {4, 13}, {23, 8}, {2000, 8}, {2000, 13}, {1000003, 100000},
                {uint64_t{1} << 40, 7}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.files) + " files in " + std::to_string(row.shards));
        uint64_t next = 0;
        uint64_t smallest = UINT64_MAX, largest = 0;
        for (uint32_t shard = 1; shard <= row.shards; ++shard) {
            const ShardRange range = ShardOf(row.files, shard, row.shards);
            ASSERT_EQ(range.first, next);
            ASSERT_LE(range.first, range.end);
            smallest = std::min(smallest, range.end - range.first);
            largest = std::max(largest, range.end - range.first);
            next = range.end;
        }
        EXPECT_EQ(next, row.files);
        EXPECT_LE(largest - smallest, 1u);
    }
    // No shard 0, none beyond the split.
    EXPECT_EQ(ShardOf(10, 0, 4).end, 0u);
    EXPECT_EQ(ShardOf(10, 5, 4).end, 0u);
}

// The workers of one process learn and write in chunks (ChunkOf): the chunks in order are the
// walk in order, their sizes fall so that the last ones are short, and there are more chunks than
// workers only where each keeps kMinChunkFiles files on average.
TEST(ShardRun, ChunksCoverTheWalkInOrderAndShortenTowardsItsEnd) {
    struct Row {
        uint64_t files;
        uint32_t workers;
    } rows[] = {{0, 1}, {0, 8}, {5, 8}, {31, 2}, {90, 2}, {90, 3}, {2000, 8}, {2000, 13}, {10000, 8}, {1000003, 256}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.files) + " files, " + std::to_string(row.workers) + " workers");
        const uint32_t chunks = ChunksOf(row.files, row.workers);
        EXPECT_GE(chunks, row.workers);
        EXPECT_LE(chunks, row.workers * kChunksPerWorker);
        if (chunks > row.workers) {
            EXPECT_GE(row.files / chunks, kMinChunkFiles);
        }
        uint64_t next = 0;
        uint64_t before = UINT64_MAX;
        for (uint32_t c = 1; c <= chunks; ++c) {
            const ShardRange files = ChunkOf(row.files, c, chunks);
            ASSERT_EQ(files.first, next);
            ASSERT_GE(files.end, files.first);
            const uint64_t size = files.end - files.first;
            if (before != UINT64_MAX) {
                EXPECT_LE(size, before + 1);  // falling, within a file of rounding
            }
            before = size;
            next = files.end;
        }
        EXPECT_EQ(next, row.files);
        if (row.files >= 2000) {
            // The last chunk about a seventh of the first.
            const ShardRange first = ChunkOf(row.files, 1, chunks);
            const ShardRange last = ChunkOf(row.files, chunks, chunks);
            EXPECT_LE((last.end - last.first) * 5, first.end - first.first);
            EXPECT_GE((last.end - last.first) * 9, first.end - first.first);
        }
    }
    EXPECT_EQ(ChunkOf(10, 0, 4).end, 0u);
    EXPECT_EQ(ChunkOf(10, 5, 4).end, 0u);
    // 90 files and 2 or 3 workers: shards of several chunks, not all of as many.
    EXPECT_EQ(ChunksOf(90, 2), 5u);
    EXPECT_EQ(ChunksOf(90, 3), 5u);
}

TEST(ShardRun, SwitchTexts) {
    struct Row {
        const char* text;
        bool valid;
        uint32_t shard;
        uint32_t shards;
    } rows[] = {{"1/4", true, 1, 4},    {"0/4", true, 0, 4},  {"4/4", true, 4, 4},   {"5/4", false, 0, 0},
                {"1/0", false, 0, 0},   {"1", false, 0, 0},   {"/4", false, 0, 0},   {"1/", false, 0, 0},
                {"-1/4", false, 0, 0},  {"1/4x", false, 0, 0}, {" 1/4", false, 0, 0}, {"1/100001", false, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const std::optional<ShardStep> step = ParseShard(row.text);
        ASSERT_EQ(step.has_value(), row.valid);
        if (step) {
            EXPECT_EQ(step->shard, row.shard);
            EXPECT_EQ(step->shards, row.shards);
        }
    }
    EXPECT_EQ(ParseRunStep("LEARN"), RunStep::Learn);
    EXPECT_EQ(ParseRunStep("finish"), RunStep::Finish);
    EXPECT_FALSE(ParseRunStep("whole"));
    EXPECT_EQ(ParseWorkers("8"), 8u);
    EXPECT_EQ(ParseWorkers(" 2 "), 2u);
    for (const char* bad : {"0", "257", "", "many", "-1", "1.5"}) EXPECT_FALSE(ParseWorkers(bad)) << bad;
}

TEST(ShardRun, RunFilesAreThereOnlyWhenWholeAndTheirOwnersOnly) {
    testsupport::TempDir dir;
    const std::string folder = (dir.path() / "run").string();
    ASSERT_TRUE(MakeRunFolder(folder));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    const std::string path = LearnFile(folder, 3);
    {
        RunFileWriter out(path);
        out.Kind('T');
        out.Number(0x00100010);
        out.Text(std::string("Doe^John\0x", 10));
        // Not committed: nothing is left, not even a temporary file.
    }
    EXPECT_TRUE(fs::is_empty(folder));
    RunFileWriter out(path);
    out.Kind('T');
    out.Number(0x00100010);
    out.Text(std::string("Doe^John\0x", 10));
    out.Kind('E');
    ASSERT_TRUE(out.Commit());
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    RunFileReader in(path);
    char kind = 0;
    ASSERT_TRUE(in.Next(kind));
    EXPECT_EQ(kind, 'T');
    EXPECT_EQ(in.Number(), 0x00100010u);
    EXPECT_EQ(in.Text(), std::string("Doe^John\0x", 10));
    ASSERT_TRUE(in.Next(kind));
    EXPECT_EQ(kind, 'E');
    EXPECT_FALSE(in.Next(kind));
    EXPECT_TRUE(in.Ok());
    // A file cut short reads as damaged, not as fewer records.
    const std::string bytes = testsupport::ReadFile(path);
    testsupport::WriteFile(path, bytes.substr(0, 14));
    RunFileReader cut(path);
    ASSERT_TRUE(cut.Next(kind));
    (void)cut.Number();
    (void)cut.Text();
    EXPECT_FALSE(cut.Ok());
    // The key the steps share is drawn once.
    const std::optional<std::string> key = SharedRunKey(folder);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 64u);
    EXPECT_EQ(SharedRunKey(folder), key);
}

// Records go through the reader's and writer's buffers in steps of 64 KiB: texts and numbers
// that cross a step's edge, texts longer than a step, and empty ones read back as written; the
// file cut inside any of them reads as damaged, cut between two records as fewer records. A
// file read whole reads the same, its texts in place and valid to the reader's end, and one
// larger than the reader may hold whole goes through the buffer: a length past the file's end is
// damage, never a read beyond it.
TEST(ShardRun, RunFileRecordsReadBackAcrossTheBuffersEdges) {
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "records").string();
    const size_t sizes[] = {0, 1, 65536 - 10, 65536, 65537, 3 * 65536 + 5, 7};
    const auto text = [](size_t i, size_t size) {
        std::string t(size, '\0');
        for (size_t k = 0; k < size; ++k) t[k] = static_cast<char>('a' + (k * 7 + i) % 26);
        return t;
    };
    RunFileWriter out(path, false);
    std::vector<uint64_t> ends;  // where each record ends in the file
    uint64_t at = 0;
    for (size_t i = 0; i < std::size(sizes); ++i) {
        out.Kind('A');
        out.Number(0x0102030405060708ull + i);
        out.Text(text(i, sizes[i]));
        at += 1 + 8 + 8 + sizes[i];
        ends.push_back(at);
    }
    ASSERT_TRUE(out.Commit());
    const std::string bytes = testsupport::ReadFile(path);
    ASSERT_EQ(bytes.size(), at);
    struct Cut {
        const char* what;
        uint64_t size;
        size_t records;  // whole records read before the end or the damage
        bool ok;
    } cuts[] = {
        {"whole", at, std::size(sizes), true},
        {"between two records", ends[3], 4, true},
        {"inside a number", ends[2] + 4, 3, false},
        {"inside a text longer than a step", ends[4] + 17 + 70000, 5, false},
        {"one byte short", at - 1, std::size(sizes) - 1, false},
        {"empty", 0, 0, true},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.what);
        testsupport::WriteFile(path, bytes.substr(0, c.size));
        struct Reading {
            const char* what;
            bool whole;   // the reader given room to read the file whole
            size_t most;  // the most it may read whole
        } readings[] = {
            {"buffered", false, 0},
            {"read whole, texts in place", true, at},
            {"too large to read whole", true, c.size == 0 ? 0 : c.size - 1},
        };
        for (const Reading& reading : readings) {
            SCOPED_TRACE(reading.what);
            std::string whole = "left from a file before";
            std::optional<RunFileReader> reader;
            if (reading.whole) {
                reader.emplace(path, whole, reading.most);
            } else {
                reader.emplace(path);
            }
            RunFileReader& in = *reader;
            char kind = 0;
            size_t read = 0;
            std::string room;
            std::vector<std::string_view> views;  // in place: valid while the reader lives
            while (in.Next(kind)) {
                const uint64_t number = in.Number();
                std::string_view got;
                if (reading.whole) {
                    got = in.TextView(room);
                    if (got.data() != room.data()) views.push_back(got);
                } else {
                    in.Text(room);
                    got = room;
                }
                if (!in.Ok()) break;
                EXPECT_EQ(kind, 'A');
                EXPECT_EQ(number, 0x0102030405060708ull + read);
                EXPECT_EQ(got, text(read, sizes[read]));
                ++read;
            }
            EXPECT_EQ(read, c.records);
            EXPECT_EQ(in.Ok(), c.ok);
            for (size_t i = 0; i < views.size() && i < read; ++i) EXPECT_EQ(views[i], text(i, sizes[i])) << i;
            // In place wherever the file was read whole.
            if (reading.whole && reading.most >= c.size) {
                EXPECT_EQ(views.size(), c.records + (c.ok ? 0 : 1));
            }
        }
    }
    // A text whose length says more than the file holds, up to the largest a length can say.
    for (const uint64_t claimed : {uint64_t{9}, uint64_t{1} << 29, uint64_t{1} << 31, UINT64_MAX}) {
        SCOPED_TRACE(claimed);
        std::string record = "A";
        for (int i = 0; i < 8; ++i) record += static_cast<char>(claimed >> (8 * i));
        testsupport::WriteFile(path, record + "12345678");
        std::string whole;
        RunFileReader in(path, whole, 1024);
        char kind = 0;
        std::string room;
        ASSERT_TRUE(in.Next(kind));
        EXPECT_TRUE(in.TextView(room).empty());
        EXPECT_FALSE(in.Ok());
    }
}

// The finish gives each file the state its write part recorded, walking the tree once as the
// parts come (TakenParts): walk indices count the files of each folder, then its sub-folders,
// with the DICOMDIRs left out. Each row breaks one part of that: gaps, an index given twice, one
// given after a later one, a state of 0, indices past the walk's end.
TEST(ShardRun, TakenPartsGiveEachWalkFileTheStateItsPartRecorded) {
    struct Record {
        uint64_t index;
        int32_t state;
    };
    struct Row {
        const char* what;
        std::vector<Record> records;
        // a, b, c, d, e in walk order (every file starts at 7; the DICOMDIRs stay 7).
        std::vector<int32_t> states;
    } rows[] = {
        {"every file in order", {{0, 1}, {1, 1}, {2, 3}, {3, 1}, {4, 1}}, {1, 1, 3, 1, 1}},
        {"gaps, across empty and nested folders", {{1, 1}, {4, 4}}, {7, 1, 7, 7, 4}},
        {"an index given twice: the first counts", {{2, 1}, {2, 4}, {3, 4}}, {7, 7, 1, 4, 7}},
        {"an index after a later one is passed over", {{3, 1}, {1, 1}, {4, 4}}, {7, 7, 7, 1, 4}},
        {"a state of 0 leaves the file's", {{0, 0}, {1, 1}}, {7, 1, 7, 7, 7}},
        {"past the walk's end", {{4, 1}, {5, 1}, {99, 3}}, {7, 7, 7, 7, 1}},
        {"none", {}, {7, 7, 7, 7, 7}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // root: a, DICOMDIR, b; S1: c; S1/T: d, dicomdir; S2: none; S3: e.
        const auto folder = [](const std::vector<std::string>& names) {
            CollectedFolder made;
            for (const std::string& name : names) made.files.push_back({name, name, 7});
            return made;
        };
        CollectedFolder root = folder({"a", "DICOMDIR", "b"});
        root.subFolders.push_back(folder({"c"}));
        root.subFolders[0].subFolders.push_back(folder({"d", "dicomdir"}));
        root.subFolders.push_back(folder({}));
        root.subFolders.push_back(folder({"e"}));
        TakenParts parts(root);
        for (const Record& record : row.records) parts.SetState(record.index, record.state);
        const std::vector<int32_t> got = {root.files.State(0), root.files.State(2), root.subFolders[0].files.State(0),
                                          root.subFolders[0].subFolders[0].files.State(0),
                                          root.subFolders[2].files.State(0)};
        EXPECT_EQ(got, row.states);
        EXPECT_EQ(root.files.State(1), 7);
        EXPECT_EQ(root.subFolders[0].subFolders[0].files.State(1), 7);
    }
}

// A chunk's walk seeks its first file by the folders' counted files (SeekWalk): for every first
// file of every tree it reaches the same files, numbered the same, as the walk that reads every
// name. Each tree breaks one part of the count's key: DICOMDIRs (which take no number) before the
// chunk, beside its first file and below it; empty folders and folders of sub-folders only;
// folders grown (a file, a sub-folder) after they were counted; a tree never counted.
TEST(ShardRun, AChunksWalkSeeksTheFilesTheWholeWalkNumbers) {
    using Tree = std::function<CollectedFolder()>;
    const auto folder = [](const char* name, const std::vector<std::string>& names) {
        CollectedFolder made;
        made.name = name;
        for (const std::string& file : names) made.files.push_back({file, file, 0});
        return made;
    };
    const auto counted = [](CollectedFolder root) {
        CountWalkFiles(root);
        return root;
    };
    struct Row {
        const char* what;
        Tree tree;
    } rows[] = {
        {"a DICOMDIR in each place",
         [&] {
             CollectedFolder root = folder("r", {"a", "DICOMDIR", "b"});
             root.subFolders.push_back(folder("s", {"dicomdir", "c", "d", "DicomDir"}));
             root.subFolders[0].subFolders.push_back(folder("t", {"e", "f", "DICOMDIR"}));
             root.subFolders.push_back(folder("u", {"g", "h", "i"}));
             return counted(root);
         }},
        {"empty folders, folders of folders only",
         [&] {
             CollectedFolder root = folder("r", {});
             root.subFolders.push_back(folder("s", {}));
             root.subFolders[0].subFolders.push_back(folder("t", {"a", "b"}));
             root.subFolders[0].subFolders.push_back(folder("v", {}));
             root.subFolders.push_back(folder("u", {"c"}));
             root.subFolders.push_back(folder("w", {}));
             root.subFolders[2].subFolders.push_back(folder("x", {"d", "e", "f"}));
             return counted(root);
         }},
        {"a folder grown after it was counted",
         [&] {
             CollectedFolder root = folder("r", {"a"});
             root.subFolders.push_back(folder("s", {"b", "c"}));
             root.subFolders.push_back(folder("u", {"d"}));
             root = counted(root);
             root.subFolders[0].files.push_back({"c2", "c2", 0});
             root.subFolders[0].subFolders.push_back(folder("t", {"c3"}));
             root.files.push_back({"a2", "a2", 0});
             return root;
         }},
        {"grown and counted again",
         [&] {
             CollectedFolder root = folder("r", {"a", "DICOMDIR"});
             root.subFolders.push_back(folder("s", {"b"}));
             root = counted(root);
             root.files.push_back({"dicomdir", "dicomdir", 0});
             root.files.push_back({"a2", "a2", 0});
             root.subFolders[0].files.push_back({"b2", "b2", 0});
             return counted(root);
         }},
        {"never counted",
         [&] {
             CollectedFolder root = folder("r", {"a", "b"});
             root.subFolders.push_back(folder("s", {"DICOMDIR", "c"}));
             return root;
         }},
    };
    // The walk of a chunk from file first: with the seek, or reading every name.
    const std::function<void(const CollectedFolder&, const std::string&, bool, uint64_t&, uint64_t,
                             std::vector<std::string>&)>
        walk = [&](const CollectedFolder& at, const std::string& path, bool seek, uint64_t& index, uint64_t first,
                   std::vector<std::string>& out) {
            size_t start = 0;
            if (seek) {
                const std::optional<size_t> found = SeekWalk(at, index, first);
                if (!found) return;
                start = *found;
            }
            for (size_t i = start; i < at.files.size(); ++i) {
                const std::string name = at.files.Name(i);
                if (name.size() == 8 && (name == "DICOMDIR" || name == "dicomdir" || name == "DicomDir")) continue;
                if (index++ >= first) out.push_back(path + name);
            }
            for (const CollectedFolder& sub : at.subFolders) walk(sub, path + sub.name + "/", seek, index, first, out);
        };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const CollectedFolder root = row.tree();
        uint64_t files = 0;
        std::vector<std::string> all;
        walk(root, "", false, files, 0, all);
        for (uint64_t first = 0; first <= files + 1; ++first) {
            SCOPED_TRACE(first);
            uint64_t plainIndex = 0;
            uint64_t seekIndex = 0;
            std::vector<std::string> plain;
            std::vector<std::string> sought;
            walk(root, "", false, plainIndex, first, plain);
            walk(root, "", true, seekIndex, first, sought);
            EXPECT_EQ(sought, plain);
            EXPECT_EQ(seekIndex, plainIndex);
        }
    }
}

}  // namespace
