// Reading and writing DICOM files on hand-made bytes, and turning trees into element lists.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/CDcmDictionary.h"
#include "core/DcmElem.h"
#include "core/DcmDataSetReader.h"
#include "core/DcmDataSetWriter.h"
#include "core/DcmElemList.h"
#include "core/DcmError.h"
#include "core/DcmFile.h"
#include "core/DcmOpenedFile.h"
#include "core/DcmVRSource.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"
#include "core/tests/DcmDataSetReaderTestSupport.h"
#include "testsupport/Oracle.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

std::string Le16(uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string Le32(uint32_t v) { return Le16(static_cast<uint16_t>(v)) + Le16(static_cast<uint16_t>(v >> 16)); }
std::string Tag(uint16_t g, uint16_t e) { return Le16(g) + Le16(e); }
std::string Explicit(uint16_t g, uint16_t e, const char* vr, const std::string& value) {
    return Tag(g, e) + vr + Le16(static_cast<uint16_t>(value.size())) + value;
}
std::string Implicit(uint16_t g, uint16_t e, const std::string& value) {
    return Tag(g, e) + Le32(static_cast<uint32_t>(value.size())) + value;
}
std::string Preamble() {
    std::string p(128, '\0');
    for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(i * 7 + 1);
    return p + "DICM";
}

class DcmFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CDcmDictionary::CreateInstance();
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data/DCMDic.Txt").string()), 1);
        ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
    }
    void TearDown() override {
        DcmFreeElemNodes(tree);
        DcmFreeFileHeader(&header);
    }
    int Read(const fs::path& p) { return DcmReadFile(p.c_str(), &tree, &header, &diag, nullptr); }

    TempDir dir;
    DcmElemNode* tree = nullptr;
    DcmFileHeader header;
    DcmDiagText diag;
};

TEST_F(DcmFileTest, ReadArgumentsAndUnreadableStarts) {
    EXPECT_EQ(DcmReadFile(nullptr, &tree, &header, &diag, nullptr), DcmDataInputError);
    EXPECT_EQ(DcmReadFile("", &tree, &header, &diag, nullptr), DcmDataInputError);
    EXPECT_EQ(DcmReadFile("x", &tree, nullptr, &diag, nullptr), DcmDataInputError);
    EXPECT_EQ(DcmReadFile("x", &tree, &header, nullptr, nullptr), DcmDataInputError);

    const fs::path missing = dir / "missing.dcm";
    EXPECT_EQ(Read(missing), 1);
    EXPECT_EQ(diag.str(), "Cannot open file " + missing.string() + ".\r\n");

    struct Case {
        std::string name;
        std::string bytes;
        int needed;
    };
    for (const Case& c : {Case{"five", std::string(5, 'A'), 6},
                          Case{"preamble_only", Preamble() + "AB", 138}}) {
        const fs::path p = dir / c.name;
        WriteFile(p, c.bytes);
        diag.Append("stale text\r\n");
        EXPECT_EQ(Read(p), 1) << c.name;
        EXPECT_EQ(diag.str(), "Size of file " + p.string() + " is shorter then " + std::to_string(c.needed) +
                                  " bytes.\r\n");
    }
}

// Only regular files are read by position; anything else is read as a stream, which cannot go
// back to the start: a pipe fails without blocking or reading past its end.
TEST_F(DcmFileTest, APipeIsReadAsAStreamAndRefused) {
    const fs::path fifo = dir / "pipe.dcm";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = ::open(fifo.c_str(), O_WRONLY);
        if (fd < 0) return;
        const std::string bytes = Explicit(0x0008, 0x0005, "CS", "ISO_IR 100");
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    });
    EXPECT_EQ(Read(fifo), 1);
    writer.join();
    EXPECT_EQ(diag.str(), "Cannot seek to the beginning of file " + fifo.string() + ".\r\n");
    EXPECT_EQ(tree, nullptr);
}

TEST_F(DcmFileTest, GuessesStartAndEncoding) {
    struct Case {
        std::string name;
        std::string bytes;
        uint32_t preambleLength;
        DcmEncoding encoding;
    };
    const std::string explicitCS = Explicit(0x0008, 0x0005, "CS", "ISO_IR 100");
    const std::string implicitCS = Implicit(0x0008, 0x0005, "ISO_IR 100");
    // 131 bytes: fewer than 4 bytes follow offset 128, so the data starts at 0.
    const std::string odd131 = Explicit(0x0009, 0x0010, "LO", std::string(123, 'a'));
    ASSERT_EQ(odd131.size(), 131u);
    for (const Case& c : {Case{"explicit", explicitCS, 0, DcmExplicitVRLittleEndian},
                          Case{"implicit", implicitCS, 0, DcmImplicitVRLittleEndian},
                          Case{"short", odd131, 0, DcmExplicitVRLittleEndian},
                          Case{"preamble_implicit", Preamble() + implicitCS, 132, DcmImplicitVRLittleEndian}}) {
        const fs::path p = dir / c.name;
        WriteFile(p, c.bytes);
        EXPECT_EQ(Read(p), 0) << c.name << ": " << diag.str();
        EXPECT_EQ(header.preambleLength, c.preambleLength) << c.name;
        EXPECT_EQ(header.metaEncoding, c.encoding) << c.name;
        EXPECT_EQ(header.dataSetEncoding, c.encoding) << c.name;
        ASSERT_NE(tree, nullptr);
        EXPECT_EQ(tree->group, c.name == "short" ? 0x0009 : 0x0008);
        EXPECT_EQ(tree->next, nullptr);
        if (c.preambleLength != 0) {
            ASSERT_NE(header.preamble, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(header.preamble), 132), Preamble());
        }
        DcmFreeElemNodes(tree);
        DcmFreeFileHeader(&header);
    }
}

