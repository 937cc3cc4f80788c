// Data sets let go after assembly and read again while the batch exports write them: the
// remarks, the report, the DVT scripts with their value files and the MergeDPM text are those
// of the same association with its data sets kept.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/capture/CaptureMapping.h"
#include "analyser/capture/CapturedExport.h"
#include "analyser/capture/DimseMessage.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "analyser/presentation/AssociationWriters.h"
#include "analyser/presentation/CDimseMessagePresenter.h"
#include "analyser/presentation/PresentationState.h"
#include "core/DcmCapturedExport.h"
#include "core/DcmElemNode.h"
#include "core/DcmVRSource.h"
#include "testsupport/ByteBuilder.h"

using namespace captest;

namespace {

const Ipv4Address kAcceptor{10, 0, 0, 2};
const Ipv4Address kRequestor{10, 0, 0, 1};
const Ipv4Address kStranger{10, 0, 0, 9};
constexpr uint16_t kAcceptorPort = 104;
constexpr uint16_t kRequestorPort = 4000;

// The data sets: read with the syntax guessed from their bytes (no A-ASSOCIATE-AC).
// Implicit VR, read cleanly.
std::vector<uint8_t> CleanImplicit() {
    return Concat({ImplicitElement(0x0008, 0x0060, TextValue("CT")),
                   ImplicitElement(0x0010, 0x0010, TextValue("Doe^Jane"))});
}
// Explicit VR whose last element claims more bytes than there are: read with remarks.
std::vector<uint8_t> CutExplicit() {
    auto out = Concat({ExplicitShortElement(0x0008, 0x0005, "CS", TextValue("ISO_IR 100")),
                       ExplicitShortElement(0x0010, 0x0010, "PN", TextValue("M\xFCller^Hans"))});
    const auto tail = ExplicitShortElement(0x0010, 0x0020, "LO", TextValue("ID-0042-LONG"));
    out.insert(out.end(), tail.begin(), tail.end() - 6);
    return out;
}
// Explicit VR with an OB of undefined length whose item holds an implicit VR element that
// also reads as explicit VR, with a remark on its VR. The reader keeps an explicit reading
// without remarks, else tries implicit VR: so what it reads depends on whether the remark
// found room in the association's remarks text.
std::vector<uint8_t> HiddenImplicitItem() {
    const std::vector<uint8_t> undefined = {0xFF, 0xFF, 0xFF, 0xFF};
    // Read as explicit VR: a VR of 08 00 with a 2-byte length of 1, then a LO of 65535 bytes.
    const std::vector<uint8_t> lo = {0x11, 0x00, 0x10, 0x00, 'L', 'O', 0xFF, 0xFF};
    std::vector<uint8_t> value = Concat({{'X'}, lo, std::vector<uint8_t>(65535, 'A')});
    return Concat({ExplicitShortElement(0x0008, 0x0005, "CS", TextValue("ISO_IR 100")),
                   {0x42, 0x00, 0x11, 0x00, 'O', 'B', 0, 0},
                   undefined,
                   {0xFE, 0xFF, 0x00, 0xE0},
                   undefined,
                   ImplicitElement(0x0010, 0x0010, value),
                   {0xFE, 0xFF, 0x0D, 0xE0, 0, 0, 0, 0},
                   {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0},
                   ExplicitShortElement(0x0020, 0x0013, "IS", TextValue("7"))});
}

// Explicit VR with values long enough to be read in part for the report and MergeDPM: a text
// that is shown whole, binary values (defined length, UN, a fragment of encapsulated pixel data)
// shown by their first bytes and written whole to DVT value files.
std::vector<uint8_t> LongValues() {
    std::string pattern(100000, '\0');
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>(i * 7 + i / 997);
    testsupport::ByteBuilder b;
    b.Ex(0x0008, 0x0005, "CS", "ISO_IR 100")
        .Ex(0x0008, 0x0119, "UT", std::string(70000, 'T'))
        .Ex(0x0019, 0x1010, "UN", std::string_view(pattern).substr(1000, 80000))
        .Ex(0x0042, 0x0011, "OB", pattern)
        .ExHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFF)
        .Item(0)
        .Item(70000)
        .Raw(std::string_view(pattern).substr(3, 70000))
        .SeqEnd()
        .Ex(0x0020, 0x0013, "IS", "7 ");
    return b.data();
}

