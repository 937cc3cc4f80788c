/*
 * Turns one parsed DICOM element into rows of the element tree and gathers the remarks about it.
 * InsertTreeItem adds the element row, then rows for length, VR and VM, and ends either in a
 * container that it fills by calling itself for each child element or in InsertValueRows for a
 * plain value. Remarks take two ways: a starred form stays on the row concerned, while a bracketed
 * form is collected, appended to the element row and returned, so that the enclosing rows show
 * what lies below them. Errors noted by the reader appear in any case; the checks against
 * dictionary and length limits run only when verify is set.
 */
#include <algorithm>

#include "analyser/presentation/CElementPresenter.h"
#include "analyser/presentation/FieldErrors.h"
#include "core/CDcmDictionary.h"
#include "core/DcmValueText.h"
#include "core/TextFormat.h"

namespace {

bool IsItem(const DcmElemNode& n) { return n.group == kDcmItemGroup && n.element == kDcmItemElement; }
bool IsPixelData(const DcmElemNode& n) { return n.group == 0x7FE0 && n.element == 0x0010; }

// An empty text passes as well, and DigitsValue makes 0 of it. A range written "-3" therefore
// splits into an empty field and "3" and reads as 0 to 3.
bool AllDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The digits as a number, saturated far above any value count.
int64_t DigitsValue(std::string_view text) {
    int64_t v = 0;
    for (char c : text) {
        v = v * 10 + (c - '0');
        // The cap keeps the next multiplication by ten far inside 64 bits, however many digits
        // follow, and still lies above every int32_t count it is compared with.
        if (v > (int64_t{1} << 40)) return int64_t{1} << 40;
    }
    return v;
}

// The code holds the two letters in its high and low byte, so 0x504E gives "PN". When a dictionary
// is present its answer is final: a VR it doesn't know is not looked up in the built-in table.
bool VRLimits(const CDcmDictionary* dictionary, uint16_t vrCode, DcmVRInfo& info) {
    const std::string letters{static_cast<char>(vrCode >> 8), static_cast<char>(vrCode & 0xFF)};
    if (dictionary != nullptr) return dictionary->GetVRInfo(letters, info) == 1;
    return DcmFindVRRow(letters, info);
}

// Builds the rows of one element; one object per InsertTreeItem call.
class ElementRows {
public:
    // Keeps references to the tree, the presenter and the node, so it must not outlive the call
    // that made it. The prefix is formatted once, for example "(0010, 0010): ".
    ElementRows(ElementTreeModel& tree, CElementPresenter& presenter, const DcmElemNode& node)
        : tree_(tree), presenter_(presenter), node_(node),
          prefix_(FormatText("(%04X, %04X): ", node.group, node.element)) {}

    // The form for the row that has the fault, marked with a star. An empty remark gives an empty
    // text, so a row without faults gets no stray brackets.
    std::string ChildShape(const std::string& remark) const {
        return remark.empty() ? std::string() : "[* " + prefix_ + remark + "]; ";
    }
    // The form for collecting: callers join these texts and hand them to the rows further up. Like
    // ChildShape it gives nothing for an empty remark.
    std::string Bracket(const std::string& remark) const {
        return remark.empty() ? std::string() : "[" + prefix_ + remark + "]; ";
    }
    ElementTreeHandle Insert(ElementTreeHandle parent, std::string_view label, std::string_view content,
                             std::string_view error) {
        return tree_.InsertItem(parent, label, content, presenter_.SentByRequestor(), error);
    }
    void MarkElement(ElementTreeHandle row, int32_t kind) { tree_.SetItemElement(row, kind, presenter_.Element()); }
    // The row shows the bytes as text in the presenter's character set (no bytes: its content).
    void MarkText(ElementTreeHandle row, const uint8_t* bytes, uint32_t length) {
        tree_.SetItemText(row, bytes, static_cast<int32_t>(length), presenter_.CharacterSet());
    }
    int32_t Count(std::string_view text) const { return DcmCountCharacters(text, presenter_.CharacterSet()); }
    // Searches by way of the character set, not by plain byte comparison, as InsertPartRows does,
    // so both agree on whether a delimiter is there. The count is only an output the call needs.
    bool Contains(std::string_view text, char c) const {
        int32_t count = 0;
        return DcmFindInValue(text, c, 0, presenter_.CharacterSet(), count) >= 0;
    }