// A file whose meta group (explicit VR) names implicit VR little endian, with stale group lengths.
std::string MetaAndImplicit(uint32_t metaGroupLength, uint32_t dataGroupLength) {
    const std::string ts("1.2.840.10008.1.2\0", 18);
    return Explicit(0x0002, 0x0000, "UL", Le32(metaGroupLength)) + Explicit(0x0002, 0x0010, "UI", ts) +
           Implicit(0x0008, 0x0000, Le32(dataGroupLength)) + Implicit(0x0008, 0x0060, "OT") +
           Implicit(0x0010, 0x0010, "Doe^J ");
}

TEST_F(DcmFileTest, WriteBackKeepsPreambleAndEncodingsAndFixesGroupLengths) {
    const fs::path in = dir / "in.dcm";
    WriteFile(in, Preamble() + MetaAndImplicit(999, 999));
    ASSERT_EQ(Read(in), 0) << diag.str();
    EXPECT_EQ(header.metaEncoding, DcmExplicitVRLittleEndian);
    EXPECT_EQ(header.dataSetEncoding, DcmImplicitVRLittleEndian);

    const fs::path out = dir / "out.dcm";
    ASSERT_EQ(DcmWriteFile(out.c_str(), tree, &header), 0);
    EXPECT_EQ(ReadFile(out), Preamble() + MetaAndImplicit(8 + 18, 8 + 2));

    // Without its meta group the tree is written right after the preamble.
    DcmElemNode* meta = tree;
    tree = tree->next->next;
    meta->next->next = nullptr;
    DcmFreeElemNodes(meta);
    ASSERT_EQ(DcmWriteFile(out.c_str(), tree, &header), 0);
    EXPECT_EQ(ReadFile(out), Preamble() + Implicit(0x0008, 0x0000, Le32(10)) + Implicit(0x0008, 0x0060, "OT") +
                                 Implicit(0x0010, 0x0010, "Doe^J "));

    // Without a preamble nothing goes before the data.
    DcmFileHeader bare;
    bare.metaEncoding = DcmExplicitVRLittleEndian;
    bare.dataSetEncoding = DcmImplicitVRLittleEndian;
    ASSERT_EQ(DcmWriteFile(out.c_str(), tree, &bare), 0);
    EXPECT_EQ(ReadFile(out).substr(0, 4), Tag(0x0008, 0x0000));
}

// Gives the patient's name of MetaAndImplicit's tree a value too long for an explicit-VR
// header's 2-byte length, so that writing the tree in explicit VR fails.
void LengthenNameBeyondExplicitVR(DcmElemNode* tree) {
    DcmElemNode* name = tree->next->next->next->next;
    ASSERT_EQ(name->element, 0x0010);
    DcmFreeNodeValue(name->value);
    name->valueLength = 70000;
    name->value = DcmAllocNodeValue(70000);
    std::memset(name->value, 'a', 70000);
}

