#include "analyser/capture/DimseMessage.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "analyser/capture/CaptureMapping.h"
#include "core/DcmDataSetReader.h"
#include "core/DcmError.h"
#include "core/DcmInflate.h"
#include "core/DcmUidTable.h"
#include "core/DcmVRSource.h"
#include "core/TextFormat.h"
#include "core/upperlayer/DcmBuffer.h"
#include "core/upperlayer/DcmMemoryBuffer.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"

namespace {

constexpr uint32_t kMaxPdvBeyondPdu = 100u * 1024u * 1024u;
// A gap block only marks where the readable data ends; its size need not be the full count.
constexpr uint32_t kMaxGapBlock = 16u << 20;

void Report(DcmDiagText* messages, DcmErrorRecordList& records, const char* field, const std::string& text) {
    DcmAppendDiag(messages, text);
    records.Add(field, text.c_str());
}

// Why a PDV's presentation context ID does not hold, or empty when it does: with an
// A-ASSOCIATE-RQ it must be one of the proposed IDs; one that is not, with an A-ASSOCIATE-AC, is
// said as the AC has it; without an RQ but with an AC, one the AC accepted (result 0); with
// neither, it must be odd.
std::string ContextIdProblem(uint8_t id, const AssociatePduRecord* rq, const AssociatePduRecord* ac) {
    if (rq != nullptr) {
        for (const auto* c = rq->presentationContexts; c != nullptr; c = c->next) {
            if (c->contextId == id) return {};
        }
        if (ac == nullptr) return (id & 1) != 0 ? "it is not in AAssociateRQ" : "it is even and it is not in AAssociateRQ";
    }
    if (ac != nullptr) {
        for (const auto* c = ac->acceptedContexts; c != nullptr; c = c->next) {
            if (c->contextId != id) continue;
            if (c->result == 0) return {};
            return FormatText("it was not accepted: the AAssociateAC gives it the result %u", static_cast<unsigned>(c->result));
        }
        return "it was not accepted: the AAssociateAC does not name it";
    }
    if ((id & 1) != 0) return {};
    return "it is even, and no AAssociateRQ or AAssociateAC names it";
}

// The joined fragments of one set, queued in place; readers stop at the first gap. What is
// available is worked out from the readable end rather than by walking the blocks. A stretch of
// a few bytes is copied into a chunk of the buffer's own, queued with its neighbours as one
// block: a queued block takes more memory than such a stretch (one data set in two million
// 4-byte fragments queued 66 MB of blocks). The bytes read are the same either way.
class FragmentBuffer : public DcmMemoryBuffer {
public:
    explicit FragmentBuffer(DcmByteOrder order) : DcmMemoryBuffer(order) {}

    void Queue(const uint8_t* data, uint32_t size) {
        if (gap_) return;
        if (size <= kCopiedAtMost) {
            Copy(data, size);
            return;
        }
        QueueCopied();
        Attach(data, size);
    }
    void QueueGap(uint32_t size) {
        QueueCopied();
        if (!gap_) static_cast<void>(AttachIncoming(nullptr, size));
        gap_ = true;
    }
    // Queues the bytes copied last; called once every stretch was queued.
    void QueueCopied() {
        if (current_ == nullptr || used_ == queuedTo_) return;
        const uint8_t* from = current_ + queuedTo_;
        const uint32_t n = used_ - queuedTo_;
        queuedTo_ = used_;
        Attach(from, n);
    }
    uint32_t GetAvailable() const override {
        const uint64_t consumed = GetConsumedBytes();
        if (consumed >= readableEnd_) return 0;
        return static_cast<uint32_t>(std::min<uint64_t>(readableEnd_ - consumed, GetBytesAvailable()));
    }
    // The capture file pages of a fragment read through are given back as the reading goes,
    // so that a value of many megabytes does not hold its captured pages as well as its copy.
    void OnBorrowedBlockPassed(const uint8_t* data, uint32_t size) override {
        if (!Copied(data)) passed_.Add(data, size);
    }

private:
    static constexpr uint32_t kCopiedAtMost = 32;
    static constexpr uint32_t kChunkBytes = 64u << 10;