    ElementTreeModel& tree_;
    CElementPresenter& presenter_;
    const DcmElemNode& node_;
    std::string prefix_;
};

}  // namespace

// Each leading delimiter gives an empty field, a single one between texts only separates, and a
// run of two or more adds as many empty fields as it has delimiters. So "1-3" gives "1" and "3",
// "a--b" gives "a", two empty fields and "b", and "a-" gives just "a". An empty text has no
// fields.
std::vector<std::string> SplitFields(std::string_view text, std::string_view delimiters) {
    std::vector<std::string> fields;
    if (text.empty()) return fields;
    const auto isDelimiter = [&](char c) { return delimiters.find(c) != std::string_view::npos; };
    size_t at = 0;
    while (at < text.size() && isDelimiter(text[at])) {
        fields.emplace_back();
        ++at;
    }
    // The text was nothing but delimiters: one more empty field stands for what follows the last
    // of them, so "-" gives two.
    if (at == text.size()) {
        fields.emplace_back();
        return fields;
    }
    while (at < text.size()) {
        const size_t start = at;
        while (at < text.size() && !isDelimiter(text[at])) ++at;
        fields.emplace_back(text.substr(start, at - start));
        size_t run = 0;
        while (at < text.size() && isDelimiter(text[at])) {
            ++run;
            ++at;
        }
        if (run >= 2) fields.insert(fields.end(), run, std::string());
    }
    return fields;
}

// Checks a count against a multiplicity such as "2" (exactly two), "1-3" (one to three) or "1-n"
// (one or more). An upper field that is not all digits sets no upper limit, so "2-2n" asks only
// for at least two. An empty value, count 0, passes whatever the text says.
bool CheckValueMultiplicity(std::string_view vm, int32_t count) {
    if (count <= 0) return true;
    const std::vector<std::string> fields = SplitFields(vm, "-");
    bool hasMin = false;
    bool hasMax = false;
    int64_t minimum = 0;
    int64_t maximum = 0;
    if (!fields.empty() && AllDigits(fields[0])) {
        hasMin = true;
        minimum = DigitsValue(fields[0]);
    }
    if (fields.size() >= 2) {
        if (AllDigits(fields[1])) {
            hasMax = true;
            // An upper bound below the lower one is raised to it, so "3-1" is read as exactly 3.
            maximum = std::max(DigitsValue(fields[1]), minimum);
        }
    } else if (hasMin) {
        hasMax = true;
        maximum = minimum;
    }
    if (hasMax && count > maximum) return false;
    if (hasMin && count < minimum) return false;
    return true;
}

// The dictionary text may list several VRs, so this looks for the two letters anywhere in it:
// "US\SS" admits "SS". "OX" stands for OB or OW and "XS" for US or SS. The size test comes first
// because an empty VR would be found in every text.
bool DictionaryVRAdmits(std::string_view dictionaryVR, std::string_view ownVR) {
    if (ownVR.size() != 2) return false;
    if (dictionaryVR.find(ownVR) != std::string_view::npos) return true;
    if ((ownVR == "OB" || ownVR == "OW") && dictionaryVR.find("OX") != std::string_view::npos) return true;
    if ((ownVR == "US" || ownVR == "SS") && dictionaryVR.find("XS") != std::string_view::npos) return true;
    return false;
}

