// Changing the elements an element tree shows: a value edited in place, an element inserted next
// to or inside the selected one, the selected one deleted. Every change is made on the element
// nodes themselves (which the documents save or export), and the element's rows are then built
// anew by the element presenter through the model, so that a view keeps its expansion,
// selection and scrolling.
//
// Questions and messages go through the asker the owner injects (a box on the window thread, a
// script in tests); each returns the DcmMessageBoxResult of the button chosen.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "analyser/presentation/ElementTreeModel.h"
#include "analyser/presentation/CElementPresenter.h"
#include "analyser/presentation/PresentationState.h"

class ElementEditor {
public:
    // text and DcmMessageBoxType bits (DcmMbOk for a message, DcmMbYesNo for a question).
    using Asker = std::function<int32_t(const std::string& text, uint32_t type)>;

    ElementEditor(ElementTreeModel& tree, PresentationState& presentation, Asker asker);

    // Whether an in-place edit may open on the item: a value row or an element without children.
    static bool CanEdit(const ElementTreeItem& item);
    // The text an edit of the item starts with: its content, else (unless it shows raw bytes)
    // the value bytes taken as characters, else empty.
    static std::string TextBeforeEditing(const ElementTreeItem& item);

    // The UTF-8 text an edit of the item starts with: TextBeforeEditing, with the values of
    // the VRs that follow the Specific Character Set (SH, LO, ST, LT, PN, UT) decoded by the set
    // the item's data set declares, and without the value's trailing padding.
    std::string EditText(ElementTreeHandle item) const;

    // Sets the element behind the item (an element row, or the value row under one) to the
    // UTF-8 text and builds its rows anew in place of the old ones; the new element row is
    // selected and returned (null when nothing was changed). Values of the VRs above are
    // written in the data set's character set; a character the set cannot hold, or a new UID
    // that cannot be made, is told through the asker and changes nothing.
    ElementTreeHandle ApplyValueEdit(ElementTreeHandle item, const std::string& text);

    // Adds an element beside (asChild false) or inside (asChild true) the selected element and
    // shows it, selected. tag: eight hexadecimal digits; vr: empty, "NA" or two letters; value:
    // as typed (UTF-8, written as ApplyValueEdit writes it). 1 when a node was added to the element list (even if it could not be shown),
    // else 0. replace only changes the failure message: an existing tag is never replaced.
    int32_t InsertElement(const std::string& tag, const std::string& vr, const std::string& value, bool asChild,
                          bool replace);

    // Removes the selected element's rows and frees its node (with its value and children).
    // False when the selection is not an element of a non-empty list.
    bool DeleteSelectedElement();

    // The element row made by the last successful ApplyValueEdit or InsertElement (null: none).
    ElementTreeHandle LastRow() const { return lastRow_; }

private:
    int32_t Ask(const std::string& text, uint32_t type) const;
    // The two placement rules: items and sequence delimiters go under a sequence or fragment
    // container (rule 1) and only there (rule 2); false when the user declines.
    bool PlacementAllowed(bool underContainer, const std::string& tag) const;
    // Turns the typed text into the value text of the element (the bytes of its data set's
    // character set for the VRs that follow it) and sets it; false, after telling the user,
    // when a character cannot be written or a new UID cannot be made (the element unchanged).
    // extraList: a list searched for (0008,0005) before those of row and its ancestors.
    bool SetElementText(CElementPresenter& presenter, DcmElemNode& node, ElementTreeHandle row,
                        const DcmElemNode* extraList, const std::string& text) const;

    ElementTreeModel& tree_;
    PresentationState& presentation_;
    Asker asker_;
    ElementTreeHandle lastRow_ = nullptr;
};

// The Specific Character Set (0008,0005) value, trimmed, in force for the element the row shows:
// that of the first list, from extraList and the row's own list up through the lists of its
// ancestor rows, that holds one; empty when none does.
std::string DataSetCharacterSet(ElementTreeHandle row, const DcmElemNode* extraList = nullptr);

// Whether the text is a tag of exactly eight hexadecimal digits.
bool IsHexTagText(const std::string& text);