    void Attach(const uint8_t* data, uint32_t size) {
        if (gap_) return;
        if (AttachIncoming(data, size) != 1) {
            gap_ = true;
            return;
        }
        readableEnd_ += size;
    }
    void Copy(const uint8_t* data, uint32_t size) {
        if (size == 0) return;
        if (current_ == nullptr || kChunkBytes - used_ < size) {
            QueueCopied();
            auto chunk = std::make_unique_for_overwrite<uint8_t[]>(kChunkBytes);
            current_ = chunk.get();
            chunks_.emplace(current_, std::move(chunk));
            used_ = queuedTo_ = 0;
        }
        std::memcpy(current_ + used_, data, size);
        used_ += size;
    }
    bool Copied(const uint8_t* data) const {
        auto it = chunks_.upper_bound(data);
        if (it == chunks_.begin()) return false;
        --it;
        return data < it->first + kChunkBytes;
    }

    uint64_t readableEnd_ = 0;
    bool gap_ = false;
    // The chunks the short stretches were copied into, by their first byte; the last one takes the next.
    std::map<const uint8_t*, std::unique_ptr<uint8_t[]>> chunks_;
    uint8_t* current_ = nullptr;
    uint32_t used_ = 0;      // bytes of the last chunk copied
    uint32_t queuedTo_ = 0;  // bytes of the last chunk queued
    CapturedBytesRelease passed_{kCapturedReleaseStep};
};

// Most bytes one deflated data set may inflate to.
constexpr uint64_t kMaxInflatedBytes = uint64_t{1} << 30;

// The UID of the transfer syntax accepted for the message's context, when the table has no
// index for it (else empty).
std::string AcceptedUidOutsideTable(const DimseMessage& message) {
    if (message.transferSyntaxIndex >= 0 || message.acPdu == nullptr) return {};
    char uid[kFlatUidChars + 1] = {};
    if (GetAcceptedTransferSyntax(message.acPdu->AsAssociate(), message.contextId, uid) != DcmSuccess) return {};
    return uid;
}

// Appends a parsed list at the end of a set (a set is normally decoded once).
void AppendList(DcmElemNode*& set, DcmElemNode* list) {
    if (set == nullptr) {
        set = list;
        return;
    }
    DcmElemNode* last = set;
    while (last->next != nullptr) last = last->next;
    last->next = list;
}

}  // namespace

DimseMessage::~DimseMessage() {
    DcmReleaseElemNodes(commandSet);
    DcmReleaseElemNodes(dataSet);
}

DcmReadOptions ShownValueReadOptions() {
    DcmReadOptions options = DcmGetDefaultReadOptions();
    options.binaryValuePrefix = kShownValuePrefix;
    return options;
}

namespace {

// Reads the message's set again from its source into message.dataSet (empty before), as it was
// read the first time; the remarks of this reading are not kept.
void DecodeAgain(DimseMessage& message, const DcmReadOptions* options) {
    const DimseDataSetSource& source = *message.releasedDataSet;
    // The index the set was read with (the reading may have set it from the encoding found).
    const int32_t current = message.transferSyntaxIndex;
    message.transferSyntaxIndex = source.transferSyntaxIndex;
    DcmDiagText discarded(source.textRoom);
    (void)DecodeFragments(source.fragments, message, false, source.withText ? &discarded : nullptr, nullptr, options);
    message.transferSyntaxIndex = current;
}

}  // namespace

void DimseCommandSetSource::Set(const std::vector<const PdvRecord*>& fragments, size_t textRoom, bool withText,
                                bool guessed) {
    only_ = nullptr;
    several_.reset();
    if (fragments.size() == 1) {
        only_ = fragments.front();
    } else if (!fragments.empty()) {
        several_ = std::make_unique<std::vector<const PdvRecord*>>(fragments);
    }
    textRoom_ = static_cast<uint32_t>(std::min<size_t>(textRoom, UINT32_MAX));
    withText_ = withText;
    guessed_ = guessed;
}

std::vector<const PdvRecord*> DimseCommandSetSource::Fragments() const {
    if (several_ != nullptr) return *several_;
    if (only_ != nullptr) return {only_};
    return {};
}

