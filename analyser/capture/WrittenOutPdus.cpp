#include "analyser/capture/WrittenOutPdus.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <type_traits>

#include "analyser/capture/CompressedCapture.h"

// Every member of these is written out one by one below: a member added to one of them must be
// written and read back there too (the sizes tell when one was).
static_assert(sizeof(DimseMessage) == 184, "a DimseMessage member is not written out");
static_assert(sizeof(PdvRecord) == 88, "a PdvRecord member is not written out");
static_assert(sizeof(PduListNode) == 104, "a PduListNode member is not written out");
static_assert(sizeof(FixedPduRecord) == 32, "a FixedPduRecord member is not written out");
static_assert(sizeof(DimseDataSetSource) == 80, "a DimseDataSetSource member is not written out");
static_assert(sizeof(FragmentStretches) == 64 && sizeof(FragmentStretches::State) == 64,
              "a FragmentStretches member is not saved and written out");
static_assert(sizeof(PdvValuePiece) == 16, "a PdvValuePiece member is not written out");
static_assert(sizeof(DcmErrorRecord) == 368, "a DcmErrorRecord member is not written out");
static_assert(std::is_trivially_copyable_v<Ipv4Address>);

namespace {

// Records are written in at most this much at a time and read back in as large steps.
constexpr size_t kStep = 64 * 1024;
// The most PDVs, messages and value stretches a record is read back with (a PDU read from a
// capture holds no more PDVs than its bytes allow; these bound a damaged file's record).
constexpr uint32_t kMostItems = 1u << 24;

// Appends to out; the vector grows a KB at a time and is cut to what was written when the writer
// goes (a record's fields are many and small).
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out), at_(out.size()) {}
    ~Writer() { out_.resize(at_); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    template <typename T>
    void Put(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (out_.size() - at_ < sizeof(T)) out_.resize(at_ + sizeof(T) + 1024);
        std::memcpy(out_.data() + at_, &value, sizeof(T));
        at_ += sizeof(T);
    }
    void Pointer(const void* p) { Put(reinterpret_cast<uintptr_t>(p)); }

private:
    std::vector<uint8_t>& out_;
    size_t at_;
};

class Reader {
public:
    Reader(const uint8_t* at, size_t size) : at_(at), end_(at + size) {}
    template <typename T>
    bool Get(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (static_cast<size_t>(end_ - at_) < sizeof(T)) return false;
        std::memcpy(&value, at_, sizeof(T));
        at_ += sizeof(T);
        return true;
    }
    template <typename T>
    bool Pointer(T*& p) {
        uintptr_t v = 0;
        if (!Get(v)) return false;
        p = reinterpret_cast<T*>(v);
        return true;
    }
    bool AtEnd() const { return at_ == end_; }

private:
    const uint8_t* at_;
    const uint8_t* end_;
};

void PutNode(Writer& w, const PduListNode& n) {
    w.Pointer(n.bytes.firstSegment);
    w.Put(n.bytes.startOffset);
    w.Pointer(n.bytes.lastSegment);
    w.Put(n.bytes.endOffset);
    w.Put(n.firstFrame);
    w.Put(n.lastFrame);
    w.Put(n.firstSeconds);
    w.Put(n.firstMicroseconds);
    w.Put(n.lastSeconds);
    w.Put(n.lastMicroseconds);
    w.Put(n.receiverIp);
    w.Put(n.receiverPort);
    w.Put(n.pduType);
    w.Put(n.record->pduType);
    w.Put(n.record->reserved1);
    w.Put(n.record->length);
}

bool GetNode(Reader& r, PduListNode& n, uint8_t& recordType, uint8_t& reserved1, uint32_t& length) {
    return r.Pointer(n.bytes.firstSegment) && r.Get(n.bytes.startOffset) && r.Pointer(n.bytes.lastSegment) &&
           r.Get(n.bytes.endOffset) && r.Get(n.firstFrame) && r.Get(n.lastFrame) && r.Get(n.firstSeconds) &&
           r.Get(n.firstMicroseconds) && r.Get(n.lastSeconds) && r.Get(n.lastMicroseconds) && r.Get(n.receiverIp) &&
           r.Get(n.receiverPort) && r.Get(n.pduType) && r.Get(recordType) && r.Get(reserved1) && r.Get(length);
}

