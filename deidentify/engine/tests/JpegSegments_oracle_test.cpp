// JPEG frames of encapsulated pixel data lose their COM and APPn segments (a device's comment,
// EXIF data with the patient's name) whether or not a pixel rule matches, without being decoded:
// the frames DCMTK made come out byte for byte, the fragments and the offset table are rewritten
// for the new lengths, and the file decodes in DCMTK and reads in pydicom (without force) and
// GDCM.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/DcmFile.h"
#include "deidentify/engine/tests/CraftedFiles.h"
#include "deidentify/engine/tests/EngineFixture.h"
#include "deidentify/pixel/EncapsulatedFrames.h"

namespace fs = std::filesystem;
using crafted::ByteBuilder;

namespace {

constexpr const char* kJpegBaseline = "1.2.840.10008.1.2.4.50";

std::string Us(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// Two frames of 16 x 16 grey pixels, with the patient's name and ID.
std::string ImageDataSet() {
    return crafted::DataSetStart(true) + crafted::PatientContent(true) +
           ByteBuilder()
               .Ex(0x0028, 0x0002, "US", Us(1))
               .Ex(0x0028, 0x0004, "CS", "MONOCHROME2 ")
               .Ex(0x0028, 0x0008, "IS", "2 ")
               .Ex(0x0028, 0x0010, "US", Us(16))
               .Ex(0x0028, 0x0011, "US", Us(16))
               .Ex(0x0028, 0x0100, "US", Us(8))
               .Ex(0x0028, 0x0101, "US", Us(8))
               .Ex(0x0028, 0x0102, "US", Us(7))
               .Ex(0x0028, 0x0103, "US", Us(0))
               .Text();
}

std::string Segment(uint8_t marker, const std::string& payload) {
    const size_t length = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
           payload;
}

std::string Even(std::string bytes) {
    if (bytes.size() % 2 != 0) bytes += '\0';
    return bytes;
}

std::string WithoutTrailingZeros(std::string bytes) {
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    return bytes;
}

// The frames of the file's encapsulated pixel data, each as its bytes, and the lengths of its
// fragment items.
struct Frames {
    std::vector<std::string> frames;
    std::vector<uint32_t> fragmentLengths;
    std::string problem;
};
Frames ReadFrames(const fs::path& file, int32_t count) {
    Frames out;
    DcmElemNodeList tree;
    DcmFileHeader header{};
    DcmDiagText diagnostics(1024);
    const int status = DcmReadFile(file.c_str(), &tree.head(), &header, &diagnostics, nullptr);
    DcmFreeFileHeader(&header);
    if (status != 0) {
        out.problem = "read status " + std::to_string(status);
        return out;
    }
    DcmElemNode* pixelData = nullptr;
    for (DcmElemNode* n = tree.head(); n != nullptr; n = n->next) {
        if (n->group == 0x7FE0 && n->element == 0x0010) pixelData = n;
    }
    EncapsulatedFrames frames;
    out.problem = AssignFragments(pixelData, count, true, frames);
    for (size_t i = 0; i < frames.frames.size(); ++i) {
        const std::vector<uint8_t> bytes = JoinFrame(frames, i);
        out.frames.emplace_back(bytes.begin(), bytes.end());
        for (const DcmElemNode* item : frames.frames[i]) out.fragmentLengths.push_back(item->valueLength);
    }
    return out;
}

// The pixel data (7FE0,0010) of a native file, as bytes.
std::string NativePixels(const fs::path& file) {
    DcmElemNodeList tree;
    DcmFileHeader header{};
    DcmDiagText diagnostics(1024);
    const int status = DcmReadFile(file.c_str(), &tree.head(), &header, &diagnostics, nullptr);
    DcmFreeFileHeader(&header);
    if (status != 0) return "<unread>";
    for (DcmElemNode* n = tree.head(); n != nullptr; n = n->next) {
        if (n->group == 0x7FE0 && n->element == 0x0010 && n->value != nullptr) {
            return std::string(reinterpret_cast<const char*>(n->value), n->valueLength);
        }
    }
    return "<none>";
}

class JpegSegments : public enginetest::FilePassTest {
protected:
    void SetUp() override {
        FilePassTest::SetUp();
        for (const char* tool : {"dcmcjpeg", "dcmdjpeg", "dcmdump"}) ASSERT_TRUE(testsupport::RequireTool(tool));
        engine_.SetRules({{"00100010", "Patient", 1, 0xFFFF}, {"00100020", "", 0, 0xFFFF}});
    }
};

TEST_F(JpegSegments, CommentAndApplicationSegmentsLeaveTheFramesByteForByte) {
    const fs::path work = dir_.path() / "work";
    fs::create_directories(work);
    // DCMTK's baseline frames of a native image.
    std::string pixels(2 * 16 * 16, '\0');
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>((i * 7) & 0xFF);
    testsupport::WriteFile(work / "native.dcm",
                           crafted::Part10(crafted::kExplicitLittle,
                                           ImageDataSet() + ByteBuilder().Ex(0x7FE0, 0x0010, "OB", pixels).Text()));
    testsupport::CommandResult r = testsupport::Run({"dcmcjpeg", "+eb", (work / "native.dcm").string(), (work / "dcmtk.dcm").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const Frames made = ReadFrames(work / "dcmtk.dcm", 2);
    ASSERT_EQ(made.problem, "");
    ASSERT_EQ(made.frames.size(), 2u);

    // The same frames with the name and ID in segments: frame 1 with a COM and an EXIF APP1 after
    // SOI, frame 2 with a COM split over two fragments; an offset table names both frames.
    const std::string& one = made.frames[0];
    const std::string& two = made.frames[1];
    const std::string frame1 = Even(one.substr(0, 2) + Segment(0xFE, "Doe^John") +
                                    Segment(0xE1, std::string("Exif\0\0PID12345 Doe^John", 23)) + one.substr(2));
    const std::string frame2 = two.substr(0, 2) + Segment(0xFE, "PID12345 scanned") + two.substr(2);
    const std::string fragment2a = frame2.substr(0, 10);  // inside the COM segment
    const std::string fragment2b = Even(frame2.substr(10));
    ByteBuilder table;
    table.Le32(0).Le32(static_cast<uint32_t>(8 + frame1.size()));
    const std::string encapsulated = ByteBuilder()
                                         .ExHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu)
                                         .Item(8)
                                         .Append(table)
                                         .Item(static_cast<uint32_t>(frame1.size()))
                                         .Raw(frame1)
                                         .Item(static_cast<uint32_t>(fragment2a.size()))
                                         .Raw(fragment2a)
                                         .Item(static_cast<uint32_t>(fragment2b.size()))
                                         .Raw(fragment2b)
                                         .SeqEnd()
                                         .Text();
    const std::string input = crafted::Part10(kJpegBaseline, ImageDataSet() + encapsulated);
    testsupport::WriteFile(work / "input.dcm", input);
    // The fixture holds what it should, and DCMTK decodes it as it is.
    ASSERT_EQ(ReadFrames(work / "input.dcm", 2).problem, "");
    r = testsupport::Run({"dcmdjpeg", (work / "input.dcm").string(), (work / "input_native.dcm").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    ASSERT_EQ(RunFile(input), 1) << RunLog();
    const std::string written = testsupport::ReadFile(Output());
    EXPECT_EQ(written.find("Doe^John"), std::string::npos);
    EXPECT_EQ(written.find("PID12345"), std::string::npos);
    EXPECT_NE(RunLog().find("Element 7FE00010: 3 JPEG segment(s) (COM, APP1) removed from the frames.\r\n"),
              std::string::npos)
        << RunLog();

    // Each frame is DCMTK's again, byte for byte, in one fragment of even length that the
    // rebuilt offset table names.
    const Frames out = ReadFrames(Output(), 2);
    ASSERT_EQ(out.problem, "");
    ASSERT_EQ(out.frames.size(), 2u);
    for (size_t i = 0; i < 2; ++i) EXPECT_EQ(WithoutTrailingZeros(out.frames[i]), WithoutTrailingZeros(made.frames[i])) << i;
    ASSERT_EQ(out.fragmentLengths.size(), 2u);
    for (const uint32_t length : out.fragmentLengths) EXPECT_EQ(length % 2, 0u);

    // DCMTK decodes it to the pixels of the frames it made; dcmdump, pydicom and GDCM read it.
    r = testsupport::Run({"dcmdjpeg", Output().string(), (work / "out_native.dcm").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = testsupport::Run({"dcmdjpeg", (work / "dcmtk.dcm").string(), (work / "dcmtk_native.dcm").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(NativePixels(work / "out_native.dcm"), NativePixels(work / "dcmtk_native.dcm"));
    EXPECT_EQ(NativePixels(work / "out_native.dcm").size(), pixels.size());
    r = testsupport::Run({"dcmdump", "-q", Output().string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (testsupport::Run({"/usr/bin/python3", "-c", "import pydicom"}).exitCode == 0) {
        r = testsupport::Run({"/usr/bin/python3", "-c",
                              "import sys, pydicom\n"
                              "from pydicom.encaps import generate_pixel_data_frame\n"
                              "ds = pydicom.dcmread(sys.argv[1])\n"
                              "frames = list(generate_pixel_data_frame(ds.PixelData, 2))\n"
                              "assert len(frames) == 2, len(frames)\n"
                              "assert all(f[:2] == b'\\xff\\xd8' for f in frames)\n",
                              Output().string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    if (!testsupport::FindTool("gdcminfo").empty()) {
        r = testsupport::Run({"gdcminfo", Output().string()});
        EXPECT_EQ(r.exitCode, 0) << r.err << r.out;
        r = testsupport::Run({"gdcmdump", Output().string()});
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
}

// Frames are not decoded, so frames of markers alone show where segments go: in an icon image of
// a sequence item as at the top level, and the extended offset table, which names the fragments
// as they were, goes with its lengths.
TEST_F(JpegSegments, EveryLevelIsCleanedAndTheExtendedOffsetTableGoes) {
    const std::string scan = Segment(0xDA, std::string("\1\1\0\0\x3F\0", 6)) + "\x12\x34\xFF\x00\x56";
    const std::string frame = Even(std::string("\xFF\xD8", 2) + Segment(0xFE, "Doe^John") + scan + "\xFF\xD9");
    auto encapsulated = [&](int frames) {
        ByteBuilder b;
        b.ExHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu).Item(0);
        for (int i = 0; i < frames; ++i) b.Item(static_cast<uint32_t>(frame.size())).Raw(frame);
        return b.SeqEnd().Text();
    };
    const std::string iconContent = ByteBuilder()
                                        .Ex(0x0028, 0x0002, "US", Us(1))
                                        .Ex(0x0028, 0x0004, "CS", "MONOCHROME2 ")
                                        .Ex(0x0028, 0x0010, "US", Us(4))
                                        .Ex(0x0028, 0x0011, "US", Us(4))
                                        .Ex(0x0028, 0x0100, "US", Us(8))
                                        .Text() +
                                    encapsulated(1);
    const std::string icon = ByteBuilder().ExHeader(0x0088, 0x0200, "SQ", 0xFFFFFFFFu).Text() +
                             crafted::UndefinedItem(iconContent) + ByteBuilder().SeqEnd().Text();
    ByteBuilder extended;
    extended.Le32(0).Le32(0).Le32(static_cast<uint32_t>(8 + frame.size())).Le32(0);
    ByteBuilder lengths;
    lengths.Le32(static_cast<uint32_t>(frame.size())).Le32(0).Le32(static_cast<uint32_t>(frame.size())).Le32(0);
    const std::string dataSet = ImageDataSet() + icon +
                                ByteBuilder().Ex(0x7FE0, 0x0001, "OV", extended.Text()).Ex(0x7FE0, 0x0002, "OV", lengths.Text()).Text() +
                                encapsulated(2);
    ASSERT_EQ(RunFile(crafted::Part10(kJpegBaseline, dataSet)), 1) << RunLog();
    const std::string written = testsupport::ReadFile(Output());
    EXPECT_EQ(written.find("Doe^John"), std::string::npos);
    const std::string log = RunLog();
    for (const char* line : {"Element 7FE00001: is deleted.\r\n", "Element 7FE00002: is deleted.\r\n",
                             "Element 7FE00010: 2 JPEG segment(s) (COM) removed from the frames.\r\n",
                             "Element 00880200[1]>7FE00010: 1 JPEG segment(s) (COM) removed from the frames.\r\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << log;
    }
    const testsupport::CommandResult r = testsupport::Run({"dcmdump", "-q", Output().string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find("(7fe0,0001)"), std::string::npos) << r.out;
    // A frame that is no JPEG stream is a warning and stays as it was.
    fs::remove(Output());
    const std::string odd = Even("no JPEG here, Doe^John");
    ASSERT_EQ(RunFile(crafted::Part10(kJpegBaseline, ImageDataSet() + ByteBuilder()
                                                                          .ExHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu)
                                                                          .Item(0)
                                                                          .Item(static_cast<uint32_t>(odd.size()))
                                                                          .Raw(odd)
                                                                          .Item(static_cast<uint32_t>(odd.size()))
                                                                          .Raw(odd)
                                                                          .SeqEnd()
                                                                          .Text())),
              1);
    EXPECT_NE(RunLog().find("Warning: Element 7FE00010: the JPEG frames cannot be checked for COM and APPn segments. - "
                            "Frame 1: The frame does not start with a JPEG start-of-image marker.\r\n"),
              std::string::npos)
        << RunLog();
}

}  // namespace

// JPEG-LS frames (DCMTK's) and JPEG 2000 frames (GDCM's) with the name in a comment after the
// start marker lose it, and decode to the pixels they held; a JPEG 2000 frame that cannot be
// followed is written as it was, with a warning, and the run counts it as an identity left.
TEST_F(JpegSegments, JpegLsAndJpeg2000FramesLoseTheirComments) {
    const fs::path work = dir_.path() / "work";
    fs::create_directories(work);
    std::string pixels(2 * 16 * 16, '\0');
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>((i * 7) & 0xFF);
    testsupport::WriteFile(work / "native.dcm",
                           crafted::Part10(crafted::kExplicitLittle,
                                           ImageDataSet() + ByteBuilder().Ex(0x7FE0, 0x0010, "OB", pixels).Text()));
    struct Case {
        const char* name;
        std::vector<std::string> encode;  // the tool and its options; input and output follow
        std::vector<std::string> decode;
        std::string comment;              // a comment segment of the format, holding the name
        const char* logged;
        const char* syntax;               // the lossless syntax the tool writes by default
    };
    const bool haveGdcm = !testsupport::FindTool("gdcmconv").empty();
    std::vector<Case> cases = {
        {"JPEG-LS", {"dcmcjpls"}, {"dcmdjpls"}, Segment(0xFE, "Doe^John PID12345"), "2 JPEG segment(s) (COM) removed",
         "1.2.840.10008.1.2.4.80"}};
    if (haveGdcm) {
        cases.push_back({"JPEG 2000", {"gdcmconv", "--j2k"}, {"gdcmconv", "--raw"},
                         Segment(0x64, std::string("\0\1Doe^John PID12345 ", 20)), "2 JPEG segment(s) (COM) removed",
                         "1.2.840.10008.1.2.4.90"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Output());
        std::vector<std::string> encode = c.encode;
        encode.push_back((work / "native.dcm").string());
        encode.push_back((work / "made.dcm").string());
        testsupport::CommandResult r = testsupport::Run(encode);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Frames made = ReadFrames(work / "made.dcm", 2);
        ASSERT_EQ(made.problem, "");
        ASSERT_EQ(made.frames.size(), 2u);
        // The comment right after the start marker of each frame, in one fragment per frame.
        ByteBuilder fragments;
        fragments.ExHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu).Item(0);
        for (const std::string& frame : made.frames) {
            const std::string withName = Even(frame.substr(0, 2) + c.comment + WithoutTrailingZeros(frame).substr(2));
            fragments.Item(static_cast<uint32_t>(withName.size())).Raw(withName);
        }
        const std::string input = crafted::Part10(c.syntax, ImageDataSet() + fragments.SeqEnd().Text());
        testsupport::WriteFile(work / "input.dcm", input);

        ASSERT_EQ(RunFile(input), 1) << RunLog();
        const std::string written = testsupport::ReadFile(Output());
        EXPECT_EQ(written.find("Doe^John"), std::string::npos);
        EXPECT_EQ(written.find("PID12345"), std::string::npos);
        EXPECT_NE(RunLog().find(c.logged), std::string::npos) << RunLog();
        EXPECT_EQ(engine_.IdentityWarnings(), 0);
        std::vector<std::string> decode = c.decode;
        decode.push_back(Output().string());
        decode.push_back((work / "out_native.dcm").string());
        r = testsupport::Run(decode);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(NativePixels(work / "out_native.dcm"), pixels);
    }
    // A JPEG 2000 frame whose tile-part runs past its end.
    fs::remove(Output());
    const std::string broken = Even(std::string("\xFF\x4F", 2) + Segment(0x64, std::string("\0\1Doe^John", 10)) +
                                    std::string("\xFF\x90\x00\x0A\x00\x00\x00\x00\x40\x00\x00\x01\xFF\x93", 14));
    ASSERT_EQ(RunFile(crafted::Part10("1.2.840.10008.1.2.4.90", ImageDataSet() + ByteBuilder()
                                                                                     .ExHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu)
                                                                                     .Item(0)
                                                                                     .Item(static_cast<uint32_t>(broken.size()))
                                                                                     .Raw(broken)
                                                                                     .Item(static_cast<uint32_t>(broken.size()))
                                                                                     .Raw(broken)
                                                                                     .SeqEnd()
                                                                                     .Text())),
              1);
    EXPECT_NE(RunLog().find("Warning: Element 7FE00010: the JPEG frames cannot be checked for COM and APPn segments. - "
                            "Frame 1: The tile-part at 16 is longer than the codestream.\r\n"),
              std::string::npos)
        << RunLog();
    EXPECT_EQ(engine_.IdentityWarnings(), 1);
}

namespace {

std::string Be32(size_t v) {
    return std::string{static_cast<char>((v >> 24) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
                       static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)};
}
std::string Box(const char* type, const std::string& content) { return Be32(8 + content.size()) + type + content; }

}  // namespace

// Frames the pass cannot decode: JPEG XL frames lose their metadata boxes, JP2 frames their label
// and XML boxes also inside boxes that hold boxes; a JPEG XL frame whose text cannot be told from
// its image, and every video frame (MPEG-2, H.264, HEVC), are written as they are with a warning,
// and the run counts an identity left. The key is the transfer syntax, with the frame's structure.
TEST_F(JpegSegments, FramesNotDecodedLoseTheirTextOrAreSaidToKeepIt) {
    const std::string jxlSignature("\0\0\0\x0C" "JXL \x0D\x0A\x87\x0A", 12);
    const std::string ftyp = Box("ftyp", std::string("jxl \0\0\0\0jxl ", 12));
    const std::string codestream = Box("jxlc", std::string("\xFF\x0A\x12\x34\x56", 5));
    const std::string jp2Signature("\0\0\0\x0C\x6A\x50\x20\x20\x0D\x0A\x87\x0A", 12);
    const std::string j2k = std::string("\xFF\x4F", 2) + std::string("\xFF\x51\x00\x04\x01\x01", 6) +
                            std::string("\xFF\x90\x00\x0A\x00\x00\x00\x00\x00\x10\x00\x01\xFF\x93\x12\x34\xFF\xD9", 18);
    const std::string jp2Header = Box("jp2h", Box("ihdr", std::string(14, '\4')));
    const std::string name = "Doe^John PID12345";
    struct Case {
        const char* name;
        const char* syntax;
        std::string frame;
        std::string expected;  // the frame written; empty: as it was
        const char* logged;
        int32_t identityLeft;
    } cases[] = {
        {"JPEG XL: EXIF, XMP and compressed boxes go", "1.2.840.10008.1.2.4.112",
         jxlSignature + ftyp + Box("Exif", std::string(4, '\0') + name) + Box("xml ", "<x>" + name + "</x>") + codestream +
             Box("brob", "xml " + name),
         jxlSignature + ftyp + codestream, "6 JPEG XL box(es) (Exif, xml , brob) removed from the frames.", 0},
        {"JPEG XL: a bare codestream", "1.2.840.10008.1.2.4.110", std::string("\xFF\x0A", 2) + name, "",
         "the JPEG XL frames cannot be checked for text boxes. - Frame 1: A bare JPEG XL codestream", 1},
        {"JPEG XL: a JPEG reconstruction box", "1.2.840.10008.1.2.4.111",
         jxlSignature + ftyp + Box("jbrd", name) + codestream, "",
         "the JPEG XL frames cannot be checked for text boxes. - Frame 1: A JPEG reconstruction box", 1},
        {"JPEG XL: trailing bytes after the last box", "1.2.840.10008.1.2.4.112",
         jxlSignature + ftyp + codestream + name, "", "the JPEG XL frames cannot be checked for text boxes.", 1},
        {"JP2: labels and XML inside an association box", "1.2.840.10008.1.2.4.90",
         jp2Signature + jp2Header + Box("asoc", Box("lbl ", name) + Box("asoc", Box("xml ", name) + Box("nlst", "1234"))) +
             Box("jp2c", j2k),
         jp2Signature + jp2Header + Box("asoc", Box("asoc", Box("nlst", "1234"))) + Box("jp2c", j2k),
         "4 JPEG segment(s) (lbl , xml ) removed from the frames.", 0},
        {"MPEG-2", "1.2.840.10008.1.2.4.100", std::string("\0\0\x01\xB2", 4) + name, "",
         "the video frames are not looked at for text (SEI messages, user data)", 1},
        {"H.264", "1.2.840.10008.1.2.4.102", std::string("\0\0\0\x01\x06\x05", 6) + name, "",
         "the video frames are not looked at for text (SEI messages, user data)", 1},
        {"HEVC", "1.2.840.10008.1.2.4.107", std::string("\0\0\0\x01\x4E\x01", 6) + name, "",
         "the video frames are not looked at for text (SEI messages, user data)", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(Output());
        const std::string frame = Even(c.frame);
        const std::string input =
            crafted::Part10(c.syntax, ImageDataSet() + ByteBuilder()
                                                           .ExHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu)
                                                           .Item(0)
                                                           .Item(static_cast<uint32_t>(frame.size()))
                                                           .Raw(frame)
                                                           .Item(static_cast<uint32_t>(frame.size()))
                                                           .Raw(frame)
                                                           .SeqEnd()
                                                           .Text());
        const int32_t before = engine_.IdentityWarnings();
        ASSERT_EQ(RunFile(input), 1) << RunLog();
        EXPECT_NE(RunLog().find(c.logged), std::string::npos) << RunLog();
        EXPECT_EQ(engine_.IdentityWarnings() - before, c.identityLeft);
        const Frames written = ReadFrames(Output(), 2);
        ASSERT_EQ(written.problem, "");
        ASSERT_EQ(written.frames.size(), 2u);
        for (const std::string& out : written.frames) {
            EXPECT_EQ(WithoutTrailingZeros(out), WithoutTrailingZeros(c.expected.empty() ? c.frame : c.expected));
        }
    }
}