DimseCommandSetReload::DimseCommandSetReload(const DimseMessage& message) {
    if (message.commandSet != nullptr || message.releasedCommandSet.empty()) return;
    // The set is the message's own: reading it again changes nothing the message shows.
    auto& m = const_cast<DimseMessage&>(message);
    const DimseCommandSetSource& source = m.releasedCommandSet;
    // A command set's encoding was told from its bytes when the index was 0 (a data set read
    // after it may have set the index since).
    const int32_t current = m.transferSyntaxIndex;
    if (source.Guessed()) m.transferSyntaxIndex = 0;
    DcmDiagText discarded(source.TextRoom());
    (void)DecodeFragments(source.Fragments(), m, true, source.WithText() ? &discarded : nullptr, nullptr);
    m.transferSyntaxIndex = current;
    message_ = &m;
}

void DimseCommandSetReload::Keep() {
    if (message_ == nullptr) return;
    message_->releasedCommandSet.Clear();
    message_ = nullptr;
}

DimseCommandSetReload::~DimseCommandSetReload() {
    if (message_ == nullptr) return;
    DcmReleaseElemNodes(message_->commandSet);
    message_->commandSet = nullptr;
}

DimseDataSetReload::DimseDataSetReload(DimseMessage& message, Values values) : command_(message) {
    if (message.dataSet != nullptr) {
        if (values == Values::Whole && message.dataSetValuesShown) whole_ = std::make_unique<DimseWholeValues>(message);
        return;
    }
    if (message.releasedDataSet == nullptr || message.releasedDataSet->empty()) return;
    const DcmReadOptions shown = ShownValueReadOptions();
    DecodeAgain(message, values == Values::Shown ? &shown : nullptr);
    message_ = &message;
}

DimseDataSetReload::~DimseDataSetReload() {
    if (message_ == nullptr) return;
    DcmReleaseElemNodes(message_->dataSet);
    message_->dataSet = nullptr;
}

namespace {

// Walks two element trees in step, calling visit(held, whole) for every pair of nodes; false
// as soon as the two differ in shape, tags, value lengths or kinds (visit may have been
// called for the pairs before). Iterative: deep sequences use no stack.
template <typename Visit>
bool WalkInStep(DcmElemNode* held, DcmElemNode* whole, Visit visit) {
    std::vector<std::pair<DcmElemNode*, DcmElemNode*>> lists{{held, whole}};
    while (!lists.empty()) {
        auto [a, b] = lists.back();
        lists.pop_back();
        for (; a != nullptr || b != nullptr; a = a->next, b = b->next) {
            if (a == nullptr || b == nullptr || a->group != b->group || a->element != b->element ||
                a->hasChildren != b->hasChildren || a->valueLength != b->valueLength ||
                (a->value == nullptr) != (b->value == nullptr)) {
                return false;
            }
            visit(*a, *b);
            if (a->children != nullptr || b->children != nullptr) lists.emplace_back(a->children, b->children);
        }
    }
    return true;
}

}  // namespace

DimseWholeValues::DimseWholeValues(DimseMessage& message) {
    if (!message.dataSetValuesShown || message.dataSet == nullptr || message.releasedDataSet == nullptr ||
        message.releasedDataSet->empty())
        return;
    // The set read again whole, beside the held one.
    DcmElemNode* held = message.dataSet;
    message.dataSet = nullptr;
    DecodeAgain(message, nullptr);
    DcmElemNodeList whole(message.dataSet);
    message.dataSet = held;
    // Only a set of the same shape is taken: one that read differently fills nothing.
    ok_ = WalkInStep(held, whole.head(), [](DcmElemNode&, DcmElemNode&) {});
    if (!ok_) return;
    (void)WalkInStep(held, whole.head(), [this](DcmElemNode& a, DcmElemNode& b) {
        if (a.hasChildren != 0 || a.value == nullptr || b.value == nullptr || !DcmIsSparseNodeValue(a.value)) return;
        std::memcpy(a.value, b.value, a.valueLength);
        filled_.push_back(a.value);
    });
    message.dataSetValuesShown = false;
    message_ = &message;
}

