/*
 * Formats one captured protocol unit as tree rows and text lines, and holds the text helpers used
 * for that. The output methods have empty bodies, so what is shown comes from derived classes
 * calling the protected and insert helpers. InsertPduRootItem has to run first, because it sets
 * currentParent_, under which the PDU type and length rows are placed. Rows go to the context's
 * active tree and report lines to its report file; when that pointer is null the step is skipped.
 * Frame numbers and times must be set before a root label or report head is made, since
 * GetTimeRangeText reads them at that moment.
 */
#include "analyser/presentation/CPresenter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "analyser/capture/PduListNode.h"
#include "analyser/presentation/FieldErrors.h"
#include "analyser/presentation/NumberTexts.h"
#include "core/CDcmDictionary.h"
#include "core/DcmValueText.h"

CPresenter::CPresenter(PresentationState& presentation, const void* record, int32_t sentByRequestor)
    : presentation_(presentation), sentByRequestor_(sentByRequestor), record_(record) {}

CPresenter::~CPresenter() = default;

// Empty bodies instead of pure virtual methods let a derived presenter override just the outputs
// its unit has; calling another one then writes nothing.
void CPresenter::BuildTree() {}
void CPresenter::WriteReport() {}
void CPresenter::WriteDvtScript(CStdioFile&, CStdioFile&) {}
void CPresenter::WriteMergeDpmAssociationInfo(CStdioFile&, const SCPSCURoleSelectRecord*) {}
void CPresenter::WriteMergeDpmPduInfo(CStdioFile&) {}
void CPresenter::WriteMergeDpmMessageInfo(CStdioFile&) {}

namespace {

// A frame number "%.0f" writes as the whole number it is (not negative, not rounded).
bool WholeFrameNumber(double frame) {
    // The signbit test catches -0.0, which passes ">= 0.0" but prints as "-0". Below 1e15 a double
    // holds whole numbers exactly, so the floor test is reliable and the later cast to uint64_t is
    // in range. NaN fails the first comparison, and 12.5 fails the last because its floor is 12.
    return frame >= 0.0 && !std::signbit(frame) && frame < 1e15 && std::floor(frame) == frame;
}

// Local date and time of a capture time; empty when it cannot be converted or formatted.
std::string LocalTimeText(uint32_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // localtime_r fills the caller's struct, so concurrent calls do not share a static result.
    if (localtime_r(&t, &parts) == nullptr) return {};
    char text[128];
    const size_t n = std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
    // A return of 0 means the text did not fit and the buffer's content is unspecified, so the
    // length decides, not the buffer.
    return n == 0 ? std::string() : std::string(text, n);
}

}  // namespace

std::string CPresenter::GetTimeRangeText() const {
    if (showTimes_ == 0) return {};
    if (timeFormat_ == 1) {
        // The temporary strings live until the end of this full expression, which keeps their
        // c_str() pointers valid during the call. A time that cannot be converted leaves an empty
        // text before the dot.
        return FormatText(" (%.0f: %s.%.6u - %.0f: %s.%.6u)", firstFrame_, LocalTimeText(firstSeconds_).c_str(),
                          firstMicroseconds_, lastFrame_, LocalTimeText(lastSeconds_).c_str(), lastMicroseconds_);
    }
    // " (%.0f: %u.%.6u - %.0f: %u.%.6u)", written without the format for whole frame numbers.
    if (!WholeFrameNumber(firstFrame_) || !WholeFrameNumber(lastFrame_)) {
        // These values need "%.0f" because it rounds where a cast cuts off: 2.7 prints as "3", but
        // the cast below would give 2.
        return FormatText(" (%.0f: %u.%.6u - %.0f: %u.%.6u)", firstFrame_, firstSeconds_, firstMicroseconds_,
                          lastFrame_, lastSeconds_, lastMicroseconds_);
    }
    using number_texts::AppendUnsigned;
    std::string text = " (";
    AppendUnsigned(text, static_cast<uint64_t>(firstFrame_));
    text += ": ";
    AppendUnsigned(text, firstSeconds_);
    text += '.';
    // The fraction needs its leading zeros: 42 microseconds must read ".000042", since ".42" would
    // mean 420000.
    AppendUnsigned(text, firstMicroseconds_, 0, 6);
    text += " - ";
    AppendUnsigned(text, static_cast<uint64_t>(lastFrame_));
    text += ": ";
    AppendUnsigned(text, lastSeconds_);
    text += '.';
    AppendUnsigned(text, lastMicroseconds_, 0, 6);
    text += ')';
    return text;
}

