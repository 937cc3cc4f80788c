// Without a VR source (no callback registered, run-time dictionary empty) every plain function
// that works on elements, lists or trees refuses with 1106 and changes nothing. This runs in
// its own process: a registered callback cannot be taken back.
#include <gtest/gtest.h>

#include "core/DcmDataSetWriter.h"
#include "core/DcmElemNode.h"
#include "core/DcmError.h"
#include "core/DcmFile.h"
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

}  // namespace
