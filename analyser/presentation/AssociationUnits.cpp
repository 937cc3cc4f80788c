#include "analyser/presentation/AssociationUnits.h"

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analyser/capture/DimseMessage.h"
#include "analyser/capture/PduListNode.h"

namespace {

// (PDU position, PDV index) -> the first message in list order whose fragments include it.
class FragmentIndex {
public:
    explicit FragmentIndex(const DimseMessage* messages) {
        for (const DimseMessage* m = messages; m != nullptr; m = m->next) {
            const std::vector<int32_t>& positions = m->fragmentPositions;
            for (size_t i = 0; i + 1 < positions.size(); i += 2) {
                owners_.try_emplace(Key(positions[i], positions[i + 1]), m);
            }
        }
    }

    const DimseMessage* Find(int32_t pdu, int32_t pdv) const {
        const auto found = owners_.find(Key(pdu, pdv));
        return found == owners_.end() ? nullptr : found->second;
    }

private:
    static uint64_t Key(int32_t pdu, int32_t pdv) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(pdu)) << 32) | static_cast<uint32_t>(pdv);
    }
    std::unordered_map<uint64_t, const DimseMessage*> owners_;
};

}  // namespace

void ForEachAssociationUnit(const PduListNode* pdus, const DimseMessage* messages,
                            const std::function<void(const PduListNode&)>& onPdu,
                            const std::function<void(const DimseMessage&)>& onMessage) {
    if (messages == nullptr) {
        for (const PduListNode* node = pdus; node != nullptr; node = node->next) onPdu(*node);
        return;
    }
    const FragmentIndex index(messages);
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
