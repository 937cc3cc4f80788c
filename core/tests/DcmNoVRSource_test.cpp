// Without a VR source (no callback registered, run-time dictionary empty) every plain function
// that works on elements, lists or trees refuses with 1106 and changes nothing. This runs in
// its own process: a registered callback cannot be taken back.
#include <gtest/gtest.h>

#include "core/DcmElemNode.h"
#include "core/DcmError.h"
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

}  // namespace
