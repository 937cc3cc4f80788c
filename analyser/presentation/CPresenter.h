// The base of every presenter: one captured protocol unit shown as tree items with validation
// remarks, as report lines, as DVT script blocks and as MergeDPM text. Also the factory of the
// seven PDU presenters and the text and tree helpers they share.
//
// A presenter is made, used and deleted by one caller within one operation. It borrows the
// presented record and the byte range; tree items that show bytes point into the record, so
// the record must outlive the tree's items: the caller sets what owns it as the tree's source
// (ElementTreeModel::SetSource) or keeps it alive itself.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "analyser/presentation/CStdioFile.h"
#include "analyser/presentation/ElementTreeModel.h"
#include "analyser/presentation/PresentationState.h"
#include "core/DcmDiagnostics.h"
#include "core/TextFormat.h"

class CDcmDictionary;
struct PduByteRange;
struct PduListNode;
struct SCPSCURoleSelectRecord;
struct ApplicationContextRecord;
struct UserInformationRecord;

class CPresenter {
public:
    // The presenter reads and writes the presentation context it is given; the context must
    // outlive it.
    CPresenter(PresentationState& presentation, const void* record, int32_t sentByRequestor);
    virtual ~CPresenter();
    CPresenter(const CPresenter&) = delete;
    CPresenter& operator=(const CPresenter&) = delete;

    virtual void BuildTree();
    // Only the unit's top row as BuildTree makes it, without the rows below and without the
    // remarks they carry up: what a window shows of a unit whose rows it makes on demand. The
    // base builds the whole tree.
    virtual void BuildRow();
    virtual void WriteReport();
    virtual void WriteDvtScript(CStdioFile& sendFile, CStdioFile& receiveFile);
    // The services list of an A-ASSOCIATE PDU; a request pairs its contexts with the negotiated
    // roles (FindNegotiatedRoles), an accept reads its own.
    virtual void WriteMergeDpmAssociationInfo(CStdioFile& file, const SCPSCURoleSelectRecord* negotiatedRoles);
    virtual void WriteMergeDpmPduInfo(CStdioFile& file);
    virtual void WriteMergeDpmMessageInfo(CStdioFile& file);

    // " (first: time - last: time)", or empty when times are not shown.
    std::string GetTimeRangeText() const;

    // Tree helpers: insert through the context's active tree with this presenter's direction, as
    // the last child of the parent (null parent = the tree's root). Without an active tree they
    // do nothing and return null.
    ElementTreeHandle InsertFieldItem(ElementTreeHandle parent, std::string_view label, std::string_view content,
                                      std::string_view error,
                                      ElementTreeModel::InsertAfter after = ElementTreeModel::InsertAfter::AtLast());
    ElementTreeHandle InsertBytesItem(ElementTreeHandle parent, std::string_view label, const uint8_t* bytes,
                                      int32_t length, std::string_view error);
    ElementTreeHandle InsertPduTypeItem(uint32_t value, std::string_view error);
    ElementTreeHandle InsertPduLengthItem(uint32_t value, std::string_view error);
    ElementTreeHandle InsertItemTypeItem(ElementTreeHandle parent, uint32_t value, std::string_view error);
    ElementTreeHandle InsertItemLengthItem(ElementTreeHandle parent, uint32_t value, std::string_view error);
    ElementTreeHandle InsertReservedItem(ElementTreeHandle parent, const uint8_t* bytes, int32_t length,
                                         std::string_view error);
    ElementTreeHandle InsertSubItemVersionItem(ElementTreeHandle parent, const uint8_t* bytes, int32_t length,
                                               std::string_view error);

    // The application context node with its fields under the current parent; returns the
    // joined remarks (without "* ").
    std::string BuildApplicationContextTree(const ApplicationContextRecord& item);
    // The "User Infomation" node with one node per sub-item under the current parent; returns
    // the joined remarks.
    std::string BuildUserInformationTree(const UserInformationRecord& item);

    void SetShowTimes(int32_t flag) { showTimes_ = flag; }
    void SetTimeFormat(int32_t format) { timeFormat_ = format; }
    int32_t ShowTimes() const { return showTimes_; }
    int32_t TimeFormat() const { return timeFormat_; }
    int32_t SentByRequestor() const { return sentByRequestor_; }
    ElementTreeHandle CurrentParent() const { return currentParent_; }
    const void* PresentedRecord() const { return record_; }
    PresentationState& Presentation() const { return presentation_; }
    // The dictionary of the context's services (null without one).
    const CDcmDictionary* Dictionary() const { return presentation_.services.dictionary; }