// The returned text is meant for the caller to append to its own row, as the loop over the
// children does. Without an element or an active tree nothing is inserted, the result is empty and
// newRow is left as it was.
std::string CElementPresenter::InsertTreeItem(ElementTreeHandle parent, DcmElemNode* dataSetList, DcmElemNode** source,
                                              ElementTreeModel::InsertAfter after, const ElementTreeItem* previousRow,
                                              ElementTreeHandle* newRow) {
    PresentationState& state = presentation_;
    ElementTreeModel* tree = state.activeTree;
    if (element_ == nullptr || tree == nullptr) return {};
    DcmElemNode& node = *element_;
    const bool verify = state.verify != 0;
    ElementRows rows(*tree, *this, node);

    // 1. The element row, with the tag remark.
    std::string head;
    std::string tagError;
    // The remark is built twice because it goes two ways: tagError is put on the element row when
    // that is inserted, head is returned to the caller. It is kept out of collected, which is
    // appended to the same row at the end and would show it a second time.
    if (verify && registered_ == 0) {
        const std::string remark =
            FormatText("Tag (%04X, %04X) is not registered, might be private; ", node.group, node.element);
        head = "[" + remark + "]; ";
        tagError = "[*" + remark + "]; ";
    }
    ElementTreeHandle elementRow = tree->InsertItem(
        parent, FormatText("(%04X, %04X) %s", node.group, node.element, name_.c_str()), "", sentByRequestor_,
        tagError, after);
    // The row keeps the address of the list pointer, not the first element, so it still leads to
    // the list after its head has changed.
    tree->SetItemSource(elementRow, source);
    if (newRow != nullptr) *newRow = elementRow;

    // 2. The data set behind pixel data.
    const bool pixelData = IsPixelData(node);
    if (pixelData) {
        // The reference of a given earlier row is taken over with its flag and goes before the
        // other choices. With neither such a row nor a list, the current message stands in as the
        // data set.
        if (previousRow != nullptr) {
            tree->SetItemDataSet(elementRow, previousRow->value, previousRow->valueIsMessage, 1);
        } else if (dataSetList != nullptr && source != nullptr) {
            // The address of the list head, read when the action runs: deleting the first
            // element of the list frees the node that was the head when the row was made.
            tree->SetItemDataSet(elementRow, source, kDataSetListAddress, 1);
        } else if (dataSetList != nullptr) {
            tree->SetItemDataSet(elementRow, dataSetList, 0, 1);
        } else {
            tree->SetItemDataSet(elementRow, state.currentMessage, 1, 1);
        }
    }

    // Joins the bracketed remarks in the order of the rows below. It is written to the element row
    // once at the end, when all the parts are known.
    std::string collected;

    // 3. Length.
    const std::string lengthErrors = GetFieldErrors(node.errors, "DispLength");
    std::string lengthContent = FormatDecHex(node.lengthField);
    if (node.lengthField == kDcmUndefinedLength) {
        lengthContent += " Undefined Length (Actual Length: " +
                         FormatDecHex(static_cast<uint32_t>(node.parsedLength)) + ")";
    }
    ElementTreeHandle lengthRow = rows.Insert(elementRow, "Length", lengthContent, rows.ChildShape(lengthErrors));
    collected += rows.Bracket(lengthErrors);

    // 4. VR column.
    const std::string vrText = GetVRText();
    // An element without VR text shows the dictionary's VR in parentheses behind a placeholder,
    // for example "__(PN)", or "__(Unknown)" when the dictionary has none either.
    std::string vrColumn = vrText.empty() ? "__(" + (dictVR_.empty() ? std::string("Unknown") : dictVR_) + ")" : vrText;
    // The replacement is as long as the text it replaces and doesn't contain it, so searching on
    // from the same position comes to an end.
    for (size_t at = vrColumn.find("(NA)"); at != std::string::npos; at = vrColumn.find("(NA)", at)) {
        vrColumn.replace(at, 4, "(__)");
    }
    tree->SetItemVR(elementRow, vrColumn);

    // 5. VR row.
    const bool ownVR = node.vr != kDcmNoVR;
    const std::string own = ownVR ? std::string{static_cast<char>(node.vr >> 8), static_cast<char>(node.vr & 0xFF)}
                                  : std::string();
    if (ownVR) {
        std::string remark = GetFieldErrors(node.errors, "VR");
        if (verify) {
            DcmVRInfo info;
            // At most one of the two remarks is added: a VR that differs from the dictionary's is
            // not also tested for being defined. An unregistered tag has nothing to be compared
            // with and goes straight to the second test.
            if (registered_ != 0 && !DictionaryVRAdmits(dictVR_, own)) {
                remark += "VR is not what regestered in the dictionary; ";
            } else if (!VRLimits(Dictionary(), node.vr, info)) {
                remark += "VR is not DICOM defined; ";
            }
        }
        rows.Insert(elementRow, "VR", vrText, rows.ChildShape(remark));
        collected += rows.Bracket(remark);
    }

    // 6. Values.
    std::string content;
    std::vector<std::string> values;
    std::vector<int32_t> lengths;
    GetValueText(content, values, lengths);
    // Only the displayed content of the command status gets its meaning added. The values and
    // lengths stay as they were, so the VM and length checks are not affected.
    if (node.group == 0x0000 && node.element == 0x0900) content += " (" + GetStatusMeaning() + ")";

    // 7. VM.
    std::string vmRemark;
    if (verify) {
        // The dictionary's VR and VM may be parallel lists divided by backslashes. With VR "US\OW"
        // and VM "1-n\1", an element of VR OW matches index 1 and is held to the VM "1".
        const std::vector<std::string> vrFields = SplitFields(dictVR_, "\\");
        const std::vector<std::string> vmFields = SplitFields(vm_, "\\");
        const int32_t count = static_cast<int32_t>(values.size());
        bool pass = true;
        // The size of the list means that no VR matched. An element whose own VR is not in the
        // list then gets no VM check, since there is no entry to hold it to; the VR row covers
        // that mismatch.
        size_t match = vrFields.size();
        if (ownVR) {
            for (size_t i = 0; i < vrFields.size(); ++i) {
                if (DictionaryVRAdmits(vrFields[i], own)) {
                    match = i;
                    break;
                }
            }
        }
        if (match < vrFields.size()) {
            if (match < vmFields.size()) pass = CheckValueMultiplicity(vmFields[match], count);
        } else if (!ownVR && !vmFields.empty()) {
            // Without a VR of its own the element can't be tied to one entry, so it is enough if
            // the count fits any of them.
            pass = std::any_of(vmFields.begin(), vmFields.end(),
                               [&](const std::string& vm) { return CheckValueMultiplicity(vm, count); });
        }
        if (!pass) vmRemark = "VM exceeds the limits";
    }
    collected += rows.Bracket(vmRemark);
    rows.Insert(elementRow, "VM", valueCountText_, rows.ChildShape(vmRemark));

    if (node.hasChildren != 0) {
        // 8. Items, elements of an item, or fragments.
        rows.MarkElement(elementRow, 3);
        const char* label = vrCode_ == DcmVRCode('S', 'Q') ? "Sequence of Items"
                            : IsItem(node)                 ? "Sequence Item"
                                                           : "Frame Item";
        const std::string valueErrors = GetFieldErrors(node.errors, "Value");
        ElementTreeHandle container = rows.Insert(elementRow, label, "", rows.ChildShape(valueErrors));
        collected += rows.Bracket(valueErrors);
        // A working copy for this level: each child starts with the set in force at its place in
        // the list, and a change made here doesn't reach the parent's siblings.
        std::string charset = charset_;
        std::string childTexts;
        for (DcmElemNode* child = node.children; child != nullptr; child = child->next) {
            CElementPresenter presenter(presentation_, child, sentByRequestor_);
            presenter.SetCharacterSet(charset);
            childTexts += presenter.InsertTreeItem(container, node.children, &node.children,
                                                   ElementTreeModel::InsertAfter::AtLast(), nullptr, nullptr);
            // Specific Character Set (0008,0005) applies to the siblings that follow it and what
            // lies below them. The update therefore comes after the child itself was presented,
            // and an empty one leaves the inherited set in force.
            if (child->group == 0x0008 && child->element == 0x0005 && child->hasChildren == 0 &&
                child->valueLength != 0 && child->valueLength != kDcmUndefinedLength) {
                GetCharsetFromSpecificCharacterSet(child, charset);
            }
        }
        // The same text goes to the container and, through collected, to the element row and the
        // caller, so a fault deep in a sequence shows at every level above it.
        if (!childTexts.empty()) tree->AppendItemError(container, childTexts);
        collected += childTexts;
    } else {
        rows.MarkElement(elementRow, pixelData ? 4 : 2);
        collected += InsertValueRows(elementRow, lengthRow, verify, content, values, lengths);
    }

    // 12. Result.
    if (!collected.empty()) tree->AppendItemError(elementRow, collected);
    return head + collected;
}

