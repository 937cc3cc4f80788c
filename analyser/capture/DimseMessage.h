// DIMSE messages assembled from the P-DATA-TF fragments of a captured association: the
// decoded command set and data set, the syntaxes in force, and where every fragment came
// from. Also the reader that turns a P-DATA-TF into its flat record with all its PDVs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

#include "analyser/capture/PduListNode.h"
#include "core/DcmDataSetReader.h"
#include "core/DcmDiagnostics.h"
#include "core/DcmElemNode.h"

class DcmBuffer;

// The joined value bytes of a set's fragments as the reader reads them: each fragment's stretches
// in joining order, where the extraction placed them, and where the readable bytes end.
//
// KEY of finding a fragment again: a stretch is the place of value bytes the connection holds (its
// segments' payload, in the capture's mapping or a segment's own copy), which outlive the PDU
// records they were read from; only a value the extraction copied (PdvRecord::value) lies in its
// PDU's record, and the PDU is then held while the stretch is read. So a set read from the
// stretches is the set read from the held records, byte for byte: the same bytes, queued in the
// same order, ending at the same fragment (the first that declares more than it holds).
//
// What is kept per fragment (KEY of the coding: the stretches given back are the bytes added, in
// order): a stretch that begins where the one before it ends is joined to it (a value split where
// nothing lies between), and each stretch is coded as two variable-length numbers, the distance
// from the end of the one before it and its length. A data set in many small PDVs has its values
// a few header bytes apart: about 2 bytes a fragment, where a stretch took 16. The last stretch is
// held as it is, so a set of one stretch (most sets) allocates nothing.
class FragmentStretches {
public:
    FragmentStretches() = default;
    FragmentStretches(FragmentStretches&&) = default;
    FragmentStretches& operator=(FragmentStretches&&) = default;
    FragmentStretches(const FragmentStretches&) = delete;
    FragmentStretches& operator=(const FragmentStretches&) = delete;

    // Appends a fragment's value (nothing once the readable bytes ended).
    void Add(const PdvRecord& pdv);
    void clear();
    // Whether no fragment was added.
    bool empty() const { return fragments_ == 0; }
    uint32_t fragments() const { return fragments_; }
    // Calls f(data, length) for each stretch in order.
    template <typename F>
    void ForEach(F&& f) const {
        const uint8_t* at = coded_.data();
        const uint8_t* const end = at + coded_.size();
        uintptr_t previousEnd = 0;
        while (at < end) {
            const uint64_t zigzag = ReadNumber(at, end);
            const uint64_t length = ReadNumber(at, end);
            const int64_t distance = static_cast<int64_t>(zigzag >> 1) ^ -static_cast<int64_t>(zigzag & 1);
            const uintptr_t start = previousEnd + static_cast<uintptr_t>(distance);
            f(reinterpret_cast<const uint8_t*>(start), static_cast<uint32_t>(length));
            previousEnd = start + static_cast<uintptr_t>(length);
        }
        if (last_.length != 0) f(last_.data, last_.length);
    }
    // The stretches kept after joining, and the bytes their coding takes (for the tests and benches).
    uint64_t stretchCount() const;
    size_t codedBytes() const { return coded_.size(); }
    // Bytes the fragment the readable bytes end at declared and did not hold (capped), or 0.
    uint32_t gap() const { return gap_; }
    bool ended() const { return ended_; }

    // Every member as it stands, and a set made again from them (one written out of memory and
    // read back gives the same stretches, fragments and end).
    struct State {
        std::vector<uint8_t> coded;
        PdvValuePiece last;
        uintptr_t codedEnd = 0;
        uint32_t fragments = 0;
        uint32_t gap = 0;
        bool ended = false;
    };
    State Save() const { return {coded_, last_, codedEnd_, fragments_, gap_, ended_}; }
    static FragmentStretches Restore(State state);

private:
    void Append(const uint8_t* data, uint32_t length);
    void Code(const PdvValuePiece& stretch);
    static uint64_t ReadNumber(const uint8_t*& at, const uint8_t* end) {
        uint64_t value = 0;
        for (int shift = 0; at < end && shift < 64; shift += 7) {
            const uint8_t b = *at++;
            value |= static_cast<uint64_t>(b & 0x7F) << shift;
            if ((b & 0x80) == 0) break;
        }
        return value;
    }