// The remarks of a PDU's or a PDV's reading, in their order: each field name and text as far as
// its terminator (the rest of each array is zeros, as the remark was made).
void PutRemarks(Writer& w, const DcmErrorRecordList& remarks) {
    uint32_t count = 0;
    for (const DcmErrorRecord* e = remarks.head(); e != nullptr; e = e->next) ++count;
    w.Put(count);
    for (const DcmErrorRecord* e = remarks.head(); e != nullptr; e = e->next) {
        for (const auto& text : {std::string_view(e->fieldName, strnlen(e->fieldName, sizeof(e->fieldName) - 1)),
                                 std::string_view(e->message, strnlen(e->message, sizeof(e->message) - 1))}) {
            w.Put(static_cast<uint16_t>(text.size()));
            for (char c : text) w.Put(c);
        }
    }
}

bool GetText(Reader& r, char* to, size_t room) {
    uint16_t size = 0;
    if (!r.Get(size) || size >= room) return false;
    for (uint16_t i = 0; i < size; ++i) {
        if (!r.Get(to[i])) return false;
    }
    return true;
}

bool GetRemarks(Reader& r, DcmErrorRecordList& remarks) {
    uint32_t count = 0;
    if (!r.Get(count) || count > kMostItems) return false;
    DcmErrorRecord** tail = &remarks.head();
    while (*tail != nullptr) tail = &(*tail)->next;
    for (uint32_t i = 0; i < count; ++i) {
        auto e = std::make_unique<DcmErrorRecord>();
        if (!GetText(r, e->fieldName, sizeof(e->fieldName)) || !GetText(r, e->message, sizeof(e->message))) return false;
        *tail = e.release();
        tail = &(*tail)->next;
    }
    return true;
}

void PutPdv(Writer& w, const PdvRecord& q) {
    w.Put(q.itemLength);
    w.Put(q.valueLength);
    w.Put(q.contextId);
    w.Put(q.messageHeader);
    w.Put(static_cast<uint32_t>(q.pieces.size()));
    for (const PdvValuePiece& piece : q.pieces) {
        w.Pointer(piece.data);
        w.Put(piece.length);
    }
    PutRemarks(w, q.diagnostics);
}

bool GetPdv(Reader& r, PdvRecord& q) {
    uint32_t pieces = 0;
    if (!(r.Get(q.itemLength) && r.Get(q.valueLength) && r.Get(q.contextId) && r.Get(q.messageHeader) &&
          r.Get(pieces)) ||
        pieces > kMostItems)
        return false;
    for (uint32_t i = 0; i < pieces; ++i) {
        PdvValuePiece piece;
        if (!r.Pointer(piece.data) || !r.Get(piece.length)) return false;
        q.pieces.push_back(piece);
    }
    return GetRemarks(r, q.diagnostics);
}

// A command set fragment that lies in a later PDU: written with the message as a copy of its
// record, which the message made again reads its command set from (its value's stretches point
// into the connection's bytes like the PDU's own), the later PDU keeping its own record.
constexpr uint32_t kCarried = UINT32_MAX;

// The index of each of the message's command set fragments among the PDU's PDVs, or kCarried for
// one that lies in a later PDU; false when such a one holds a value copied into memory.
bool CommandFragments(const DimseMessage& m, const std::vector<const PdvRecord*>& pdvs, std::vector<uint32_t>& at) {
    at.clear();
    for (const PdvRecord* f : m.releasedCommandSet.Fragments()) {
        const auto it = std::find(pdvs.begin(), pdvs.end(), f);
        if (it != pdvs.end()) {
            at.push_back(static_cast<uint32_t>(it - pdvs.begin()));
        } else if (f->value != nullptr) {
            return false;
        } else {
            at.push_back(kCarried);
        }
    }
    return true;
}