namespace {

// Rows of the person-name groups or of a date/time range under a value row; returns the
// joined remarks in the bracketed form.
std::string InsertPartRows(ElementRows& rows, ElementTreeHandle valueRow, const std::string& value, uint16_t vrCode,
                           const DcmVRInfo* limits) {
    const std::string& charset = rows.presenter_.CharacterSet();
    std::string remarks;
    // Adds one part and checks its length in characters of the element's set. An empty part still
    // gets its row, but no check and no text mark.
    const auto addPart = [&](const char* label, const std::string& text, bool asText) {
        const std::string remark = (limits != nullptr && !text.empty())
                                       ? GetLengthCheckText(limits, static_cast<uint32_t>(rows.Count(text)))
                                       : std::string();
        ElementTreeHandle row = rows.Insert(valueRow, label, text, rows.ChildShape(remark));
        if (asText && !text.empty()) rows.MarkText(row, nullptr, 0);
        remarks += rows.Bracket(remark);
    };
    int32_t count = 0;
    if (vrCode == DcmVRCode('P', 'N')) {
        const int32_t first = DcmFindInValue(value, '=', 0, charset, count);
        // Without a delimiter there are no parts; the value's own length check applies instead, as
        // CheckedByParts decides by the same test.
        if (first < 0) return {};
        // For "A=B=C" the delimiters are at 1 and 3, which gives "A", "B" and "C". Any further "="
        // stays within the last part.
        const int32_t second = DcmFindInValue(value, '=', first + 1, charset, count);
        const size_t f = static_cast<size_t>(first);
        addPart("Single-byte Name", value.substr(0, f), true);
        if (second < 0) {
            addPart("Ideographic Name", value.substr(f + 1), true);
        } else {
            const size_t s = static_cast<size_t>(second);
            addPart("Ideographic Name", value.substr(f + 1, s - f - 1), true);
            addPart("Phonetic Name", value.substr(s + 1), true);
        }
    } else if (vrCode == DcmVRCode('D', 'A') || vrCode == DcmVRCode('D', 'T') || vrCode == DcmVRCode('T', 'M')) {
        const int32_t dash = DcmFindInValue(value, '-', 0, charset, count);
        if (dash < 0) return {};
        const size_t d = static_cast<size_t>(dash);
        // Both ends are trimmed before they are counted, so padding around the dash doesn't add to
        // their length. An open range such as "20240101-" has an empty end, which is shown but not
        // checked.
        addPart("Begin", Trimmed(value.substr(0, d)), false);
        addPart("End", Trimmed(value.substr(d + 1)), false);
    }
    if (!remarks.empty()) rows.tree_.AppendItemError(valueRow, remarks);
    return remarks;
}

// Whether a value's own length check gives way to the checks of its parts.
bool CheckedByParts(const ElementRows& rows, uint16_t vrCode, const std::string& value) {
    // These conditions must match those in InsertPartRows. If they differ, a value is checked
    // twice, or skipped here without its parts being checked there.
    if (vrCode == DcmVRCode('P', 'N')) return rows.Contains(value, '=');
    if (vrCode == DcmVRCode('D', 'A') || vrCode == DcmVRCode('D', 'T') || vrCode == DcmVRCode('T', 'M')) {
        return rows.Contains(value, '-');
    }
    return false;
}

}  // namespace

