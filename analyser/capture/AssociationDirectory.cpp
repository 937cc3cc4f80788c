/*
 * Walks a connection's association through an AssociationWindow and keeps a small row per unit and
 * per PDU, noting resume points on the way. Later reads repeat that walk: Open starts a window at
 * a resume point or at the start, and a unit is matched against its row before a reader gets it.
 * Visit keeps its window between calls, while Remake hands its own to the caller. Build comes
 * first, since it stores the connection and settings that the later walks use, and both Build and
 * Remake end the visit walk before they read.
 */
#include "analyser/capture/AssociationDirectory.h"

#include <algorithm>
#include <utility>

#include "analyser/capture/FlatPduRecords.h"

// A million rows of each: the sizes the module notes give.
static_assert(sizeof(AssociationDirectory::Unit) == 48);
// Pdu's fields take 31 bytes and one of padding. Unit's fill all 48, so even a one-byte field
// added there grows each row to 56.
static_assert(sizeof(AssociationDirectory::Pdu) == 32);

namespace {

using Direction = AssociationDirectory::Direction;

// Anything not received at exactly the acceptor's address and port counts as sent by the acceptor,
// so the connection's roles must be settled before this is asked.
Direction DirectionOf(const TcpConnection& c, const Ipv4Address& receiverIp, uint16_t receiverPort) {
    return receiverIp == c.acceptorIp && receiverPort == c.acceptorPort ? Direction::FromRequestor
                                                                          : Direction::FromAcceptor;
}

// A 16-bit command element's value, false when missing or short.
bool CommandU16(const DcmElemNode* set, uint16_t element, uint16_t& value) {
    // Bounds the walk at 1,048,576 elements, so a chain that loops back on itself still ends.
    constexpr size_t kMostCommandElements = size_t{1} << 20;
    size_t walked = 0;
    for (const DcmElemNode* e = set; e != nullptr && walked < kMostCommandElements; e = e->next, ++walked) {
        if (e->group != 0x0000 || e->element != element) continue;
        if (e->hasChildren != 0 || e->value == nullptr || e->valueLength < 2 || e->valueLength == kDcmUndefinedLength)
            return false;
        // Little-endian: the bytes 10 01 give 0x0110.
        value = static_cast<uint16_t>(e->value[0] | (e->value[1] << 8));
        return true;
    }
    return false;
}

bool HasRemarks(const PduListNode& node) {
    if (node.record == nullptr) return false;
    if (node.record->diagnostics.head() != nullptr) return true;
    if (const PDataPduRecord* data = node.AsPData()) {
        for (const PdvRecord* pdv = data->pdvs; pdv != nullptr; pdv = pdv->next) {
            if (pdv->diagnostics.head() != nullptr) return true;
        }
    }
    return false;
}

uint32_t PduLength(const PduListNode& node) {
    int32_t length = 0;
    // A length that cannot be told is stored as 0, since the row's field is unsigned and has no
    // other mark for it.
    if (GetPduByteLength(&node.bytes, &length) != 0 || length < 0) return 0;
    return static_cast<uint32_t>(length);
}

// A fresh association over the connection for a window's walk.
std::unique_ptr<CCapturedAssociation> Shell(TcpConnection& connection, DataSetKeeping keeping) {
    auto a = std::make_unique<CCapturedAssociation>();
    a->connection = &connection;
    a->dataSetKeeping = keeping;
    return a;
}

// The window's association lets go of its records without touching the connection.
void Drop(std::unique_ptr<CCapturedAssociation>& a) {
    if (a == nullptr) return;
    // Cleared before the reset, so the association's destructor finds no connection: it is
    // borrowed from Build's caller and later walks read it again.
    a->connection = nullptr;
    DcmFreeMessageList(a->messages);
    FreePduList(&a->pdus);
    a.reset();
}

}  // namespace

AssociationDirectory::Remade::Remade() = default;

AssociationDirectory::AssociationDirectory() = default;