// A PDU list built by hand (each PDV value an owned copy), assembled once.
class HandAssociation {
public:
    explicit HandAssociation(bool fullRemarks) {
        Add(kAcceptor, kAcceptorPort, {{1, 3, Command(0x0030, 1)}});
        Add(kRequestor, kRequestorPort, {{1, 3, Command(0x8030, 1)}});
        // PDUs to a third address fill the remarks text before the data sets are read.
        for (int i = 0; fullRemarks && i < 300; ++i) Add(kStranger, kAcceptorPort, {{1, 3, Command(0x0030, 2)}});
        uint16_t id = 10;
        for (const auto& data : {LongValues(), CleanImplicit(), CutExplicit(), HiddenImplicitItem()}) {
            Add(kAcceptor, kAcceptorPort, {{1, 3, Command(0x0001, id, "1.2.840.10008.5.1.4.1.1.2")}});
            // The data set in two fragments, with the other peer's PDU between them.
            const auto half = data.begin() + static_cast<std::ptrdiff_t>(data.size() / 2);
            Add(kAcceptor, kAcceptorPort, {{1, 0, {data.begin(), half}}});
            Add(kRequestor, kRequestorPort, {{1, 3, Command(0x8001, id)}});
            Add(kAcceptor, kAcceptorPort, {{1, 2, {half, data.end()}}});
            ++id;
        }
    }
    ~HandAssociation() {
        DcmFreeMessageList(messages);
        FreePduList(&pdus);
    }
    HandAssociation(const HandAssociation&) = delete;
    HandAssociation& operator=(const HandAssociation&) = delete;

    void Assemble(DataSetKeeping keeping) {
        ASSERT_EQ(AssembleDimseMessages(pdus, &messages, &remarks, nullptr, {}, keeping), 0);
    }

    PduListNode* pdus = nullptr;
    DimseMessage* messages = nullptr;
    DcmDiagText remarks;

private:
    void Add(const Ipv4Address& to, uint16_t port, const std::vector<Pdv>& pdvs) {
        PduListNode* node = NewPduNode(to, port, pdvs, ++frame_);
        *tail_ = node;
        tail_ = &node->next;
    }

    PduListNode** tail_ = &pdus;
    double frame_ = 0;
};

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the three exports write of an association.
struct Written {
    std::string report;
    std::string dvt;  // both scripts, each value file's name replaced by its content
    std::string mergeDpm;
};

Written WriteAll(const HandAssociation& a) {
    Written out;
    PresentationState presentation;
    presentation.services = PresentationServices::OfProcess();
    presentation.characterSet = "ASCII";
    presentation.autoEncoding = 1;
    presentation.requestorIp = "10.0.0.1";
    presentation.requestorPort = "4000";
    presentation.acceptorIp = "10.0.0.2";
    presentation.acceptorPort = "104";

    CMemoryTextFile report;
    presentation.reportFile = &report;
    WriteAssociationMessages(presentation, a.pdus, a.messages, kAcceptor, kAcceptorPort, 1, 0, kWriteReport, nullptr,
                             nullptr);
    out.report = report.Text();

    testsupport::TempDir dir;
    presentation.dvtValueFolder = dir.path().string();
    PeerOutputFile acceptor, requestor;
    acceptor.address = kAcceptor;
    acceptor.port = kAcceptorPort;
    requestor.address = kRequestor;
    requestor.port = kRequestorPort;
    EXPECT_TRUE(acceptor.file.Open((dir / "acceptor.ds").string()));
    EXPECT_TRUE(requestor.file.Open((dir / "requestor.ds").string()));
    WriteAssociationMessages(presentation, a.pdus, a.messages, kAcceptor, kAcceptorPort, 1, 0, kWriteDvt, &acceptor,
                             &requestor);
    EXPECT_TRUE(acceptor.file.Close());
    EXPECT_TRUE(requestor.file.Close());
    for (const char* name : {"acceptor.ds", "requestor.ds"}) {
        // Each quoted "NAME.tmp" (a name without quote, line break or slash) is a value file.
        const std::string script = ReadFile(dir / name);
        std::string named;
        size_t at = 0;
        for (size_t end = script.find(".tmp\"", at); end != std::string::npos; end = script.find(".tmp\"", end + 5)) {
            const size_t open = script.rfind('"', end);
            if (open == std::string::npos || open < at) continue;
            const std::string file = script.substr(open + 1, end + 4 - open - 1);
            if (file.empty() || file.find_first_of("\r\n/") != std::string::npos) continue;
            named.append(script, at, open + 1 - at);
            named += "<" + ReadFile(dir / file) + ">";
            at = end + 4;
        }
        named.append(script, at);
        out.dvt += named;
    }

    PeerOutputFile mergeDpm;
    mergeDpm.address = kAcceptor;
    mergeDpm.port = kAcceptorPort;
    EXPECT_TRUE(mergeDpm.file.Open((dir / "mergedpm.txt").string()));
    WriteAssociationMessages(presentation, a.pdus, a.messages, kAcceptor, kAcceptorPort, 1, 0, kWriteMergeDpm,
                             &mergeDpm, nullptr);
    EXPECT_TRUE(mergeDpm.file.Close());
    out.mergeDpm = ReadFile(dir / "mergedpm.txt");
    return out;
}

