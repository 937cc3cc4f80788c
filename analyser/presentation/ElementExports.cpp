/*
 * Writes an element with all its nested children as text in three layouts: script lines with
 * values and names, a labelled dump, and a tab-separated report. Each writer handles one element,
 * then makes a CElementPresenter for each child and calls the same writer on it. The character set
 * is handed down, and a Specific Character Set among the siblings changes it for those that
 * follow. Within a writer the VR is fetched before the value is formatted, because vrCode_ steers
 * the later steps.
 */
#include <filesystem>
#include <system_error>

#include "analyser/presentation/CElementPresenter.h"
#include "analyser/presentation/CStdioFile.h"
#include "analyser/presentation/NumberTexts.h"
#include "core/CCharsetConverter.h"
#include "core/DcmCapturedExport.h"

namespace {

bool IsItem(const DcmElemNode& n) { return n.group == kDcmItemGroup && n.element == kDcmItemElement; }
bool IsItemDelimiter(const DcmElemNode& n) { return n.group == kDcmItemGroup && n.element == kDcmItemDelimiter; }
bool IsSequenceDelimiter(const DcmElemNode& n) {
    return n.group == kDcmItemGroup && n.element == kDcmSequenceDelimiter;
}
bool IsSpecificCharacterSet(const DcmElemNode& n) { return n.group == 0x0008 && n.element == 0x0005; }

// Gives an empty folder name an explicit form, so that paths built from it point at the current
// directory.
std::string FolderOrDot(const std::string& folder) { return folder.empty() ? std::string(".") : folder; }

// The character set that a Specific Character Set sibling with a value gives to the elements
// after it; unchanged for every other node.
void FollowCharacterSet(const DcmElemNode& node, std::string& charset) {
    if (IsSpecificCharacterSet(node) && node.hasChildren == 0 && node.valueLength != 0 &&
        node.valueLength != kDcmUndefinedLength) {
        GetCharsetFromSpecificCharacterSet(&node, charset);
    }
}

}  // namespace

void CElementPresenter::WriteDvtElement(const std::string& indent, CStdioFile& file,
                                        const std::string& transferSyntaxUid, const std::string& marker,
                                        const std::string& valueFolder) {
    if (element_ == nullptr) return;
    const DcmElemNode& node = *element_;
    // Elements numbered 0000, the group lengths, and the two command elements tested next leave no
    // trace in the script.
    if (node.element == 0x0000) return;
    if (node.group == 0x0000 && (node.element == 0x0110 || node.element == 0x0120)) return;

    const std::string vrText = GetVRCodeText();
    const bool item = IsItem(node);
    const bool itemLike = item || IsItemDelimiter(node) || IsSequenceDelimiter(node);
    // Items and delimiters get neither an opening nor a closing text of their own; an item shows
    // through its children and the commas between items.
    if (!itemLike) {
        file.WriteString(FormatText("%s%s(0x%04X%04X, %s, ", indent.c_str(), marker.c_str(), node.group, node.element,
                                    vrText.c_str()));
    }
    const std::string folder = FolderOrDot(valueFolder);
    // Comes after the VR was fetched and before the formatting that depends on the value class.
    UpdateValueClass();
    std::string valueText;
    std::vector<std::string> values;
    std::vector<int32_t> lengths;
    FormatValues(valueText, values, lengths, ValueFormDvt, folder);

    if (node.hasChildren != 0 && node.children != nullptr) {
        // Tells three kinds of parent apart: a sequence, an item, and anything else with children,
        // which is treated as a holder of fragments.
        const bool sequence = vrCode_ == DcmVRCode('S', 'Q');
        if (!sequence && !item) {
            // Encapsulated pixel data: the fragments go to an item-data file beside the script.
            valueText = "\"\"";
            const std::string name = CreateSideFile(folder, "B08C");
            // Without a side file the value stays an empty pair of quotes and the script line is
            // still completed.
            if (!name.empty()) {
                const std::string path = (std::filesystem::path(folder) / name).string();
                const int status = DcmWriteRawDataSetFile(path.c_str(), node.children, transferSyntaxUid.c_str(), 1);
                if (status == 0) {
                    valueText = "\"" + name + "\"";
                } else {
                    std::error_code ec;
                    // A file that failed halfway is removed, and valueText keeps its empty quotes,
                    // so the script does not refer to it. The overload with an error code is used
                    // so that a failed removal does not throw.
                    std::filesystem::remove(path, ec);
                    LogElementExportFailure(FormatText("Cannot write the item data file %s (status %d)", path.c_str(),
                                                       status));
                }
            }
        } else {
            if (sequence) file.WriteString("\r\n");
            // A sequence indents its items by a tab, while an item passes its own indent on and
            // marks its elements with >. An element (0008,0100) in an item of a top-level sequence
            // thus starts with a tab and >(0x00080100.
            const std::string childIndent = sequence ? indent + "\t" : indent;
            const std::string childMarker = sequence ? std::string() : std::string(">");
            std::string charset = charset_;
            for (DcmElemNode* child = node.children; child != nullptr; child = child->next) {
                CElementPresenter presenter(presentation_, child, sentByRequestor_);
                presenter.SetCharacterSet(charset);
                presenter.WriteDvtElement(childIndent, file, transferSyntaxUid, childMarker, folder);
                FollowCharacterSet(*child, charset);
                // The comma separates one item from the next. Two items get one comma, and an item
                // that is last or stands before the sequence delimiter gets none.
                if (IsItem(*child) && child->next != nullptr && !IsSequenceDelimiter(*child->next)) {
                    file.WriteString(",\r\n");
                }
            }
            // Sets the closing bracket of the element under its opening line; an item has no
            // bracket to close.
            if (!item) file.WriteString(indent);
        }
    }
    if (!itemLike) file.WriteString(valueText + ") # " + name_ + "\r\n");
}