    std::vector<uint8_t> coded_;  // every stretch but the last, coded
    PdvValuePiece last_;          // the last stretch (length 0: none)
    uintptr_t codedEnd_ = 0;      // where the last coded stretch ends
    uint32_t fragments_ = 0;
    uint32_t gap_ = 0;
    bool ended_ = false;
};

// The (PDU position, PDV index) of every fragment of a message, in joining order.
//
// KEY of the coding: the places read back are the places added, in order. Each is coded as two
// variable-length numbers, the distance of its PDU position from the one before it (zigzag, so a
// list in any order codes) and its PDV index: a data set in many PDUs of one PDV each takes about 2
// bytes a fragment, where two 32-bit numbers took 8 (one data set in millions of small PDVs keeps
// them all until its message is written).
class FragmentPlaces {
public:
    // Codes places one after another (the assembly's, as fragments join).
    class Writer {
    public:
        void Add(int32_t pdu, int32_t pdv);
        bool empty() const { return coded_.empty(); }
        // The places coded so far; the writer is left empty.
        FragmentPlaces Take();

    private:
        std::vector<uint8_t> coded_;
        int32_t lastPdu_ = 0;
    };

    FragmentPlaces() = default;
    // From (PDU position, PDV index) pairs.
    explicit FragmentPlaces(const std::vector<int32_t>& pairs);

    bool empty() const { return coded_.empty(); }
    // The number of fragments (a walk over the coding).
    size_t size() const;
    // Every place as (PDU position, PDV index) pairs.
    std::vector<int32_t> Flat() const;
    // A reading position: where the next place is coded, and the place read last (pdu: the PDU
    // position the next one is coded from).
    struct Cursor {
        uint32_t offset = 0;
        int32_t pdu = 0;
        int32_t pdv = 0;
    };
    // Reads the next place into the cursor; false at the end.
    bool Next(Cursor& cursor) const;
    template <typename F>
    void ForEach(F&& f) const {
        Cursor c;
        while (Next(c)) f(c.pdu, c.pdv);
    }
    bool operator==(const FragmentPlaces& other) const { return coded_ == other.coded_; }

private:
    // (Only the coding: a message holds it, 24 bytes; the writer keeps the last PDU position.)
    std::vector<uint8_t> coded_;
};

// Where a data set that was let go after assembly is read again from, and how it was read
// then: its joined fragments' stretches, the transfer syntax index of the message before that
// reading, and the room the remarks text had left (the reader's choices depend on whether its
// remarks fit). Empty while the set is held.
struct DimseDataSetSource {
    FragmentStretches fragments;
    size_t textRoom = 0;
    int32_t transferSyntaxIndex = 0;
    bool withText = false;

    bool empty() const { return fragments.empty(); }
};

// Where a command set that was let go after assembly is read again from (DataSetKeeping::Release
// and Shown):
// its fragments in joining order, the one of the usual single-fragment set held in place, and how it
// was read then (the room the remarks text had left, and whether the transfer syntax index was 0, so
// that the encoding was told from the bytes). Empty while the set is held or when there was none.
// A command set is a few small elements that take about 500 bytes of nodes and values once
// decoded, against the 24 bytes of this record: a long association holds one per message.
class DimseCommandSetSource {
public:
    bool empty() const { return only_ == nullptr && several_ == nullptr; }
    void Clear() { Set({}, 0, false, false); }
    void Set(const std::vector<const PdvRecord*>& fragments, size_t textRoom, bool withText, bool guessed);
    std::vector<const PdvRecord*> Fragments() const;
    size_t TextRoom() const { return textRoom_; }
    bool WithText() const { return withText_; }
    bool Guessed() const { return guessed_; }

private:
    const PdvRecord* only_ = nullptr;                                // the one fragment
    std::unique_ptr<std::vector<const PdvRecord*>> several_;        // every fragment, when more than one
    uint32_t textRoom_ = 0;
    bool withText_ = false;
    bool guessed_ = false;
};

