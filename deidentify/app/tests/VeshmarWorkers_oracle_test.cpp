// A folder run over several workers, and a run split into steps (learn, merge, write, finish)
// sharing a run folder, write what one engine writes: the same files, the same map and the same
// run log but for the destination's name in it. The trees are made with DCMTK; each test runs a
// private copy of the program.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/IniProfile.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using testsupport::CommandResult;
using testsupport::ReadFile;

namespace {

const std::string kKey(64, 'c');

// What a run left: its status, the destination's files, the exported map, the run log with the
// destination's path taken out.
struct Outcome {
    int exitCode = -1;
    std::map<std::string, std::string> files;
    std::string map;
    std::string log;
};

class VeshmarWorkers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("dump2dcm"));
        const fs::path built = fs::path(VESHMAR_PROGRAM).parent_path();
        fs::create_directories(dir_.path() / "prog");
        for (const char* f : {"veshmar", "veshmar.Ini", "DCMDic.Txt"}) fs::copy_file(built / f, dir_.path() / "prog" / f);
        program_ = (dir_.path() / "prog" / "veshmar").string();
        ini_ = (dir_.path() / "prog" / "veshmar.Ini").string();
        // A date shifted by each patient's own shift, so that the shifts the run draws are logged.
        ASSERT_TRUE(IniWriteString(ini_, "FIELD_13", "Action", "10"));
        ASSERT_TRUE(IniWriteString(ini_, "FIELD_13", "InitValue", "PATIENT"));
    }

    void MakeTree(const fs::path& out, const std::string& encoding, bool damaged = false) {
        std::vector<std::string> argv = {"bash", (testsupport::SourceDir() / "deidentify/engine/tests/data/make_tree.sh").string(),
                                         out.string(), encoding};
        if (damaged) argv.push_back("damaged");
        const CommandResult r = testsupport::Run(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // files images in folders of five; the first image's comment names a patient (and her ID)
    // whose only image is the last, and every other patient shares a series date with another.
    // dicomDir: a DICOMDIR over every image as well.
    void MakeLateIdentityTree(const fs::path& out, int files, bool dicomDir = false) {
        std::vector<std::string> images;
        for (int i = 0; i < files; ++i) {
            const fs::path folder = out / ("F" + std::to_string(i / 5));
            fs::create_directories(folder);
            const bool last = i + 1 == files;
            const std::string name = last ? "Zqxberg^Mara" : "Roe^Ann" + std::to_string(i % 7);
            const std::string id = last ? "ZQ5521" : "RA" + std::to_string(i % 7);
            const std::string uid = "1.2.826.0.1.3680043.2.1143.77." + std::to_string(i);
            const std::string study = "1.2.826.0.1.3680043.2.1143.78." + std::to_string(i % 3);
            std::string dump =
                "(0002,0001) OB 00\\01\n(0002,0002) UI =SecondaryCaptureImageStorage\n(0002,0003) UI [" + uid +
                "]\n(0002,0010) UI =LittleEndianExplicit\n(0008,0005) CS [ISO_IR 100]\n(0008,0016) UI "
                "=SecondaryCaptureImageStorage\n(0008,0018) UI [" + uid + "]\n(0008,0020) DA [2007031" +
                std::to_string(i % 4) + "]\n(0008,0021) DA [2008020" + std::to_string(i % 5) +
                "]\n(0008,0050) SH [ACC" + std::to_string(i % 9) + "]\n(0008,0060) CS [OT]\n(0008,0090) PN [Welby^Marcus" +
                std::to_string(i % 2) + "]\n(0010,0010) PN [" + name + "]\n(0010,0020) LO [" + id +
                "]\n(0020,000d) UI [" + study + "]\n(0020,000e) UI [" + study + ".1]\n";
            if (i == 0) dump += "(0020,4000) LT [Seen with Mara Zqxberg (ZQ5521) in series of 2008020" + std::to_string(files % 5) + ".]\n";
            dump += "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 2\n(0028,0011) US 2\n"
                    "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n"
                    "(7fe0,0010) OB 01\\02\\03\\04\n";
            const fs::path dumpFile = dir_.path() / "image.dump";
            testsupport::WriteFile(dumpFile, dump);
            const CommandResult r = testsupport::Run({"dump2dcm", "-q", dumpFile.string(),
                                                      (folder / ("IMG" + std::to_string(i))).string()});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            images.push_back("F" + std::to_string(i / 5) + "/IMG" + std::to_string(i));
        }
        if (!dicomDir) return;
        std::vector<std::string> argv = {"dcmmkdir", "-q", "+I", "+id", out.string(), "+D", (out / "DICOMDIR").string()};
        argv.insert(argv.end(), images.begin(), images.end());
        const CommandResult r = testsupport::Run(argv);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    CommandResult Veshmar(const std::vector<std::string>& env, const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"env", "VESHMAR_RUN_KEY=" + kKey};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(program_);
        argv.insert(argv.end(), args.begin(), args.end());
        return testsupport::Run(argv);
    }

    static std::map<std::string, std::string> Snapshot(const fs::path& root) {
        std::map<std::string, std::string> files;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
            if (it->is_regular_file()) files[fs::relative(it->path(), root).string()] = ReadFile(it->path());
        }
        return files;
    }

    // The run's log in logs (the one with its summary), with dest written as "<dest>".
    static std::string RunLog(const fs::path& logs, const fs::path& dest) {
        std::string log;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(logs, ec)) {
            const std::string text = ReadFile(e.path());
            if (text.find("Anonymized:") != std::string::npos) log = text;
        }
        for (size_t at = log.find(dest.string()); at != std::string::npos; at = log.find(dest.string(), at)) {
            log.replace(at, dest.string().size(), "<dest>");
        }
        return log;
    }

    // The run of source as label: one engine (workers 1), workers, or steps over shards.
    Outcome Deidentify(const std::string& label, const fs::path& source, const std::vector<std::string>& extra,
                       int workers, int shards = 0) {
        const fs::path dest = dir_.path() / ("out-" + label);
        const fs::path map = dir_.path() / ("map-" + label);
        const fs::path logs = dir_.path() / ("logs-" + label);
        EXPECT_TRUE(IniWriteString(ini_, "General", "LogFileDict", logs.string()));
        std::vector<std::string> args = {"/T", "folder", "/S", source.string(), "/D", dest.string(), "/E", map.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        Outcome outcome;
        if (shards == 0) {
            args.insert(args.end(), {"/N", std::to_string(workers), "/C"});
            const CommandResult r = Veshmar({}, args);
            outcome.exitCode = r.exitCode;
        } else {
            const std::string run = (dir_.path() / ("run-" + label)).string();
            const std::string n = std::to_string(shards);
            auto step = [&](const std::string& name, int shard) {
                std::vector<std::string> stepArgs = args;
                stepArgs.insert(stepArgs.end(), {"/STEP", name, "/SHARD", std::to_string(shard) + "/" + n, "/RUN", run, "/C"});
                return Veshmar({}, stepArgs);
            };
            for (int i = 1; i <= shards; ++i) EXPECT_EQ(step("learn", i).exitCode, 0) << "learn " << i;
            EXPECT_EQ(step("merge", 0).exitCode, 0);
            // The write steps in any order.
            for (int i = shards; i >= 1; --i) EXPECT_EQ(step("write", i).exitCode, 0) << "write " << i;
            outcome.exitCode = step("finish", 0).exitCode;
        }
        outcome.files = Snapshot(dest);
        outcome.map = ReadFile(map);
        outcome.log = RunLog(logs, dest);
        return outcome;
    }

    static void ExpectSame(const Outcome& got, const Outcome& single) {
        EXPECT_EQ(got.exitCode, single.exitCode);
        EXPECT_EQ(got.files.size(), single.files.size());
        for (const auto& [name, bytes] : single.files) {
            const auto it = got.files.find(name);
            ASSERT_NE(it, got.files.end()) << name;
            EXPECT_TRUE(it->second == bytes) << name;
        }
        EXPECT_TRUE(got.map == single.map) << got.map << "\n----\n" << single.map;
        EXPECT_EQ(got.log, single.log);
    }

    testsupport::TempDir dir_;
    std::string program_;
    std::string ini_;
};

