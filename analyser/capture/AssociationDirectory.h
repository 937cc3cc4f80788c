// A compact directory of one long association: a row of a few tens of bytes per unit (each
// message, and each PDU given as a unit of its own, in the order the writers and the Service
// element page take them) and per PDU (in the order of the whole PDU list), made by one walk of
// the batch's window (AssociationWindow); and the full records of a range of units made again
// from the connection's segments when a reader needs them (Remake), so that a window over an
// association of a million messages holds rows, not records.
//
// KEY (AssociationDirectory::UnitKey): what finds a unit again is its place in the whole lists:
// the place of its PDU in the whole PDU list (a PDU unit), or of its first fragment's PDU with
// the fragment's PDV index (a message), and its direction. A unit made again equals the one the
// whole extraction (ExtractAssociationMessages) made: the same PDU bytes, frames and times, the
// same command and data sets; the walk that makes it again is the window's own, so what the
// extraction decides early (roles, contexts, the merge) is decided as it was.
//
// **Key** of the resume points (ResumePoint): a walk begun at a resume point gives the same units
// from there on as the walk from the start (equal records, remarks, contexts). The build walk notes
// one every so many PDUs where the window finds one (AssociationWindow::ResumeAt: both directions at
// a segment's first PDU, the A-ASSOCIATE PDUs, the assembly's peers and each side's message still
// open there carried, the open message as the state that decides which fragments join it, not its
// bytes); a range is made again from the nearest one at or before its first row, so it costs what
// lies between that point and its end, also inside a data set open over the whole association. A
// range that includes such a message's own unit begins before it, where it is made whole. Where
// no A-ASSOCIATE PDU was captured (the roles told by the commands), the walk begins at the start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/DimseMessage.h"

#include "analyser/capture/AssociationWindow.h"
#include "analyser/capture/PagedTable.h"

class AssociationDirectory {
public:
    enum class UnitKind : uint8_t { Pdu, Message };
    // Direction of a unit or PDU: sent by the requestor (received by the acceptor), or by the acceptor.
    enum class Direction : uint8_t { FromRequestor, FromAcceptor };
    enum UnitFlag : uint8_t {
        kHasDataSet = 1,     // a message that carries a data set
        kDataSetCut = 2,     // its data set ends without its last fragment
        kHasMessageId = 4,   // messageId was read from the command set
        kHasStatus = 8,      // status was read from the command set
        // The PDU's record or one of its PDVs carries remarks (a PDU unit, a PDU row): what its
        // Error column shows. A message's remarks are those of the PDUs of its fragments (rows
        // firstPdu..lastPdu of its direction), and its data set cut.
        kRemarks = 16,
    };

    struct UnitKey {
        int32_t pdu = 0;  // the place in the whole PDU list of the PDU, or of the message's first fragment
        int32_t pdv = -1; // the message's first fragment's PDV index; -1 for a PDU unit
        Direction direction = Direction::FromRequestor;
        bool operator==(const UnitKey&) const = default;
    };

    // One unit: 48 bytes.
    struct Unit {
        double firstFrame = 0.0;
        double lastFrame = 0.0;
        uint32_t firstSeconds = 0;
        uint32_t firstMicroseconds = 0;
        int32_t firstPdu = 0;      // UnitKey::pdu
        int32_t lastPdu = 0;       // the message's last fragment's PDU; firstPdu for a PDU unit
        int32_t firstPdv = -1;     // UnitKey::pdv
        int32_t commandField = -1; // a message's, as assembled
        uint16_t messageId = 0;    // (0000,0110), or (0000,0120) for a response
        uint16_t status = 0;       // (0000,0900)
        UnitKind kind = UnitKind::Pdu;
        uint8_t pduType = 0;       // a PDU unit's
        Direction direction = Direction::FromRequestor;
        uint8_t flags = 0;         // UnitFlag

        UnitKey Key() const { return UnitKey{firstPdu, firstPdv, direction}; }
    };

    // One PDU of the whole list: 32 bytes.
    struct Pdu {
        double firstFrame = 0.0;
        double lastFrame = 0.0;
        uint32_t firstSeconds = 0;
        uint32_t firstMicroseconds = 0;
        uint32_t length = 0;  // its bytes as captured (header included)
        uint8_t pduType = 0;
        Direction direction = Direction::FromRequestor;
        uint8_t flags = 0;  // kRemarks
    };

    // A range of units made again: their records stay valid while this lives (the PDUs they lie
    // in and the A-ASSOCIATE PDUs their contexts come from are held with them).
    class Remade {
    public:
        ~Remade();
        Remade(const Remade&) = delete;
        Remade& operator=(const Remade&) = delete;

        size_t size() const { return units_.size(); }
        // The unit at first + i: a PDU (message null) or a message (pdu null).
        const PduListNode* Pdu(size_t i) const { return units_[i].pdu; }
        const DimseMessage* Message(size_t i) const { return units_[i].message; }

    private:
        friend class AssociationDirectory;
        struct Made {
            const PduListNode* pdu = nullptr;
            const DimseMessage* message = nullptr;
        };
        Remade();
        std::shared_ptr<const void> associates_;  // the A-ASSOCIATE PDUs the walk began with
        std::unique_ptr<CCapturedAssociation> association_;
        std::unique_ptr<AssociationWindow> window_;
        std::vector<Made> units_;
    };