AssociationDirectory::~AssociationDirectory() { EndVisits(); }

void AssociationDirectory::EndVisits() {
    // The window was built on visitAssociation_ and its units belong to it, so it goes before the
    // association does.
    visitWindow_.reset();
    Drop(visitAssociation_);
    visitRow_ = 0;
}

bool AssociationDirectory::Matches(size_t row, const PduListNode* pdu, const DimseMessage* message) const {
    const Unit expected = units_[row];
    // A PDU is known by its type and frames, a message by its first fragment's place. Places count
    // from the association's start even on a walk that began at a resume point, so they compare
    // directly. One of the two pointers must be set.
    if (pdu != nullptr) {
        return expected.kind == UnitKind::Pdu && pdu->pduType == expected.pduType &&
               pdu->firstFrame == expected.firstFrame && pdu->lastFrame == expected.lastFrame;
    }
    return expected.kind == UnitKind::Message && message->firstPdu == expected.firstPdu &&
           message->firstPdv == expected.firstPdv;
}

size_t AssociationDirectory::RowBytes() const {
    return (units_.Blocks() + pdus_.Blocks()) * capture::PagedBlocks::kBlockBytes +
           resumes_.capacity() * sizeof(ResumePoint);
}

size_t AssociationDirectory::RowBytesHeld() const {
    const size_t inMemory = units_.Blocks() - units_.PagedBlockCount() + pdus_.Blocks() - pdus_.PagedBlockCount();
    return inMemory * capture::PagedBlocks::kBlockBytes + resumes_.capacity() * sizeof(ResumePoint);
}

const AssociationDirectory::ResumePoint* AssociationDirectory::ResumeBefore(size_t row) const {
    // Build adds the points in walk order, so their rows never fall and can be searched. With
    // points at rows 300 and 700, row 299 gives null, row 699 the first and row 700 the second. Of
    // points sharing a row the last is taken, which leaves the shortest walk.
    const auto after = std::upper_bound(resumes_.begin(), resumes_.end(), row,
                                        [](size_t r, const ResumePoint& point) { return r < point.row; });
    return after == resumes_.begin() ? nullptr : &*(after - 1);
}

std::unique_ptr<AssociationWindow> AssociationDirectory::Open(std::unique_ptr<CCapturedAssociation>& association,
                                                              size_t first, size_t& row) {
    association = Shell(*connection_, keeping_);
    if (const ResumePoint* point = ResumeBefore(first)) {
        auto window = std::make_unique<AssociationWindow>(association, question_);
        window->WriteOutFrom(writeOutFrom_);
        if (window->Resume(point->at)) {
            // The point's row may lie before first, so the caller steps over the units between.
            row = point->row;
            return window;
        }
    }
    // No resume point before the range, or no thread for it: from the start.
    auto window = std::make_unique<AssociationWindow>(association, question_);
    window->WriteOutFrom(writeOutFrom_);
    // Any other start has put the units into whole lists, where Next would give none of them.
    if (window->Begin() != AssociationWindow::Start::Window) return nullptr;
    row = 0;
    return window;
}

bool AssociationDirectory::Visit(size_t first, size_t last, const Visitor& visit) {
    if (connection_ == nullptr || first > last || last >= units_.size()) return false;
    // A range behind the walk, or past a resume point the walk has not reached, begins another.
    const ResumePoint* point = ResumeBefore(first);
    // With the walk at row 100 and a point at row 4800, a range from 5000 begins anew at 4800
    // rather than making 4900 units only to pass them. With the walk already at 4850 it simply
    // goes on.
    if (visitWindow_ == nullptr || first < visitRow_ || (point != nullptr && point->row > visitRow_)) {
        EndVisits();
        visitWindow_ = Open(visitAssociation_, first, visitRow_);
        if (visitWindow_ == nullptr) {
            EndVisits();
            return false;
        }
    }
    const PduListNode* pdu = nullptr;
    const DimseMessage* message = nullptr;
    while (visitRow_ <= last) {
        if (!visitWindow_->Next(pdu, message) || !Matches(visitRow_, pdu, message)) {
            EndVisits();  // not the walk the rows were made of
            return false;
        }
        // Rows before first are matched too but not shown, so a walk that has strayed is caught
        // before the range begins.
        if (visitRow_ >= first) visit(visitRow_, pdu, message);
        ++visitRow_;
    }
    return true;
}