class DataSetReload : public ::testing::Test {
protected:
    void SetUp() override {
        LoadVRSource();
        RegisterDimseMessagePresenter();
    }
    void TearDown() override { SetDimseMessagePresenterFactory(nullptr); }
};

TEST_F(DataSetReload, ReadAgainTheSetsWriteWhatTheKeptSetsWrite) {
    std::string hiddenItem[2];  // the last message's report lines, with room for remarks and without
    for (const bool fullRemarks : {false, true}) {
        SCOPED_TRACE(fullRemarks ? "remarks text already full" : "remarks text with room");
        HandAssociation kept(fullRemarks);
        kept.Assemble(DataSetKeeping::Keep);
        HandAssociation released(fullRemarks);
        released.Assemble(DataSetKeeping::Release);

        EXPECT_EQ(released.remarks.str(), kept.remarks.str());
        if (fullRemarks) {
            EXPECT_EQ(kept.remarks.str().find("lacking"), std::string::npos) << "no room left for the set's remark";
        } else {
            EXPECT_NE(kept.remarks.str().find("lacking 6 bytes"), std::string::npos) << kept.remarks.str();
        }
        int stores = 0;
        for (const DimseMessage *k = kept.messages, *r = released.messages; k != nullptr && r != nullptr;
             k = k->next, r = r->next) {
            EXPECT_EQ(r->transferSyntaxIndex, k->transferSyntaxIndex);
            EXPECT_EQ(r->sopClassIndex, k->sopClassIndex);
            if (k->dataSet == nullptr) continue;
            ++stores;
            EXPECT_EQ(r->dataSet, nullptr) << "let go after assembly";
            ASSERT_NE(r->releasedDataSet, nullptr);
            EXPECT_FALSE(r->releasedDataSet->empty());
        }
        EXPECT_EQ(stores, 4);

        const Written expected = WriteAll(kept);
        const Written got = WriteAll(released);
        // (compared as truth values: the DVT values are too long to print)
        EXPECT_EQ(got.report, expected.report);
        EXPECT_TRUE(got.dvt == expected.dvt);
        EXPECT_EQ(got.mergeDpm, expected.mergeDpm);
        EXPECT_NE(expected.dvt.find("Patient ID"), std::string::npos) << expected.dvt;
        hiddenItem[fullRemarks] = expected.report.substr(expected.report.rfind("C-STORE-RQ"));
        for (const DimseMessage* r = released.messages; r != nullptr; r = r->next)
            EXPECT_EQ(r->dataSet, nullptr) << "freed once written";
    }
    EXPECT_NE(hiddenItem[0], hiddenItem[1]) << "the item is read in implicit VR only while its remark fits";
}

