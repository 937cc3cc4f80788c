#include "analyser/app/AssociationRows.h"

#include "analyser/capture/CCapturedAssociation.h"

namespace sondrel {

std::vector<AssociationRow> AssociationRows(const std::vector<CCapturedAssociation*>& associations) {
    std::vector<AssociationRow> rows;
    rows.reserve(associations.size());
    for (size_t i = 0; i < associations.size(); ++i) {
        AssociationRow row;
        row.number = static_cast<int>(i + 1);
        if (const CCapturedAssociation* a = associations[i]; a != nullptr) {
            if (const TcpConnection* c = a->connection; c != nullptr) {
                row.requestor = c->requestorIp.EndpointText() + ":" + std::to_string(c->requestorPort);
                row.acceptor = c->acceptorIp.EndpointText() + ":" + std::to_string(c->acceptorPort);
            }
            if (a->pdus != nullptr && a->pdus->firstFrame >= 0.0) row.firstFrame = static_cast<uint64_t>(a->pdus->firstFrame);
            for (const PduListNode* p = a->pdus; p != nullptr; p = p->next) ++row.pdus;
            for (const DimseMessage* m = a->messages; m != nullptr; m = m->next) ++row.messages;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

uint64_t WindowMegabytes(const AssociationRow& row) {
    // Measured with the capture windows benchmark: about 2 MB for a window's pages and views,
    // and under 1 KB for each row and what the views keep of it.
    constexpr uint64_t kWindowBytes = 2u << 20;
    constexpr uint64_t kRowBytes = 1024;
    const uint64_t bytes = kWindowBytes + (row.pdus + row.messages) * kRowBytes;
    return (bytes + (1u << 20) - 1) >> 20;
}

}  // namespace sondrel