TEST_F(DcmFileTest, FailedSaveLeavesTheOriginal) {
    const fs::path in = dir / "in.dcm";
    WriteFile(in, Preamble() + MetaAndImplicit(26, 10));
    ASSERT_EQ(Read(in), 0);

    EXPECT_EQ(DcmWriteFile(nullptr, tree, &header), DcmDataInputError);
    EXPECT_EQ(DcmWriteFile("", tree, &header), DcmDataInputError);
    EXPECT_EQ(DcmWriteFile(in.c_str(), tree, nullptr), DcmDataInputError);
    EXPECT_EQ(DcmWriteFile((dir / "no/such/folder/x.dcm").c_str(), tree, &header), DcmCannotOpenFile);

    // A value too long for its explicit-VR header: nothing is written, the original stays.
    const std::string original = ReadFile(in);
    ::chmod(in.c_str(), 0640);
    header.dataSetEncoding = DcmExplicitVRLittleEndian;
    ASSERT_NO_FATAL_FAILURE(LengthenNameBeyondExplicitVR(tree));
    EXPECT_EQ(DcmWriteFile(in.c_str(), tree, &header), DcmDataInputError);
    EXPECT_EQ(ReadFile(in), original);

    // Written in implicit VR the same tree fits; the replaced file keeps its permissions.
    header.dataSetEncoding = DcmImplicitVRLittleEndian;
    EXPECT_EQ(DcmWriteFile(in.c_str(), tree, &header), 0);
    EXPECT_NE(ReadFile(in), original);
    struct stat st {};
    ASSERT_EQ(::stat(in.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file is left behind.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

// Written through a folder's descriptor: the file goes to the folder the descriptor holds
// wherever it now stands, a replaced file keeps its permissions unless the caller said there
// was none, and a file that appeared after the caller looked is replaced all the same.
TEST_F(DcmFileTest, WriteAtGoesThroughTheFolderDescriptor) {
    const fs::path in = dir / "in.dcm";
    WriteFile(in, Preamble() + MetaAndImplicit(26, 10));
    ASSERT_EQ(Read(in), 0);
    const std::string written = Preamble() + MetaAndImplicit(8 + 18, 8 + 2);
    struct Case {
        const char* what;
        bool existing;      // a file of mode 0640 stands at the name before the write
        bool targetAbsent;  // what the caller says
        bool moveFolder;    // the folder is renamed after it was opened
        unsigned mode;      // of the written file, less the umask
    };
    const mode_t mask = ::umask(022);
    const Case cases[] = {
        {"a new file", false, true, false, 0644},
        {"a new file, the folder moved", false, true, true, 0644},
        {"a replaced file", true, false, false, 0640},
        {"a file that appeared after the look", true, true, false, 0644},  // its mode not taken
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = dir / "out";
        const fs::path moved = dir / "moved";
        fs::remove_all(folder);
        fs::remove_all(moved);
        fs::create_directory(folder);
        if (c.existing) {
            WriteFile(folder / "f.dcm", "old");
            ::chmod((folder / "f.dcm").c_str(), 0640);
        }
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        if (c.moveFolder) {
            fs::rename(folder, moved);
            fs::create_directory(folder);
        }
        int osError = -1;
        EXPECT_EQ(DcmWriteFileAt(fd, "f.dcm", tree, &header, &osError, c.targetAbsent), 0);
        EXPECT_EQ(osError, 0);
        ::close(fd);
        const fs::path target = (c.moveFolder ? moved : folder) / "f.dcm";
        EXPECT_EQ(ReadFile(target), written);
        if (c.moveFolder) {
            EXPECT_FALSE(fs::exists(folder / "f.dcm"));
        }
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.mode);
        size_t entries = 0;
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(target.parent_path())) ++entries;
        EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
    }
    ::umask(mask);

    // A write that fails leaves nothing under any name, whether or not the caller found the name
    // free (a new file is written unnamed and linked only whole), and a file it would replace
    // stays as it was.
    ASSERT_NO_FATAL_FAILURE(LengthenNameBeyondExplicitVR(tree));
    header.dataSetEncoding = DcmExplicitVRLittleEndian;
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "over a file" : "a new file");
        const fs::path folder = dir / "failing";
        fs::remove_all(folder);
        fs::create_directory(folder);
        if (existing) WriteFile(folder / "f.dcm", "old");
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(DcmWriteFileAt(fd, "f.dcm", tree, &header, nullptr, !existing), DcmDataInputError);
        ::close(fd);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, existing ? std::vector<std::string>{"f.dcm"} : std::vector<std::string>{});
        if (existing) {
            EXPECT_EQ(ReadFile(folder / "f.dcm"), "old");
        }
    }

    const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(DcmWriteFileAt(fd, "out/f.dcm", tree, &header, nullptr, true), DcmDataInputError);
    EXPECT_EQ(DcmWriteFileAt(-1, "f.dcm", tree, &header, nullptr, true), DcmDataInputError);
    EXPECT_EQ(DcmWriteFileAt(fd, "", tree, &header, nullptr, true), DcmDataInputError);
    ::close(fd);
}

TEST_F(DcmFileTest, LargeValuesStreamInEitherByteOrder) {
    // A value large enough to go to the file without passing through the buffer's blocks, and
    // in big endian to be converted in several pieces (the last one short).
    const uint32_t size = (5u << 19) + 6;
    std::string pixels(size, '\0');
    for (uint32_t i = 0; i < size; ++i) pixels[i] = static_cast<char>(i % 251);
    DcmElemNode* node = DcmNewElemNode();
    node->group = 0x7FE0;
    node->element = 0x0010;
    node->vr = DcmVRCode('O', 'W');
    node->valueLength = size;
    node->value = DcmAllocNodeValue(size);
    std::memcpy(node->value, pixels.data(), size);
    DcmElemNode* before = DcmNewElemNode();
    before->group = 0x0028;
    before->element = 0x0010;
    before->vr = DcmVRCode('U', 'S');
    before->valueLength = 2;
    before->value = DcmAllocNodeValue(2);
    std::memcpy(before->value, "\x02\x01", 2);
    before->next = node;
    tree = before;

    std::string swapped = pixels;
    for (uint32_t i = 0; i < size; i += 2) std::swap(swapped[i], swapped[i + 1]);
    const fs::path out = dir / "large.dcm";
    DcmFileHeader plain;
    plain.metaEncoding = DcmExplicitVRLittleEndian;
    plain.dataSetEncoding = DcmExplicitVRLittleEndian;
    ASSERT_EQ(DcmWriteFile(out.c_str(), tree, &plain), 0);
    EXPECT_TRUE(ReadFile(out) == Tag(0x0028, 0x0010) + "US" + Le16(2) + "\x02\x01" + Tag(0x7FE0, 0x0010) + "OW" +
                                      Le16(0) + Le32(size) + pixels);
    plain.dataSetEncoding = DcmExplicitVRBigEndian;
    ASSERT_EQ(DcmWriteFile(out.c_str(), tree, &plain), 0);
    const std::string bigEndianSize = {static_cast<char>(size >> 24), static_cast<char>(size >> 16),
                                       static_cast<char>(size >> 8), static_cast<char>(size)};
    EXPECT_TRUE(ReadFile(out) == std::string("\x00\x28\x00\x10US\x00\x02\x01\x02\x7F\xE0\x00\x10OW\x00\x00", 18) +
                                      bigEndianSize + swapped);
    // The tree itself is unchanged by the big-endian write.
    EXPECT_EQ(std::memcmp(node->value, pixels.data(), size), 0);
}