    // What Build made.
    enum class Outcome {
        Directory,  // the rows are made; the connection's records were let go as the walk passed them
        // The window made the association's lists whole (no thread for its sides, its roles told
        // by all its messages): the caller holds them as before (`whole`), the directory is empty.
        Whole,
        Nothing,  // no PDU, or memory ran out: no association
    };

    // Walks the association of the connection once, through the window, keeping a row per unit
    // and per PDU; the remarks go to `errors` as the whole extraction gives them (the association's
    // own). The connection must outlive the directory and every range made of it.
    Outcome Build(TcpConnection& connection, DataSetKeeping keeping, DcmQuestionCallback question,
                  std::string& errors, std::unique_ptr<CCapturedAssociation>* whole = nullptr);

    size_t UnitCount() const { return units_.size(); }
    Unit UnitAt(size_t row) const { return units_[row]; }
    size_t PduCount() const { return pdus_.size(); }
    Pdu PduAt(size_t place) const { return pdus_[place]; }
    // What the rows take, the resume points included (in the temporary file or in memory), and
    // what of it is held in memory whatever is read: the resume points and the blocks the file
    // did not give.
    size_t RowBytes() const;
    size_t RowBytesHeld() const;
    // A resume point noted at most every `pdus` PDUs by the next Build (the default: kResumeEvery);
    // 0 notes none.
    static constexpr int32_t kResumeEvery = 256;
    void ResumeEvery(int32_t pdus) { resumeEvery_ = pdus; }
    // The windows' walks write out the PDUs held past this many behind a message still open
    // (AssociationWindow::WriteOutFrom).
    void WriteOutFrom(uint64_t held) { writeOutFrom_ = held; }
    size_t ResumePointCount() const { return resumes_.size(); }
    // The row a walk that makes `row` again begins at: the nearest resume point's at or before it,
    // else 0 (the start).
    size_t WalkFrom(size_t row) const {
        const ResumePoint* point = ResumeBefore(row);
        return point != nullptr ? point->row : 0;
    }
    // The row of the unit with that key, or -1.
    int64_t Find(const UnitKey& key) const;

    // Makes the units first..last (rows of UnitAt, inclusive) again by a walk of the connection
    // from the nearest resume point at or before first (or its start); null when the range is outside the rows or the walk did not reach them (the
    // capture changed: the caller checks its mappings first). The walk Visit keeps is ended first:
    // two walks never read one connection at once (the extraction marks the segments it reads).
    // The range made again has stopped reading when it is given.
    std::unique_ptr<Remade> Remake(size_t first, size_t last);

    // Gives the units of rows first..last to `visit` in order, each made again and valid during its
    // call only. A range at or after the end of the one visited before continues that walk, so a
    // reader that goes forward (Find Next, an export, the statistics) walks the association once in
    // the memory of a few units; a range before it begins a fresh walk. False when the range is
    // outside the rows or the walk did not meet them where the rows say.
    using Visitor = std::function<void(size_t row, const PduListNode* pdu, const DimseMessage* message)>;
    bool Visit(size_t first, size_t last, const Visitor& visit);
    // Ends the walk Visit keeps between ranges (its directions' threads read ahead meanwhile): a
    // caller ends it before anything else extracts the connection.
    void EndVisits();

    AssociationDirectory();
    ~AssociationDirectory();
    AssociationDirectory(const AssociationDirectory&) = delete;
    AssociationDirectory& operator=(const AssociationDirectory&) = delete;

private:
    // The rows, in blocks of the process's temporary file (capture::PagedVector): the blocks a
    // reader touched last stay resident, the others are paged out and read back by the kernel when
    // a reader comes to them again, so a directory of millions of rows takes a few blocks of memory.
    // Where the file gives no block, that block is held in memory.
    //
    // KEY of a row: its place (a unit's row in UnitAt's order, a PDU's place in the whole PDU
    // list). Rows are written once, by Build, in that order, and only read after; a row read again
    // is the row Build wrote, whether its block is resident, paged out and read back, or held in
    // memory, and wherever it lies in its block (a block holds whole rows, none straddles two).
    TcpConnection* connection_ = nullptr;
    DataSetKeeping keeping_ = DataSetKeeping::Shown;
    DcmQuestionCallback question_ = nullptr;
    capture::PagedVector<Unit> units_{true};
    capture::PagedVector<Pdu> pdus_{true};

    // A resume point and the row of the first unit a walk begun there gives.
    struct ResumePoint {
        size_t row = 0;
        AssociationWindow::ResumeAt at;
    };
    int32_t resumeEvery_ = kResumeEvery;
    uint64_t writeOutFrom_ = AssociationWindow::kWriteOutFrom;
    std::vector<ResumePoint> resumes_;
    // The A-ASSOCIATE PDUs the build walk kept: the resume points read against them.
    std::shared_ptr<PduListNode> associates_;
    // The nearest resume point at or before row, or null.
    const ResumePoint* ResumeBefore(size_t row) const;
    // A window whose walk gives row `row` next: from the nearest resume point before first, else
    // from the start; null when neither begins.
    std::unique_ptr<AssociationWindow> Open(std::unique_ptr<CCapturedAssociation>& association, size_t first,
                                            size_t& row);

    // Whether the walk gave the unit the row says.
    bool Matches(size_t row, const PduListNode* pdu, const DimseMessage* message) const;

    // The walk Visit goes on with: the row it gives next.
    std::unique_ptr<CCapturedAssociation> visitAssociation_;
    std::unique_ptr<AssociationWindow> visitWindow_;
    size_t visitRow_ = 0;
};