void PutMessage(Writer& w, const DimseMessage& m, const std::vector<uint32_t>& fragments) {
    w.Put(static_cast<uint32_t>(fragments.size()));
    const std::vector<const PdvRecord*> command = m.releasedCommandSet.Fragments();
    for (size_t i = 0; i < fragments.size(); ++i) {
        w.Put(fragments[i]);
        if (fragments[i] == kCarried) PutPdv(w, *command[i]);
    }
    w.Put(static_cast<uint32_t>(m.releasedCommandSet.TextRoom()));
    w.Put(m.releasedCommandSet.WithText());
    w.Put(m.releasedCommandSet.Guessed());
    const std::vector<int32_t> places = m.fragmentPositions.Flat();
    w.Put(static_cast<uint32_t>(places.size()));
    for (int32_t v : places) w.Put(v);
    w.Put(m.firstFrame);
    w.Put(m.lastFrame);
    w.Pointer(m.rqPdu);
    w.Pointer(m.acPdu);
    w.Put(m.commandField);
    w.Put(m.transferSyntaxIndex);
    w.Put(m.sopClassIndex);
    w.Put(m.abstractSyntaxIndex);
    w.Put(m.firstPdu);
    w.Put(m.lastPdu);
    w.Put(m.firstPdv);
    w.Put(m.lastPdv);
    w.Put(m.firstSeconds);
    w.Put(m.firstMicroseconds);
    w.Put(m.lastSeconds);
    w.Put(m.lastMicroseconds);
    w.Put(m.receiverIp);
    w.Put(m.contextId);
    w.Put(m.receiverPort);
    w.Put(m.dataSetValuesShown);
    w.Put(m.dataSetCut);
    // The data set let go: where it is read again from, its stretches pointing into the
    // connection's bytes as they stand.
    w.Put(m.releasedDataSet != nullptr);
    if (m.releasedDataSet == nullptr) return;
    const DimseDataSetSource& source = *m.releasedDataSet;
    w.Put(static_cast<uint64_t>(source.textRoom));
    w.Put(source.transferSyntaxIndex);
    w.Put(source.withText);
    const FragmentStretches::State state = source.fragments.Save();
    w.Put(static_cast<uint32_t>(state.coded.size()));
    for (uint8_t b : state.coded) w.Put(b);
    w.Pointer(state.last.data);
    w.Put(state.last.length);
    w.Put(state.codedEnd);
    w.Put(state.fragments);
    w.Put(state.gap);
    w.Put(state.ended);
}

bool GetDataSetSource(Reader& r, DimseMessage& m) {
    bool has = false;
    if (!r.Get(has)) return false;
    if (!has) return true;
    auto source = std::make_unique<DimseDataSetSource>();
    uint64_t textRoom = 0;
    uint32_t codedSize = 0;
    if (!r.Get(textRoom) || !r.Get(source->transferSyntaxIndex) || !r.Get(source->withText) || !r.Get(codedSize) ||
        codedSize > kMostItems)
        return false;
    source->textRoom = static_cast<size_t>(textRoom);
    FragmentStretches::State state;
    state.coded.resize(codedSize);
    for (uint8_t& b : state.coded) {
        if (!r.Get(b)) return false;
    }
    if (!(r.Pointer(state.last.data) && r.Get(state.last.length) && r.Get(state.codedEnd) && r.Get(state.fragments) &&
          r.Get(state.gap) && r.Get(state.ended)))
        return false;
    source->fragments = FragmentStretches::Restore(std::move(state));
    m.releasedDataSet = std::move(source);
    return true;
}

// A set held with its values shown was written as its source: it is made again from it, as its
// first reading made it. A record that says so without a source is damaged.
bool ShownDataSetAgain(DimseMessage& m) {
    if (!m.dataSetValuesShown) return true;
    if (m.releasedDataSet == nullptr || m.releasedDataSet->empty()) return false;
    ReadShownDataSetAgain(m);
    return true;
}