DimseWholeValues::~DimseWholeValues() {
    if (message_ == nullptr) return;
    for (uint8_t* value : filled_) DcmDropSparseNodeValuePages(value);
    message_->dataSetValuesShown = true;
}

void DimseWholeValues::Keep() {
    message_ = nullptr;
    filled_.clear();
}

bool ShownDataSetMayLeave(const DimseMessage& message) {
    return message.dataSetValuesShown && message.dataSet != nullptr && message.releasedDataSet != nullptr &&
           !message.releasedDataSet->empty();
}

void ReadShownDataSetAgain(DimseMessage& message) {
    if (!message.dataSetValuesShown || message.dataSet != nullptr || message.releasedDataSet == nullptr ||
        message.releasedDataSet->empty())
        return;
    const DcmReadOptions shown = ShownValueReadOptions();
    DecodeAgain(message, &shown);
}

int DcmFreeMessageList(DimseMessage*& head) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    FreeRecordChain(head);
    return DcmSuccess;
}

int ReadPDataRecord(PDataPduRecord& record, DcmBuffer& buffer, const AssociatePduRecord* rq,
                    const AssociatePduRecord* ac, int32_t& missing, DcmDiagText* messages, DcmQuestionCallback,
                    const PdvValueLocator& locate) {
    missing = 0;
    if (buffer.GetAvailable() < 1) {
        Report(messages, record.diagnostics, "Reserved1",
               "Cannot read reserved byte for P-Data-TF, might not be a P-Data-TF\r\n");
        return 0;
    }
    buffer.ReadByte(record.reserved1);
    if (buffer.GetAvailable() < 4) {
        Report(messages, record.diagnostics, "PDULength", "Cannot read length for P-Data-TF, might not be P-Data-TF\r\n");
        return 0;
    }
    buffer.ReadUInt32(record.length);
    const uint32_t pduLength = record.length;
    if (buffer.GetAvailable() < pduLength) {
        missing = static_cast<int32_t>(std::min<uint64_t>(pduLength - buffer.GetAvailable(), INT32_MAX));
    }

    PdvRecord** slot = &record.pdvs;
    while (*slot != nullptr) slot = &(*slot)->next;
    uint64_t counted = 0;
    while (counted < pduLength) {
        auto* pdv = new PdvRecord;
        *slot = pdv;
        slot = &pdv->next;
        if (buffer.GetAvailable() < 4) {
            Report(messages, pdv->diagnostics, "ItemLength",
                   "Cannot read length for PDV, please check the length of P-Data-TF\r\n");
            return 0;
        }
        buffer.ReadUInt32(pdv->itemLength);
        const uint32_t n = pdv->itemLength;
        const uint64_t remaining = pduLength - counted >= 4 ? pduLength - counted - 4 : 0;
        if (n > remaining && n > kMaxPdvBeyondPdu) {
            Report(messages, pdv->diagnostics, "ItemLength",
                   FormatText("Presentation data value item length %u exceeds %dM and there is not enough data to read.\r\n",
                          n, 100));
            return 0;
        }
        if (buffer.GetAvailable() < 1) {
            Report(messages, pdv->diagnostics, "PresentationContextID",
                   "Cannot read presentation context ID for PDV, check the length of P-Data-TF\r\n");
            return 0;
        }
        buffer.ReadByte(pdv->contextId);
        if (buffer.GetAvailable() < 1) {
            Report(messages, pdv->diagnostics, "MsgHeader",
                   "Cannot read message header for PDV, check the length of P-Data-TF\r\n");
            return 0;
        }
        buffer.ReadByte(pdv->messageHeader);
        if (const std::string problem = ContextIdProblem(pdv->contextId, rq, ac); !problem.empty()) {
            Report(messages, pdv->diagnostics, "PresentationContextID",
                   FormatText("Presentation context ID %d of the PDV (which has the length %u) of the P-Data-TF (which "
                              "has the length %u) is not valid, %s\r\n",
                              pdv->contextId, n, pduLength, problem.c_str()));
        }
        bool defect = false;
        if (n > 2) {
            const uint32_t due = n - 2;
            const uint32_t available = buffer.GetAvailable();
            const uint32_t take = std::min(due, available);
            if (take == 0) {
                Report(messages, pdv->diagnostics, "CommandDataSet",
                       FormatText("No data to read data/command set for PDV, check the length %u of PDV and length %u "
                              "of P-Data-TF\r\n",
                              n, pduLength));
                defect = true;
            } else if (locate && locate(buffer.GetConsumedBytes(), take, pdv->pieces) && buffer.Skip(take) == 1) {
                pdv->valueLength = take;  // the value stays where it lies
            } else {
                pdv->pieces.clear();
                pdv->value.reset(new (std::nothrow) uint8_t[take]);
                if (pdv->value == nullptr) {
                    Report(messages, pdv->diagnostics, "CommandDataSet",
                           FormatText("cound not get %u bytes memory for reading command/data set, check the PDV length "
                                  "%u\r\n",
                                  due, n));
                    static_cast<void>(buffer.Skip(due));
                    defect = true;
                } else {
                    // take never exceeds the bytes available, so the read cannot fall short.
                    static_cast<void>(buffer.Read(pdv->value.get(), take));
                    pdv->valueLength = take;
                }
            }
            if (!defect && take < due) {
                Report(messages, pdv->diagnostics, "CommandDataSet",
                       FormatText("No enough data to read data/command set for PDV, only read %u bytes, check the "
                                  "length %u of PDV and length %u of P-Data-TF\r\n",
                                  take, n, pduLength));
                defect = true;
            }
        }
        if (!defect && counted + uint64_t{n} + 4 > pduLength) {
            // Read to the PDV's end all the same: the next PDU starts there.
            Report(messages, pdv->diagnostics, "ItemLength",
                   FormatText("Presentation data value item length %u runs %llu bytes past the end of the P-Data-TF "
                              "(which has the length %u).\r\n",
                              n, static_cast<unsigned long long>(counted + uint64_t{n} + 4 - pduLength), pduLength));
        }
        counted += uint64_t{n} + 4;
        if (defect) return 0;
    }
    return 1;
}