    // Frame numbers, capture times and byte range as the factory sets them.
    void SetFrames(double first, double last) {
        firstFrame_ = first;
        lastFrame_ = last;
    }
    void SetTimes(uint32_t firstSeconds, uint32_t firstMicroseconds, uint32_t lastSeconds,
                  uint32_t lastMicroseconds) {
        firstSeconds_ = firstSeconds;
        firstMicroseconds_ = firstMicroseconds;
        lastSeconds_ = lastSeconds;
        lastMicroseconds_ = lastMicroseconds;
    }
    void SetByteRange(const PduByteRange* range) { byteRange_ = range; }

protected:
    // Inserts the unit's root item "<name><time range>" under the tree's root, attaches the
    // byte range and makes it the current parent. Returns it (null without an active tree).
    // The length given with the range is the PDU's own unless one is named.
    ElementTreeHandle InsertPduRootItem(std::string_view name, int32_t rangeLength = -1);
    // "%s:%s >> NAME >> %s:%s%s\r\n" (or with "<<") with the endpoint texts and the time range.
    std::string FormatReportHead(std::string_view name, bool fromRequestor) const;
    // Writes a line to the context's report file; nothing without one.
    void WriteReportLine(const std::string& line) const;
    // "[s.us] NAME ====\r\n" or "[s.us-s.us] NAME ====\r\n".
    std::string FormatMergeDpmHeader(std::string_view name) const;

    PresentationState& presentation_;
    uint32_t firstSeconds_ = 0xFFFFFFFFu;
    uint32_t firstMicroseconds_ = 0xFFFFFFFFu;
    uint32_t lastSeconds_ = 0xFFFFFFFFu;
    uint32_t lastMicroseconds_ = 0xFFFFFFFFu;
    const PduByteRange* byteRange_ = nullptr;
    int32_t showTimes_ = 1;
    int32_t timeFormat_ = 0;
    double firstFrame_ = 0.0;
    double lastFrame_ = 0.0;
    int32_t sentByRequestor_ = 0;
    ElementTreeHandle currentParent_ = nullptr;
    const void* record_ = nullptr;
};

// A new presenter for a flat PDU record of the type's low byte (1 to 7), with the frame
// numbers, times and byte range set; null for any other type. The caller deletes it.
CPresenter* CreatePduPresenter(PresentationState& presentation, const void* record, uint32_t pduType, int32_t sentByRequestor, double firstFrame,
                               double lastFrame, uint32_t firstSeconds, uint32_t firstMicroseconds,
                               uint32_t lastSeconds, uint32_t lastMicroseconds, const PduByteRange* range);

struct PduListNode;
// Presents one extracted PDU (its row alone, or its row and its tree) with the page's time
// settings; a PDU of no known type presents nothing.
void PresentPdu(PresentationState& presentation, const PduListNode& node, int32_t sentByRequestor, int32_t showTimes,
                int32_t timeFormat, bool rowOnly);

// ---- Shared texts ----

// "%u(%XH)".
std::string FormatDecHex(uint32_t value);

// A text a peer supplied (an AE title, a UID, a name), escaped for a DVT script and put between
// double quotes, so that no value can end the quoted text or the line.
std::string DvtQuotedText(std::string_view text);

// The text up to its first zero byte.
std::string_view TextToZero(std::string_view text);
std::string_view TextToZero(const char* text, size_t capacity);

// The dictionary name of a UID (the text ends at its first zero byte); empty when unknown or
// without a dictionary.
std::string GetUidName(const CDcmDictionary* dictionary, std::string_view uid);

// Name-first: "name (uid)" with every ": Default Transfer Syntax for DICOM" removed from the
// name, "Unknown" for an unknown UID. Otherwise "uid (name)", or the bare UID when unknown.
// The UID ends at its first zero byte.
void AppendUidName(const CDcmDictionary* dictionary, std::string& uid, int32_t nameFirst);

// The field's remark: "* " and the joined messages, or empty; the messages are appended to the
// accumulator.
std::string CollectFieldRemark(const DcmErrorRecordList& diagnostics, const char* field, std::string& total);
std::string CollectFieldRemark(const DcmErrorRecord* diagnostics, const char* field, std::string& total);

// The MergeDPM hex dump of a value whose first byte lies at the 0-based PDU offset: at most
// kMergeDpmHexDumpLimit bytes in rows of sixteen, each row followed by its printable characters.
inline constexpr size_t kMergeDpmHexDumpLimit = 2048;
void WriteMergeDpmHexDump(CStdioFile& file, const uint8_t* bytes, size_t length, uint32_t offset);
