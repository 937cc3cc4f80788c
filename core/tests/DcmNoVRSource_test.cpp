// Without a VR source (no callback registered, run-time dictionary empty) every plain function
// that works on elements, lists or trees refuses with 1106 and changes nothing. This runs in
// its own process: a registered callback cannot be taken back.
#include <gtest/gtest.h>

#include <cstring>

#include "testsupport/Oracle.h"

#include "core/DcmDataSetWriter.h"
#include "core/DcmElemNode.h"
#include "core/DcmError.h"
#include "core/DcmElem.h"
#include "core/DcmElemList.h"
#include "core/DcmFile.h"
#include "core/DcmRtcDictionary.h"
#include "core/DcmHandle.h"
#include "core/DcmVRSource.h"

namespace {

TEST(DcmNoVRSource, PlainFunctionsReturn1106AndLeaveHandles) {
    ASSERT_EQ(DcmGetVRCallback(), nullptr);
    EXPECT_EQ(DcmCheckDictionary(), DcmDictionaryNotLoaded);
    EXPECT_EQ(DcmSetVRCallback(nullptr), DcmDataInputError);

    DcmHandle list;
    DcmHandle elem;
    EXPECT_EQ(DcmCreateElemList(&list), DcmDictionaryNotLoaded);
    EXPECT_EQ(DcmCreateElem(&elem, 0x00100010, DcmVRCode('P', 'N')), DcmDictionaryNotLoaded);
    EXPECT_EQ(list.type, DcmHandleEmpty);
    EXPECT_EQ(elem.type, DcmHandleEmpty);
    EXPECT_EQ(DcmSetElemValue(&elem, "AB", 2, 2, 0), DcmDictionaryNotLoaded);
    EXPECT_EQ(DcmPushElem(&list, &elem), DcmDictionaryNotLoaded);
    EXPECT_EQ(DcmAddElem(&list, &elem), DcmDictionaryNotLoaded);
    EXPECT_EQ(DcmPushSQItem(&list, &list), DcmDictionaryNotLoaded);
    EXPECT_EQ(DcmFreeElem(&elem), DcmDictionaryNotLoaded);
    EXPECT_EQ(DcmFreeElemList(&list), DcmDictionaryNotLoaded);
}

// An empty buffer kind for the writers.
class NullBuffer : public DcmBuffer {
protected:
    int32_t ReadBlock(uint8_t*, uint32_t) override { return -1; }
    int32_t WriteBlock(const uint8_t*, uint32_t) override { return 1; }
};

TEST(DcmNoVRSource, TreeAndFileFunctionsReturn1106) {
    DcmElemNodeList tree(DcmNewElemNode());
    tree.head()->group = 0x0008;
    tree.head()->element = 0x0060;
    NullBuffer buffer;
    EXPECT_EQ(DcmWriteDataSet(tree.head(), &buffer, DcmExplicitVRLittleEndian), DcmDictionaryNotLoaded);
    EXPECT_EQ(DcmWriteImplicit(tree.head(), &buffer), DcmDictionaryNotLoaded);
    EXPECT_EQ(buffer.GetQueuedSize(), 0u);

    DcmFileHeader header;
    DcmDiagText diag;
    DcmElemNode* read = nullptr;
    EXPECT_EQ(DcmReadFile("/nonexistent.dcm", &read, &header, &diag, nullptr), DcmDictionaryNotLoaded);
    EXPECT_TRUE(diag.empty());
    EXPECT_EQ(DcmWriteFile("/nonexistent/x.dcm", tree.head(), &header), DcmDictionaryNotLoaded);
    DcmHandle list;
    EXPECT_EQ(DcmNodesToElemList(tree.head(), &list, 2, 0), DcmDictionaryNotLoaded);
    EXPECT_EQ(list.type, DcmHandleEmpty);
}

// Runs last: loading the run-time dictionary makes it the VR source of this process.
TEST(DcmNoVRSource, RunTimeDictionaryAloneServesAsVRSource) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "vr.txt", "(0028,0010) VR=\"US\" Keyword=\"Rows\"\n");
    ASSERT_EQ(DcmGetRtcDictionary().LoadText((dir / "vr.txt").string()), 1);
    EXPECT_EQ(DcmCheckDictionary(), 0);

    DcmHandle elem;
    ASSERT_EQ(DcmCreateElem(&elem, 0x00280010, 0), 0);
    EXPECT_EQ(static_cast<DcmElem*>(elem.object)->vr, DcmVRCode('U', 'S'));
    DcmFreeElem(&elem);
    ASSERT_EQ(DcmCreateElem(&elem, 0x00280011, 0), 0);  // not in the table
    EXPECT_EQ(static_cast<DcmElem*>(elem.object)->vr, DcmVRCode('U', 'N'));
    DcmFreeElem(&elem);

    // A node read in implicit VR (no VR of its own) gets the table's VR, never 0xFFFF.
    DcmElemNodeList tree(DcmNewElemNode());
    tree.head()->group = 0x0028;
    tree.head()->element = 0x0010;
    tree.head()->valueLength = 2;
    tree.head()->value = DcmAllocNodeValue(2);
    std::memcpy(tree.head()->value, "\x00\x02", 2);
    DcmHandle list;
    ASSERT_EQ(DcmNodesToElemList(tree.head(), &list, 2, 0), 0);
    DcmElem* rows = static_cast<DcmElemList*>(list.object)->FindElem(0x0028, 0x0010);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->vr, DcmVRCode('U', 'S'));
    DcmFreeElemList(&list);
    DcmGetRtcDictionary().Clear();
}

}  // namespace
