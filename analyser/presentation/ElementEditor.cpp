/*
 * Changes the linked element nodes behind a tree of rows and keeps the rows in step with them. An
 * edit goes from the row to its record, encodes the typed UTF-8 in the character set found by
 * walking up the ancestor rows, stores it through a CElementPresenter, and lets that presenter
 * build new rows while presentation_.activeTree points at this tree. An insertion first settles
 * placement, VR and value, then links the node, and last looks for the row to put it after.
 * Refusals are told through the asker.
 */
#include "analyser/presentation/ElementEditor.h"

#include <cctype>
#include <vector>

#include "analyser/presentation/CElementPresenter.h"
#include "analyser/presentation/ItemMessage.h"
#include "core/CDcmDictionary.h"
#include "core/DcmElemTree.h"
#include "core/DcmMessageBox.h"
#include "core/DcmTagWords.h"
#include "core/DcmTextCoding.h"
#include "core/TextFormat.h"

namespace {

// Told when the node is already linked into its list but no place for its row could be found, so
// that list and tree no longer agree.
constexpr const char* kReloadAdvice = "Fail to insert element. Don't save, please reload the file.";

bool IsTag(const DcmElemNode& n, uint16_t group, uint16_t element) { return n.group == group && n.element == element; }
bool IsItem(const DcmElemNode& n) { return IsTag(n, kDcmItemGroup, kDcmItemElement); }
bool IsItemOrDelimiter(const DcmElemNode& n) {
    return n.group == kDcmItemGroup &&
           (n.element == kDcmItemElement || n.element == kDcmSequenceDelimiter || n.element == kDcmItemDelimiter);
}
bool IsPixelData(const DcmElemNode& n) { return IsTag(n, 0x7FE0, 0x0010); }
bool HasNoValue(const DcmElemNode& n) { return n.value == nullptr || n.valueLength == 0; }

std::string Upper(std::string text) {
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char above 0x7F may have.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Container rows are known by their label text alone, so these strings must stay equal to the
// labels InsertElement gives to the containers it makes.
bool IsContainerLabel(const std::string& label) {
    return label == "Sequence of Items" || label == "Frame Item" || label == "Sequence Item";
}

// The node before target in the list (null when it is first); found is false when the list does
// not hold it.
DcmElemNode* Predecessor(DcmElemNode* head, const DcmElemNode* target, bool& found) {
    DcmElemNode* previous = nullptr;
    for (DcmElemNode* n = head; n != nullptr; n = n->next) {
        if (n == target) {
            found = true;
            return previous;
        }
        previous = n;
    }
    // Null is also the answer for a first node, so a caller must look at found before it takes
    // null to mean the front of the list.
    found = false;
    return nullptr;
}

// The item showing the element, searched from start backwards through the previous siblings,
// then forwards through the next ones.
ElementTreeHandle FindElementRow(ElementTreeHandle start, const DcmElemNode* element) {
    ElementTreeNode* parent = start->Parent();
    if (parent == nullptr) return nullptr;
    // Starts at the given row itself and counts down to row 0: from row 2 it visits 2, 1, 0.
    // Testing before the decrement keeps the unsigned index from wrapping.
    for (size_t i = start->Row() + 1; i-- > 0;) {
        ElementTreeNode* sibling = parent->Child(i);
        // A value row has kind 1 and can point to the same element as the row above it; asking for
        // kind 2 or more keeps it from being taken for the element's own row.
        if (sibling != nullptr && sibling->Record() != nullptr && sibling->Record()->element == element &&
            sibling->Record()->elementKind >= 2)
            return sibling;
    }
    for (size_t i = start->Row() + 1; i < parent->ChildCount(); ++i) {
        ElementTreeNode* sibling = parent->Child(i);
        if (sibling != nullptr && sibling->Record() != nullptr && sibling->Record()->element == element &&
            sibling->Record()->elementKind >= 2)
            return sibling;
    }
    return nullptr;
}

// Which placement rule applies to children of n: 1 (only items and sequence delimiters pass
// without a question), 2 (those need a Yes), 0 when n cannot hold children.
int32_t ChildPlacementRule(const DcmElemNode& n, const std::string& dictionaryVR) {
    // An element with no value qualifies as well as one that has children, because InsertElement
    // can turn it into a container. One that holds bytes and is not marked as having children is
    // refused, except that InsertElement's own conversion also clears leftover bytes.
    const bool sequenceLike = n.hasChildren != 0 || HasNoValue(n);
    if (n.vr == DcmVRCode('S', 'Q')) return sequenceLike ? 1 : 0;
    if (IsItem(n)) return sequenceLike ? 2 : 0;
    if (IsPixelData(n)) return sequenceLike ? 1 : 0;
    // Without a VR in the node, existing children are proof enough. Otherwise the dictionary must
    // say SQ and the value must be empty.
    if (n.vr == kDcmNoVR) {
        if (n.hasChildren != 0) return 1;
        return Upper(dictionaryVR) == "SQ" && HasNoValue(n) ? 1 : 0;
    }
    return 0;
}

// The element's own VR, else the dictionary's (as the value is set by).
uint16_t EffectiveVR(PresentationState& presentation, DcmElemNode* node) {
    // The returned text is dropped; the call comes first so that VRCode gives the VR it settled
    // on.
    CElementPresenter presenter(presentation, node, 0);
    (void)presenter.GetVRCodeText();
    return presenter.VRCode();
}

// The trimmed value of the list's (0008,0005), if it has one with a value.
bool ListCharacterSet(const DcmElemNode* list, std::string& out) {
    for (const DcmElemNode* n = list; n != nullptr; n = n->next) {
        if (!IsTag(*n, 0x0008, 0x0005)) continue;
        // The first (0008,0005) in the list decides. When it has no usable value the search of
        // this list ends, and DataSetCharacterSet goes on to an outer one.
        if (n->hasChildren != 0 || n->value == nullptr || n->valueLength == 0 || n->valueLength == kDcmUndefinedLength) {
            return false;
        }
        // The view is built with the stored length because the value bytes need not end in a zero.
        // Trailing blanks and zero bytes and leading blanks are then cut off.
        std::string_view text(reinterpret_cast<const char*>(n->value), n->valueLength);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        out.assign(text);
        return true;
    }
    return false;
}

// "U+00FC" and the like for the first code point of UTF-8 bytes.
std::string CodePointText(const std::string& utf8) {
    if (utf8.empty()) return {};
    const auto b0 = static_cast<uint8_t>(utf8[0]);
    // The lead byte tells how many continuation bytes follow. For C3 BC it is one: C3 leaves 3,
    // and (3 << 6) | 3C gives FC, shown as U+00FC.
    const size_t extra = b0 >= 0xF0 ? 3 : b0 >= 0xE0 ? 2 : b0 >= 0xC0 ? 1 : 0;
    // A stray continuation byte such as 80, or a sequence cut short, has no code point, so the
    // byte itself is shown; this also keeps the loop below within the string.
    if (b0 >= 0x80 && (extra == 0 || utf8.size() <= extra)) return FormatText("byte %02X", b0);
    uint32_t cp = extra == 0 ? b0 : extra == 1 ? (b0 & 0x1Fu) : extra == 2 ? (b0 & 0x0Fu) : (b0 & 0x07u);
    for (size_t k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<uint8_t>(utf8[k]) & 0x3Fu);
    return FormatText("U+%04X", cp);
}

}  // namespace

std::string DataSetCharacterSet(ElementTreeHandle row, const DcmElemNode* extraList) {
    std::string set;
    // The extra list goes first because it is the data set a new child is about to join, which is
    // nearer than the list of the selected row.
    if (ListCharacterSet(extraList, set)) return set;
    for (ElementTreeHandle r = row; r != nullptr; r = r->Parent()) {
        const ElementTreeItem* record = r->Record();
        // Rows without a list of their own, such as grouping rows, are passed over and the climb
        // continues.
        if (record == nullptr || record->elementList == nullptr) continue;
        if (ListCharacterSet(*record->elementList, set)) return set;
    }
    return {};
}

bool IsHexTagText(const std::string& text) {
    // Exactly eight hexadecimal digits also mean that the std::stoul in InsertElement cannot throw
    // and that its result fits 32 bits.
    if (text.size() != 8) return false;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) return false;
    }
    return true;
}