TEST_F(VeshmarWorkers, EveryWorkerCountAndEverySplitWritesWhatOneEngineWrites) {
    MakeTree(dir_.path() / "te", "te");
    MakeTree(dir_.path() / "ti", "ti", true);
    MakeTree(dir_.path() / "tb", "tb");
    ASSERT_NO_FATAL_FAILURE(MakeLateIdentityTree(dir_.path() / "late", 23));
    // Enough files that 2 and 3 workers write in chunks, several to a shard (ChunksOf): the
    // late patient's shift is drawn and logged in the last chunk, the DICOMDIR names files of
    // every chunk.
    ASSERT_NO_FATAL_FAILURE(MakeLateIdentityTree(dir_.path() / "chunks", 90, true));
    // Forty files with nothing to learn between folders of the same patients: whole chunks
    // record nothing, and a worker's chunks before and after them repeat the patients' names.
    ASSERT_NO_FATAL_FAILURE(MakeLateIdentityTree(dir_.path() / "quiet", 60));
    fs::create_directories(dir_.path() / "quiet" / "F10q");
    for (int i = 0; i < 40; ++i) {
        testsupport::WriteFile(dir_.path() / "quiet" / "F10q" / ("NOTE" + std::to_string(i)), "no image " + std::to_string(i));
    }
    // A map of an earlier run, kept (/M) for a run over another tree.
    const Outcome earlier = Deidentify("earlier", dir_.path() / "te", {}, 1);
    ASSERT_FALSE(earlier.map.empty());
    const fs::path kept = dir_.path() / "kept.map";
    testsupport::WriteFile(kept, earlier.map);
    struct Row {
        const char* what;
        const char* tree;
        std::vector<std::string> extra;
    } rows[] = {
        {"DICOMDIR, XML report, two folders", "te", {}},
        {"damaged and foreign files", "ti", {}},
        {"an imported map kept for the run", "tb", {"/M", kept.string()}},
        {"identities that first appear in later files", "late", {}},
        {"a DICOMDIR over chunks of uneven shards, a patient first in the last chunk", "chunks", {}},
        {"chunks with nothing learnt between chunks of the same patients", "quiet", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string tree = row.tree;
        const Outcome single = Deidentify(tree + "-1", dir_.path() / tree, row.extra, 1);
        ASSERT_FALSE(single.files.empty());
        ASSERT_NE(single.log, "");
        for (const int workers : {2, 3, 8, 13}) {
            SCOPED_TRACE("workers " + std::to_string(workers));
            ExpectSame(Deidentify(tree + "-" + std::to_string(workers), dir_.path() / tree, row.extra, workers), single);
        }
        SCOPED_TRACE("four steps of a split run");
        ExpectSame(Deidentify(tree + "-steps", dir_.path() / tree, row.extra, 0, 4), single);
    }
    // The late patient's name in the first file's comment is replaced by her pseudonym.
    // Her pseudonym is numbered after the seven patients before her in the walk, whichever
    // worker met her comment first; each patient's shift is logged once.
    const Outcome late = Deidentify("late-again", dir_.path() / "late", {}, 8);
    for (const auto& [name, bytes] : late.files) EXPECT_EQ(bytes.find("Zqxberg"), std::string::npos) << name;
    EXPECT_NE(late.map.find("\r\n00100010\tZqxberg^Mara\t\t\tPatient8\r\n"), std::string::npos) << late.map;
    size_t shifts = 0;
    for (size_t at = late.log.find("dates are shifted by"); at != std::string::npos; at = late.log.find("dates are shifted by", at + 1)) {
        ++shifts;
    }
    EXPECT_EQ(shifts, 8u) << late.log;
}

// The XML files' first pass of a run of workers walks the tree only when a worker found a file
// that pass takes (a file named .xml, or one whose first bytes start as markup), which the tree
// below holds only in its last folder, in the last chunk; the document names a patient whom only
// a DICOM file's comment mentions besides, so a run that missed the document would write the
// comment with her name and number the patients otherwise.
TEST_F(VeshmarWorkers, ASideFileAnyWorkerMeetsIsLearntAsOneEngineLearnsIt) {
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    const std::string body =
        "<NativeDicomModel>\n"
        "<DicomAttribute tag=\"00100010\" vr=\"PN\"><PersonName number=\"1\"><Alphabetic><FamilyName>Vortigan"
        "</FamilyName><GivenName>Ilse</GivenName></Alphabetic></PersonName></DicomAttribute>\n"
        "<DicomAttribute tag=\"00100020\" vr=\"LO\"><Value number=\"1\">VI7730</Value></DicomAttribute>\n"
        "</NativeDicomModel>\n";
    const std::string document = declaration + body;
    std::string utf16 = "\xFF\xFE";
    for (const char c : body) {
        utf16 += c;
        utf16 += '\0';
    }
    struct Row {
        const char* what;
        const char* name;  // nullptr: no side file
        std::string bytes;
    } rows[] = {
        {"no side file", nullptr, ""},
        {"named .XML", "REPORT.XML", document},
        {"unnamed, markup first", "report", document},
        {"blanks before the markup", "notes", " \r\n\t" + body},
        {"a UTF-8 byte order mark", "bom8", "\xEF\xBB\xBF" + document},
        {"UTF-16 with its byte order mark", "bom16", utf16},
    };
    ASSERT_NO_FATAL_FAILURE(MakeLateIdentityTree(dir_.path() / "base", 40));
    // A comment of the second image names the document's patient as well.
    {
        const fs::path second = dir_.path() / "base" / "F0" / "IMG1";
        const CommandResult r = testsupport::Run({"dcmodify", "-nb", "-i", "(0020,4000)=Sent on by Ilse Vortigan (VI7730).", second.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string tree = "side" + std::to_string(n++);
        fs::copy(dir_.path() / "base", dir_.path() / tree, fs::copy_options::recursive);
        if (row.name != nullptr) testsupport::WriteFile(dir_.path() / tree / "F7" / row.name, row.bytes);
        const Outcome single = Deidentify(tree + "-1", dir_.path() / tree, {}, 1);
        ASSERT_FALSE(single.files.empty());
        if (row.name != nullptr) {
            EXPECT_NE(single.map.find("Vortigan^Ilse"), std::string::npos) << single.map;
            for (const auto& [name, bytes] : single.files) EXPECT_EQ(bytes.find("Vortigan"), std::string::npos) << name;
        }
        for (const int workers : {3, 8}) {
            SCOPED_TRACE("workers " + std::to_string(workers));
            ExpectSame(Deidentify(tree + "-" + std::to_string(workers), dir_.path() / tree, {}, workers), single);
        }
    }
}

// A learn step writes a replacement once; an original it recorded before under another
// replacement goes to the merge again. Here the accession number is replaced by "ACC1", so the
// files whose number is ACC1 first record it replaced by itself (which records nothing for it),
// and their study ID, the same text, then records it under its own pseudonym: the comments that
// name ACC1 hold that pseudonym only where the second recording reached the merge. A worker's
// repeats of either recording are left out.
TEST_F(VeshmarWorkers, AnOriginalFirstReplacedByItselfIsRecordedAgainAsOneEngineRecordsIt) {
    ASSERT_TRUE(IniWriteString(ini_, "FIELD_17", "Action", "2"));
    ASSERT_TRUE(IniWriteString(ini_, "FIELD_17", "InitValue", "ACC1"));
    ASSERT_TRUE(IniWriteString(ini_, "General", "FieldCount", "26"));
    ASSERT_TRUE(IniWriteString(ini_, "FIELD_25", "Tag", "00200010"));
    ASSERT_TRUE(IniWriteString(ini_, "FIELD_25", "VR", "SH"));
    ASSERT_TRUE(IniWriteString(ini_, "FIELD_25", "Action", "1"));
    ASSERT_TRUE(IniWriteString(ini_, "FIELD_25", "InitValue", "Study"));
    const fs::path tree = dir_.path() / "accessions";
    for (int i = 0; i < 60; ++i) {
        const fs::path folder = tree / ("F" + std::to_string(i / 5));
        fs::create_directories(folder);
        const std::string uid = "1.2.826.0.1.3680043.2.1143.77." + std::to_string(i);
        const std::string accession = "ACC" + std::to_string(i % 3);
        const std::string dump =
            "(0002,0001) OB 00\\01\n(0002,0002) UI =SecondaryCaptureImageStorage\n(0002,0003) UI [" + uid +
            "]\n(0002,0010) UI =LittleEndianExplicit\n(0008,0005) CS [ISO_IR 100]\n(0008,0016) UI "
            "=SecondaryCaptureImageStorage\n(0008,0018) UI [" + uid + "]\n(0008,0050) SH [" + accession +
            "]\n(0010,0010) PN [Roe^Ann" + std::to_string(i % 7) + "]\n(0020,000d) UI [1.2.826.0.1.3680043.2.1143.78." +
            std::to_string(i % 3) + "]\n(0020,0010) SH [" + accession + "]\n(0020,4000) LT [Seen in ACC1 and ACC2 " +
            std::to_string(i) + "]\n(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 2\n(0028,0011) US 2\n"
            "(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n(0028,0103) US 0\n(7fe0,0010) OB 01\\02\\03\\04\n";
        const fs::path dumpFile = dir_.path() / "image.dump";
        testsupport::WriteFile(dumpFile, dump);
        const CommandResult r =
            testsupport::Run({"dump2dcm", "-q", dumpFile.string(), (folder / ("IMG" + std::to_string(i))).string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    const Outcome single = Deidentify("single", tree, {}, 1);
    ASSERT_FALSE(single.files.empty());
    EXPECT_NE(single.map.find("\r\n00200010\tACC1\t\t\tStudy2\r\n"), std::string::npos) << single.map;
    for (const int workers : {2, 3, 8}) {
        SCOPED_TRACE("workers " + std::to_string(workers));
        ExpectSame(Deidentify("workers-" + std::to_string(workers), tree, {}, workers), single);
    }
    SCOPED_TRACE("four steps of a split run");
    ExpectSame(Deidentify("steps", tree, {}, 0, 4), single);
}

// A step that did not finish fails the run naming its shard; its step again, then finish, gives
// what one engine writes.
TEST_F(VeshmarWorkers, AShardThatFailedIsNamedAndItsStepAgainMendsTheRun) {
    ASSERT_NO_FATAL_FAILURE(MakeLateIdentityTree(dir_.path() / "late", 12));
    const Outcome single = Deidentify("single", dir_.path() / "late", {}, 1);
    const fs::path dest = dir_.path() / "out-split";
    const fs::path map = dir_.path() / "map-split";
    const fs::path logs = dir_.path() / "logs-split";
    const fs::path run = dir_.path() / "run-split";
    ASSERT_TRUE(IniWriteString(ini_, "General", "LogFileDict", logs.string()));
    auto step = [&](const std::string& name, const std::string& shard) {
        return Veshmar({}, {"/T", "folder", "/S", (dir_.path() / "late").string(), "/D", dest.string(), "/E", map.string(),
                            "/STEP", name, "/SHARD", shard, "/RUN", run.string(), "/C"});
    };
    for (const char* shard : {"1/3", "2/3", "3/3"}) ASSERT_EQ(step("learn", shard).exitCode, 0) << shard;
    // Merge needs every learn step.
    fs::rename(run / "learn.2", run / "learn.2.away");
    const CommandResult early = step("merge", "0/3");
    EXPECT_EQ(early.exitCode, 2);
    EXPECT_NE(early.err.find("shard 2/3: its learn step did not finish."), std::string::npos) << early.err;
    fs::rename(run / "learn.2.away", run / "learn.2");
    ASSERT_EQ(step("merge", "0/3").exitCode, 0);
    // Shard 2's log part cannot be put in place: its step fails, and finish names it.
    fs::create_directories(run / "log.2" / "in-the-way");
    ASSERT_EQ(step("write", "1/3").exitCode, 0);
    const CommandResult failed = step("write", "2/3");
    EXPECT_EQ(failed.exitCode, 2);
    EXPECT_NE(failed.err.find("shard 2/3: "), std::string::npos) << failed.err;
    ASSERT_EQ(step("write", "3/3").exitCode, 0);
    const CommandResult unfinished = step("finish", "0/3");
    EXPECT_EQ(unfinished.exitCode, 2);
    EXPECT_NE(unfinished.err.find("shard 2/3: its write step did not finish."), std::string::npos) << unfinished.err;
    EXPECT_FALSE(fs::exists(map));
    // Shard 2 again over what it wrote before, then finish.
    fs::remove_all(run / "log.2");
    fs::remove_all(logs);
    ASSERT_EQ(step("write", "2/3").exitCode, 0);
    const CommandResult finished = step("finish", "0/3");
    EXPECT_EQ(finished.exitCode, single.exitCode) << finished.err;
    Outcome split;
    split.exitCode = finished.exitCode;
    split.files = Snapshot(dest);
    split.map = ReadFile(map);
    split.log = RunLog(logs, dest);
    ExpectSame(split, single);
    // What the run folder keeps is its owner's only.
    EXPECT_EQ(fs::status(run).permissions() & fs::perms::all, fs::perms::owner_all);
    for (const auto& e : fs::directory_iterator(run)) {
        EXPECT_EQ(fs::status(e.path()).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
            << e.path();
    }
}

TEST_F(VeshmarWorkers, StepSwitchesComeTogether) {
    MakeTree(dir_.path() / "te", "te");
    const std::string run = (dir_.path() / "run").string();
    const std::string out = (dir_.path() / "out").string();
    struct Row {
        const char* what;
        std::vector<std::string> args;
    } rows[] = {
        {"a step without its shard", {"/STEP", "learn", "/RUN", run}},
        {"a step without its run folder", {"/STEP", "learn", "/SHARD", "1/2"}},
        {"learn of shard 0", {"/STEP", "learn", "/SHARD", "0/2", "/RUN", run}},
        {"merge of shard 1", {"/STEP", "merge", "/SHARD", "1/2", "/RUN", run}},
        {"a shard beyond the split", {"/STEP", "write", "/SHARD", "3/2", "/RUN", run}},
        {"an unknown step", {"/STEP", "copy", "/SHARD", "1/2", "/RUN", run}},
        {"a relative run folder", {"/STEP", "learn", "/SHARD", "1/2", "/RUN", "run"}},
        {"no workers", {"/N", "0"}},
        {"too many workers", {"/N", "257"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<std::string> args = {"/T", "folder", "/S", (dir_.path() / "te").string(), "/D", out, "/C"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        EXPECT_EQ(Veshmar({}, args).exitCode, 2);
        EXPECT_FALSE(fs::exists(out));
    }
    const CommandResult badThreads =
        Veshmar({"VESHMAR_THREADS=many"}, {"/T", "folder", "/S", (dir_.path() / "te").string(), "/D", out, "/C"});
    EXPECT_EQ(badThreads.exitCode, 2);
    EXPECT_NE(badThreads.err.find("VESHMAR_THREADS must be a number from 1 to 256"), std::string::npos) << badThreads.err;
}

}  // namespace
