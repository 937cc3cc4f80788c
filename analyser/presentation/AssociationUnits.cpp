#include "analyser/presentation/AssociationUnits.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analyser/capture/DimseMessage.h"
#include "analyser/capture/PduListNode.h"

namespace {

// (PDU position, PDV index) -> the first message in list order whose fragments include it.
// One sorted entry per fragment (a long association has one per PDU); the walk asks in
// increasing order, so a cursor finds each answer where the last one was.
class FragmentIndex {
public:
    explicit FragmentIndex(const DimseMessage* messages) {
        size_t count = 0;
        for (const DimseMessage* m = messages; m != nullptr; m = m->next) count += m->fragmentPositions.size() / 2;
        owners_.reserve(count);
        for (const DimseMessage* m = messages; m != nullptr; m = m->next) {
            const std::vector<int32_t>& positions = m->fragmentPositions;
            for (size_t i = 0; i + 1 < positions.size(); i += 2) {
                owners_.push_back({Key(positions[i], positions[i + 1]), m});
            }
        }
        // Stable: of two messages naming one fragment, the earlier in the list stays first.
        std::stable_sort(owners_.begin(), owners_.end(),
                         [](const Entry& a, const Entry& b) { return a.key < b.key; });
    }

    const DimseMessage* Find(int32_t pdu, int32_t pdv) {
        const uint64_t key = Key(pdu, pdv);
        if (key < last_) cursor_ = 0;  // asked back: look from the start
        last_ = key;
        while (cursor_ < owners_.size() && owners_[cursor_].key < key) ++cursor_;
        return cursor_ < owners_.size() && owners_[cursor_].key == key ? owners_[cursor_].message : nullptr;
    }

private:
    struct Entry {
        uint64_t key;
        const DimseMessage* message;
    };
    static uint64_t Key(int32_t pdu, int32_t pdv) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(pdu)) << 32) | static_cast<uint32_t>(pdv);
    }
    std::vector<Entry> owners_;
    size_t cursor_ = 0;
    uint64_t last_ = 0;
};

}  // namespace

void ForEachAssociationUnit(const PduListNode* pdus, const DimseMessage* messages,
                            const std::function<void(const PduListNode&)>& onPdu,
                            const std::function<void(const DimseMessage&)>& onMessage) {
    if (messages == nullptr) {
        for (const PduListNode* node = pdus; node != nullptr; node = node->next) onPdu(*node);
        return;
    }
    FragmentIndex index(messages);
    std::unordered_set<const DimseMessage*> shown;
    int32_t pduPosition = 0;
    for (const PduListNode* node = pdus; node != nullptr; node = node->next, ++pduPosition) {
        const PDataPduRecord* pdata = node->AsPData();
        if (pdata == nullptr) {
            onPdu(*node);
            continue;
        }
        bool pduShown = false;
        int32_t pdvIndex = 0;
        for (const PdvRecord* pdv = pdata->pdvs; pdv != nullptr; pdv = pdv->next, ++pdvIndex) {
            const DimseMessage* message = index.Find(pduPosition, pdvIndex);
            if (message == nullptr) {
                if (!pduShown) onPdu(*node);
                pduShown = true;
            } else if (shown.insert(message).second) {
                onMessage(*message);
            }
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
    const std::vector<int32_t>& positions = message.fragmentPositions;
    for (size_t i = 0; i + 1 < positions.size(); i += 2) {
        const int32_t position = positions[i];
        if (position < 0 || static_cast<size_t>(position) >= byPosition.size()) continue;
        const PDataPduRecord* pdata = byPosition[static_cast<size_t>(position)]->AsPData();
        if (pdata == nullptr) continue;
        if (pdusDone.insert(position).second) AppendRemarks(pdata->diagnostics.head(), remarks, seen);
        int32_t index = 0;
        for (const PdvRecord* pdv = pdata->pdvs; pdv != nullptr; pdv = pdv->next, ++index) {
            if (index == positions[i + 1]) AppendRemarks(pdv->diagnostics.head(), remarks, seen);
        }
    }
    return remarks;
}