ElementTreeHandle CPresenter::InsertFieldItem(ElementTreeHandle parent, std::string_view label,
                                              std::string_view content, std::string_view error,
                                              ElementTreeModel::InsertAfter after) {
    ElementTreeModel* tree = presentation_.activeTree;
    // Presenters can run without an active tree, so a null handle is a normal result that callers
    // may receive.
    if (tree == nullptr) return nullptr;
    return tree->InsertItem(parent, label, content, sentByRequestor_, error, after);
}

ElementTreeHandle CPresenter::InsertBytesItem(ElementTreeHandle parent, std::string_view label,
                                              const uint8_t* bytes, int32_t length, std::string_view error) {
    ElementTreeModel* tree = presentation_.activeTree;
    if (tree == nullptr) return nullptr;
    ElementTreeHandle item = tree->InsertItem(parent, label, "", sentByRequestor_, "");
    // The remark is handed over together with the bytes; the insertion above was given an empty
    // one.
    tree->SetItemBytes(item, bytes, length, error);
    return item;
}

// Hangs under currentParent_, which is null until InsertPduRootItem has run; called earlier, the
// row would land at the tree's root.
ElementTreeHandle CPresenter::InsertPduTypeItem(uint32_t value, std::string_view error) {
    return InsertFieldItem(currentParent_, "PDU Type", FormatDecHex(value), error);
}

ElementTreeHandle CPresenter::InsertPduLengthItem(uint32_t value, std::string_view error) {
    return InsertFieldItem(currentParent_, "PDU Length", FormatDecHex(value), error);
}

// The parent is passed in here, unlike for the PDU rows, because items nest deeper than
// currentParent_.
ElementTreeHandle CPresenter::InsertItemTypeItem(ElementTreeHandle parent, uint32_t value, std::string_view error) {
    return InsertFieldItem(parent, "Item Type", FormatDecHex(value), error);
}

ElementTreeHandle CPresenter::InsertItemLengthItem(ElementTreeHandle parent, uint32_t value,
                                                   std::string_view error) {
    return InsertFieldItem(parent, "Item Length", FormatDecHex(value), error);
}

ElementTreeHandle CPresenter::InsertReservedItem(ElementTreeHandle parent, const uint8_t* bytes, int32_t length,
                                                 std::string_view error) {
    return InsertBytesItem(parent, "Reserved", bytes, length, error);
}

ElementTreeHandle CPresenter::InsertSubItemVersionItem(ElementTreeHandle parent, const uint8_t* bytes,
                                                       int32_t length, std::string_view error) {
    return InsertBytesItem(parent, "Sub item version", bytes, length, error);
}

// The call is virtual, so a presenter that overrides only BuildTree still produces its row through
// BuildRow.
void CPresenter::BuildRow() { BuildTree(); }

ElementTreeHandle CPresenter::InsertPduRootItem(std::string_view name, int32_t rangeLength) {
    ElementTreeModel* tree = presentation_.activeTree;
    // Leaves before currentParent_ is touched, so without a tree it keeps its earlier value.
    if (tree == nullptr) return nullptr;
    std::string label(name);
    label += GetTimeRangeText();
    currentParent_ = tree->InsertItem(nullptr, label, "", sentByRequestor_, "");
    int32_t length = rangeLength;
    // A negative length, the default -1, asks for the PDU to be measured; 0 or more is taken as
    // given. It is set to 0 first so that a missing byte range does not pass -1 on.
    if (length < 0) {
        length = 0;
        // A range that cannot be measured leaves length 0.
        if (byteRange_ != nullptr) (void)GetPduByteLength(byteRange_, &length);
    }
    tree->SetItemBufferBytes(currentParent_, byteRange_, length, "");
    return currentParent_;
}

std::string CPresenter::FormatReportHead(std::string_view name, bool fromRequestor) const {
    const PresentationState& s = presentation_;
    const char* arrow = fromRequestor ? ">>" : "<<";
    // The requestor stays on the left whoever sent the unit; only the arrows turn. "%.*s" takes
    // the length explicitly because a string_view need not end in a zero byte.
    return FormatText("%s:%s %s %.*s %s %s:%s%s\r\n", s.requestorIp.c_str(), s.requestorPort.c_str(), arrow,
                      static_cast<int>(name.size()), name.data(), arrow, s.acceptorIp.c_str(),
                      s.acceptorPort.c_str(), GetTimeRangeText().c_str());
}

void CPresenter::WriteReportLine(const std::string& line) const {
    CStdioFile* file = presentation_.reportFile;
    // WriteString returns nothing, so a failed write is not noticed here; CStdioFile records it in
    // its failed flag, which Close reports.
    if (file != nullptr) file->WriteString(line);
}