int32_t GetAcceptedTransferSyntaxIndex(const AssociatePduRecord* ac, uint8_t contextId) {
    char uid[kFlatUidChars + 1] = {};
    if (GetAcceptedTransferSyntax(ac, contextId, uid) != DcmSuccess) return 0;
    int32_t index = 0;
    if (DcmUidToIndex(index, uid, kFlatUidChars) != DcmSuccess) return -int32_t{contextId};
    return index;
}

int32_t GetProposedAbstractSyntaxIndex(const AssociatePduRecord* rq, uint8_t contextId) {
    char uid[kFlatUidChars + 1] = {};
    if (GetProposedAbstractSyntax(rq, contextId, uid) != DcmSuccess) return 0;
    int32_t index = 0;
    if (DcmUidToIndex(index, uid, kFlatUidChars) != DcmSuccess) return -int32_t{contextId};
    return index;
}

int ContinuationIn(const PduListNode& node, const PdvRecord& pdv) {
    const PDataPduRecord* data = node.AsPData();
    if (data == nullptr) return 0;
    if (data->pdvs == nullptr) return -1;
    const PdvRecord* first = data->pdvs;
    return first->contextId == pdv.contextId && first->IsCommand() == pdv.IsCommand() ? 1 : 0;
}

int FindContinuation(const PduListNode* start, const Ipv4Address& receiverIp, uint16_t receiverPort,
                     const PdvRecord* pdv) {
    if (pdv == nullptr) return 1;
    for (const PduListNode* node = start; node != nullptr; node = node->next) {
        if (node->receiverIp != receiverIp || node->receiverPort != receiverPort) continue;
        if (const int tells = ContinuationIn(*node, *pdv); tells >= 0) return tells == 1 ? 0 : 1;
    }
    return 1;
}

int32_t CommandFieldOf(const DcmElemNode* commandSet) {
    // Bounded by the number of nodes a reader could have made.
    constexpr size_t kMostCommandElements = size_t{1} << 20;
    size_t walked = 0;
    for (const DcmElemNode* e = commandSet; e != nullptr && walked < kMostCommandElements; e = e->next, ++walked) {
        if (e->group != 0x0000 || e->element != 0x0100) continue;
        if (e->hasChildren != 0 || e->value == nullptr || e->valueLength < 2 || e->valueLength == kDcmUndefinedLength)
            continue;
        // Values are kept in little-endian order.
        return static_cast<int32_t>(static_cast<uint32_t>(e->value[0]) | (static_cast<uint32_t>(e->value[1]) << 8));
    }
    return -1;
}