AssociationDirectory::Remade::~Remade() {
    window_.reset();  // the units, before the association they were made of
    Drop(association_);
}

AssociationDirectory::Outcome AssociationDirectory::Build(TcpConnection& connection, DataSetKeeping keeping,
                                                          DcmQuestionCallback question, std::string& errors,
                                                          std::unique_ptr<CCapturedAssociation>* whole) {
    EndVisits();
    connection_ = &connection;
    keeping_ = keeping;
    question_ = question;
    units_.clear();
    pdus_.clear();
    resumes_.clear();
    associates_.reset();
    std::unique_ptr<CCapturedAssociation> association = Shell(connection, keeping);
    AssociationWindow window(association, question);
    window.WriteOutFrom(writeOutFrom_);
    if (window.Begin() == AssociationWindow::Start::Whole) {
        // The window drops the association itself when memory runs out, so the pointer can be null
        // here.
        if (association == nullptr) return Outcome::Nothing;
        errors += association->errors;
        if (association->pdus == nullptr) {
            Drop(association);
            return Outcome::Nothing;
        }
        // Without a holder from the caller the lists are freed, yet the outcome is still Whole and
        // the directory stays empty.
        if (whole != nullptr) {
            *whole = std::move(association);
        } else {
            Drop(association);
        }
        return Outcome::Whole;
    }
    // The watch sees each PDU once, in list order, so a row's index in pdus_ is the PDU's place.
    // It runs inside Next, after Begin has settled which side is the requestor.
    window.WatchPdus([this, &connection](const PduListNode& node) {
        Pdu row;
        row.firstFrame = node.firstFrame;
        row.lastFrame = node.lastFrame;
        row.firstSeconds = node.firstSeconds;
        row.firstMicroseconds = node.firstMicroseconds;
        row.length = PduLength(node);
        row.pduType = node.pduType;
        row.direction = DirectionOf(connection, node.receiverIp, node.receiverPort);
        if (HasRemarks(node)) row.flags |= kRemarks;
        pdus_.push_back(row);
    });
    if (resumeEvery_ > 0) {
        window.WatchResumes(resumeEvery_, [this](const AssociationWindow::ResumeAt& at) {
            // This runs before the next unit's row is added, so units_.size() is the row that unit
            // will get.
            resumes_.push_back(ResumePoint{units_.size(), at});
        });
    }
    const PduListNode* pdu = nullptr;
    const DimseMessage* message = nullptr;
    while (window.Next(pdu, message)) {
        Unit row;
        if (pdu != nullptr) {
            row.kind = UnitKind::Pdu;
            row.pduType = pdu->pduType;
            row.firstFrame = pdu->firstFrame;
            row.lastFrame = pdu->lastFrame;
            row.firstSeconds = pdu->firstSeconds;
            row.firstMicroseconds = pdu->firstMicroseconds;
            // The walk is inside the PDU it gives; the watch has seen it (and may have seen PDUs
            // after it, as the assembly takes them ahead of the walk).
            row.firstPdu = row.lastPdu = window.Place();
            row.direction = DirectionOf(connection, pdu->receiverIp, pdu->receiverPort);
            row.flags = pdus_[static_cast<size_t>(row.firstPdu)].flags & kRemarks;
        } else {
            const DimseMessage& m = *message;
            row.kind = UnitKind::Message;
            row.firstFrame = m.firstFrame;
            row.lastFrame = m.lastFrame;
            row.firstSeconds = m.firstSeconds;
            row.firstMicroseconds = m.firstMicroseconds;
            row.firstPdu = m.firstPdu;
            row.lastPdu = m.lastPdu;
            row.firstPdv = m.firstPdv;
            row.commandField = m.commandField;
            row.direction = DirectionOf(connection, m.receiverIp, m.receiverPort);
            // A message whose dataSet is null but whose releasedDataSet is set still counts as
            // carrying one.
            if (m.dataSet != nullptr || m.releasedDataSet != nullptr) row.flags |= kHasDataSet;
            if (m.dataSetCut) row.flags |= kDataSetCut;
            if (m.HasCommandSet()) {
                const DimseCommandSetReload command(m);
                // A response has bit 0x8000 set: 0x8001 reads its id from (0000,0120), 0x0001 from
                // (0000,0110). A negative field is ruled out first, because -1 has that bit set as
                // well.
                const bool response = m.commandField >= 0 && (m.commandField & 0x8000) != 0;
                if (CommandU16(m.commandSet, response ? 0x0120 : 0x0110, row.messageId)) row.flags |= kHasMessageId;
                // Status 0 means success, so the flag, not the value, tells whether a status was
                // read.
                if (CommandU16(m.commandSet, 0x0900, row.status)) row.flags |= kHasStatus;
            }
        }
        units_.push_back(row);
    }
    // The window adds the walk's remarks to the association only when Next runs out, so they are
    // complete here and must be copied before the Drop below.
    errors += association->errors;
    // The resume points read against the A-ASSOCIATE PDUs the walk kept: they stay with the rows.
    associates_ = std::shared_ptr<PduListNode>(window.TakeKept(), [](PduListNode* chain) { FreeRecordChain(chain); });
    resumes_.shrink_to_fit();
    Drop(association);
    if (pdus_.size() == 0) return Outcome::Nothing;
    return Outcome::Directory;
}

