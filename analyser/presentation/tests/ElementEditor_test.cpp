// Editing, inserting and deleting elements of a DICOM file's tree, on the nodes and the rows.
#include <regex>
#include <string>
#include <vector>

#include "analyser/presentation/CElementPresenter.h"
#include "analyser/presentation/ElementEditor.h"
#include "analyser/presentation/tests/PresenterTestSupport.h"
#include "core/DcmFile.h"
#include "core/DcmMessageBox.h"
#include "core/DcmVRSource.h"
#include "core/CUidGenerator.h"

namespace fs = std::filesystem;

namespace {

fs::path Fixture(const std::string& name) { return testsupport::SourceDir() / "analyser/app/tests/data/dicom" / name; }

// Holds one file's element list together with the tree rows that point into it, and stands in for
// the user when the editor shows a message. Tests compare both sides after an edit, since the
// nodes and the rows have to change together.
class ElementEditorTest : public presenter_test::PresenterTest {
protected:
    void SetUp() override {
        PresenterTest::SetUp();
        presenter_test::LoadDictionary();
        ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
        presentation_.services = PresentationServices::OfProcess();
        presentation_.activeTree = nullptr;
    }
    // Rows go first because their records point at the nodes. head_ is not reset here, so a test
    // that calls this midway must clear it before the fixture's own call, or the list would be
    // freed twice.
    void TearDown() override {
        tree_.DeleteAllItems();
        if (head_ != nullptr) (void)DcmFreeElemNodes(head_);
        DcmFreeFileHeader(&header_);
    }

    // Reads the fixture and shows its top-level elements as the DICOM window does.
    void Open(const std::string& name) {
        DcmDiagText text;
        ASSERT_EQ(DcmReadFile(Fixture(name).string().c_str(), &head_, &header_, &text, nullptr), 0) << text.str();
        // The active tree is set only while the rows are being inserted.
        presentation_.activeTree = &tree_;
        // Each row is given the address of head_ as well as its value, so a row can still find the
        // list after its first node has been replaced.
        for (DcmElemNode* e = head_; e != nullptr; e = e->next) {
            CElementPresenter(presentation_, e, 0)
                .InsertTreeItem(nullptr, head_, &head_, ElementTreeModel::InsertAfter::AtLast(), nullptr, nullptr);
        }
        presentation_.activeTree = nullptr;
    }

    // The callback records each message and answers it: yes_ for a Yes/No box, OK for other
    // buttons. It captures the fixture, so changing yes_ later also affects an editor that already
    // exists.
    ElementEditor Editor() {
        return ElementEditor(tree_, presentation_, [this](const std::string& text, uint32_t type) {
            asked_.push_back(text);
            return (type & DcmMbButtonMask) == DcmMbYesNo ? yes_ : DcmIdOk;
        });
    }

    // The top-level row of the tag, or null.
    ElementTreeHandle Row(uint16_t group, uint16_t element) {
        for (const auto& child : tree_.Root()->Children()) {
            const ElementTreeItem* r = child->Record();
            if (r->element != nullptr && r->element->group == group && r->element->element == element) return child.get();
        }
        return nullptr;
    }
    // Searches the top-level list only; an element inside a sequence item has to be sought in that
    // item's children.
    DcmElemNode* Node(uint16_t group, uint16_t element) {
        for (DcmElemNode* e = head_; e != nullptr; e = e->next) {
            if (e->group == group && e->element == element) return e;
        }
        return nullptr;
    }
    // Takes valueLength bytes, so embedded zeros and padding are kept. A missing node and an empty
    // value both give an empty string, so tests check for the node separately where that matters.
    static std::string Value(const DcmElemNode* e) {
        return e == nullptr || e->value == nullptr ? std::string()
                                                   : std::string(reinterpret_cast<const char*>(e->value), e->valueLength);
    }
    void Select(ElementTreeHandle row) { tree_.SetSelectedItem(row); }