struct DimseMessage {
    DimseMessage() = default;
    // Releases both sets (a message list is normally freed with DcmFreeMessageList).
    ~DimseMessage();
    DimseMessage(const DimseMessage&) = delete;
    DimseMessage& operator=(const DimseMessage&) = delete;

    // (The members are ordered by size, so that a message of a long association takes no padding.)

    // Owned tree, or null; also null while a command set let go after assembly is not read
    // again (releasedCommandSet then says where from: HasCommandSet tells both).
    DcmElemNode* commandSet = nullptr;
    DcmElemNode* dataSet = nullptr;     // owned tree, or null
    // Where the data set is read again from: set when it was let go after assembly (dataSet
    // null until a DimseDataSetReload reads it again), or when it is held with its long binary
    // values read only as far as they are shown (dataSetValuesShown). Null otherwise: a message
    // without a data set (most of a long association's) pays a pointer for it.
    std::unique_ptr<DimseDataSetSource> releasedDataSet;
    DimseCommandSetSource releasedCommandSet;
    // (PDU position, PDV index) of every fragment in joining order.
    FragmentPlaces fragmentPositions;
    double firstFrame = 0.0;
    double lastFrame = 0.0;
    PduListNode* rqPdu = nullptr;  // not owned
    PduListNode* acPdu = nullptr;  // not owned
    DimseMessage* next = nullptr;
    // The command field of the command set as assembled (CommandFieldOf), or -1: what a message's
    // row and the roles need of a command set that is not held.
    int32_t commandField = -1;
    // UID-table index of the transfer syntax accepted for the context (0 none known, minus
    // the context ID when the UID is not in the table); set to 2, 3 or 4 from the encoding
    // found when it was 0 and a data set was decoded.
    int32_t transferSyntaxIndex = 0;
    int32_t sopClassIndex = 0;
    int32_t abstractSyntaxIndex = 0;
    int32_t firstPdu = 0;
    int32_t lastPdu = 0;
    int32_t firstPdv = 0;
    int32_t lastPdv = 0;
    uint32_t firstSeconds = 0;
    uint32_t firstMicroseconds = 0;
    uint32_t lastSeconds = 0;
    uint32_t lastMicroseconds = 0;
    Ipv4Address receiverIp{};
    uint8_t contextId = 0;
    uint16_t receiverPort = 0;
    // The held data set's long binary values hold only their first bytes (the rest reads as
    // zeros and costs no memory); DimseWholeValues fills them from the fragments.
    bool dataSetValuesShown = false;
    // The data set ends without its last fragment (the association was aborted, say): its
    // last element may hold only part of its value.
    bool dataSetCut = false;

    int32_t fragmentPositionCount() const { return static_cast<int32_t>(2 * fragmentPositions.size()); }
    // Whether the message has a command set, held or let go to be read again.
    bool HasCommandSet() const { return commandSet != nullptr || !releasedCommandSet.empty(); }
};

// While it lives, a message whose command set was let go after assembly holds it again, read
// anew from its fragments exactly as during assembly (the remarks of this reading are not kept);
// it is freed when this ends. Does nothing for a message that holds its command set. The message
// must outlive it, and its PDU list must still be held.
class DimseCommandSetReload {
public:
    explicit DimseCommandSetReload(const DimseMessage& message);
    ~DimseCommandSetReload();
    DimseCommandSetReload(const DimseCommandSetReload&) = delete;
    DimseCommandSetReload& operator=(const DimseCommandSetReload&) = delete;

    // The set read again stays held for good (tree rows point into it, or it is edited); the
    // message no longer reads it again from its fragments.
    void Keep();

private:
    DimseMessage* message_ = nullptr;  // null: nothing was read again
};