ElementEditor::ElementEditor(ElementTreeModel& tree, PresentationState& presentation, Asker asker)
    : tree_(tree), presentation_(presentation), asker_(std::move(asker)) {}

int32_t ElementEditor::Ask(const std::string& text, uint32_t type) const {
    // Without an asker a Yes/No question counts as No and a message as OK, so an insertion that
    // needs consent is declined.
    return asker_ ? asker_(text, type) : ((type & DcmMbButtonMask) == DcmMbYesNo ? DcmIdNo : DcmIdOk);
}

bool ElementEditor::CanEdit(const ElementTreeItem& item) {
    return (item.elementKind == 1 || item.elementKind == 2) && item.element != nullptr;
}

std::string ElementEditor::TextBeforeEditing(const ElementTreeItem& item) {
    if (!item.content.empty()) return item.content;
    if (item.hexDisplay != 0) return {};
    if (item.valueLength > 0 && item.value != nullptr) {
        // Built with an explicit length, so zero bytes inside the value survive; EditText later
        // strips those at the end of text values.
        return std::string(static_cast<const char*>(item.value), static_cast<size_t>(item.valueLength));
    }
    return {};
}

std::string ElementEditor::EditText(ElementTreeHandle item) const {
    const ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record == nullptr) return {};
    std::string text = TextBeforeEditing(*record);
    // Values that are not edited as text leave here unchanged, before any decoding or trimming
    // could alter their bytes.
    if (!CanEdit(*record) || record->hexDisplay != 0) return text;
    const uint16_t vr = EffectiveVR(presentation_, record->element);
    if (!IsTextValueVR(vr)) return text;
    if (DcmVRFollowsCharacterSet(vr)) {
        std::string decoded;
        // The decoded text replaces the raw bytes on success alone; if decoding fails, the edit
        // starts from the bytes as they are.
        if (DcmDecodeText(text, DataSetCharacterSet(item), decoded)) text = std::move(decoded);
    }
    // The padding that makes the value's length even is not part of what the user edits.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

