// Values left in their source file: which are left there, that the file written from them is the
// file written from a whole reading, and that a source that changed is refused, never copied.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/CDcmDictionary.h"
#include "core/DcmDataSetReader.h"
#include "core/DcmDeferredValue.h"
#include "core/DcmError.h"
#include "core/DcmFile.h"
#include "core/DcmVRSource.h"
#include "testsupport/ByteBuilder.h"
#include "testsupport/Oracle.h"
#include "testsupport/RawDeflate.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ByteBuilder;
using testsupport::ByteOrder;
using testsupport::RawDeflate;

// The lengths in the tests are counted from this limit. A value of exactly this length is still
// read whole; only a longer one may stay in the file.
constexpr uint32_t kAbove = kDcmSparseValueFloor;

std::string Uid(std::string uid) {
    if (uid.size() % 2 != 0) uid += '\0';
    return uid;
}

// The body is built first because (0002,0000) holds the number of bytes that follow it. The
// transfer syntax named here governs the data set only; the meta group itself is explicit VR
// little endian in every file.
std::string Meta(const std::string& transferSyntax) {
    ByteBuilder body;
    // The length is given because the first byte is zero, and a plain C string would end there.
    body.Ex(0x0002, 0x0001, "OB", std::string("\0\1", 2))
        .Ex(0x0002, 0x0002, "UI", Uid("1.2.840.10008.5.1.4.1.1.7"))
        .Ex(0x0002, 0x0003, "UI", Uid("1.2.3.4"))
        .Ex(0x0002, 0x0010, "UI", Uid(transferSyntax));
    ByteBuilder meta;
    meta.ExHeader(0x0002, 0x0000, "UL", 4).Le32(static_cast<uint32_t>(body.size())).Append(body);
    return meta.Text();
}

// Without the preamble both the 128 zero bytes and "DICM" are left out, and the file starts with
// the meta group.
std::string Part10(const std::string& transferSyntax, const std::string& dataSet, bool preamble = true) {
    return (preamble ? std::string(128, '\0') + "DICM" : std::string()) + Meta(transferSyntax) + dataSet;
}

// A long value under an explicit VR little endian header.
std::string LongValue(uint16_t g, uint16_t e, const char* vr, const std::string& value) {
    return ByteBuilder().ExHeader(g, e, vr, static_cast<uint32_t>(value.size())).Raw(value).Text();
}

// Short elements placed around the long value. An element after it shows that the reader skipped,
// and the writer copied, exactly the value's length.
const std::string kStart = ByteBuilder().Ex(0x0008, 0x0016, "UI", Uid("1.2.840.10008.5.1.4.1.1.7")).Text();
const std::string kEnd = ByteBuilder().Ex(0x0010, 0x0010, "PN", "Doe^John").Text();

// Counts at every depth, so that values inside items and fragments of pixel data are found as
// well. A null list counts 0.
uint32_t CountDeferred(const DcmElemNode* list) {
    uint32_t n = 0;
    for (const DcmElemNode* node = list; node != nullptr; node = node->next) {
        n += CountDeferred(node->children);
        if (DcmIsDeferredNodeValue(node->value)) ++n;
    }
    return n;
}

class DcmDeferredValueTest : public ::testing::Test {
protected:
    // The dictionary is opened once for the suite. Implicit VR files carry no VR, so whether their
    // long values may be left in the file depends on its answer.
    static void SetUpTestSuite() {
        CDcmDictionary::CreateInstance();
        // Open reports success with 1, unlike the calls around it, which report it with 0.
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data/DCMDic.Txt").string()), 1);
        ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
    }
    void TearDown() override {
        DcmFreeElemNodes(tree_);
        DcmFreeFileHeader(&header_);
        // The loops in the tests end with the kernel copy switched off, so it is switched on again
        // for whatever runs next.
        DcmSetKernelCopy(true);
    }

