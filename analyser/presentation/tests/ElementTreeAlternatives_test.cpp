// The VM check of an element whose dictionary entry lists several VRs, each with its own VM,
// against a small dictionary of this test's own.
#include <string>

#include "analyser/presentation/CElementPresenter.h"
#include "analyser/presentation/tests/PresenterTestSupport.h"

namespace {

using presenter_test::FindChild;

class ElementTreeAlternativesTest : public presenter_test::PresenterTest {
protected:
    void SetUp() override {
        PresenterTest::SetUp();
        testsupport::WriteFile(dir_ / "alternatives.txt",
                               "[RegUID]\r\n"
                               "[RegDcmElem]\r\n"
                               "\"0029\",\"1010\",\"Two Forms\",\"US\\SS\",\"1\\1-n\",\"1,0\"\r\n");
        if (CDcmDictionary::GetInstance() == nullptr) CDcmDictionary::CreateInstance();
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((dir_ / "alternatives.txt").string()), 1);
        presentation_.services = PresentationServices::OfProcess();
        presentation_.verify = 1;
    }
    // The VM row's remark for an element of the tag with the VR (or none) and value bytes.
    std::string VMRemark(uint16_t element, const char* vr, size_t bytes) {
        DcmElemNodeList list(DcmNewElemNode());
        DcmElemNode* n = list.head();
        n->group = 0x0029;
        n->element = element;
        n->vr = vr == nullptr ? kDcmNoVR : DcmVRCode(vr[0], vr[1]);
        n->valueLength = n->lengthField = static_cast<uint32_t>(bytes);
        n->value = DcmAllocNodeValue(static_cast<uint32_t>(bytes));
        CElementPresenter(presentation_, n, 0).InsertTreeItem(nullptr, n, &list.head(), ElementTreeModel::InsertAfter::AtLast(),
                                               nullptr, nullptr);
        const ElementTreeNode* top = TopItem(tree_.RootNode().ChildCount() - 1);
        return FindChild(top, "VM")->Record()->error;
    }
    testsupport::TempDir dir_;
};

TEST_F(ElementTreeAlternativesTest, EachVRHasItsOwnMultiplicity) {
    const std::string fails = "[* (0029, 1010): VM exceeds the limits]; ";
    EXPECT_EQ(VMRemark(0x1010, "US", 2), "");
    EXPECT_EQ(VMRemark(0x1010, "US", 4), fails);  // US takes the first VM, 1
    EXPECT_EQ(VMRemark(0x1010, "SS", 6), "");     // SS takes the second, 1-n
    // No own VR: passes when any alternative's VM passes.
    EXPECT_EQ(VMRemark(0x1010, nullptr, 6), "");
    // An own VR the entry does not list is not checked.
    EXPECT_EQ(VMRemark(0x1010, "UL", 8), "");
}

}  // namespace
