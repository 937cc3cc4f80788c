// The rows of a capture document's association list: what each association's records give
// without decoding anything more.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class CCapturedAssociation;

namespace sondrel {

struct AssociationRow {
    int number = 0;              // 1-based, as the association's window title shows it
    std::string requestor;       // "address:port"
    std::string acceptor;        // "address:port"
    uint64_t firstFrame = 0;     // the capture frame of its first PDU; 0 without PDUs
    uint64_t pdus = 0;
    uint64_t messages = 0;
};

// One row per association, in the document's order; an association without its connection
// keeps its number with empty addresses.
std::vector<AssociationRow> AssociationRows(const std::vector<CCapturedAssociation*>& associations);

// About what a connection window of the association takes while it is open: its widgets and a
// row per PDU (PDU page) and per message (Service element page), each message or P-DATA-TF's
// rows below made only when shown. Rounded up to whole megabytes.
uint64_t WindowMegabytes(const AssociationRow& row);

}  // namespace sondrel