// A save to a name that is new and one that replaces a file (longer or shorter than the new
// contents) give the same bytes, and only the target is left in the folder. The value is large
// enough to go to the file in several writes.
TEST_F(DcmFileTest, NewAndReplacedTargetsGetTheSameBytes) {
    const uint32_t size = 9u << 20;
    const std::string pixels = std::string(size / 2, '\x5A') + std::string(size / 2, '\xA5');
    DcmElemNode* node = DcmNewElemNode();
    node->group = 0x7FE0;
    node->element = 0x0010;
    node->vr = DcmVRCode('O', 'B');
    node->valueLength = size;
    node->value = DcmAllocNodeValue(size);
    std::memcpy(node->value, pixels.data(), size);
    tree = node;
    DcmFileHeader plain;
    plain.metaEncoding = DcmExplicitVRLittleEndian;
    plain.dataSetEncoding = DcmExplicitVRLittleEndian;
    const std::string expected = Tag(0x7FE0, 0x0010) + "OB" + Le16(0) + Le32(size) + pixels;

    struct Case {
        const char* name;
        bool exists;
        std::string before;
    };
    for (const Case& c : {Case{"new", false, ""}, Case{"longer", true, std::string(size + 4096, 'x')},
                          Case{"shorter", true, "old"}}) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        const fs::path out = folder / "out.dcm";
        if (c.exists) WriteFile(out, c.before);
        ASSERT_EQ(DcmWriteFile(out.c_str(), tree, &plain), 0);
        EXPECT_TRUE(ReadFile(out) == expected);
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder.path())) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"out.dcm"});
    }
}

// Multi-MiB values are read into memory of their own on huge-page bounds (cheap to fill) and
// come back intact; a value one byte under the bound and an odd tail read as well.
TEST_F(DcmFileTest, LargeValuesReadIntoHugePageAlignedMemory) {
    for (const uint32_t size : {5u << 20, (2u << 20) - 2, (2u << 20) + 6}) {
        SCOPED_TRACE(size);
        std::string pixels(size, '\0');
        for (uint32_t i = 0; i < size; ++i) pixels[i] = static_cast<char>((i * 7) % 253);
        const fs::path in = dir / "big.dcm";
        testsupport::WriteFile(in, Tag(0x7FE0, 0x0010) + "OW" + Le16(0) + Le32(size) + pixels);
        DcmFileHeader header;
        DcmDiagText diag;
        ASSERT_EQ(DcmReadFile(in.c_str(), &tree, &header, &diag, nullptr), 0) << diag.c_str();
        ASSERT_NE(tree, nullptr);
        ASSERT_EQ(tree->valueLength, size);
        EXPECT_EQ(std::memcmp(tree->value, pixels.data(), size), 0);
        if (size >= (2u << 20)) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(tree->value) % (2u << 20), 0u);
        }
        DcmFreeElemNodes(tree);
        DcmFreeFileHeader(&header);
    }
}

// Everything about a tree that a reader decides, one line per node, values included.
std::string Describe(const DcmElemNode* list, int depth = 0) {
    std::string out;
    char line[160];
    for (const DcmElemNode* n = list; n != nullptr; n = n->next) {
        std::snprintf(line, sizeof line, "%*s%04X,%04X vr=%04X len=%u field=%u parsed=%d kids=%d ", depth * 2, "",
                      n->group, n->element, n->vr, n->valueLength, n->lengthField, n->parsedLength, n->hasChildren);
        out += line;
        out += readertest::Records(n);
        out += n->value != nullptr ? readertest::ValueText(n) : std::string("(none)");
        out += "\n";
        out += Describe(n->children, depth + 1);
    }
    return out;
}

std::string Pattern(uint32_t size, uint32_t seed) {
    std::string s(size, '\0');
    for (uint32_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * seed + seed) % 251);
    return s;
}