// While it lives, a message whose data set was let go after assembly holds that set again, read
// anew from its fragments exactly as during assembly; the remarks of this second reading are
// not kept (the first reading's stay where they were put). The set is freed when it ends. A
// command set let go is read again the same way (DimseCommandSetReload) for as long.
// For a message that holds its data set it does nothing, except that Whole fills a held set
// whose long values are shown only (DimseWholeValues). The message must outlive it, and its
// PDU list must still be held.
class DimseWholeValues;
class DimseDataSetReload {
public:
    // Whole: every value as it was sent. Shown: long binary values only as far as they are shown
    // (ShownValueReadOptions), for the report and MergeDPM writers.
    enum class Values { Whole, Shown };
    explicit DimseDataSetReload(DimseMessage& message, Values values = Values::Whole);
    ~DimseDataSetReload();
    DimseDataSetReload(const DimseDataSetReload&) = delete;
    DimseDataSetReload& operator=(const DimseDataSetReload&) = delete;

private:
    DimseCommandSetReload command_;
    DimseMessage* message_ = nullptr;  // null: nothing was read again
    std::unique_ptr<DimseWholeValues> whole_;  // a held set's values filled meanwhile
};

// While it lives, a message whose held data set has its long values shown only
// (dataSetValuesShown) holds them whole, read again from its fragments into the same value
// memory, so every pointer into the set stays valid. When it ends the filled pages are given
// back and the values are shown only again, unless Keep was called. Does nothing for any other
// message. The message must outlive it, and its PDU list must still be held.
class DimseWholeValues {
public:
    explicit DimseWholeValues(DimseMessage& message);
    ~DimseWholeValues();
    DimseWholeValues(const DimseWholeValues&) = delete;
    DimseWholeValues& operator=(const DimseWholeValues&) = delete;

    // The values stay whole for good (the message is edited, or its value is on show).
    void Keep();
    // False when the set read again did not match the held one (nothing was filled).
    bool Filled() const { return ok_; }

private:
    DimseMessage* message_ = nullptr;  // null: nothing to give back
    std::vector<uint8_t*> filled_;
    bool ok_ = true;
};

// A data set held with its values shown (DataSetKeeping::Shown), let go and made again.
//
// KEY of a shown set leaving memory: reading its source again with ShownValueReadOptions makes
// the tree its first reading made (the same nodes, values, lengths and each node's remarks: the
// reader is given the same bytes, the same transfer syntax index and the same room for its
// remarks, and asks nothing), so the set may go when that tree is still as it was read and
// nothing points into it. ShownDataSetMayLeave checks what the message tells: the set is held
// with its values shown only (dataSetValuesShown; values filled whole for good clear it) and its
// source is kept. The caller tells the rest: no reader was given the message yet (none made tree
// rows of it, filled its values or edited it).
bool ShownDataSetMayLeave(const DimseMessage& message);
// Makes the set of a message again from its source, as DimseDataSetReload does with
// Values::Shown, and holds it for good: for a message whose set was let go while
// ShownDataSetMayLeave held (dataSetValuesShown, no set held, its source kept); does nothing for
// any other message. The connection's bytes its source points into must still be held.
void ReadShownDataSetAgain(DimseMessage& message);

// Frees every message of the list with its sets and sets the head to null; 0. 1106 and
// nothing freed when no VR source is ready.
int DcmFreeMessageList(DimseMessage*& head);

// Reads the rest of a P-DATA-TF (type byte already read) into record, checking context IDs
// against the A-ASSOCIATE-RQ or -AC read last in the same run (either may be null). missing
// receives the bytes the PDU length claims beyond those available. 1 when every PDV up to the
// PDU's length was read, 0 after a defect that ends the PDU.
//
// With a locator, a PDV value whose bytes it can place (by the buffer's consumed-byte count
// at the value's first byte and the value's length) is kept as pieces of that memory instead
// of being copied; the locator returns false for bytes it cannot place, which are copied.
using PdvValueLocator = std::function<bool(uint64_t position, uint32_t length, PdvPieces& pieces)>;
[[nodiscard]] int ReadPDataRecord(PDataPduRecord& record, DcmBuffer& buffer, const AssociatePduRecord* rq,
                    const AssociatePduRecord* ac, int32_t& missing, DcmDiagText* messages,
                    DcmQuestionCallback question, const PdvValueLocator& locate = {});