// carried: the copies of command set fragments in later PDUs, a chain the caller owns.
bool GetMessage(Reader& r, DimseMessage& m, const std::vector<const PdvRecord*>& pdvs, PdvRecord*& carried) {
    uint32_t count = 0;
    if (!r.Get(count) || count > kMostItems) return false;
    std::vector<const PdvRecord*> fragments;
    PdvRecord** tail = &carried;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t k = 0;
        if (!r.Get(k)) return false;
        if (k == kCarried) {
            auto copy = std::make_unique<PdvRecord>();
            if (!GetPdv(r, *copy)) return false;
            fragments.push_back(copy.get());
            *tail = copy.release();
            tail = &(*tail)->next;
            continue;
        }
        if (k >= pdvs.size()) return false;
        fragments.push_back(pdvs[k]);
    }
    uint32_t textRoom = 0;
    bool withText = false;
    bool guessed = false;
    if (!r.Get(textRoom) || !r.Get(withText) || !r.Get(guessed)) return false;
    if (!fragments.empty()) m.releasedCommandSet.Set(fragments, textRoom, withText, guessed);
    uint32_t placeCount = 0;
    if (!r.Get(placeCount) || placeCount > kMostItems) return false;
    std::vector<int32_t> places(placeCount);
    for (int32_t& v : places) {
        if (!r.Get(v)) return false;
    }
    m.fragmentPositions = FragmentPlaces(places);
    return r.Get(m.firstFrame) && r.Get(m.lastFrame) && r.Pointer(m.rqPdu) && r.Pointer(m.acPdu) &&
           r.Get(m.commandField) && r.Get(m.transferSyntaxIndex) && r.Get(m.sopClassIndex) &&
           r.Get(m.abstractSyntaxIndex) && r.Get(m.firstPdu) && r.Get(m.lastPdu) && r.Get(m.firstPdv) &&
           r.Get(m.lastPdv) && r.Get(m.firstSeconds) && r.Get(m.firstMicroseconds) && r.Get(m.lastSeconds) &&
           r.Get(m.lastMicroseconds) && r.Get(m.receiverIp) && r.Get(m.contextId) && r.Get(m.receiverPort) &&
           r.Get(m.dataSetValuesShown) && r.Get(m.dataSetCut) && GetDataSetSource(r, m) && ShownDataSetAgain(m);
}

// A data set let go is read again from stretches of the connection's bytes (no PDV here holds a
// copied value); one held with its values shown goes with its tree and is made again from those
// stretches when read back (ShownDataSetMayLeave: the window writes out only messages no reader
// was given); one held whole stays.
bool DataSetFits(const DimseMessage& m) {
    return (m.dataSet == nullptr && !m.dataSetValuesShown) || ShownDataSetMayLeave(m);
}

std::vector<const PdvRecord*> PdvsOf(const PduListNode& node) {
    std::vector<const PdvRecord*> pdvs;
    if (const PDataPduRecord* record = node.AsPData()) {
        for (const PdvRecord* q = record->pdvs; q != nullptr; q = q->next) pdvs.push_back(q);
    }
    return pdvs;
}


// The fragments of messages begun before the PDU and those of no message: each PDV once, none of
// them one of the messages' own that begin here, and an owner still in memory reads nothing of the
// PDU's records when it is given (its trees let go, its command set read again from PDVs of other
// PDUs): only the walk comes to the PDU, and finds the owner again by the fragment's place (and
// none at a fragment of no message, where it gives the PDU).
bool FragmentsApart(const std::vector<const PdvRecord*>& pdvs, const std::vector<const DimseMessage*>& messages,
                    const std::vector<WrittenOutPdus::EarlierFragment>& earlier,
                    const std::vector<uint32_t>& ownerless) {
    std::vector<bool> taken(pdvs.size());
    for (const uint32_t k : ownerless) {
        if (k >= pdvs.size() || taken[k]) return false;
        taken[k] = true;
    }
    for (const WrittenOutPdus::EarlierFragment& e : earlier) {
        if (e.pdv >= pdvs.size() || taken[e.pdv]) return false;
        taken[e.pdv] = true;
        if (e.owner == nullptr) continue;
        if (e.owner->commandSet != nullptr || e.owner->dataSet != nullptr) return false;
        for (const PdvRecord* f : e.owner->releasedCommandSet.Fragments()) {
            if (std::find(pdvs.begin(), pdvs.end(), f) != pdvs.end()) return false;
        }
    }
    bool apart = true;
    for (const DimseMessage* m : messages) {
        m->fragmentPositions.ForEach([&](int32_t pdu, int32_t pdv) {
            if (pdu == m->firstPdu && pdv >= 0 && static_cast<size_t>(pdv) < taken.size() && taken[static_cast<size_t>(pdv)])
                apart = false;
        });
    }
    return apart;
}

}  // namespace

WrittenOutPdus::~WrittenOutPdus() {
    if (fd_ >= 0) ::close(fd_);
}