// Needs an active tree and an element, which InsertTreeItem has made sure of. Long text and bytes
// get one row, several values get a total row with a row for each, and anything else gets a single
// value row. Length remarks are also added to the length row, while the reader's own errors are
// not.
std::string CElementPresenter::InsertValueRows(ElementTreeHandle elementRow, ElementTreeHandle lengthRow, bool verify,
                                               const std::string& content, const std::vector<std::string>& values,
                                               const std::vector<int32_t>& lengths) {
    ElementTreeModel& tree = *presentation_.activeTree;
    const DcmElemNode& node = *element_;
    ElementRows rows(tree, *this, node);
    const bool pixelData = IsPixelData(node);
    const bool hasValue = node.value != nullptr && node.valueLength != 0 && node.valueLength != kDcmUndefinedLength;

    DcmVRInfo info;
    // A null pointer turns off all the length checks below, either because verify is off or
    // because the VR has no known limits. It points into info, which therefore has to live as long
    // as the function.
    const DcmVRInfo* limits = (verify && VRLimits(Dictionary(), vrCode_, info)) ? &info : nullptr;
    const std::string valueErrors = GetFieldErrors(node.errors, "Value");
    const auto appendToLength = [&](const std::string& remark) {
        if (!remark.empty()) tree.AppendItemError(lengthRow, remark);
    };

    if (valueClass_ == ValueClassLongText || valueClass_ == ValueClassBytes) {
        // Without a value there is no value row, but what the reader found stays visible.
        if (valueClass_ == ValueClassBytes && !hasValue) return rows.Bracket(valueErrors);
        const std::string lengthCheck =
            (limits != nullptr && !lengths.empty()) ? GetLengthCheckText(limits, static_cast<uint32_t>(lengths[0]))
                                                    : std::string();
        const std::string remark = valueErrors + lengthCheck;
        if (valueClass_ == ValueClassLongText) {
            ElementTreeHandle valueRow = rows.Insert(elementRow, "Value", "", rows.ChildShape(remark));
            rows.MarkElement(valueRow, 1);
            if (hasValue) {
                rows.MarkText(valueRow, node.value, node.valueLength);
                // The row of pixel data already holds its data set in the record's value, which
                // SetItemText and SetItemBytes would overwrite. That row is therefore left alone
                // here and in the branches below.
                if (!pixelData) rows.MarkText(elementRow, node.value, node.valueLength);
            }
        } else {
            rows.MarkElement(InsertBytesItem(elementRow, "Value", node.value, static_cast<int32_t>(node.valueLength),
                                             rows.ChildShape(remark)),
                             1);
            // The empty error text leaves the row's present error standing, so an unregistered tag
            // remark set earlier is not lost.
            if (!pixelData) tree.SetItemBytes(elementRow, node.value, static_cast<int32_t>(node.valueLength), "");
        }
        appendToLength(rows.Bracket(lengthCheck));
        return rows.Bracket(remark);
    }

    const bool textClass = valueClass_ == ValueClassName;
    if (values.size() > 1) {
        std::string collected = rows.Bracket(valueErrors);
        // The reader's errors concern the value as a whole; they are collected for the element row
        // and not repeated on the total row. Names leave the content empty and show the raw bytes
        // in their character set instead.
        ElementTreeHandle totalRow = rows.Insert(elementRow, FormatText("Value(Total:%d)", static_cast<int32_t>(values.size())),
                                                 textClass ? std::string() : content, "");
        rows.MarkElement(totalRow, 1);
        if (textClass) {
            rows.MarkText(totalRow, node.value, node.valueLength);
            if (!pixelData) rows.MarkText(elementRow, node.value, node.valueLength);
        } else if (!pixelData) {
            tree.SetItemContent(elementRow, content);
        }
        std::string valueRemarks;
        // Only the first 100 values get rows and length checks; with 250 values a closing row says
        // that 150 are left. The VM check in InsertTreeItem has counted them all.
        const size_t shown = std::min<size_t>(values.size(), 100);
        for (size_t i = 0; i < shown; ++i) {
            const std::string& value = values[i];
            std::string remark;
            // A value that falls into parts is measured part by part in InsertPartRows, because
            // the limit applies to each part and not to the joined text.
            if (limits != nullptr && i < lengths.size() && !CheckedByParts(rows, vrCode_, value)) {
                remark = GetLengthCheckText(limits, static_cast<uint32_t>(lengths[i]));
            }
            ElementTreeHandle valueRow =
                rows.Insert(totalRow, FormatText("%d", static_cast<int32_t>(i + 1)), value, rows.ChildShape(remark));
            if (textClass && !value.empty()) rows.MarkText(valueRow, nullptr, 0);
            valueRemarks += rows.Bracket(remark);
            valueRemarks += InsertPartRows(rows, valueRow, value, vrCode_, limits);
        }
        if (values.size() > 100) {
            rows.Insert(totalRow,
                        FormatText("Left %d values would not be displayed...", static_cast<int32_t>(values.size() - 100)),
                        "", "");
        }
        if (!valueRemarks.empty()) {
            tree.AppendItemError(totalRow, valueRemarks);
            appendToLength(valueRemarks);
        }
        return collected + valueRemarks;
    }

    std::string lengthCheck;
    if (limits != nullptr && !lengths.empty() && !CheckedByParts(rows, vrCode_, content)) {
        lengthCheck = GetLengthCheckText(limits, static_cast<uint32_t>(lengths[0]));
    }
    const std::string remark = valueErrors + lengthCheck;
    ElementTreeHandle valueRow = rows.Insert(elementRow, "Value", content, rows.ChildShape(remark));
    rows.MarkElement(valueRow, 1);
    if (!content.empty() && !pixelData) tree.SetItemContent(elementRow, content);
    if (textClass && !content.empty()) {
        rows.MarkText(valueRow, nullptr, 0);
        if (!pixelData) rows.MarkText(elementRow, nullptr, 0);
    }
    // The value's remark and those of its parts reach the length row separately, both without the
    // reader's errors, which the value row carries.
    appendToLength(rows.Bracket(lengthCheck));
    const std::string parts = InsertPartRows(rows, valueRow, content, vrCode_, limits);
    appendToLength(parts);
    return rows.Bracket(remark) + parts;
}