    DcmElemNode* head_ = nullptr;
    DcmFileHeader header_;
    // Grows with every message; tests clear it before a step whose messages they count.
    std::vector<std::string> asked_;
    int32_t yes_ = DcmIdYes;
};

TEST_F(ElementEditorTest, ValueRowsCarryTheirElementAndEditTheWholeValue) {
    Open("explicit.dcm");
    // The element row and the value row under it stand for the element; deeper rows do not.
    ElementTreeHandle ds = Row(0x0020, 0x0032);
    ASSERT_NE(ds, nullptr);
    const ElementTreeNode* total = presenter_test::FindChild(ds, "Value(Total:3)");
    ASSERT_NE(total, nullptr);
    // Kind 1 marks a row that stands for the element and can be edited in its place; the single
    // values below have kind 0.
    EXPECT_EQ(total->Record()->elementKind, 1);
    EXPECT_EQ(total->Record()->element, ds->Record()->element);
    EXPECT_EQ(total->Child(0)->Record()->elementKind, 0);
    ElementTreeHandle name = Row(0x0010, 0x0010);
    EXPECT_EQ(presenter_test::FindChild(name, "Value")->Record()->elementKind, 1);

    ElementEditor editor = Editor();
    const size_t rows = tree_.Root()->ChildCount();
    const size_t at = ds->Row();
    // Editing through the value row replaces the element's whole value and rebuilds its row at the
    // same position, so the returned handle is used from here on. The backslashes separate three
    // values, 7, 8.5 and 9, and the seven characters stay unpadded in the node.
    ElementTreeHandle made = editor.ApplyValueEdit(const_cast<ElementTreeNode*>(total), "7\\8.5\\9");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(Value(Node(0x0020, 0x0032)), "7\\8.5\\9");
    EXPECT_EQ(made->Row(), at);
    EXPECT_EQ(tree_.Root()->ChildCount(), rows);
    EXPECT_EQ(tree_.SelectedItem(), made);
    const ElementTreeNode* newTotal = presenter_test::FindChild(made, "Value(Total:3)");
    ASSERT_NE(newTotal, nullptr);
    EXPECT_EQ(newTotal->Child(1)->Record()->content, "8.5");

    // Rows that stand for no element are not edited.
    EXPECT_FALSE(ElementEditor::CanEdit(*newTotal->Child(0)->Record()));
    EXPECT_EQ(editor.ApplyValueEdit(const_cast<ElementTreeNode*>(presenter_test::FindChild(made, "VM")), "1"), nullptr);
}

TEST_F(ElementEditorTest, InsertPlacesTheNodeAndItsRowsOrRefuses) {
    Open("explicit.dcm");
    ElementEditor editor = Editor();

    // A sibling goes in tag order, in the list and among the rows, and is selected.
    Select(Row(0x0010, 0x0010));
    // The last two arguments are the asChild and replace flags, in the order the Refusal table
    // below names them.
    ASSERT_EQ(editor.InsertElement("00100020", "", "PID9", false, false), 1);
    DcmElemNode* id = Node(0x0010, 0x0020);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(Node(0x0010, 0x0010)->next, id);
    EXPECT_EQ(id->vr, DcmVRCode('L', 'O'));  // the dictionary's VR in explicit data
    EXPECT_EQ(Value(id), "PID9");
    ElementTreeHandle idRow = Row(0x0010, 0x0020);
    ASSERT_NE(idRow, nullptr);
    EXPECT_EQ(idRow->Row(), Row(0x0010, 0x0010)->Row() + 1);
    EXPECT_EQ(tree_.SelectedItem(), idRow);

    // An item into the empty sequence makes the item and its container.
    Select(Row(0x0040, 0x0275));
    ASSERT_EQ(editor.InsertElement("fffee000", "", "", true, false), 1);
    DcmElemNode* seq = Node(0x0040, 0x0275);
    ASSERT_NE(seq->children, nullptr);
    EXPECT_EQ(seq->children->group, kDcmItemGroup);
    EXPECT_EQ(seq->children->element, kDcmItemElement);
    // The item's row does not hang directly under the sequence's row but under this container,
    // which has to appear along with the first item.
    const ElementTreeNode* container = presenter_test::FindChild(Row(0x0040, 0x0275), "Sequence of Items");
    ASSERT_NE(container, nullptr);
    ASSERT_EQ(container->ChildCount(), 1u);
    EXPECT_EQ(container->Child(0)->Record()->label, "(FFFE, E000) Item");
    EXPECT_EQ(tree_.SelectedItem(), container->Child(0));

    // Refusals leave the list as it was; each says why.
    struct Refusal {
        const char* tag;
        const char* vr;
        bool asChild;
        bool replace;
        ElementTreeHandle selected;
        std::string message;
    };
    // In order: digits that are not hexadecimal, seven digits instead of eight, a tag already
    // present without and with replace, a private tag with no VR given, and a child for an element
    // that is no sequence. The handles are taken once for all cases, which works because a refusal
    // leaves the rows alone.
    const Refusal refusals[] = {
        {"0010xxxx", "", false, false, Row(0x0010, 0x0010), "Invalidate tag."},
        {"0010002", "", false, false, Row(0x0010, 0x0010), "Invalidate tag."},
        {"00100010", "", false, false, Row(0x0010, 0x0010), "Fail to insert element.Maybe already existing"},
        {"00100010", "", false, true, Row(0x0010, 0x0010), "Fail to insert element."},
        {"00091010", "", false, false, Row(0x0010, 0x0010), "Please provide VR."},
        {"00100021", "", true, false, Row(0x0010, 0x0010),
         "The selected element 00100010 is not suitable for inserting sequence item."},
    };
    for (const Refusal& r : refusals) {
        asked_.clear();
        Select(r.selected);
        // ItemCount covers nested rows too, so a stray row at any depth would show.
        const size_t rows = tree_.ItemCount();
        EXPECT_EQ(editor.InsertElement(r.tag, r.vr, "x", r.asChild, r.replace), 0) << r.tag;
        ASSERT_EQ(asked_.size(), 1u) << r.tag;
        EXPECT_EQ(asked_[0], r.message);
        EXPECT_EQ(tree_.ItemCount(), rows) << r.tag;
    }
    EXPECT_EQ(Node(0x0010, 0x0021), nullptr);

    // An item beside a top-level element needs a Yes.
    asked_.clear();
    // The answer is No, so the question is asked once and nothing is inserted.
    yes_ = DcmIdNo;
    Select(Row(0x0010, 0x0010));
    EXPECT_EQ(editor.InsertElement("FFFEE000", "", "", false, false), 0);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_NE(asked_[0].find("This is not the case. Continue to insert FFFEE000?"), std::string::npos);
}

TEST_F(ElementEditorTest, GeneratedUidsAndBinaryValuesFromAFile) {
    Open("explicit.dcm");
    // A fixed generator makes the result predictable and independent of the machine.
    presentation_.services.generateUid = [](const std::optional<std::string>&) { return std::string("2.25.12345678901234567890"); };
    ElementEditor editor = Editor();
    Select(Row(0x0008, 0x0018));
    ASSERT_EQ(editor.InsertElement("00080014", "", "GENERATE_UID", false, false), 1);
    const std::string uid = Value(Node(0x0008, 0x0014));
    // The generated UID has 25 characters, an odd number, so a padding zero may follow it. The
    // pattern allows that zero, and the next check compares only the beginning.
    EXPECT_TRUE(std::regex_match(uid, std::regex(R"([0-9]+(\.[0-9]+)+\0?)"))) << uid;
    EXPECT_EQ(uid.rfind("2.25.12345678901234567890", 0), 0u);

    // An OB value named by a file takes the file's bytes; an unreadable file leaves it empty.
    testsupport::TempDir dir;
    // The length is given because the bytes include a zero, which would otherwise end the string
    // after four bytes.
    const std::string bytes("\x01\x02\x03\xff\x00\x7f", 6);
    testsupport::WriteFile(dir / "value.bin", bytes);
    Select(Row(0x0010, 0x0010));
    // For the VR OB the value argument is a path, and the file's content is stored instead of the
    // text.
    ASSERT_EQ(editor.InsertElement("00420011", "OB", (dir / "value.bin").string(), false, false), 1);
    EXPECT_EQ(Value(Node(0x0042, 0x0011)), bytes);
}

// A UID that cannot be made refuses the edit and the insert with a message; the mark itself is
// never stored.
TEST_F(ElementEditorTest, FailedUidGenerationChangesNothing) {
    Open("explicit.dcm");
    presentation_.services.ini = nullptr;
    // An empty string from the generator counts as failure.
    presentation_.services.generateUid = [](const std::optional<std::string>&) { return std::string(); };
    ElementEditor editor = Editor();
    const std::string before = Value(Node(0x0008, 0x0018));
    EXPECT_EQ(editor.ApplyValueEdit(Row(0x0008, 0x0018), "GENERATE_UID"), nullptr);
    EXPECT_EQ(Value(Node(0x0008, 0x0018)), before);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_NE(asked_[0].find("UID could not be generated"), std::string::npos) << asked_[0];

    asked_.clear();
    Select(Row(0x0008, 0x0018));
    // The insert must fail before either side changes: no node in the list and no row in the tree.
    const size_t rows = tree_.ItemCount();
    EXPECT_EQ(editor.InsertElement("00080014", "", "GENERATE_UID", false, false), 0);
    EXPECT_EQ(Node(0x0008, 0x0014), nullptr);
    EXPECT_EQ(tree_.ItemCount(), rows);
    ASSERT_EQ(asked_.size(), 1u);
}

// The character set in force for an element: its own list's (0008,0005), else that of the
// lists above it; a text that set cannot hold is refused, in an item as at the top.
TEST_F(ElementEditorTest, TextsFollowTheCharacterSetOfTheirDataSet) {
    Open("explicit.dcm");
    ElementEditor editor = Editor();
    ElementTreeHandle name = Row(0x0010, 0x0010);
    EXPECT_EQ(DataSetCharacterSet(name), "ISO_IR 100");
    // The editor takes UTF-8 and stores the data set's encoding: the two bytes C3 BC become the
    // single byte FC of ISO_IR 100. EditText converts back.
    ASSERT_NE(editor.ApplyValueEdit(name, "M\xC3\xBCller^Hans"), nullptr);
    EXPECT_EQ(Value(Node(0x0010, 0x0010)), "M\xFCller^Hans");
    EXPECT_EQ(editor.EditText(Row(0x0010, 0x0010)), "M\xC3\xBCller^Hans");

    // An element in an item of a sequence: the top-level set, unless the item declares one.
    DcmElemNode* item = Node(0x0008, 0x1115)->children;
    ASSERT_NE(item, nullptr);
    ElementTreeHandle sequence = Row(0x0008, 0x1115);
    ElementTreeHandle items = const_cast<ElementTreeNode*>(presenter_test::FindChild(sequence, "Sequence of Items"));
    ASSERT_NE(items, nullptr);
    ElementTreeHandle itemRow = items->Child(0);
    ASSERT_NE(itemRow, nullptr);
    // The item declares no character set yet, so the one from the top-level list applies.
    EXPECT_EQ(DataSetCharacterSet(itemRow), "ISO_IR 100");
    Select(itemRow);
    // From here the item has its own (0008,0005), naming UTF-8, which takes precedence inside it.
    ASSERT_EQ(editor.InsertElement("00080005", "CS", "ISO_IR 192", true, false), 1);
    asked_.clear();
    // The item is selected again because a successful insert moves the selection to the new row.
    Select(itemRow);
    ASSERT_EQ(editor.InsertElement("00081030", "LO", "\xE4\xB8\x80", true, false), 1);  // a CJK character, in UTF-8
    // Walks the item's own list, since Node does not look below the top level.
    const DcmElemNode* inItem = item->children;
    while (inItem != nullptr && !(inItem->group == 0x0008 && inItem->element == 0x1030)) inItem = inItem->next;
    EXPECT_EQ(Value(inItem), "\xE4\xB8\x80");
    asked_.clear();
    Select(Row(0x0010, 0x0010));
    // The same text that the item accepted is refused here: ISO_IR 100 has no code for U+4E00, and
    // the message names the character.
    EXPECT_EQ(editor.InsertElement("00081030", "LO", "\xE4\xB8\x80", false, false), 0);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_NE(asked_[0].find("\"\xE4\xB8\x80\" (U+4E00)"), std::string::npos) << asked_[0];
    EXPECT_EQ(Node(0x0008, 0x1030), nullptr);
}

TEST_F(ElementEditorTest, DeleteFreesTheSubtreeAndThePixelRowFollowsTheListHead) {
    Open("image.dcm");
    ElementEditor editor = Editor();
    ElementTreeHandle pixels = Row(0x7FE0, 0x0010);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(ReferencedDataSetList(*pixels->Record()), head_);

    // The first element goes: the picture action reads the list's new head, never the freed node.
    Select(tree_.Root()->Child(0));
    // Kept before the delete, which frees the node holding this pointer.
    DcmElemNode* second = head_->next;
    ASSERT_TRUE(editor.DeleteSelectedElement());
    EXPECT_EQ(head_, second);
    EXPECT_EQ(ReferencedDataSetList(*pixels->Record()), second);

    // A sequence goes with its rows and its nodes.
    TearDown();
    // The image's nodes and header have just been freed. Clearing both members lets Open start
    // afresh and keeps the final TearDown from freeing them again.
    head_ = nullptr;
    header_ = DcmFileHeader();
    Open("explicit.dcm");
    ElementTreeHandle seq = Row(0x0008, 0x1115);
    const size_t items = tree_.ItemCount();
    size_t below = 0;
    // Counts the sequence's row and all rows under it with an explicit stack. This must happen
    // before the delete, which destroys those rows.
    std::vector<const ElementTreeNode*> pending{seq};
    while (!pending.empty()) {
        const ElementTreeNode* n = pending.back();
        pending.pop_back();
        ++below;
        for (const auto& c : n->Children()) pending.push_back(c.get());
    }
    Select(seq);
    ASSERT_TRUE(editor.DeleteSelectedElement());
    EXPECT_EQ(Node(0x0008, 0x1115), nullptr);
    EXPECT_EQ(Row(0x0008, 0x1115), nullptr);
    EXPECT_EQ(tree_.ItemCount(), items - below);
    EXPECT_EQ(tree_.SelectedItem(), nullptr);
    // The delete left nothing selected, so a second one has nothing to act on and reports false.
    EXPECT_FALSE(editor.DeleteSelectedElement());
}

TEST_F(ElementEditorTest, ImplicitDataGetsNoVR) {
    Open("implicit.dcm");
    ElementEditor editor = Editor();
    Select(Row(0x0010, 0x0010));
    // The VR is passed as LO on purpose: implicit VR data does not store one, so the node must end
    // up without it although the value is kept.
    ASSERT_EQ(editor.InsertElement("00100020", "LO", "PID9", false, false), 1);
    EXPECT_EQ(Node(0x0010, 0x0020)->vr, kDcmNoVR);
    EXPECT_EQ(Value(Node(0x0010, 0x0020)), "PID9");
}

}  // namespace