// The windows hold their sets with long values shown only: the remarks, the tree's source and
// every export are those of the kept sets, and a value is made whole in place when needed.
TEST_F(DataSetReload, HeldSetsWithShownValuesWriteWhatTheKeptSetsWrite) {
    for (const bool fullRemarks : {false, true}) {
        SCOPED_TRACE(fullRemarks ? "remarks text already full" : "remarks text with room");
        HandAssociation kept(fullRemarks);
        kept.Assemble(DataSetKeeping::Keep);
        HandAssociation shown(fullRemarks);
        shown.Assemble(DataSetKeeping::Shown);
        EXPECT_EQ(shown.remarks.str(), kept.remarks.str());

        const Written expected = WriteAll(kept);
        const Written got = WriteAll(shown);
        EXPECT_EQ(got.report, expected.report);
        EXPECT_TRUE(got.dvt == expected.dvt);
        EXPECT_EQ(got.mergeDpm, expected.mergeDpm);

        int sparse = 0;
        int exported = 0;  // the damaged sets cannot be encoded again
        for (DimseMessage *k = kept.messages, *m = shown.messages; k != nullptr && m != nullptr; k = k->next, m = m->next) {
            if (k->dataSet == nullptr) continue;
            ASSERT_NE(m->dataSet, nullptr) << "held after assembly and after the exports";
            EXPECT_TRUE(m->dataSetValuesShown);
            // The edited-data export encodes the set whole.
            DcmVectorSink keptBytes, shownBytes;
            const int status = DcmExportDataSet(*k, keptBytes);
            EXPECT_EQ(DcmExportDataSet(*m, shownBytes), status);
            exported += status == 0 ? 1 : 0;
            keptBytes.Flush();
            shownBytes.Flush();
            EXPECT_TRUE(keptBytes.bytes() == shownBytes.bytes());
            EXPECT_TRUE(m->dataSetValuesShown) << "shown only again once written";

            // Every long binary value: zeros past its first bytes until filled in place.
            std::vector<std::pair<DcmElemNode*, const DcmElemNode*>> longValues;
            std::vector<std::pair<DcmElemNode*, const DcmElemNode*>> lists{{m->dataSet, k->dataSet}};
            while (!lists.empty()) {
                auto [a, b] = lists.back();
                lists.pop_back();
                for (; a != nullptr && b != nullptr; a = a->next, b = b->next) {
                    if (a->children != nullptr) lists.emplace_back(a->children, b->children);
                    if (DcmIsSparseNodeValue(a->value)) longValues.emplace_back(a, b);
                }
            }
            for (const auto& [a, b] : longValues) {
                EXPECT_EQ(std::memcmp(a->value, b->value, kShownValuePrefix), 0);
                EXPECT_NE(std::memcmp(a->value, b->value, a->valueLength), 0);
            }
            sparse += static_cast<int>(longValues.size());
            {
                DimseWholeValues whole(*m);
                EXPECT_TRUE(whole.Filled());
                for (const auto& [a, b] : longValues) EXPECT_EQ(std::memcmp(a->value, b->value, a->valueLength), 0);
            }
            for (const auto& [a, b] : longValues) EXPECT_NE(std::memcmp(a->value, b->value, a->valueLength), 0);
            DimseWholeValues(*m).Keep();
            EXPECT_FALSE(m->dataSetValuesShown);
            for (const auto& [a, b] : longValues) EXPECT_EQ(std::memcmp(a->value, b->value, a->valueLength), 0);
        }
        EXPECT_EQ(sparse, 3) << "the binary, UN and pixel fragment values";
        EXPECT_GE(exported, 2);
    }
}

// A set held with its values shown may leave memory and be made again from its source: the same
// tree, values held by their first bytes, and remarks (the sets read with the syntax guessed, the
// item read differently when its remark finds no room, values shown by their first bytes). Only
// such a set may go: not one held whole, one let go, or one whose values were filled for good.
TEST_F(DataSetReload, ShownSetsLetGoAreMadeAgainAsTheyWereRead) {
    for (const bool fullRemarks : {false, true}) {
        SCOPED_TRACE(fullRemarks ? "remarks text already full" : "remarks text with room");
        HandAssociation shown(fullRemarks);
        shown.Assemble(DataSetKeeping::Shown);
        int made = 0;
        for (DimseMessage* m = shown.messages; m != nullptr; m = m->next) {
            if (m->dataSet == nullptr) {
                EXPECT_FALSE(ShownDataSetMayLeave(*m));
                continue;
            }
            ASSERT_TRUE(ShownDataSetMayLeave(*m));
            const std::string tree = TreeText(m->dataSet);
            const int32_t syntax = m->transferSyntaxIndex;
            DcmReleaseElemNodes(m->dataSet);
            m->dataSet = nullptr;
            ReadShownDataSetAgain(*m);
            ASSERT_NE(m->dataSet, nullptr);
            EXPECT_TRUE(TreeText(m->dataSet) == tree) << "the tree made again differs";
            EXPECT_EQ(m->transferSyntaxIndex, syntax);
            EXPECT_TRUE(m->dataSetValuesShown);
            ++made;
            // Filled whole for good, it is no longer the set its source makes again.
            DimseWholeValues(*m).Keep();
            EXPECT_FALSE(ShownDataSetMayLeave(*m));
        }
        EXPECT_EQ(made, 4);
        for (const DataSetKeeping keeping : {DataSetKeeping::Keep, DataSetKeeping::Release}) {
            HandAssociation other(fullRemarks);
            other.Assemble(keeping);
            for (const DimseMessage* m = other.messages; m != nullptr; m = m->next) EXPECT_FALSE(ShownDataSetMayLeave(*m));
        }
    }
}

}  // namespace