void SetSopClassIndex(DimseMessage& m) {
    for (const DcmElemNode* node = m.commandSet; node != nullptr; node = node->next) {
        if (node->group != 0x0000 || (node->element != 0x0002 && node->element != 0x0003)) continue;
        if (node->value == nullptr || node->valueLength == 0 || node->hasChildren) continue;
        int32_t index = 0;
        const size_t n = std::min<size_t>(node->valueLength, kFlatUidChars);
        if (DcmUidToIndex(index, reinterpret_cast<const char*>(node->value), n) == DcmSuccess) {
            m.sopClassIndex = index;
            break;
        }
    }
}

void SetSopClassIndexes(DimseMessage* first) {
    for (DimseMessage* m = first; m != nullptr; m = m->next) SetSopClassIndex(*m);
}

namespace {

// The worse of two reader statuses: a stop (2, 3) before warnings (4) before success.
int WorseStatus(int a, int b) {
    auto rank = [](int s) { return s == 0 ? 0 : s == 4 ? 1 : 2; };
    return rank(b) > rank(a) ? b : a;
}

// Inflates the joined fragments of a data set in a deflated transfer syntax and reads what
// they inflate to. A stream that ends early or is damaged keeps what inflated, with a message.
int DecodeDeflated(DcmBuffer& joined, const std::string& uid, DimseMessage& message, DcmDiagText* text,
                   const DcmReadOptions* options,
                   DcmQuestionCallback question) {
    std::vector<uint8_t> deflated(joined.GetAvailable());
    if (!deflated.empty() && joined.Read(deflated.data(), static_cast<uint32_t>(deflated.size())) == 0) {
        deflated.clear();
    }
    DcmInflated inflated = DcmInflateRaw(deflated.data(), deflated.size(), kMaxInflatedBytes);
    std::vector<uint8_t>().swap(deflated);
    int status = 0;
    if (!inflated.bytes.empty()) {
        DcmMemorySourceBuffer source(inflated.bytes.data(), static_cast<uint32_t>(inflated.bytes.size()), 0,
                                     DcmLittleEndian);
        DcmElemNode* list = nullptr;
        int32_t consumed = 0;
        status = DcmParseExplicit(&source, &list, consumed, text, question, options);
        AppendList(message.dataSet, list);
    }
    if (!inflated.complete) {
        DcmAppendDiag(text, "The data set in the deflated transfer syntax " + uid + " could not be inflated past byte " +
                                std::to_string(inflated.bytes.size()) + " of its inflated bytes: " + inflated.error +
                                ".\r\n");
        status = WorseStatus(status, inflated.bytes.empty() ? DcmDataInputError : 4);
    }
    return status;
}

// Whether the reader noted a defect on the node or anywhere inside it.
bool HoldsDefect(const DcmElemNode* node) {
    if (node->errors != nullptr) return true;
    for (const DcmElemNode* child = node->children; child != nullptr; child = child->next) {
        if (HoldsDefect(child)) return true;
    }
    return false;
}

// A data set cut short ends inside its last element when the reader found that element short:
// it is left out, as a file's element that was not read whole is, rather than shown with part
// of its value under its full length.
void LeaveOutCutElement(DcmElemNode*& list, DcmDiagText* text) {
    DcmElemNode** link = &list;
    if (*link == nullptr) return;
    while ((*link)->next != nullptr) link = &(*link)->next;
    DcmElemNode* last = *link;
    if (!HoldsDefect(last)) return;
    DcmAppendDiag(text, FormatText("Element (%04X,%04X) is left out of the data set cut short: it was not read "
                                   "whole.\r\n",
                                   last->group, last->element));
    *link = nullptr;
    DcmReleaseElemNodes(last);
}

int DecodeFragmentSet(const FragmentStretches& fragments, DimseMessage& message, bool commandSet,
                      DcmDiagText* text, DcmQuestionCallback question, const DcmReadOptions* options);

}  // namespace