void CElementPresenter::WriteMergeDpmElement(const std::string& indent, CStdioFile& file, uint16_t vrOverride) {
    if (element_ == nullptr) return;
    const DcmElemNode& node = *element_;
    const bool item = IsItem(node);
    std::string ownIndent = indent;
    if (item) {
        // An item without children holds bytes. Which label it gets depends on the OT override
        // that the parent passes for the first one.
        if (node.hasChildren == 0) {
            file.WriteString(FormatText(vrOverride == DcmVRCode('O', 'T') ? "%sName: Offset Table Item\r\n"
                                                                          : "%sName: Fragment Item\r\n",
                                        indent.c_str()));
        }
        // Called for its effect on the presenter, as in the other branches: it must run before the
        // override is applied further down.
        GetVRText();
    } else if (IsItemDelimiter(node)) {
        file.WriteString(FormatText("%sName: Item Delimitation Item\r\n", indent.c_str()));
        GetVRText();
    } else if (IsSequenceDelimiter(node)) {
        file.WriteString(FormatText("%sName: Sequence Delimitation Item\r\n", indent.c_str()));
        GetVRText();
    } else {
        file.WriteString(FormatText("%sName: (%04x,%04x) %s\r\n", indent.c_str(), node.group, node.element,
                                    name_.empty() ? "Unknown" : name_.c_str()));
        // The length shown is the length field as read, not the size of the value; an undefined
        // length appears as -1.
        if (node.lengthField == kDcmUndefinedLength) {
            file.WriteString(FormatText("%s\t len: -1\r\n", indent.c_str()));
        } else {
            file.WriteString(FormatText("%s\t len: %u\r\n", indent.c_str(), node.lengthField));
        }
        GetVRText();
        if (vrCode_ != 0) {
            // The code holds the first letter in the high byte: 0x504E prints as PN.
            file.WriteString(FormatText("%s\t  VR: %c%c\r\n", indent.c_str(), static_cast<char>(vrCode_ >> 8),
                                        static_cast<char>(vrCode_ & 0xFF)));
        } else {
            file.WriteString(FormatText("%s\t  VR: UN\r\n", indent.c_str()));
        }
        const size_t cut = vm_.find('\\');
        // Keeps what stands before the first backslash, so a text such as 2\3 shows as 2. A
        // backslash at the very start leaves the text whole.
        const std::string vm = (cut == std::string::npos || cut == 0) ? vm_ : vm_.substr(0, cut);
        file.WriteString(FormatText("%s\t  VM: %s\r\n", indent.c_str(), vm.c_str()));
    }
    // Applied after GetVRText, which could otherwise replace it, and before the value class is
    // derived from it.
    if (vrOverride != 0) vrCode_ = vrOverride;
    UpdateValueClass();

    if (node.hasChildren != 0) {
        if (item) {
            file.WriteString(ownIndent + "Name: Sequence Item\r\n");
        } else {
            file.WriteString(ownIndent + "\t    * Sequence Of Items\r\n");
            // Children of a sequence end up two tabs in, one from here and one added in the loop;
            // children of an item are one tab in.
            ownIndent += "\t";
        }
        const bool sequence = vrCode_ == DcmVRCode('S', 'Q');
        std::string charset = charset_;
        for (DcmElemNode* child = node.children; child != nullptr; child = child->next) {
            // The offset table is the first item of an element that is not a sequence, provided
            // the item has no children. The items after it are shown as fragments.
            const bool offsetTable = !sequence && child == node.children && IsItem(*child) && child->hasChildren == 0;
            CElementPresenter presenter(presentation_, child, sentByRequestor_);
            presenter.SetCharacterSet(charset);
            presenter.WriteMergeDpmElement(ownIndent + "\t", file, offsetTable ? DcmVRCode('O', 'T') : 0);
            FollowCharacterSet(*child, charset);
        }
        // A container ends here, as its content has been written through its children and it has
        // no data lines.
        return;
    }

    std::string joined;
    std::vector<std::string> values;
    std::vector<int32_t> lengths;
    FormatValues(joined, values, lengths, ValueFormMergeDpm, ".");
    const bool status = node.group == 0x0000 && node.element == 0x0900;
    // The dictionary's VR counts too, so an element whose own VR is missing still gets its UID
    // name or formatted person name.
    const bool uid = vrCode_ == DcmVRCode('U', 'I') || dictVR_.find("UI") != std::string::npos;
    const bool personName = vrCode_ == DcmVRCode('P', 'N') || dictVR_.find("PN") != std::string::npos;
    for (std::string& value : values) {
        // Tested first, so the status element gets its meaning appended and skips the other two
        // forms.
        if (status) {
            value = FormatText("%s  %s", value.c_str(), GetStatusMeaning().c_str());
        } else if (uid) {
            AppendUidName(Dictionary(), value, 0);
        } else if (personName) {
            value = FormatPersonName(value);
        }
        file.WriteString(FormatText("%s\tdata: %s\r\n", ownIndent.c_str(), value.c_str()));
    }
}

