#include "analyser/presentation/AssociationUnits.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "analyser/capture/DimseMessage.h"
#include "analyser/capture/PduListNode.h"

// (PDU position, PDV index) -> the first message in list order whose fragments include it.
// The walk asks in increasing order and each message lists its fragments in increasing order,
// so the messages are merged as the walk goes: a heap holds each message's next fragment, and
// nothing is kept per fragment. The assembly lists the messages in the order of their first
// fragments, so a message enters the heap only when the walk reaches its first fragment, and
// leaves it after its last: the heap holds the messages under way at the walk's place, not the
// association's (it held an entry for every message, 24 bytes each, from the start). KEY of
// that: the list is in order of first fragments; when it is not, every message enters at the
// start as before. Should a message list its fragments out of order, one sorted entry per
// fragment is built instead.
class AssociationUnitWalk::FragmentIndex {
public:
    explicit FragmentIndex(const DimseMessage* messages) : messages_(messages), pending_(messages) {}

    // Builds the index in steps of many messages until it is whole or the clock passes until
    // (one step at least); true once it is whole. One pass over the messages checks their
    // order.
    bool Build(std::chrono::steady_clock::time_point until) {
        constexpr size_t kStep = 4096;
        while (!built_) {
            for (size_t n = 0; n < kStep && pending_ != nullptr && merged_; ++n, pending_ = pending_->next) {
                bool any = false;
                uint64_t previous = 0;
                pending_->fragmentPositions.ForEach([&](int32_t pdu, int32_t pdv) {
                    const uint64_t key = Key(pdu, pdv);
                    if (!any) {
                        if (key < lastFirst_) firstsInOrder_ = false;
                        lastFirst_ = key;
                    } else if (previous >= key) {
                        merged_ = false;
                    }
                    any = true;
                    previous = key;
                });
            }
            if (!merged_) {
                BuildSorted();
                built_ = true;
            } else if (pending_ == nullptr) {
                StartMerge();
                built_ = true;
            } else if (std::chrono::steady_clock::now() >= until) {
                return false;
            }
        }
        return true;
    }

    const DimseMessage* Find(int32_t pdu, int32_t pdv, size_t& order) {
        const uint64_t key = Key(pdu, pdv);
        const bool back = key < last_;
        last_ = key;
        if (!merged_) {
            if (back) cursor_ = 0;
            while (cursor_ < sorted_.size() && sorted_[cursor_].key < key) ++cursor_;
            if (cursor_ >= sorted_.size() || sorted_[cursor_].key != key) return nullptr;
            order = sorted_[cursor_].order;
            return sorted_[cursor_].message;
        }
        if (back) StartMerge();
        Enter(key);
        while (!heap_.empty() && heap_.front().key < key) {
            std::pop_heap(heap_.begin(), heap_.end(), Later);
            Next& next = heap_.back();
            FragmentPlaces::Cursor cursor{next.at, static_cast<int32_t>(next.key >> 32), 0};
            if (next.message->fragmentPositions.Next(cursor)) {
                next.at = cursor.offset;
                next.key = Key(cursor.pdu, cursor.pdv);
                std::push_heap(heap_.begin(), heap_.end(), Later);
            } else {
                heap_.pop_back();
            }
        }
        if (heap_.empty() || heap_.front().key != key) return nullptr;
        order = heap_.front().order;
        return heap_.front().message;
    }

private:
    struct Next {  // a message's next fragment (24 bytes: the heap holds one per message under way)
        uint64_t key;
        const DimseMessage* message;
        uint32_t order;  // the message's place in the list
        uint32_t at;     // where the fragment after it is coded in fragmentPositions (FragmentPlaces::Cursor)
    };
    struct Entry {
        uint64_t key;
        const DimseMessage* message;
        size_t order;
    };
    static uint64_t Key(int32_t pdu, int32_t pdv) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(pdu)) << 32) | static_cast<uint32_t>(pdv);
    }
    // Heap order: the smallest key on top, of equal keys the earlier message.
    static bool Later(const Next& a, const Next& b) {
        return a.key != b.key ? a.key > b.key : a.order > b.order;
    }
    // The merge from the walk's first PDU: with the messages in order of first fragments, none
    // has entered yet; otherwise all enter now.
    void StartMerge() {
        heap_.clear();
        entering_ = messages_;
        enteringOrder_ = 0;
        if (firstsInOrder_) return;
        Enter(~uint64_t{0});
        std::make_heap(heap_.begin(), heap_.end(), Later);
    }
    // Lets in the messages whose first fragment is at or before key.
    void Enter(uint64_t key) {
        for (; entering_ != nullptr; entering_ = entering_->next, ++enteringOrder_) {
            FragmentPlaces::Cursor cursor;
            if (!entering_->fragmentPositions.Next(cursor)) continue;
            const uint64_t first = Key(cursor.pdu, cursor.pdv);
            if (first > key) break;
            heap_.push_back({first, entering_, enteringOrder_, cursor.offset});
            if (firstsInOrder_) std::push_heap(heap_.begin(), heap_.end(), Later);
        }
    }
    void BuildSorted() {
        size_t order = 0;
        for (const DimseMessage* m = messages_; m != nullptr; m = m->next, ++order) {
            m->fragmentPositions.ForEach(
                [&](int32_t pdu, int32_t pdv) { sorted_.push_back({Key(pdu, pdv), m, order}); });
        }
        // Stable: of two messages naming one fragment, the earlier in the list stays first.
        std::stable_sort(sorted_.begin(), sorted_.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    }

    const DimseMessage* messages_;
    const DimseMessage* pending_;  // the next message Build takes
    bool built_ = false;
    bool merged_ = true;
    bool firstsInOrder_ = true;   // the list is in order of first fragments
    uint64_t lastFirst_ = 0;
    const DimseMessage* entering_ = nullptr;  // the next message to enter the heap
    uint32_t enteringOrder_ = 0;              // its place in the list
    std::vector<Next> heap_;
    std::vector<Entry> sorted_;
    size_t cursor_ = 0;
    uint64_t last_ = 0;
};