int64_t AssociationDirectory::Find(const UnitKey& key) const {
    // The rows go by their PDU's place; within one PDU a few rows share it.
    size_t low = 0;
    size_t high = units_.size();
    // Finds the first row whose firstPdu is not below the key's. For firstPdu values 3, 5, 5, 8
    // and key 5, the middles 2, 1 and 0 leave low at 1.
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (units_[middle].firstPdu < key.pdu) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    // Rows 1 and 2 of that example are then compared by whole key, as a PDU unit and messages
    // begun in the same PDU differ only in pdv.
    for (size_t row = low; row < units_.size() && units_[row].firstPdu == key.pdu; ++row) {
        if (units_[row].Key() == key) return static_cast<int64_t>(row);
    }
    return -1;
}

std::unique_ptr<AssociationDirectory::Remade> AssociationDirectory::Remake(size_t first, size_t last) {
    if (connection_ == nullptr || first > last || last >= units_.size()) return nullptr;
    EndVisits();
    // The constructor is private to Remade and its friend, so make_unique could not call it.
    std::unique_ptr<Remade> made(new Remade);
    // Shared, so the range keeps these PDUs even if a later Build replaces the directory's own.
    made->associates_ = associates_;
    size_t row = 0;
    made->window_ = Open(made->association_, first, row);
    if (made->window_ == nullptr) return nullptr;
    const PduListNode* pdu = nullptr;
    const DimseMessage* message = nullptr;
    while (row <= last) {
        // Holding starts just before the first wanted unit. For rows 10 to 12 from a point at row
        // 4, units 4 to 9 are let go as the walk passes, and 10 to 12 keep valid pointers.
        if (row == first) made->window_->HoldFromHere();
        if (!made->window_->Next(pdu, message)) return nullptr;
        if (!Matches(row, pdu, message)) return nullptr;  // not the walk the rows were made of
        if (row >= first) made->units_.push_back(Remade::Made{pdu, message});
        ++row;
    }
    // Only the reading ends: the window stays in the result because it owns the records that
    // units_ points to.
    made->window_->StopReading();
    return made;
}
