// Files made from captured data: raw data-set files, single PDUs, messages cut into P-DATA-TF
// PDUs, and captured messages saved as Part 10 files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "analyser/capture/CapturedExport.h"
#include "analyser/capture/PduExtraction.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "core/DcmCapturedExport.h"
#include "core/DcmElemTree.h"
#include "core/DcmError.h"
#include "core/DcmFile.h"
#include "core/upperlayer/DcmImplementation.h"
#include "core/upperlayer/DcmMemoryBuffer.h"

using namespace captest;
namespace fs = std::filesystem;

namespace {

// Writes captured DICOM data to files in a temporary directory and compares the bytes with
// hand-computed ones. Node builds elements for the raw data-set test, while the P-DATA test works
// on memory buffers and makes no file. The SavedMessage tests call Build first, which turns wire
// bytes into segments, the segments into PDUs and the PDUs into messages; the exports then take
// those lists. Segments, PDUs and messages belong to the fixture and are freed after the test
// body.
DcmElemNode* Node(uint16_t g, uint16_t e, const char* vr, const std::string& value) {
    DcmElemNode* n = DcmNewElemNode();
    n->group = g;
    n->element = e;
    n->vr = DcmVRCode(vr[0], vr[1]);
    n->valueLength = n->lengthField = static_cast<uint32_t>(value.size());
    n->value = DcmAllocNodeValue(n->valueLength);
    if (!value.empty()) std::copy(value.begin(), value.end(), n->value);
    return n;
}

std::string Bytes(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

TEST(CapturedExport, RawDataSetFiles) {
    LoadVRSource();
    DcmElemNodeList nodes(Node(0x0010, 0x0010, "PN", "Doe^Jane^X"));
    nodes.head()->next = Node(0x0010, 0x0020, "LO", "ABCD");
    nodes.head()->next->next = Node(0x0020, 0x0010, "SH", "");
    testsupport::TempDir dir;
    const fs::path file = dir / "raw.bin";

    // The size splits into 32 fixed bytes, a 65-byte zero-padded UID field and 10 bytes that end
    // in the data set's length, 107 in all. In implicit VR each element takes 8 bytes plus its
    // value.
    ASSERT_EQ(DcmWriteRawDataSetFile(file.c_str(), nodes.head(), "1.2.840.10008.1.2", 1), 0);
    const std::string withHeader = testsupport::ReadFile(file);
    ASSERT_EQ(withHeader.size(), 107u + 38u);
    // The explicit length of 32 is needed because the literal holds zero bytes; without it the
    // string would end at the first one.
    const std::string fixed("\x2A\0\0\0\x02\0\0\0\x03\0\x01\0\x02\0\0\0\x42\x42\x02\0\x02\0\0\0\x08\0\x03\0\x41\0\0\0", 32);
    EXPECT_EQ(withHeader.substr(0, 32), fixed);
    EXPECT_EQ(withHeader.substr(32, 65), std::string("1.2.840.10008.1.2") + std::string(48, '\0'));
    EXPECT_EQ(withHeader.substr(97, 10), std::string("\xE0\x7F\x04\0\0\0\x26\0\0\0", 10)) << "12 + 18 + 8 = 38";
    const std::string implicitLE = std::string("\x10\0\x10\0\x0A\0\0\0Doe^Jane^X", 18) +
                                   std::string("\x10\0\x20\0\x04\0\0\0ABCD", 12) + std::string("\x20\0\x10\0\0\0\0\0", 8);
    EXPECT_EQ(withHeader.substr(107), implicitLE);

    // With the last argument 0 the header is left out. The path is the same as before, so
    // comparing the whole content also shows that nothing of the longer, 145-byte file remains.
    ASSERT_EQ(DcmWriteRawDataSetFile(file.c_str(), nodes.head(), "1.2.840.10008.1.2", 0), 0);
    EXPECT_EQ(testsupport::ReadFile(file), implicitLE);
    ASSERT_EQ(DcmWriteRawDataSetFile(file.c_str(), nodes.head(), "1.2.840.10008.1.2.2", 0), 0);
    // Explicit big endian: tag and 2-byte length have their high byte first, with the VR between
    // them. The literal is split after \x0A because the D of Doe is a hex digit and would be read
    // as part of the escape.
    EXPECT_EQ(testsupport::ReadFile(file).substr(0, 18), std::string("\0\x10\0\x10PN\0\x0A" "Doe^Jane^X", 18));
    // A UID that names no known syntax is not an error here: the data set is written as explicit
    // VR little endian.
    ASSERT_EQ(DcmWriteRawDataSetFile(file.c_str(), nodes.head(), "1.2.3.not.a.syntax", 0), 0);
    EXPECT_EQ(testsupport::ReadFile(file).substr(0, 18), std::string("\x10\0\x10\0PN\x0A\0" "Doe^Jane^X", 18));

    const fs::path none = dir / "none.bin";
    // A null transfer syntax is refused before a file appears, unlike the unknown UID above.
    EXPECT_EQ(DcmWriteRawDataSetFile(none.c_str(), nodes.head(), nullptr, 1), DcmDataInputError);
    EXPECT_FALSE(fs::exists(none));
}

TEST(CapturedExport, SetsAreCutIntoPDataPdusOf4096Bytes) {
    struct Case {
        uint32_t size;
        int32_t command;
        std::vector<std::pair<uint32_t, uint8_t>> pdus;  // fragment length, control header
    };
    // In the control header bit 0 marks a command and bit 1 the last fragment, so 10000 data bytes
    // give 0x00, 0x00, 0x02 and a command that fits in one PDU gives 0x03. An empty source gives
    // no PDU at all, not an empty last fragment.
    const Case cases[] = {
        {10000, 0, {{4096, 0x00}, {4096, 0x00}, {1808, 0x02}}},
        {100, 1, {{100, 0x03}}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        DcmMemoryBuffer source;
        std::vector<uint8_t> data(c.size);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
        if (!data.empty()) {
            EXPECT_NE(0, source.Write(data.data(), c.size));
        }
        DcmVectorSink out;
        DcmWritePDataPdus(source, out, c.command, 5);
        const auto& b = out.bytes();
        size_t at = 0;
        std::vector<uint8_t> joined;
        for (const auto& [length, header] : c.pdus) {
            // Checked before indexing: 12 bytes precede each fragment, a 6-byte PDU header, the
            // 4-byte PDV length, the context ID and the control header.
            ASSERT_LE(at + 12 + length, b.size());
            EXPECT_EQ(b[at], 0x04);
            const uint32_t pduLength = (b[at + 2] << 24) | (b[at + 3] << 16) | (b[at + 4] << 8) | b[at + 5];
            const uint32_t pdvLength = (b[at + 6] << 24) | (b[at + 7] << 16) | (b[at + 8] << 8) | b[at + 9];
            // The PDV length counts the context ID and control header, and the PDU length also
            // counts the PDV length field: a 4096-byte fragment gives 4098 and 4102.
            EXPECT_EQ(pduLength, length + 6);
            EXPECT_EQ(pdvLength, length + 2);
            EXPECT_EQ(b[at + 10], 5);
            EXPECT_EQ(b[at + 11], header);
            joined.insert(joined.end(), b.begin() + static_cast<long>(at) + 12,
                          b.begin() + static_cast<long>(at + 12 + length));
            at += 12 + length;
        }
        // No bytes may follow the expected PDUs; for the empty source this demands an empty
        // output.
        EXPECT_EQ(at, b.size());
        EXPECT_EQ(joined, data);
    }
}

// A small association's PDUs: a C-STORE-RQ whose data set comes in two fragments.
class SavedMessage : public ::testing::Test {
protected:
    void SetUp() override { LoadVRSource(); }
    // Frees in the reverse order of Build: messages, then the PDUs they were assembled from. The
    // segments follow in the destructor, which runs after TearDown.
    void TearDown() override {
        DcmFreeMessageList(messages);
        FreePduList(&pdus);
    }

    // Extracts a requestor chain of the given PDUs (one segment each) and assembles them.
    void Build(const std::vector<std::vector<uint8_t>>& wire) {
        Chain chain;
        for (size_t i = 0; i < wire.size(); ++i) chain.Add(wire[i], static_cast<double>(i + 1));
        TcpSegment* cursor = chain.head();
        // slot points at the null link that ends the list, so each extraction appends there and
        // the inner loop then moves it to the new end.
        PduListNode** slot = &pdus;
        DcmDiagText text;
        while (cursor != nullptr) {
            ASSERT_EQ(ExtractPdus(cursor, {10, 0, 0, 2}, 104, slot, &text, nullptr), 0) << text.str();
            while (*slot != nullptr) slot = &(*slot)->next;
        }
        ASSERT_EQ(AssembleDimseMessages(pdus, &messages, &text, nullptr), 0) << text.str();
        // Without Release the local chain would free the segments on return, before the test uses
        // the PDUs read from them. Call Build once per test, as a second call would overwrite this
        // pointer.
        segments_ = chain.Release();
    }
    ~SavedMessage() override { FreeSegmentChain(segments_); }

    PduListNode* pdus = nullptr;
    DimseMessage* messages = nullptr;

private:
    TcpSegment* segments_ = nullptr;
};

// Encodes an element with a 2-byte length, so it suits short text VRs only. Odd values are padded
// to even length, UI with a zero byte and others with a blank: the 25-character SOP class UID
// becomes 26 bytes, 34 with its header.
std::vector<uint8_t> ExplicitText(uint16_t g, uint16_t e, const char* vr, std::string value) {
    if (value.size() % 2) value.push_back(vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ');
    PduBytes b;
    b.U8(static_cast<uint8_t>(g)).U8(static_cast<uint8_t>(g >> 8)).U8(static_cast<uint8_t>(e)).U8(static_cast<uint8_t>(e >> 8));
    b.Raw(std::string(vr, 2)).U8(static_cast<uint8_t>(value.size())).U8(static_cast<uint8_t>(value.size() >> 8));
    return b.Raw(value).data();
}

TEST_F(SavedMessage, DataSetBytesUnchangedBehindACapturedMetaGroup) {
    const auto part1 = Concat({ExplicitText(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7"),
                               ExplicitText(0x0008, 0x0018, "UI", "1.2.3.4.5.6")});
    const auto part2 = ExplicitText(0x0010, 0x0010, "PN", "Doe^Jane");
    // The first PDU carries the whole command (3) and a data fragment that is not the last (0);
    // the second PDU ends the data set (2).
    Build({PData({{1, 3, Command(0x0001, 1, "1.2.840.10008.5.1.4.1.1.7")}, {1, 0, part1}}), PData({{1, 2, part2}}),
           ReleaseRQ()});
    // A failed assertion inside Build returns from Build alone, so the test needs its own check
    // before it uses the message.
    ASSERT_NE(messages, nullptr);
    testsupport::TempDir dir;
    const fs::path file = dir / "saved.dcm";
    ASSERT_EQ(DcmSaveMessageAsFile(file.c_str(), pdus, messages, "SOURCE"), 0);

    const std::string bytes = testsupport::ReadFile(file);
    EXPECT_EQ(bytes.substr(0, 132), std::string(128, '\0') + "DICM");
    EXPECT_EQ(bytes.substr(bytes.size() - part1.size() - part2.size()), Bytes(part1) + Bytes(part2))
        << "the command fragments are left out";

    DcmElemNodeList tree;
    DcmFileHeader header;
    DcmDiagText text;
    ASSERT_EQ(DcmReadFile(file.c_str(), &tree.head(), &header, &text, nullptr), 0) << text.str();
    DcmFreeFileHeader(&header);
    // Returns a marker for a missing element, so that absent and empty differ, and strips the
    // padding so that UIDs compare as plain text.
    auto text_of = [&](uint16_t e) {
        DcmElemNode* n = nullptr;
        if (DcmFindElemNode(tree.head(), nullptr, 0x0002, e, &n) != 0) return std::string("<absent>");
        std::string s(reinterpret_cast<char*>(n->value), n->valueLength);
        while (!s.empty() && (s.back() == '\0' || s.back() == ' ')) s.pop_back();
        return s;
    };
    EXPECT_EQ(text_of(0x0002), "1.2.840.10008.5.1.4.1.1.7");
    EXPECT_EQ(text_of(0x0003), "1.2.3.4.5.6");
    // No association PDU was captured to name the syntax, yet the file must state explicit VR
    // little endian, in which the fragments are encoded.
    EXPECT_EQ(text_of(0x0010), "1.2.840.10008.1.2.1");
    EXPECT_EQ(text_of(0x0012), ImplementationClassUID);
    EXPECT_EQ(text_of(0x0013), "<absent>") << "no captured association PDUs: no version name";
    EXPECT_EQ(text_of(0x0016), "SOURCE");
    DcmElemNode* groupLength = nullptr;
    ASSERT_EQ(DcmFindElemNode(tree.head(), nullptr, 0x0002, 0x0000, &groupLength), 0);
    uint32_t length = 0;
    std::memcpy(&length, groupLength->value, 4);
    // The preamble and DICM take 132 bytes, the group length element 12, and its value counts the
    // rest of the meta group. With the 54 and 16 data bytes this must fill the file, leaving no
    // room for command bytes.
    EXPECT_EQ(132u + 12u + length + part1.size() + part2.size(), bytes.size());
}

TEST_F(SavedMessage, MissingSopUidsStillGetAMetaGroup) {
    const auto data = ExplicitText(0x0010, 0x0010, "PN", "Doe^Jane");
    // The command does carry a SOP class UID, Command's default, but the data set has none; the
    // checks below expect no (0002,0002), so the command's UID is not used in its place.
    Build({PData({{1, 3, Command(0x0001, 1)}, {1, 2, data}})});
    ASSERT_NE(messages, nullptr);
    testsupport::TempDir dir;
    const fs::path file = dir / "nouids.dcm";
    ASSERT_EQ(DcmSaveMessageAsFile(file.c_str(), pdus, messages, ""), 0);
    DcmElemNodeList tree;
    DcmFileHeader header;
    DcmDiagText text;
    ASSERT_EQ(DcmReadFile(file.c_str(), &tree.head(), &header, &text, nullptr), 0) << text.str();
    DcmFreeFileHeader(&header);
    DcmElemNode* n = nullptr;
    EXPECT_EQ(DcmFindElemNode(tree.head(), nullptr, 0x0002, 0x0010, &n), 0);
    EXPECT_NE(DcmFindElemNode(tree.head(), nullptr, 0x0002, 0x0002, &n), 0);
    EXPECT_NE(DcmFindElemNode(tree.head(), nullptr, 0x0002, 0x0016, &n), 0);
    EXPECT_EQ(DcmFindElemNode(tree.head(), nullptr, 0x0010, 0x0010, &n), 0);
}

TEST_F(SavedMessage, UnknownTransferSyntaxIsAnErrorAndMakesNoFile) {
    Build({PData({{1, 3, Command(0x0001, 1)}, {1, 2, ExplicitText(0x0010, 0x0010, "PN", "X")}})});
    ASSERT_NE(messages, nullptr);
    testsupport::TempDir dir;
    const fs::path file = dir / "unknown.dcm";
    for (int32_t index : {0, -1, 100000}) {
        // Replaces the index set during assembly with zero, a negative number and one far too
        // large; each must fail before a file is created.
        messages->transferSyntaxIndex = index;
        EXPECT_EQ(DcmSaveMessageAsFile(file.c_str(), pdus, messages, "X"), DcmTransferSyntaxError) << index;
        EXPECT_FALSE(fs::exists(file));
    }
    EXPECT_EQ(DcmSaveMessageAsFile(file.c_str(), pdus, nullptr, "X"), DcmDataInputError);
}

TEST_F(SavedMessage, PduAndMessageExports) {
    Build({PData({{1, 3, Command(0x0030, 1)}}), ReleaseRQ()});
    ASSERT_NE(messages, nullptr);
    testsupport::TempDir dir;
    const fs::path pduFile = dir / "release.pdu";
    ASSERT_EQ(DcmExportPdu(pdus->next, pduFile.c_str()), 0);
    EXPECT_EQ(testsupport::ReadFile(pduFile), Bytes(ReleaseRQ()));
    ASSERT_EQ(DcmExportPdu(pdus, pduFile.c_str()), 0);
    EXPECT_EQ(testsupport::ReadFile(pduFile), Bytes(PData({{1, 3, Command(0x0030, 1)}})));

    // A message without a data set exports its command set alone, re-encoded as it stands.
    const fs::path messageFile = dir / "echo.msg";
    ASSERT_EQ(DcmExportMessage(messages, messageFile.c_str()), 0);
    // Equality with the captured PDU means the context ID and control header are kept and no group
    // length element is added, since Command writes none.
    EXPECT_EQ(testsupport::ReadFile(messageFile), Bytes(PData({{1, 3, Command(0x0030, 1)}})));
}

}  // namespace