bool WrittenOutPdus::Fits(const PduListNode& node, const std::vector<const DimseMessage*>& messages,
                          const std::vector<EarlierFragment>& earlier, const std::vector<uint32_t>& ownerless) {
    if (node.pduType < 3 || node.pduType > 7 || node.record == nullptr) return false;
    const std::vector<const PdvRecord*> pdvs = PdvsOf(node);
    for (const PdvRecord* q : pdvs) {
        if (q->value != nullptr) return false;
    }
    // Every PDV is a fragment of one of the messages, of a message begun before (`earlier`), or of
    // no message (`ownerless`);
    // each message begins in this PDU, its fragments after it (of its command set, carried as
    // copies, or of its data set) in PDUs after this one.
    size_t fragments = 0;
    std::vector<uint32_t> at;
    for (const DimseMessage* m : messages) {
        if (m->commandSet != nullptr || !DataSetFits(*m) || m->next != nullptr || !CommandFragments(*m, pdvs, at))
            return false;
        bool inside = true;
        m->fragmentPositions.ForEach([&](int32_t pdu, int32_t pdv) {
            if (pdu == m->firstPdu) {
                inside = inside && pdv >= 0 && static_cast<size_t>(pdv) < pdvs.size();
                ++fragments;
            } else {
                inside = inside && pdu > m->firstPdu;
            }
        });
        if (!inside) return false;
    }
    return fragments + earlier.size() + ownerless.size() == pdvs.size() &&
           FragmentsApart(pdvs, messages, earlier, ownerless);
}

bool WrittenOutPdus::Put(int32_t place, const PduListNode& node, const std::vector<const DimseMessage*>& messages,
                         const std::vector<EarlierFragment>& earlier, const std::vector<uint32_t>& ownerless) {
    if (unusable_ || !Fits(node, messages, earlier, ownerless)) return false;
    if (fd_ < 0) {
        fd_ = capture::OpenUnnamedTemporary("sondrel-held-");
        if (fd_ < 0) {
            unusable_ = true;
            return false;
        }
    }
    if (out_.capacity() < 2 * kStep) out_.reserve(2 * kStep);
    const size_t start = out_.size();
    {
        Writer w(out_);
        w.Put(uint32_t{0});  // the record's length, set below
        w.Put(place);
        PutNode(w, node);
        const std::vector<const PdvRecord*> pdvs = PdvsOf(node);
        if (const FixedPduRecord* fixed = node.AsFixed()) {
            w.Put(fixed->bytes);
            w.Put(fixed->reserved2);
        }
        PutRemarks(w, node.record->diagnostics);
        w.Put(static_cast<uint32_t>(pdvs.size()));
        for (const PdvRecord* q : pdvs) PutPdv(w, *q);
        w.Put(static_cast<uint32_t>(messages.size()));
        std::vector<uint32_t> at;
        for (const DimseMessage* m : messages) {
            (void)CommandFragments(*m, pdvs, at);
            PutMessage(w, *m, at);
        }
    }
    const auto length = static_cast<uint32_t>(out_.size() - start - sizeof(uint32_t));
    std::memcpy(out_.data() + start, &length, sizeof(length));
    if (out_.size() >= kStep && !Flush()) {
        // Nothing of what was written before is lost: this PDU alone stays with the caller.
        out_.resize(start);
        unusable_ = true;
        return false;
    }
    if (count_++ == 0) front_ = place;
    ++written_;
    return true;
}