// The file reader pulls the file in chunks and reads long values straight into their nodes; the
// tree, the diagnostics and the status must be those of parsing the same bytes from memory, also
// where values straddle chunks, where a sequence is parsed twice (a rewind over several chunks),
// after a value read straight from the file, in big endian and when the file ends inside a value.
TEST_F(DcmFileTest, ChunkedAndDirectReadingGivesTheTreeOfTheBytesInMemory) {
    using readertest::Bytes;
    auto smallElements = [](Bytes& b, int count) {
        for (int i = 0; i < count; ++i) b.Ex(0x0009, static_cast<uint16_t>(0x1000 + i), "LO", "value " + std::to_string(i) + " ");
    };
    struct Case {
        const char* name;
        std::string preamble;
        Bytes bytes;
        DcmEncoding expected;
        DcmEncoding guess = DcmExplicitVRLittleEndian;
    };
    std::vector<Case> cases;
    {
        Bytes b;
        b.Ex(0x0008, 0x0005, "CS", "ISO_IR 100");
        smallElements(b, 9000);  // several chunks of small elements
        b.ExHeader(0x0009, 0x0010, "OB", 100001).Raw(Pattern(100001, 3));  // odd length, straight from the file
        b.ExHeader(0x0009, 0x0020, "SQ", kDcmUndefinedLength).Item(kDcmUndefinedLength);
        b.ExHeader(0x0009, 0x0021, "OB", 70000).Raw(Pattern(70000, 5));  // under a held mark: through blocks
        smallElements(b, 3);
        b.ItemEnd().SeqEnd();
        Bytes item;
        item.ExHeader(0x0009, 0x0031, "OW", 70000).Raw(Pattern(70000, 7)).Ex(0x0009, 0x0032, "US", "\x01\x02");
        b.ExHeader(0x0009, 0x0030, "SQ", item.size() + 8).Item(item.size()).Append(item);
        b.ExHeader(0x7FE0, 0x0010, "OW", 200000).Raw(Pattern(200000, 11));
        cases.push_back({"explicit little endian", "", b, DcmExplicitVRLittleEndian});
    }
    {
        // Items in implicit VR inside an explicit file: read again after a rewind over chunks.
        Bytes b;
        b.Ex(0x0008, 0x0005, "CS", "ISO_IR 100");
        b.ExHeader(0x0009, 0x0010, "OB", 90000).Raw(Pattern(90000, 13));
        b.ExHeader(0x0008, 0x1140, "SQ", kDcmUndefinedLength).Item(kDcmUndefinedLength);
        for (int i = 0; i < 6000; ++i) b.Im(0x0008, 0x1150, "1.2.840.10008.5.1.4.1.1.2");
        b.ImHeader(0x0009, 0x0011, 80000).Raw(Pattern(80000, 17));
        b.ItemEnd().SeqEnd();
        b.ExHeader(0x7FE0, 0x0010, "OB", 120000).Raw(Pattern(120000, 19));
        cases.push_back({"second attempt", Preamble(), b, DcmExplicitVRLittleEndian});
    }
    {
        // Explicit items in an implicit file: the first attempt takes a short explicit header for
        // a long implicit length and reads far past the sequence before the rewind.
        Bytes b;
        b.Im(0x0008, 0x0005, "ISO_IR 100");
        b.ImHeader(0x0008, 0x1140, kDcmUndefinedLength).Item(kDcmUndefinedLength);
        b.Ex(0x0010, 0x0010, "PN", "Doe^John").Ex(0x0008, 0x1150, "UI", std::string("1.2.3.4\0", 8));
        b.ItemEnd().SeqEnd();
        b.ImHeader(0x7FE0, 0x0010, 600000).Raw(Pattern(600000, 31));
        cases.push_back({"second attempt after a long first one", "", b, DcmImplicitVRLittleEndian, DcmImplicitVRLittleEndian});
    }
    {
        Bytes b;
        b.Ex(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.2\0", 20));
        Bytes big(testsupport::ByteOrder::Big);
        smallElements(big, 5000);
        big.Ex(0x0028, 0x0010, "US", std::string("\x02\x00", 2));
        big.ExHeader(0x7FE0, 0x0010, "OW", 150000).Raw(Pattern(150000, 23));
        b.Append(big);
        cases.push_back({"big endian", Preamble(), b, DcmExplicitVRBigEndian});
    }
    {
        Bytes b;
        b.Ex(0x0008, 0x0005, "CS", "ISO_IR 100");
        smallElements(b, 100);
        b.ExHeader(0x7FE0, 0x0010, "OW", 300000).Raw(Pattern(100000, 29));  // the file ends early
        cases.push_back({"cut short", "", b, DcmExplicitVRLittleEndian});
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t>& data = c.bytes.data();
        const fs::path path = dir / "chunked.dcm";
        WriteFile(path, c.preamble + std::string(data.begin(), data.end()));
        const readertest::Parsed memory = readertest::Parse(readertest::Entry::DataSet, data, c.guess);
        const int status = Read(path);
        EXPECT_EQ(status, memory.status);
        EXPECT_EQ(header.dataSetEncoding, c.expected);
        EXPECT_EQ(memory.encoding, c.expected);
        EXPECT_EQ(diag.str(), memory.diag.str());
        const std::string fromFile = Describe(tree);
        const std::string fromMemory = Describe(memory.list.head());
        EXPECT_EQ(fromFile.size(), fromMemory.size());
        EXPECT_TRUE(fromFile == fromMemory);
        DcmFreeElemNodes(tree);
        DcmFreeFileHeader(&header);

        // Reading only the start of long binary values passes over the rest of each in the file:
        // what follows such a value is read from its own place, as from memory.
        DcmReadOptions prefix = DcmGetDefaultReadOptions();
        prefix.binaryValuePrefix = 1;
        const readertest::Parsed memoryPrefix = readertest::Parse(readertest::Entry::DataSet, data, c.guess, &prefix);
        int prefixStatus = 0;
        {
            const DcmThreadReadOptions scope(prefix);
            prefixStatus = Read(path);
        }
        EXPECT_EQ(prefixStatus, memoryPrefix.status);
        EXPECT_EQ(diag.str(), memoryPrefix.diag.str());
        const std::string prefixFromFile = Describe(tree);
        const std::string prefixFromMemory = Describe(memoryPrefix.list.head());
        EXPECT_EQ(prefixFromFile.size(), prefixFromMemory.size());
        EXPECT_TRUE(prefixFromFile == prefixFromMemory);
        DcmFreeElemNodes(tree);
        DcmFreeFileHeader(&header);
    }
}

// Everything a read of a file gives: status, diagnostics, header, report and tree.
std::string DescribeRead(int status, const DcmDiagText& diag, const DcmFileHeader& header,
                         const DcmFileReadReport& report, const DcmElemNode* tree) {
    std::string out = "status " + std::to_string(status) + "\n" + diag.str() + "\nencodings " +
                      std::to_string(header.metaEncoding) + " " + std::to_string(header.dataSetEncoding) +
                      " preamble " + std::to_string(header.preambleLength) + "\n";
    if (header.preamble != nullptr) out += std::string(reinterpret_cast<const char*>(header.preamble), header.preambleLength);
    out += "\nsize " + std::to_string(report.fileSize) + " start " + std::to_string(report.dataStart) + "\n";
    for (const DcmReadReport::Defect& d : report.reader.defects) {
        out += std::to_string(d.offset) + " " + std::to_string(d.group) + "," + std::to_string(d.element) + " " +
               d.message + (d.remark ? " (remark)\n" : "\n");
    }
    for (const uint64_t at : report.reader.topOffsets) out += std::to_string(at) + " ";
    for (const DcmFileReadReport::MetaRemark& r : report.metaRemarks) out += std::to_string(r.offset) + " " + r.text + "\n";
    return out + Describe(tree);
}

// A file opened once, looked at and then read from its descriptor and the bytes read at its
// start, reads as it does through its path: small files read whole at the start, longer ones
// read on from the file (a rewind across the end of the start included), short, cut and
// damaged ones, and a file that is no DICOM file.
TEST_F(DcmFileTest, AFileOpenedOnceReadsAsThroughItsPath) {
    using readertest::Bytes;
    const std::string explicitTs("1.2.840.10008.1.2.1\0", 20);
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"empty", ""},
        {"five bytes", std::string(5, 'A')},
        {"preamble only", Preamble() + "AB"},
        {"text", "Neither a preamble nor elements: a few words of text.\n"},
        {"explicit without preamble", Explicit(0x0008, 0x0005, "CS", "ISO_IR 100") + Explicit(0x0010, 0x0010, "PN", "Doe^John")},
        {"meta group and implicit data set", Preamble() + MetaAndImplicit(28, 0)},
        // The meta group says explicit VR, the data set is implicit: each part read in its own.
        {"data set in another encoding than declared",
         Preamble() + Explicit(0x0002, 0x0010, "UI", explicitTs) + Implicit(0x0008, 0x0060, "OT") +
             Implicit(0x0010, 0x0010, "Doe^J ") + Implicit(0x0010, 0x0020, "ID42")},
        {"cut inside a value", Preamble() + Explicit(0x0008, 0x0005, "CS", "ISO_IR 100") + Tag(0x0010, 0x0010) + "PN" +
                                   Le16(40) + "Doe^"},
    };
    {
        // Longer than the start read at once: pixel data across its end, elements after it, and a
        // sequence read a second time (in the other encoding) from before that end to after it.
        Bytes b;
        b.Ex(0x0008, 0x0005, "CS", "ISO_IR 100");
        b.ExHeader(0x0008, 0x1140, "SQ", kDcmUndefinedLength).Item(kDcmUndefinedLength);
        for (int i = 0; i < 4000; ++i) b.Im(0x0008, 0x1150, "1.2.840.10008.5.1.4.1.1.2");
        b.ItemEnd().SeqEnd();
        b.ExHeader(0x7FE0, 0x0010, "OW", 100000).Raw(Pattern(100000, 7));
        b.Ex(0xFFFC, 0xFFFC, "OB", std::string(6, '\0'));
        const std::vector<uint8_t>& data = b.data();
        const std::string bytes(data.begin(), data.end());
        cases.push_back({"longer than the start", Preamble() + bytes});
        cases.push_back({"longer than the start, cut short", Preamble() + bytes.substr(0, 90000)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "opened.dcm";
        WriteFile(path, c.bytes);
        for (const uint32_t prefix : {0u, 1u}) {
            DcmReadOptions options = DcmGetDefaultReadOptions();
            options.binaryValuePrefix = prefix;
            const DcmThreadReadOptions scope(options);
            DcmFileReadReport report;
            const int status = DcmReadFile(path.c_str(), &tree, &header, &diag, nullptr, &report);
            const std::string throughPath = DescribeRead(status, diag, header, report, tree);
            DcmFreeElemNodes(tree);
            tree = nullptr;
            DcmFreeFileHeader(&header);

            // The whole start, a part of it, and less than the preamble and meta group.
            for (const size_t headBytes : {DcmOpenedFile::kHeadBytes, size_t{16384}, size_t{150}}) {
                SCOPED_TRACE(headBytes);
                const DcmOpenedFile opened(path.c_str(), headBytes);
                ASSERT_TRUE(opened.IsRegular());
                EXPECT_EQ(opened.Size(), c.bytes.size());
                ASSERT_EQ(opened.HeadSize(), std::min(c.bytes.size(), headBytes));
                EXPECT_EQ(std::memcmp(opened.Head(), c.bytes.data(), opened.HeadSize()), 0);
                DcmFileReadReport openedReport;
                diag.Append("stale text\r\n");
                const int openedStatus =
                    DcmReadOpenedFile(opened, path.c_str(), &tree, &header, &diag, nullptr, &openedReport);
                EXPECT_EQ(DescribeRead(openedStatus, diag, header, openedReport, tree), throughPath);
                DcmFreeElemNodes(tree);
                tree = nullptr;
                DcmFreeFileHeader(&header);
            }
        }
    }
    // What is no regular file, or missing, is read through its path as before.
    const fs::path missing = dir / "missing.dcm";
    const DcmOpenedFile none(missing.c_str());
    EXPECT_FALSE(none.IsRegular());
    EXPECT_EQ(none.Head(), nullptr);
    EXPECT_EQ(DcmReadOpenedFile(none, missing.c_str(), &tree, &header, &diag, nullptr), 1);
    EXPECT_EQ(diag.str(), "Cannot open file " + missing.string() + ".\r\n");
    const DcmOpenedFile folder(dir.path().c_str());
    EXPECT_FALSE(folder.IsRegular());
}

// Counts what a writer queued.
class CountingBuffer : public DcmBuffer {
public:
    uint64_t total = 0;

protected:
    int32_t ReadBlock(uint8_t*, uint32_t) override { return -1; }
    int32_t WriteBlock(const uint8_t*, uint32_t n) override {
        total += n;
        return 1;
    }
};

TEST_F(DcmFileTest, TreesOfDamagedDataSetsAreWrittenAsTheLengthPassCounts) {
    // Whatever the reader makes of a cut data set (short values, open sequences, damaged nodes),
    // the writers take it, and every byte they write is one the length pass counted.
    for (const char* name : {"core/tests/data/file/implicit_le_grouplengths_undefined.dcm",
                             "core/tests/data/file/explicit_be.dcm", "core/tests/data/file/rle.dcm"}) {
        const std::string file = ReadFile(testsupport::SourceDir() / name);
        for (size_t cut = 140; cut < file.size(); cut += 3) {
            const std::string bytes = file.substr(132, cut - 132);
            DcmMemorySourceBuffer source(reinterpret_cast<const uint8_t*>(bytes.data()),
                                         static_cast<uint32_t>(bytes.size()), 0, DcmLittleEndian);
            DcmElemNodeList parsed;
            DcmEncoding encoding = DcmExplicitVRLittleEndian;
            DcmDiagText text;
            (void)DcmParseDataSet(&source, &parsed.head(), encoding, &text, nullptr);  // cut files fail: partial sets
            for (int32_t target : {DcmImplicitVRLittleEndian, DcmExplicitVRLittleEndian, DcmExplicitVRBigEndian}) {
                uint32_t offset = 0;
                const uint32_t size = DcmComputeLengths(parsed.head(), target, offset, 0);
                CountingBuffer out;
                if (DcmWriteDataSet(parsed.head(), &out, target) == 0) {
                    out.Flush();
                    EXPECT_EQ(out.total, size) << name << " cut at " << cut << " encoding " << target;
                }
            }
        }
    }
}

TEST_F(DcmFileTest, FreeFileHeaderKeepsLength) {
    WriteFile(dir / "p.dcm", Preamble() + Implicit(0x0008, 0x0060, "OT"));
    ASSERT_EQ(Read(dir / "p.dcm"), 0);
    ASSERT_NE(header.preamble, nullptr);
    EXPECT_EQ(DcmFreeFileHeader(&header), 0);
    EXPECT_EQ(header.preamble, nullptr);
    EXPECT_EQ(header.preambleLength, 132u);
}

// ---- trees to element lists ----

DcmElemNode* NewNode(uint16_t g, uint16_t e, uint16_t vr, const std::string& value, DcmElemNode* children = nullptr,
                     uint32_t length = 0) {
    DcmElemNode* n = DcmNewElemNode();
    n->group = g;
    n->element = e;
    n->vr = vr;
    if (children != nullptr || length == kDcmUndefinedLength) {
        n->hasChildren = 1;
        n->children = children;
        n->valueLength = length;
    } else if (!value.empty()) {
        n->valueLength = static_cast<uint32_t>(value.size());
        n->value = DcmAllocNodeValue(n->valueLength);
        std::memcpy(n->value, value.data(), value.size());
    }
    return n;
}

DcmElemNode* Chain(std::initializer_list<DcmElemNode*> nodes) {
    DcmElemNode* first = nullptr;
    DcmElemNode* last = nullptr;
    for (DcmElemNode* n : nodes) {
        (last ? last->next : first) = n;
        last = n;
    }
    return first;
}

std::vector<DcmElem*> PopAll(DcmElemList& list) {
    std::vector<DcmElem*> out;
    while (DcmElem* e = list.Pop()) out.push_back(e);
    return out;
}

TEST_F(DcmFileTest, NodesToElemListConvertsPixelItemsAndSequences) {
    const uint16_t noVR = kDcmNoVR;
    tree = Chain({
        NewNode(0x0008, 0x0000, DcmVRCode('U', 'L'), Le32(5)),
        NewNode(0x0008, 0x1115, noVR, "",
                Chain({NewNode(kDcmItemGroup, kDcmItemElement, noVR, "",
                               Chain({NewNode(0x0008, 0x1150, noVR, "1.2"),
                                      NewNode(kDcmItemGroup, kDcmItemDelimiter, noVR, "")}),
                               kDcmUndefinedLength),
                       NewNode(kDcmItemGroup, kDcmItemElement, noVR, "", nullptr, kDcmUndefinedLength),
                       NewNode(kDcmItemGroup, kDcmSequenceDelimiter, noVR, "")}),
                kDcmUndefinedLength),
        NewNode(0x0028, 0x0010, noVR, Le16(0x0102)),
        NewNode(0x7FE0, 0x0010, DcmVRCode('O', 'B'), "",
                Chain({NewNode(kDcmItemGroup, kDcmItemElement, noVR, ""),
                       NewNode(kDcmItemGroup, kDcmItemElement, noVR, std::string(100, 'a')),
                       NewNode(kDcmItemGroup, kDcmItemElement, noVR, std::string(50, 'b')),
                       NewNode(kDcmItemGroup, kDcmSequenceDelimiter, noVR, "")}),
                kDcmUndefinedLength),
    });
    for (int32_t index : {2, 4}) {
        DcmHandle handle;
        ASSERT_EQ(DcmNodesToElemList(tree, &handle, index, 0), 0);
        ASSERT_EQ(handle.type, DcmHandleElemList);
        auto* list = static_cast<DcmElemList*>(handle.object);
        std::vector<DcmElem*> elems = PopAll(*list);
        // (0008,0000) generated, SQ, (0028,0000), US, (7FE0,0000), pixel data.
        ASSERT_EQ(elems.size(), 6u);
        EXPECT_EQ(elems[1]->vr, DcmVRCode('S', 'Q'));
        ASSERT_NE(elems[1]->items, nullptr);
        ASSERT_EQ(elems[1]->items->GetCount(), 2u);
        DcmElem* ref = (*elems[1]->items->GetAt(0))->FindElem(0x0008, 0x1150);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(ref->vr, DcmVRCode('U', 'I'));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(ref->value), ref->length), std::string("1.2\0", 4));

        EXPECT_EQ(elems[3]->vr, DcmVRCode('U', 'S'));
        const std::string rows(reinterpret_cast<char*>(elems[3]->value), 2);
        EXPECT_EQ(rows, index == 4 ? std::string("\x01\x02") : Le16(0x0102));

        // Encapsulated pixel data stays encapsulated: the element holds no value of its own
        // and one item per fragment (offset table included), each fragment's bytes as they
        // were, whatever the byte order.
        DcmElem* pixels = elems[5];
        EXPECT_EQ(pixels->length, 0u);
        EXPECT_EQ(pixels->value, nullptr);
        ASSERT_NE(pixels->items, nullptr);
        ASSERT_EQ(pixels->items->GetCount(), 3u);
        const std::string fragments[] = {"", std::string(100, 'a'), std::string(50, 'b')};
        for (uint32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            DcmElem* fragment = (*pixels->items->GetAt(i))->FindElem(kDcmItemGroup, kDcmItemElement);
            ASSERT_NE(fragment, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(fragment->value), fragment->length), fragments[i]);
        }
        for (DcmElem* e : elems) delete e;
        EXPECT_EQ(DcmFreeElemList(&handle), 0);
    }
}

}  // namespace