std::string CPresenter::FormatMergeDpmHeader(std::string_view name) const {
    const int n = static_cast<int>(name.size());
    // One stamp is enough when both ends fall on the same microsecond: 5 s and 20 us twice gives
    // "[5.000020] NAME ====".
    if (firstSeconds_ == lastSeconds_ && firstMicroseconds_ == lastMicroseconds_) {
        return FormatText("[%u.%.6u] %.*s ====\r\n", firstSeconds_, firstMicroseconds_, n, name.data());
    }
    return FormatText("[%u.%.6u-%u.%.6u] %.*s ====\r\n", firstSeconds_, firstMicroseconds_, lastSeconds_,
                      lastMicroseconds_, n, name.data());
}

// ---- Shared texts ----

std::string FormatDecHex(uint32_t value) { return FormatText("%u(%XH)", value, value); }

std::string DvtQuotedText(std::string_view text) {
    // The order matters: the text is cut at its zero byte, then escaped, and the enclosing quotes
    // come last so that the escaping does not see them.
    return "\"" + DcmEscapeValueText(TextToZero(text), 0xFFFF, 0xFFFF) + "\"";
}

// The result points into the caller's text and must not outlive it.
std::string_view TextToZero(std::string_view text) {
    const size_t zero = text.find('\0');
    return zero == std::string_view::npos ? text : text.substr(0, zero);
}

std::string_view TextToZero(const char* text, size_t capacity) {
    if (text == nullptr) return {};
    // strnlen stops at capacity, so a field filled to its last byte without a terminator is not
    // read past its end.
    return std::string_view(text, strnlen(text, capacity));
}

std::string GetUidName(const CDcmDictionary* dictionary, std::string_view uid) {
    // Answered here so that AppendUidName can pass its dictionary on unchecked.
    if (dictionary == nullptr) return {};
    return dictionary->LookupUID(std::string(TextToZero(uid)));
}

void AppendUidName(const CDcmDictionary* dictionary, std::string& uid, int32_t nameFirst) {
    // Drops the zero byte and what follows before joining; otherwise it would end up in the middle
    // of the combined text.
    uid.resize(TextToZero(uid).size());
    std::string name = GetUidName(dictionary, uid);
    if (nameFirst != 0) {
        if (name.empty()) {
            name = "Unknown";
        } else {
            static constexpr std::string_view kDefault = ": Default Transfer Syntax for DICOM";
            // After an erase the following text has moved up to the same position, so the search
            // resumes there. "Implicit VR Little Endian: Default Transfer Syntax for DICOM"
            // becomes "Implicit VR Little Endian".
            for (size_t at = name.find(kDefault); at != std::string::npos; at = name.find(kDefault, at)) {
                name.erase(at, kDefault.size());
            }
        }
        uid = name + " (" + uid + ")";
    } else if (!name.empty()) {
        uid += " (" + name + ")";
    }
}

std::string CollectFieldRemark(const DcmErrorRecord* diagnostics, const char* field, std::string& total) {
    const std::string messages = GetFieldErrors(diagnostics, field);
    if (messages.empty()) return {};
    // The accumulator gets the messages without the "* " prefix, so a parent row can join several
    // fields' messages and prefix them itself.
    total += messages;
    return "* " + messages;
}

std::string CollectFieldRemark(const DcmErrorRecordList& diagnostics, const char* field, std::string& total) {
    return CollectFieldRemark(diagnostics.head(), field, total);
}

void WriteMergeDpmHexDump(CStdioFile& file, const uint8_t* bytes, size_t length, uint32_t offset) {
    constexpr size_t kLimit = kMergeDpmHexDumpLimit;
    const size_t dumped = bytes == nullptr ? 0 : (length < kLimit ? length : kLimit);
    // Holds the current row's character line until the next row starts or the loop ends. With 20
    // bytes at offset 0x10, row "0010: " has 16 bytes and row "0020: " has 4, whose characters are
    // written after the loop.
    std::string characters;
    for (size_t i = 0; i < dumped; ++i) {
        if (i % 16 == 0) {
            file.WriteString("\r\n");
            // Empty only at the first row, since every byte adds three characters.
            if (!characters.empty()) {
                file.WriteString("      " + characters + "\r\n");
                characters.clear();
            }
            file.WriteString(FormatText("%.4x: ", static_cast<uint32_t>(offset + i)));
        }
        const uint8_t b = bytes[i];
        file.WriteString(FormatText("%.2x ", b));
        // Both branches add three characters, the width of "%.2x ", and the six leading spaces
        // match "0010: ", so a character stands below its hex digits.
        if (b >= 0x20 && b <= 0x7E) {
            characters += ' ';
            characters += static_cast<char>(b);
            characters += ' ';
        } else {
            characters += "   ";
        }
    }
    file.WriteString("\r\n");
    if (!characters.empty()) file.WriteString("      " + characters + "\r\n");
    file.WriteString(length < kLimit ? "\r\n" : "...\r\n");
}