bool WrittenOutPdus::Flush() {
    size_t done = 0;
    while (done < out_.size()) {
        const ssize_t n = ::pwrite(fd_, out_.data() + done, out_.size() - done, static_cast<off_t>(fileEnd_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    fileEnd_ += out_.size();
    out_.clear();
    return true;
}

// At least `need` bytes not parsed yet in in_ (read from the file, or taken from what was not
// written to it yet).
bool WrittenOutPdus::Fill(size_t need) {
    if (in_.size() - inAt_ >= need) return true;
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(inAt_));
    inAt_ = 0;
    while (in_.size() < need) {
        if (readAt_ == fileEnd_) {
            // The reading caught up with the file: what is still in memory is taken as it is.
            if (out_.empty()) return false;
            in_.insert(in_.end(), out_.begin(), out_.end());
            readAt_ = fileEnd_ += out_.size();
            out_.clear();
            continue;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(need - in_.size(), kStep), fileEnd_ - readAt_));
        const size_t have = in_.size();
        in_.resize(have + want);
        const ssize_t n = ::pread(fd_, in_.data() + have, want, static_cast<off_t>(readAt_));
        if (n < 0 && errno == EINTR) {
            in_.resize(have);
            continue;
        }
        if (n <= 0) {
            in_.resize(have);
            return false;
        }
        in_.resize(have + static_cast<size_t>(n));
        readAt_ += static_cast<uint64_t>(n);
    }
    return true;
}

bool WrittenOutPdus::Take(Taken& taken) {
    taken = Taken{};
    uint32_t length = 0;
    if (count_ == 0 || !Fill(sizeof(length))) {
        failure_ = "The PDUs written aside could not be read back.";
        return false;
    }
    std::memcpy(&length, in_.data() + inAt_, sizeof(length));
    if (!Fill(sizeof(length) + length)) {
        failure_ = "The PDUs written aside could not be read back.";
        return false;
    }
    Reader r(in_.data() + inAt_ + sizeof(length), length);
    auto node = std::make_unique<PduListNode>();
    int32_t place = 0;
    uint8_t recordType = 0;
    uint8_t reserved1 = 0;
    uint32_t pduLength = 0;
    bool ok = r.Get(place) && GetNode(r, *node, recordType, reserved1, pduLength);
    std::vector<std::unique_ptr<DimseMessage>> messages;
    if (ok) {
        if (node->pduType == 4) {
            node->record = std::make_unique<PDataPduRecord>();
        } else {
            auto fixed = std::make_unique<FixedPduRecord>(recordType);
            ok = r.Get(fixed->bytes) && r.Get(fixed->reserved2);
            node->record = std::move(fixed);
        }
    }
    std::vector<const PdvRecord*> pdvs;
    uint32_t pdvCount = 0;
    ok = ok && GetRemarks(r, node->record->diagnostics) && r.Get(pdvCount) && pdvCount <= kMostItems;
    if (ok) {
        node->record->pduType = recordType;
        node->record->reserved1 = reserved1;
        node->record->length = pduLength;
        PDataPduRecord* data = node->AsPData();
        PdvRecord** tail = data != nullptr ? &data->pdvs : nullptr;
        for (uint32_t k = 0; ok && k < pdvCount; ++k) {
            auto q = std::make_unique<PdvRecord>();
            ok = tail != nullptr && GetPdv(r, *q);
            if (!ok) break;
            pdvs.push_back(q.get());
            *tail = q.release();
            tail = &(*tail)->next;
        }
    }
    uint32_t messageCount = 0;
    ok = ok && r.Get(messageCount) && messageCount <= kMostItems;
    std::vector<PdvRecord*> carried;
    for (uint32_t i = 0; ok && i < messageCount; ++i) {
        auto m = std::make_unique<DimseMessage>();
        carried.push_back(nullptr);
        ok = GetMessage(r, *m, pdvs, carried.back());
        messages.push_back(std::move(m));
    }
    if (!ok || !r.AtEnd()) {
        for (PdvRecord*& chain : carried) FreeRecordChain(chain);
        failure_ = "A PDU written aside was read back damaged.";
        return false;
    }
    inAt_ += sizeof(length) + length;
    if (--count_ == 0) {
        // Every PDU written out was taken back: the file starts again from its beginning.
        in_.clear();
        inAt_ = 0;
        out_.clear();
        readAt_ = fileEnd_ = 0;
        if (::ftruncate(fd_, 0) != 0) {
            // The room stays taken until the file goes; the offsets start again all the same.
        }
    } else {
        uint32_t next = 0;
        if (!Fill(sizeof(next) + sizeof(int32_t))) {
            failure_ = "The PDUs written aside could not be read back.";
            return false;
        }
        std::memcpy(&front_, in_.data() + inAt_ + sizeof(next), sizeof(front_));
    }
    taken.node = node.release();
    for (auto& m : messages) taken.messages.push_back(m.release());
    taken.carried = std::move(carried);
    return true;
}