bool ElementEditor::SetElementText(CElementPresenter& presenter, DcmElemNode& node, ElementTreeHandle row,
                                   const DcmElemNode* extraList, const std::string& text) const {
    std::string value = text;
    // VRs that do not follow the character set skip the encoding, and their text goes to the
    // presenter as typed.
    if (DcmVRFollowsCharacterSet(EffectiveVR(presentation_, &node))) {
        const std::string set = DataSetCharacterSet(row, extraList);
        // The result goes into a separate string before the presenter is asked to store anything,
        // so a refusal here leaves the node as it was. The last argument is true for PN.
        if (!DcmEncodeText(text, set, value, EffectiveVR(presentation_, &node) == DcmVRCode('P', 'N'))) {
            std::string character;
            (void)DcmFindUnencodable(text, set, character);
            const std::string setName = set.empty() ? std::string("the default character repertoire") : "\"" + set + "\"";
            // The element is named first, as the report browser names it.
            const std::string element = DcmTagWords((static_cast<uint32_t>(node.group) << 16) | node.element) + ": ";
            // The message names the character when the second search found one, and otherwise just
            // the set. The tag is packed with the group in the high half: (0010,0020) becomes
            // 0x00100020.
            Ask(character.empty()
                    ? element + "The value cannot be written in " + setName + ", the character set of its data set."
                    : element + "The character \"" + character + "\" (" + CodePointText(character) +
                          ") cannot be written in " + setName + ", the character set of its data set.\r\nThe value is left as it was.",
                DcmMbOk | DcmMbIconError);
            return false;
        }
    }
    // A refusal by the presenter is reported as a UID that could not be generated, the one cause
    // this message covers.
    if (!presenter.SetValueFromText(value)) {
        Ask("A new UID could not be generated for GENERATE_UID.\r\nThe value is left as it was.", DcmMbOk | DcmMbIconError);
        return false;
    }
    return true;
}