// Whether assembly keeps every decoded data set, or lets each go right after decoding it (its
// remarks already written) so that memory follows one message rather than the association:
// a reader of such a set holds a DimseDataSetReload while it reads. Release lets each command
// set go the same way (its SOP class index taken first): a reader of a command set holds a
// DimseCommandSetReload, or the DimseDataSetReload that holds one; so does Shown (the windows),
// whose tree of a message keeps its command set once made.
// Shown: the set is held, read as the report shows it (long binary values by their first bytes
// only, see ShownValueReadOptions), with its source kept so that DimseWholeValues can fill them.
enum class DataSetKeeping { Keep, Release, Shown };

// Joins the fragments of a merged PDU list into messages appended to *messages (cleared
// first, as is the message text). 0 after the whole list; 1 when a node has a PDU type outside
// 1 to 7 (the messages so far stay); 1106 when no VR source is ready. A stop request ends the
// walk between two PDUs (result 0, the messages so far stay).
[[nodiscard]] int AssembleDimseMessages(PduListNode* pdus, DimseMessage** messages, DcmDiagText* text,
                          DcmQuestionCallback question, std::stop_token stop = {},
                          DataSetKeeping keeping = DataSetKeeping::Keep);

// Decodes joined fragments into the message's command set (command set) or data set; the
// status of the data-set reader.
[[nodiscard]] int DecodeFragments(const FragmentStretches& fragments, DimseMessage& message, bool commandSet,
                    DcmDiagText* text, DcmQuestionCallback question, const DcmReadOptions* options = nullptr);
[[nodiscard]] int DecodeFragments(const std::vector<const PdvRecord*>& fragments, DimseMessage& message, bool commandSet,
                    DcmDiagText* text, DcmQuestionCallback question, const DcmReadOptions* options = nullptr);

// The program's read options, with long binary values read only as far as a report, a tree or
// a MergeDPM file shows them (their first kShownValuePrefix bytes; see
// DcmReadOptions::binaryValuePrefix).
inline constexpr uint32_t kShownValuePrefix = 256;
DcmReadOptions ShownValueReadOptions();

// UID-table index of the accepted transfer syntax / proposed abstract syntax of the first
// context with that ID; minus the ID when the UID is not in the table; 0 when the record is
// null or no context has that ID.
int32_t GetAcceptedTransferSyntaxIndex(const AssociatePduRecord* ac, uint8_t contextId);
int32_t GetProposedAbstractSyntaxIndex(const AssociatePduRecord* rq, uint8_t contextId);

// 0 when the first PDU from start on received by that peer (P-DATA-TF PDUs without PDVs
// passed over) is a P-DATA-TF whose first PDV has the context ID and command bit of pdv;
// 1 otherwise.
[[nodiscard]] int FindContinuation(const PduListNode* start, const Ipv4Address& receiverIp, uint16_t receiverPort,
                     const PdvRecord* pdv);
// What one PDU received by that peer tells of it: 1 when its first PDV continues the set (a
// P-DATA-TF whose first PDV has pdv's context ID and command bit), 0 when it ends it, -1 when it
// tells nothing (a P-DATA-TF without PDVs, passed over).
[[nodiscard]] int ContinuationIn(const PduListNode& node, const PdvRecord& pdv);

// The command field of a command set: the value of its first (0000,0100) that has one of at
// least two bytes (little endian), or -1 when none has. The walk is bounded.
int32_t CommandFieldOf(const DcmElemNode* commandSet);

// sopClassIndex of every message from the affected or requested SOP class UID of its command
// (a message whose command set is not held keeps the index it has).
void SetSopClassIndexes(DimseMessage* first);
void SetSopClassIndex(DimseMessage& message);
