// The rows of a capture document's association list: what each association's records give
// without decoding anything more. A row is a few plain values (no texts): a list of hundreds of
// thousands of associations costs its rows and nothing per association besides.
#pragma once

#include <cstdint>
#include <string>

#include "analyser/capture/TcpConnection.h"

class CCapturedAssociation;

namespace sondrel {

struct AssociationRow {
    int number = 0;              // 1-based, as the association's window title shows it
    bool hasConnection = false;  // without one the addresses are left empty
    uint16_t requestorPort = 0;
    uint16_t acceptorPort = 0;
    Ipv4Address requestorIp{};
    Ipv4Address acceptorIp{};
    uint64_t firstFrame = 0;     // the capture frame of its first PDU; 0 without PDUs
    uint64_t pdus = 0;
    uint64_t messages = 0;

    // "address:port" of each side (an IPv6 address in brackets); empty without a connection.
    std::string Requestor() const;
    std::string Acceptor() const;
};

// The row of an association numbered `number`.
AssociationRow MakeAssociationRow(const CCapturedAssociation& association, int number);

// About what a connection window of the association takes while it is open: its widgets and a
// row per PDU (PDU page) and per message (Service element page), each message or P-DATA-TF's
// rows below made only when shown. Rounded up to whole megabytes.
uint64_t WindowMegabytes(const AssociationRow& row);

}  // namespace sondrel
