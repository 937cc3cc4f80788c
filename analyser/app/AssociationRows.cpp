#include "analyser/app/AssociationRows.h"

#include "analyser/capture/CCapturedAssociation.h"

namespace sondrel {

std::string AssociationRow::Requestor() const {
    return hasConnection ? requestorIp.EndpointText() + ":" + std::to_string(requestorPort) : std::string();
}

std::string AssociationRow::Acceptor() const {
    return hasConnection ? acceptorIp.EndpointText() + ":" + std::to_string(acceptorPort) : std::string();
}

AssociationRow MakeAssociationRow(const CCapturedAssociation& a, int number) {
    AssociationRow row;
    row.number = number;
    if (const TcpConnection* c = a.connection; c != nullptr) {
        row.hasConnection = true;
        row.requestorIp = c->requestorIp;
        row.requestorPort = c->requestorPort;
        row.acceptorIp = c->acceptorIp;
        row.acceptorPort = c->acceptorPort;
    }
    if (a.pdus != nullptr && a.pdus->firstFrame >= 0.0) row.firstFrame = static_cast<uint64_t>(a.pdus->firstFrame);
    for (const PduListNode* p = a.pdus; p != nullptr; p = p->next) ++row.pdus;
    for (const DimseMessage* m = a.messages; m != nullptr; m = m->next) ++row.messages;
    return row;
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