AssociationUnitWalk::AssociationUnitWalk(const PduListNode* pdus, const DimseMessage* messages) : node_(pdus) {
    if (messages != nullptr) index_ = std::make_unique<FragmentIndex>(messages);
}

AssociationUnitWalk::~AssociationUnitWalk() = default;

bool AssociationUnitWalk::Prepare(std::chrono::steady_clock::time_point until) {
    return index_ == nullptr || index_->Build(until);
}

bool AssociationUnitWalk::Next(const PduListNode*& pdu, const DimseMessage*& message) {
    pdu = nullptr;
    message = nullptr;
    (void)Prepare(std::chrono::steady_clock::time_point::max());
    while (node_ != nullptr) {
        const PduListNode* node = node_;
        const PDataPduRecord* pdata = index_ != nullptr ? node->AsPData() : nullptr;
        if (pdata == nullptr) {
            node_ = node->next;
            ++pduPosition_;
            pdu = node;
            return true;
        }
        if (!inPdvs_) {
            inPdvs_ = true;
            pdv_ = pdata->pdvs;
            pdvIndex_ = 0;
            pduShown_ = false;
        }
        // A P-DATA-TF gives itself once (at its first PDV of no message) and each message at
        // its first fragment.
        while (pdv_ != nullptr) {
            size_t order = 0;
            const DimseMessage* found = index_->Find(pduPosition_, pdvIndex_, order);
            pdv_ = pdv_->next;
            ++pdvIndex_;
            if (found == nullptr) {
                if (!pduShown_) {
                    pduShown_ = true;
                    pdu = node;
                    return true;
                }
            } else {
                if (order >= shown_.size()) shown_.resize(std::max(order + 1, shown_.size() * 2));
                if (shown_[order]) continue;
                shown_[order] = true;
                message = found;
                return true;
            }
        }
        inPdvs_ = false;
        node_ = node->next;
        ++pduPosition_;
    }
    // Done: what the walk kept is let go at once.
    index_.reset();
    shown_ = {};
    return false;
}

void ForEachAssociationUnit(const PduListNode* pdus, const DimseMessage* messages,
                            const std::function<void(const PduListNode&)>& onPdu,
                            const std::function<void(const DimseMessage&)>& onMessage) {
    AssociationUnitWalk walk(pdus, messages);
    const PduListNode* pdu = nullptr;
    const DimseMessage* message = nullptr;
    while (walk.Next(pdu, message)) {
        if (pdu != nullptr) {
            onPdu(*pdu);
        } else {
            onMessage(*message);
        }
    }
}

namespace {

void AppendRemarks(const DcmErrorRecord* records, std::string& out, std::set<std::string>& seen) {
    for (const DcmErrorRecord* r = records; r != nullptr; r = r->next) {
        // One line each: a line break inside a remark becomes ";".
        const std::string_view message(r->message, strnlen(r->message, sizeof(r->message)));
        std::string text;
        text.reserve(message.size());
        for (size_t i = 0; i < message.size(); ++i) {
            if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
                text += ';';
                ++i;
            } else {
                text += message[i];
            }
        }
        if (text.empty() || !seen.insert(text).second) continue;
        out += text;
    }
}

}  // namespace

MessageFragmentRemarks::MessageFragmentRemarks(const PduListNode* pdus) {
    for (const PduListNode* node = pdus; node != nullptr; node = node->next) byPosition_.push_back(node);
}

std::string MessageFragmentRemarks::Of(const DimseMessage& message) const {
    const std::vector<const PduListNode*>& byPosition = byPosition_;
    std::string remarks;
    std::set<std::string> seen;
    std::unordered_set<int32_t> pdusDone;
    message.fragmentPositions.ForEach([&](int32_t position, int32_t fragment) {
        if (position < 0 || static_cast<size_t>(position) >= byPosition.size()) return;
        const PDataPduRecord* pdata = byPosition[static_cast<size_t>(position)]->AsPData();
        if (pdata == nullptr) return;
        if (pdusDone.insert(position).second) AppendRemarks(pdata->diagnostics.head(), remarks, seen);
        int32_t index = 0;
        for (const PdvRecord* pdv = pdata->pdvs; pdv != nullptr; pdv = pdv->next, ++index) {
            if (index == fragment) AppendRemarks(pdv->diagnostics.head(), remarks, seen);
        }
    });
    return remarks;
}