void CElementPresenter::WriteReportElement(const std::string& indent) {
    if (element_ == nullptr) return;
    PresentationState& state = presentation_;
    CStdioFile* report = state.reportFile;
    // Without an open report there is nothing to write to, and the whole subtree is skipped.
    if (report == nullptr) return;
    const DcmElemNode& node = *element_;

    std::string vrText = GetVRText();
    if (vrText.empty()) {
        // Both forms are six characters wide, as in two blanks and (PN), which keeps the column
        // aligned when the VR is unknown.
        vrText = vrCode_ != 0 ? FormatText("  (%c%c)", static_cast<char>(vrCode_ >> 8), static_cast<char>(vrCode_ & 0xFF))
                              : std::string(6, ' ');
    }
    std::string content;
    std::vector<std::string> values;
    std::vector<int32_t> lengths;
    // Run before the line is put together, because valueCountText_ and valueClass_ are read after
    // it.
    GetValueText(content, values, lengths);
    // "<indent>(%04X,%04X)\t<VR>\t<length>\t<count>\t[": an undefined length shows as -1, any
    // other length as the unsigned number it is.
    std::string line = indent.c_str();  // each text as "%s" took it: up to a zero byte
    line += '(';
    number_texts::AppendHex(line, node.group, 4);
    line += ',';
    number_texts::AppendHex(line, node.element, 4);
    line += ")\t";
    line += vrText.c_str();
    line += '\t';
    if (node.lengthField == 0xFFFFFFFFu) {
        line += "-1";
    } else {
        number_texts::AppendUnsigned(line, node.lengthField);
    }
    line += '\t';
    line += valueCountText_.c_str();
    line += "\t[";
    report->WriteString(line);

    // Long text and names are converted from their stored bytes; everything else is written as the
    // content prepared above.
    const bool text = valueClass_ == ValueClassLongText || valueClass_ == ValueClassName;
    if (text && node.hasChildren == 0 && node.value != nullptr && node.valueLength != 0 &&
        node.valueLength != kDcmUndefinedLength) {
        const std::string_view bytes = TextToZero(reinterpret_cast<const char*>(node.value), node.valueLength);
        // The element's own set is used when automatic encoding is on and a set is known;
        // otherwise the one chosen in the shared state applies.
        const std::string charset =
            (state.autoEncoding != 0 && !charset_.empty()) ? charset_ : state.characterSet;
        CCharsetConverter converter(bytes.data(), static_cast<uint32_t>(bytes.size()), charset);
        // 1 means success. If the conversion fails or yields nothing, the brackets stay empty and
        // the line is still finished.
        if (converter.Convert("UTF16") == 1) {
            const std::u16string converted = converter.GetOutputU16();
            if (!converted.empty()) {
                std::string little;
                little.reserve(converted.size() * 2);
                for (char16_t c : converted) {
                    // Low byte first: U+00FC is written as FC 00. Such text contains zero bytes,
                    // so it goes out through Write with its length.
                    little.push_back(static_cast<char>(c & 0xFF));
                    little.push_back(static_cast<char>(c >> 8));
                }
                report->Write(little.data(), little.size());
            }
        }
    } else {
        report->WriteString(content);
    }
    report->WriteString("]\t" + name_ + "\r\n");

    if (node.hasChildren == 0) return;
    // The heading follows the VR first, then the item tag; other parents are taken to hold frames.
    if (vrCode_ == DcmVRCode('S', 'Q')) {
        report->WriteString(indent + "Sequence of Items\r\n");
    } else if (IsItem(node)) {
        report->WriteString(indent + "Sequence Item\r\n");
    } else {
        report->WriteString(indent + "Frame Items\r\n");
    }
    // Nested data sets keep the character set of the data set around them unless they carry
    // their own Specific Character Set.
    std::string charset = charset_;
    for (DcmElemNode* child = node.children; child != nullptr; child = child->next) {
        CElementPresenter presenter(presentation_, child, sentByRequestor_);
        presenter.SetCharacterSet(charset);
        presenter.WriteReportElement(indent + "\t");
        // Called after the child is written, so a new character set takes effect from the next
        // sibling on.
        FollowCharacterSet(*child, charset);
    }
}