ElementTreeHandle ElementEditor::ApplyValueEdit(ElementTreeHandle item, const std::string& text) {
    // Cleared first, so that LastRow does not return the row of an earlier edit when this one
    // fails.
    lastRow_ = nullptr;
    const ElementTreeItem* record = item != nullptr ? item->Record() : nullptr;
    if (record == nullptr || !CanEdit(*record)) return nullptr;
    KeepItemValuesWhole(item);  // an edited set is written out whole later
    // A value row stands for the element row above it; the whole element row is replaced, not just
    // the value.
    ElementTreeHandle elementItem = record->elementKind == 2 ? item : item->Parent();
    if (elementItem == nullptr || elementItem->Record() == nullptr) return nullptr;
    // The old row is removed below: keep what the new rows take from it.
    const ElementTreeItem model = *elementItem->Record();
    ElementTreeHandle parent = elementItem->Parent() != nullptr ? elementItem->Parent() : tree_.Root();
    // The anchor is the sibling before the old row, which stays in place when the old row goes.
    // For an element at row 3 the new one is put after row 2, and becomes row 3 once the old one
    // is removed.
    const ElementTreeModel::InsertAfter after =
        elementItem->Row() == 0 ? ElementTreeModel::InsertAfter::AtFirst()
                                : ElementTreeModel::InsertAfter::After(parent->Child(elementItem->Row() - 1));

    CElementPresenter presenter(presentation_, record->element, record->direction);
    // The element keeps the character set of the data set it is in.
    if (!model.charset.empty()) presenter.SetCharacterSet(model.charset);
    // Runs before any row is touched, so a refused value leaves the tree as it was and the result
    // is null.
    if (!SetElementText(presenter, *record->element, elementItem, nullptr, text)) return nullptr;

    // The presenter works on the active tree of the shared state. It is switched for the duration
    // of the call and put back, so other users of the state find the tree they had set.
    ElementTreeModel* previousTree = presentation_.activeTree;
    presentation_.activeTree = &tree_;
    ElementTreeHandle made = nullptr;
    presenter.InsertTreeItem(parent, nullptr, model.elementList, after, &model, &made);
    presentation_.activeTree = previousTree;
    // Removed after the new rows are in. From here on record and elementItem must not be used,
    // since they belong to the removed row; what is still needed was copied into model.
    tree_.RemoveItem(elementItem);
    if (made != nullptr) tree_.SetSelectedItem(made);
    lastRow_ = made;
    return made;
}

bool ElementEditor::DeleteSelectedElement() {
    ElementTreeHandle selected = nullptr;
    if (!tree_.HasSelectedElement(&selected)) return false;
    KeepItemValuesWhole(selected);
    const ElementTreeItem* record = selected->Record();
    // List and element are taken out of the record before RemoveItem, because the record goes with
    // the row.
    DcmElemNode** list = record->elementList;
    DcmElemNode* element = record->element;
    if (*list == nullptr) return false;
    tree_.RemoveItem(selected);
    DcmElemNode* previous = nullptr;
    for (DcmElemNode* n = *list; n != nullptr; previous = n, n = n->next) {
        if (n != element) continue;
        // The first node has no predecessor, so the list head itself has to move on to the next
        // node.
        if (previous != nullptr) {
            previous->next = n->next;
        } else {
            *list = n->next;
        }
        // Cut off from its followers before it is handed over as a list of one; with the link in
        // place the siblings behind it would go too.
        n->next = nullptr;
        (void)DcmFreeElemNodes(n);
        break;
    }
    return true;
}