    // Reads the file, its long values left in it when defer is set.
    int Read(const fs::path& path, bool defer) {
        // One test reads many times into the same members, so the former tree and header are
        // released first.
        DcmFreeElemNodes(tree_);
        DcmFreeFileHeader(&header_);
        DcmReadOptions options = DcmReadOptionsWithoutSecondAttempt();
        // A limit of 0 asks for the whole reading that serves as the reference.
        options.deferValuesAbove = defer ? kAbove : 0;
        // The options reach DcmReadFile through this object, not as an argument, so it has to be
        // alive during the call.
        const DcmThreadReadOptions scope(options);
        DcmDiagText diagnostics(256);
        return DcmReadFile(path.c_str(), &tree_, &header_, &diagnostics, nullptr);
    }
    // The writer's status and the file written from a reading of source (deferred or whole).
    std::string Written(const fs::path& source, bool defer, const std::string& name, uint32_t* deferred = nullptr) {
        EXPECT_EQ(Read(source, defer), 0);
        // Counted before the writing, because the number is meant to describe the reading alone.
        if (deferred != nullptr) *deferred = CountDeferred(tree_);
        const fs::path out = dir_.path() / name;
        // An output left by an earlier round must not pass for the result of this one.
        fs::remove(out);
        const int status = DcmWriteFile(out.c_str(), tree_, &header_);
        return std::to_string(status) + ":" + (fs::exists(out) ? testsupport::ReadFile(out) : std::string());
    }

    testsupport::TempDir dir_;
    DcmElemNode* tree_ = nullptr;
    DcmFileHeader header_;
};

// Each row breaks a part of the key (source, offset, length, the bytes as they lie) or of what
// may be left unread: the file written from the deferred reading, by the kernel's copy and by
// reads and writes, is the file written from a whole reading.
TEST_F(DcmDeferredValueTest, WrittenFilesAreThoseOfAWholeReading) {
    const std::string ex = "1.2.840.10008.1.2.1";
    // Both the sequence and its item are open-ended and closed by delimiters, so the reader has to
    // walk through the content to find the end.
    auto undefinedSequence = [&](const std::string& inner) {
        return ByteBuilder().ExHeader(0x0040, 0x0275, "SQ", 0xFFFFFFFFu).Item(0xFFFFFFFFu).Raw(inner).ItemEnd().SeqEnd().Text();
    };
    auto definedSequence = [&](const std::string& inner) {
        // The sequence's length covers the 8-byte item header too: for 100 bytes inside, the
        // sequence says 108 and the item 100.
        const uint32_t item = static_cast<uint32_t>(inner.size()) + 8;
        return ByteBuilder().ExHeader(0x0040, 0x0275, "SQ", item).Item(item - 8).Raw(inner).Text();
    };
    // An empty offset table item, then one fragment above the limit and one of 16 bytes. Only the
    // long fragment is left in the file, hence the count of 1.
    const std::string fragments = ByteBuilder()
                                      .ExHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu)
                                      .Item(0)
                                      .Item(kAbove + 2)
                                      .Raw(testsupport::PatternBytes(kAbove + 2, 7))
                                      .Item(16)
                                      .Raw(testsupport::PatternBytes(16, 8))
                                      .SeqEnd()
                                      .Text();
    // The data set is big endian while Part10 puts a little endian meta group before it.
    ByteBuilder big(ByteOrder::Big);
    big.ExHeader(0x0008, 0x0016, "UI", 26).Raw(Uid("1.2.840.10008.5.1.4.1.1.7"));
    big.ExHeader(0x7FE0, 0x0010, "OW", kAbove + 4).Raw(testsupport::PatternBytes(kAbove + 4, 9));
    const std::string implicitData = ByteBuilder()
                                         .ImHeader(0x0008, 0x0016, 26)
                                         .Raw(Uid("1.2.840.10008.5.1.4.1.1.7"))
                                         .ImHeader(0x7FE0, 0x0010, kAbove + 8)
                                         .Raw(testsupport::PatternBytes(kAbove + 8, 10))
                                         .Text();
    // Shared by the cases just above the limit, without preamble and deflated, so that these
    // differ in the wrapping alone.
    const std::string plain = kStart + LongValue(0x7FE0, 0x0010, "OB", testsupport::PatternBytes(kAbove + 2)) + kEnd;
    struct Case {
        const char* name;
        std::string file;
        uint32_t deferred;  // values the reading leaves in the file
    };
    // In the last row the value starts at byte 282: 132 for preamble and mark, 104 for the meta
    // group, 34 for the first element, 12 for the value's header. Cutting at 300 + kAbove leaves
    // kAbove + 18 of its kAbove + 64 bytes. That is still above the limit, yet a value the file
    // does not hold in full is not deferred.
    const Case cases[] = {
        {"just below the threshold", Part10(ex, kStart + LongValue(0x7FE0, 0x0010, "OB", testsupport::PatternBytes(kAbove - 2)) + kEnd), 0},
        {"at the threshold", Part10(ex, kStart + LongValue(0x7FE0, 0x0010, "OB", testsupport::PatternBytes(kAbove)) + kEnd), 0},
        {"just above the threshold", Part10(ex, plain), 1},
        {"odd length (padded when written)", Part10(ex, kStart + LongValue(0x0009, 0x1010, "OB", testsupport::PatternBytes(kAbove + 1)) + kEnd), 1},
        {"text VR of the same length", Part10(ex, kStart + LongValue(0x0008, 0x0081, "UT", std::string(kAbove + 2, 'a')) + kEnd), 0},
        {"in an item of undefined length",
         Part10(ex, kStart + undefinedSequence(LongValue(0x0042, 0x0011, "OB", testsupport::PatternBytes(kAbove + 2))) + kEnd), 1},
        {"in an item of defined length (read from memory)",
         Part10(ex, kStart + definedSequence(LongValue(0x0042, 0x0011, "OB", testsupport::PatternBytes(kAbove + 2))) + kEnd), 0},
        {"fragments of encapsulated pixel data", Part10("1.2.840.10008.1.2.4.50", kStart + fragments), 1},
        {"explicit VR big endian (units turned both ways)", Part10("1.2.840.10008.1.2.2", big.Text()), 1},
        {"implicit VR (the dictionary's OX)", Part10("1.2.840.10008.1.2", implicitData), 1},
        {"no preamble", Part10(ex, plain, false), 1},
        {"deflated (the bytes are not in the file as such; the writer does not deflate)", Part10("1.2.840.10008.1.2.1.99", RawDeflate(plain)), 0},
        {"truncated file (the value is short)",
         Part10(ex, kStart + LongValue(0x7FE0, 0x0010, "OB", testsupport::PatternBytes(kAbove + 64))).substr(0, 300 + kAbove), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = dir_.path() / "source.dcm";
        testsupport::WriteFile(source, c.file);
        // The reference is made anew for each case, from the same source file the deferred
        // readings use.
        const std::string whole = Written(source, false, "whole.dcm");
        // Both ways of copying must give the same bytes, so each case runs through each of them.
        for (const bool kernel : {true, false}) {
            SCOPED_TRACE(kernel ? "kernel copy" : "reads and writes");
            DcmSetKernelCopy(kernel);
            uint32_t deferred = 0;
            const std::string written = Written(source, true, "deferred.dcm", &deferred);
            EXPECT_EQ(deferred, c.deferred);
            // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not the
            // content of both files.
            EXPECT_TRUE(written == whole) << written.size() << " bytes against " << whole.size();
        }
    }
}