namespace {

void PutNumber(std::vector<uint8_t>& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

bool GetNumber(const std::vector<uint8_t>& in, uint32_t& at, uint64_t& value) {
    value = 0;
    for (int shift = 0; at < in.size() && shift < 64; shift += 7) {
        const uint8_t b = in[at++];
        value |= static_cast<uint64_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) return true;
    }
    return false;
}

uint64_t ZigZag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
int64_t UnZigZag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

}  // namespace

FragmentPlaces::FragmentPlaces(const std::vector<int32_t>& pairs) {
    Writer writer;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2) writer.Add(pairs[i], pairs[i + 1]);
    *this = writer.Take();
}

void FragmentPlaces::Writer::Add(int32_t pdu, int32_t pdv) {
    PutNumber(coded_, ZigZag(int64_t{pdu} - lastPdu_));
    PutNumber(coded_, ZigZag(pdv));
    lastPdu_ = pdu;
}

FragmentPlaces FragmentPlaces::Writer::Take() {
    FragmentPlaces places;
    places.coded_ = std::move(coded_);
    coded_ = {};
    lastPdu_ = 0;
    return places;
}

bool FragmentPlaces::Next(Cursor& c) const {
    uint64_t distance = 0;
    uint64_t pdv = 0;
    if (!GetNumber(coded_, c.offset, distance) || !GetNumber(coded_, c.offset, pdv)) return false;
    c.pdu = static_cast<int32_t>(int64_t{c.pdu} + UnZigZag(distance));
    c.pdv = static_cast<int32_t>(UnZigZag(pdv));
    return true;
}

size_t FragmentPlaces::size() const {
    size_t n = 0;
    ForEach([&n](int32_t, int32_t) { ++n; });
    return n;
}

std::vector<int32_t> FragmentPlaces::Flat() const {
    std::vector<int32_t> pairs;
    ForEach([&pairs](int32_t pdu, int32_t pdv) {
        pairs.push_back(pdu);
        pairs.push_back(pdv);
    });
    return pairs;
}

void FragmentStretches::Add(const PdvRecord& pdv) {
    ++fragments_;
    if (ended_) return;
    pdv.ForEachValuePiece([this](const uint8_t* data, uint32_t length) { Append(data, length); });
    const uint64_t declared = pdv.itemLength >= 2 ? uint64_t{pdv.itemLength} - 2 : 0;
    if (declared > pdv.valueLength) {
        // The readable data ends here: what follows is not read.
        gap_ = static_cast<uint32_t>(std::min<uint64_t>(declared - pdv.valueLength, kMaxGapBlock));
        ended_ = true;
    }
}

void FragmentStretches::Append(const uint8_t* data, uint32_t length) {
    if (length == 0) return;  // reads as nothing
    const bool any = last_.length != 0;
    // Joined to the last one where it begins at its end (and the length still fits).
    if (any && data == last_.data + last_.length && length <= UINT32_MAX / 2 &&
        last_.length <= UINT32_MAX / 2) {
        last_.length += length;
        return;
    }
    if (any) Code(last_);
    last_ = {data, length};
}

void FragmentStretches::Code(const PdvValuePiece& stretch) {
    const uintptr_t start = reinterpret_cast<uintptr_t>(stretch.data);
    const int64_t distance = static_cast<int64_t>(start - codedEnd_);
    const uint64_t zigzag = (static_cast<uint64_t>(distance) << 1) ^ static_cast<uint64_t>(distance >> 63);
    auto put = [this](uint64_t value) {
        while (value >= 0x80) {
            coded_.push_back(static_cast<uint8_t>(value | 0x80));
            value >>= 7;
        }
        coded_.push_back(static_cast<uint8_t>(value));
    };
    put(zigzag);
    put(stretch.length);
    codedEnd_ = start + stretch.length;
}

uint64_t FragmentStretches::stretchCount() const {
    uint64_t n = 0;
    ForEach([&n](const uint8_t*, uint32_t) { ++n; });
    return n;
}