bool ElementEditor::PlacementAllowed(bool underContainer, const std::string& tag) const {
    // Compared in upper case, so fffee000 typed in small letters counts as an item. FFFEE00D is
    // not among the two tags: under a container it needs a Yes, elsewhere it passes.
    const std::string upper = Upper(tag);
    const bool itemTag = upper == "FFFEE000" || upper == "FFFEE0DD";
    if (underContainer) {
        if (itemTag) return true;
        return Ask("Only element FFFEE000(Item) and FFFEE0DD(Sequence Delimitation Item)\r\n"
                   "are supposed to be inserted under Sequence of Items or Frame Item.\r\n"
                   "Continue to insert " +
                       tag + "?",
                   DcmMbYesNo | DcmMbIconQuestion) == DcmIdYes;
    }
    if (!itemTag) return true;
    return Ask("The element FFFEE000(Item) and FFFEE0DD(Sequence Delimitation Item)\r\n"
               "are only supposed to be inserted under Sequence of Items or Frame Item.\r\n"
               "This is not the case. Continue to insert " +
                   tag + "?",
               DcmMbYesNo | DcmMbIconQuestion) == DcmIdYes;
}

int32_t ElementEditor::InsertElement(const std::string& tag, const std::string& vr, const std::string& value,
                                     bool asChild, bool replace) {
    lastRow_ = nullptr;
    // 1. The selected element and its list.
    ElementTreeHandle selected = nullptr;
    // Nothing selected or an empty list ends with 0 and no message; a node is placed relative to
    // an existing element.
    if (!tree_.HasSelectedElement(&selected)) return 0;
    KeepItemValuesWhole(selected);
    // Copied, so that list, element and direction stay at hand whatever happens to the rows below.
    const ElementTreeItem record = *selected->Record();
    DcmElemNode* n = record.element;
    DcmElemNode** list = record.elementList;
    if (*list == nullptr) return 0;
    // A tag read as hexadecimal up to its first other character would name another element.
    if (!IsHexTagText(tag)) {
        Ask("Invalidate tag.", DcmMbOk | DcmMbIconError);
        return 0;
    }
    const CDcmDictionary* dictionary = presentation_.services.dictionary;
    auto dictionaryVR = [dictionary](uint16_t group, uint16_t element) {
        std::string name, vrText, vm, status;
        // Lookup returns 0 on a hit. A missing dictionary or an unknown tag gives an empty VR,
        // which later counts as neither a sequence nor usable VR letters.
        if (dictionary == nullptr || dictionary->Lookup(group, element, name, vrText, vm, status) != 0) return std::string();
        return vrText;
    };

    // 2, 3. Placement.
    if (!asChild) {
        const ElementTreeNode* parentRow = selected->Parent();
        // Sequence Item is left out here, because ordinary elements belong beneath it and should
        // pass without a question.
        const bool underContainer = parentRow != nullptr && parentRow->Record() != nullptr &&
                                    (parentRow->Record()->label == "Sequence of Items" ||
                                     parentRow->Record()->label == "Frame Item");
        if (!PlacementAllowed(underContainer, tag)) return 0;
    } else {
        // Judged by the selected element itself, not by its parent row. With an item selected the
        // rule is 2, so 00100010 passes at once while a further FFFEE000 needs a Yes.
        const int32_t rule = ChildPlacementRule(*n, dictionaryVR(n->group, n->element));
        if (rule == 0) {
            Ask(FormatText("The selected element %.4X%.4X is not suitable for inserting sequence item.", n->group,
                           n->element),
                DcmMbOk | DcmMbIconError);
            return 0;
        }
        if (!PlacementAllowed(rule == 1, tag)) return 0;
    }

    // 4. The new node.
    const uint32_t tagValue = static_cast<uint32_t>(std::stoul(tag, nullptr, 16));
    // Until it is linked into a list the node belongs to this function, so each failure exit
    // before that has to release it.
    DcmElemNode* node = DcmNewElemNode();
    if (node == nullptr) return 0;
    // The high half is the group and the low half the element: 00080018 gives 0x0008 and 0x0018.
    node->group = static_cast<uint16_t>(tagValue >> 16);
    node->element = static_cast<uint16_t>(tagValue & 0xFFFF);
    node->vr = kDcmNoVR;
    node->valueLength = 0;
    node->lengthField = 0;
    const std::string newDictionaryVR = dictionaryVR(node->group, node->element);

    // 5. Its VR.
    bool vrRead = false;
    // With NA, or for an item or delimiter, the node stays without a VR, and vrRead stays false
    // for the steps below.
    if (!(vr == "NA" || IsItemOrDelimiter(*node))) {
        bool explicitVR = false;
        // Items and delimiters carry no VR and so cannot show whether the data set is explicit.
        // The first ordinary element of the same list decides instead; a list that has none leaves
        // it to the user.
        if (IsItemOrDelimiter(*n)) {
            const DcmElemNode* decider = nullptr;
            for (const DcmElemNode* e = *list; e != nullptr; e = e->next) {
                if (!IsItemOrDelimiter(*e)) {
                    decider = e;
                    break;
                }
            }
            if (decider != nullptr) {
                explicitVR = decider->vr != kDcmNoVR;
            } else {
                explicitVR = Ask("Will the new element is in explicit VR?\r\nYes: for explicit VR; No: for implicit VR.",
                                 DcmMbYesNo | DcmMbIconQuestion) == DcmIdYes;
            }
        } else {
            explicitVR = n->vr != kDcmNoVR;
        }
        if (explicitVR) {
            // Typed letters win over the dictionary's. If neither gives two letters, an explicit
            // element cannot be made and the node is released.
            const std::string& letters = vr.size() >= 2 ? vr : newDictionaryVR;
            if (letters.size() < 2) {
                DcmReleaseElemNodes(node);
                Ask("Please provide VR.", DcmMbOk | DcmMbIconError);
                return 0;
            }
            node->vr = DcmVRCode(letters[0], letters[1]);
            vrRead = true;
        }
    }

    // 6. Sequences.
    if (vrRead) {
        if (node->vr == DcmVRCode('S', 'Q')) node->hasChildren = 1;
    } else if (vr == "SQ" || (vr.size() < 2 && Upper(newDictionaryVR) == "SQ")) {
        // Reached when the node got no VR of its own. NA is two characters long, so it does not
        // fall back on the dictionary and a tag listed there as SQ is not marked as a sequence.
        node->hasChildren = 1;
    }

    // 7. The value, in the character set of the data set the node goes into.
    CElementPresenter presenter(presentation_, node, record.direction);
    // Sequences, items and delimiters take no typed value. For a child, the children of the
    // selected element are searched first for the character set. This runs before the selected
    // element is altered, so a refused value costs it nothing.
    if (node->hasChildren == 0 && !IsItemOrDelimiter(*node) &&
        !SetElementText(presenter, *node, selected, asChild ? n->children : nullptr, value)) {
        DcmReleaseElemNodes(node);
        return 0;
    }
    if (asChild && n->hasChildren == 0) {
        // The element becomes a container; any bytes it held give way to its children.
        DcmFreeNodeValue(n->value);
        // Pointer and length are reset together with the freeing, so no later reader reaches the
        // released bytes.
        n->value = nullptr;
        n->valueLength = 0;
        n->hasChildren = 1;
    }

    // 8. Into the list.
    DcmElemNode** targetList = list;
    int status = 0;
    if (!asChild) {
        // Items all bear the same tag, so tag order cannot place one among its siblings; the
        // selected node is passed along as the reference point. Other elements go without one.
        status = DcmInsertElemNode(*list, node, 0, IsItem(*node) ? n : nullptr);
    } else {
        targetList = &n->children;
        DcmElemNode* last = n->children;
        while (last != nullptr && last->next != nullptr) last = last->next;
        // An item that follows an item is simply appended to the tail. Anything else, including
        // the first child, goes through DcmInsertElemNode.
        if (last != nullptr && IsItem(*last) && IsItem(*node)) {
            last->next = node;
        } else {
            status = DcmInsertElemNode(n->children, node, 0, IsItem(*node) ? last : nullptr);
        }
    }
    // The node did not get into the list, so it is still owned here and must be released.
    if (status != 0) {
        DcmReleaseElemNodes(node);
        Ask(replace ? "Fail to insert element." : "Fail to insert element.Maybe already existing",
            DcmMbOk | DcmMbIconError);
        return 0;
    }

    // 9. Where its rows go.
    bool found = false;
    // Looked up after the insertion, because that is what fixed the position of the node in the
    // list.
    DcmElemNode* predecessor = Predecessor(*targetList, node, found);
    if (!found) {
        Ask(kReloadAdvice, DcmMbOk | DcmMbIconError);
        // The result is 1 although no row is shown, since the list has already changed; lastRow_
        // stays null.
        return 1;
    }
    ElementTreeHandle treeParent = nullptr;
    ElementTreeHandle searchStart = nullptr;
    if (!asChild) {
        treeParent = selected->Parent() != nullptr ? selected->Parent() : tree_.Root();
        searchStart = selected;
    } else {
        ElementTreeHandle container = nullptr;
        // Searched from the last child backwards, because value rows and other rows can stand
        // beside the container.
        for (size_t i = selected->ChildCount(); i-- > 0;) {
            ElementTreeNode* child = selected->Child(i);
            if (child->Record() != nullptr && IsContainerLabel(child->Record()->label)) {
                container = child;
                break;
            }
        }
        if (container == nullptr) {
            // An element without such a row gets one now, labelled after the kind of the selected
            // element.
            const char* label = IsItem(*n) ? "Sequence Item" : IsPixelData(*n) ? "Frame Item" : "Sequence of Items";
            container = tree_.InsertItem(selected, label, "", 0, "");
            if (container == nullptr) {
                Ask(kReloadAdvice, DcmMbOk | DcmMbIconError);
                return 1;
            }
        }
        treeParent = container;
        searchStart = container->Child(0);
    }
    // Stays in force when there is a predecessor but no row to start searching from, as in a
    // container just made.
    ElementTreeModel::InsertAfter after = ElementTreeModel::InsertAfter::AtLast();
    if (predecessor == nullptr) {
        after = ElementTreeModel::InsertAfter::AtFirst();
    } else if (searchStart != nullptr && searchStart->Record() != nullptr) {
        ElementTreeHandle row = FindElementRow(searchStart, predecessor);
        // The predecessor has no row in this tree, so any position would be a guess; the user is
        // told to reload.
        if (row == nullptr) {
            Ask(kReloadAdvice, DcmMbOk | DcmMbIconError);
            return 1;
        }
        after = ElementTreeModel::InsertAfter::After(row);
    }

    // 10, 11. The rows.
    if (node->hasChildren != 0 && !vrRead && !IsItem(*node) && !IsPixelData(*node) && vr == "SQ") {
        // In this branch the node was given no VR, so the presenter is told that it is a sequence
        // before it builds the rows.
        presenter.SetVRCode(DcmVRCode('S', 'Q'));
    }
    ElementTreeModel* previousTree = presentation_.activeTree;
    presentation_.activeTree = &tree_;
    ElementTreeHandle made = nullptr;
    // No model row is passed, unlike in ApplyValueEdit, because there is no old row to take
    // anything from.
    presenter.InsertTreeItem(treeParent, *targetList, targetList, after, nullptr, &made);
    presentation_.activeTree = previousTree;
    if (made != nullptr) tree_.SetSelectedItem(made);
    lastRow_ = made;
    return 1;
}