// A value loaded before the writing is an ordinary one: changed in memory, it is written as
// changed; one left in the file is written as it lies there.
TEST_F(DcmDeferredValueTest, LoadedValuesAreWrittenAsChanged) {
    const fs::path source = dir_.path() / "source.dcm";
    const std::string value = testsupport::PatternBytes(kAbove + 2);
    testsupport::WriteFile(source, Part10("1.2.840.10008.1.2.1", kStart + LongValue(0x7FE0, 0x0010, "OB", value) + kEnd));
    ASSERT_EQ(Read(source, true), 0);
    DcmElemNode* pixels = nullptr;
    for (DcmElemNode* node = tree_; node != nullptr; node = node->next) {
        if (node->group == 0x7FE0) pixels = node;
    }
    ASSERT_NE(pixels, nullptr);
    ASSERT_TRUE(DcmIsDeferredNodeValue(pixels->value));
    // A deferred value still holds its first kDcmDeferredPrefix bytes in memory. Code that looks
    // at more than those has to load the value first.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pixels->value), kDcmDeferredPrefix), value.substr(0, kDcmDeferredPrefix));
    ASSERT_EQ(DcmLoadDeferredValue(pixels->value), DcmSuccess);
    EXPECT_FALSE(DcmIsDeferredNodeValue(pixels->value));
    // After the load all valueLength bytes are in memory and equal to those in the file.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pixels->value), pixels->valueLength), value);
    // Inverting the bits makes sure the byte differs from the source, so a writer that still
    // copied this value from the file would be found out.
    pixels->value[kAbove] = static_cast<uint8_t>(~pixels->value[kAbove]);
    const fs::path out = dir_.path() / "out.dcm";
    ASSERT_EQ(DcmWriteFile(out.c_str(), tree_, &header_), DcmSuccess);
    const std::string written = testsupport::ReadFile(out);
    std::string expected = value;
    expected[kAbove] = static_cast<char>(~static_cast<uint8_t>(expected[kAbove]));
    // Looking for the whole changed value, not just the one byte, also shows that its other bytes
    // were kept.
    EXPECT_NE(written.find(expected), std::string::npos);
}