FragmentStretches FragmentStretches::Restore(State state) {
    FragmentStretches made;
    made.coded_ = std::move(state.coded);
    made.last_ = state.last;
    made.codedEnd_ = state.codedEnd;
    made.fragments_ = state.fragments;
    made.gap_ = state.gap;
    made.ended_ = state.ended;
    return made;
}

void FragmentStretches::clear() {
    coded_.clear();
    coded_.shrink_to_fit();
    last_ = {};
    codedEnd_ = 0;
    fragments_ = 0;
    gap_ = 0;
    ended_ = false;
}

int DecodeFragments(const FragmentStretches& fragments, DimseMessage& message, bool commandSet, DcmDiagText* text,
                    DcmQuestionCallback question, const DcmReadOptions* options) {
    const int status = DecodeFragmentSet(fragments, message, commandSet, text, question, options);
    if (!commandSet && message.dataSetCut) LeaveOutCutElement(message.dataSet, text);
    return status;
}

int DecodeFragments(const std::vector<const PdvRecord*>& fragments, DimseMessage& message, bool commandSet,
                    DcmDiagText* text, DcmQuestionCallback question, const DcmReadOptions* options) {
    FragmentStretches joined;
    for (const PdvRecord* pdv : fragments) joined.Add(*pdv);
    return DecodeFragments(joined, message, commandSet, text, question, options);
}

namespace {

int DecodeFragmentSet(const FragmentStretches& fragments, DimseMessage& message, bool commandSet,
                      DcmDiagText* text, DcmQuestionCallback question, const DcmReadOptions* options) {
    const int32_t t = message.transferSyntaxIndex;
    const bool guess = t == 0;
    bool explicitVR = !commandSet;
    DcmByteOrder order = DcmLittleEndian;
    if (t == 2) explicitVR = false;
    if (t == 4 && !commandSet) order = DcmBigEndian;

    // Once decoded, the fragments' bytes in a capture file mapping are given back: the set
    // holds its own copy, and the bytes are read again only when a PDU is shown or saved.
    struct ReleaseAfterDecoding {
        const FragmentStretches& fragments;
        ~ReleaseAfterDecoding() {
            CapturedBytesRelease release;
            fragments.ForEach([&release](const uint8_t* data, uint32_t length) { release.Add(data, length); });
        }
    } releaseAfterDecoding{fragments};

    FragmentBuffer buffer(order);
    fragments.ForEach([&buffer](const uint8_t* data, uint32_t length) { buffer.Queue(data, length); });
    if (fragments.ended()) buffer.QueueGap(fragments.gap());  // the readable data ends here
    buffer.QueueCopied();

    DcmElemNode* list = nullptr;
    int status = 0;
    if (!commandSet) {
        // A deflated data set is inflated and read as explicit VR little endian, as in a file.
        const std::string uid = AcceptedUidOutsideTable(message);
        if (!uid.empty() && DcmIsDeflatedTransferSyntax(uid)) {
            return DecodeDeflated(buffer, uid, message, text, options, question);
        }
    }
    if (guess) {
        // The sixth byte is the second VR letter of an explicit VR element; data shorter than
        // that is taken as implicit VR.
        uint8_t sixth = 0;
        const bool haveSix = buffer.GetAvailable() >= 6 && buffer.PeekByte(5, sixth) == 1;
        DcmEncoding encoding = haveSix && sixth > 10 ? DcmExplicitVRLittleEndian : DcmImplicitVRLittleEndian;
        status = DcmParseDataSet(&buffer, &list, encoding, text, question, options);
        AppendList(commandSet ? message.commandSet : message.dataSet, list);
        if (!commandSet && message.dataSet != nullptr && message.transferSyntaxIndex == 0) {
            message.transferSyntaxIndex = encoding == DcmImplicitVRLittleEndian ? 2
                                          : encoding == DcmExplicitVRBigEndian  ? 4
                                                                                : 3;
        }
        return status;
    }
    int32_t consumed = 0;
    status = explicitVR ? DcmParseExplicit(&buffer, &list, consumed, text, question, options)
                        : DcmParseImplicit(&buffer, &list, consumed, text, question, options);
    AppendList(commandSet ? message.commandSet : message.dataSet, list);
    return status;
}

}  // namespace
