/*
 * Each export walks the file's top-level list once, in order, and hands every element to a fresh
 * CElementPresenter that does the writing. Whatever must carry over between elements, the
 * character set or the transfer syntax, sits in a local string of the loop, so it starts empty
 * with each call.
 */
#include "analyser/presentation/DicomFileExports.h"

#include "analyser/presentation/CElementPresenter.h"
#include "analyser/presentation/CStdioFile.h"

namespace {

bool IsTag(const DcmElemNode& e, uint16_t group, uint16_t element) { return e.group == group && e.element == element; }

// Elements with children, without bytes or of undefined length fail here, so a caller may read
// valueLength bytes from value.
bool HasValue(const DcmElemNode& e) {
    return e.hasChildren == 0 && e.value != nullptr && e.valueLength != 0 && e.valueLength != kDcmUndefinedLength;
}

}  // namespace

void WriteDicomFileReport(PresentationState& presentation, DcmElemNode* list) {
    std::string charset;
    for (DcmElemNode* e = list; e != nullptr; e = e->next) {
        CElementPresenter presenter(presentation, e, 0);
        if (!charset.empty()) presenter.SetCharacterSet(charset);
        presenter.WriteReportElement("");
        // Taken up after the write, so this element itself is still written under the previous
        // set; an empty one leaves that set in force.
        if (IsTag(*e, 0x0008, 0x0005) && HasValue(*e)) GetCharsetFromSpecificCharacterSet(e, charset);
    }
}

void WriteDicomFileMergeDpm(PresentationState& presentation, DcmElemNode* list, CStdioFile& file,
                            const std::string& dataSetLine, int32_t sentByRequestor) {
    if (list == nullptr) return;
    file.WriteString(dataSetLine);
    for (DcmElemNode* e = list; e != nullptr; e = e->next) {
        CElementPresenter(presentation, e, sentByRequestor).WriteMergeDpmElement("\t", file, 0);
    }
}

void WriteDicomFileDvt(PresentationState& presentation, DcmElemNode* list, CStdioFile& file,
                       const std::string& valueFolder) {
    std::string transferSyntax;
    for (DcmElemNode* e = list; e != nullptr; e = e->next) {
        // Read before the write, unlike the character set above: the transfer syntax element
        // itself is already written with its own value, the elements before it with an empty
        // string.
        if (IsTag(*e, 0x0002, 0x0010) && HasValue(*e)) {
            transferSyntax.assign(reinterpret_cast<const char*>(e->value), e->valueLength);
            // The value's pad byte is no part of the UID.
            while (!transferSyntax.empty() && (transferSyntax.back() == '\0' || transferSyntax.back() == ' ')) {
                transferSyntax.pop_back();
            }
        }
        CElementPresenter(presentation, e, 0).WriteDvtElement("", file, transferSyntax, "", valueFolder);
    }
}