// A source that changed between the reading and the writing: no output, DcmSourceChanged, and
// loading refuses it too. A file replaced under its name is no change: the file read is kept
// open and its bytes are written.
TEST_F(DcmDeferredValueTest, ChangedSourcesAreRefused) {
    // Long enough to be deferred, so that the writer depends on the source after the reading has
    // ended.
    const std::string value = testsupport::PatternBytes(kAbove + 64);
    const std::string file = Part10("1.2.840.10008.1.2.1", kStart + LongValue(0x7FE0, 0x0010, "OB", value) + kEnd);
    struct Case {
        const char* name;
        // Plain function pointers, so the lambdas in the table can capture nothing and get path
        // and content as arguments.
        void (*change)(const fs::path& path, const std::string& file);
        bool refused;
    };
    const Case cases[] = {
        {"truncated inside the value",
         [](const fs::path& path, const std::string& f) { ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(f.size() / 2)), 0); },
         true},
        {"grown by a byte",
         [](const fs::path& path, const std::string& f) { testsupport::WriteFile(path, f + "x"); }, true},
        {"rewritten in place, same size, another time",
         [](const fs::path& path, const std::string& f) {
             std::string other = f;
             // The last 16 bytes of the file are the element in kEnd, so this byte lies 84 bytes
             // before the value's end.
             other[other.size() - 100] ^= 1;
             // Opened without truncation: it stays the same file with the same size, and only
             // content and time can give the change away.
             const int fd = ::open(path.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
             // A time of its own, whatever the clock's grain.
             const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 5}};
             // UTIME_OMIT leaves the access time alone; the modification time gets a fixed value.
             ASSERT_EQ(::futimens(fd, times), 0);
             ::close(fd);
         },
         true},
        {"replaced under its name",
         [](const fs::path& path, const std::string& f) {
             const fs::path other = path.string() + ".new";
             // Same size but other content, so the output shows which of the two files was read.
             testsupport::WriteFile(other, std::string(f.size(), 'z'));
             // The rename gives the name to another file, while the one already open lives on
             // until it is closed.
             fs::rename(other, path);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool kernel : {true, false}) {
            SCOPED_TRACE(kernel ? "kernel copy" : "reads and writes");
            DcmSetKernelCopy(kernel);
            const fs::path source = dir_.path() / "source.dcm";
            const fs::path out = dir_.path() / "out.dcm";
            // Removed first, so that the check for a missing output speaks of this writing only.
            fs::remove(out);
            // The round before has altered or replaced the source, so each starts from a fresh
            // copy.
            testsupport::WriteFile(source, file);
            ASSERT_EQ(Read(source, true), 0);
            ASSERT_EQ(CountDeferred(tree_), 1u);
            // The change has to fall between reading and writing: earlier it would simply be read,
            // later it would not matter.
            c.change(source, file);
            const int written = DcmWriteFile(out.c_str(), tree_, &header_);
            if (c.refused) {
                EXPECT_EQ(written, DcmSourceChanged);
                EXPECT_FALSE(fs::exists(out));
                EXPECT_EQ(DcmLoadDeferredValues(tree_), DcmSourceChanged);
                // A refused load leaves the value deferred, so no caller mistakes it for one that
                // is complete in memory.
                EXPECT_EQ(CountDeferred(tree_), 1u);
            } else {
                EXPECT_EQ(written, DcmSuccess);
                EXPECT_NE(testsupport::ReadFile(out).find(value), std::string::npos);
            }
            // None of the run's temporary files is left beside the target.
            for (const auto& entry : fs::directory_iterator(dir_.path())) {
                // Checked after refused writings as well as successful ones, as both have to clean
                // up.
                EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
            }
        }
    }
}

}  // namespace
