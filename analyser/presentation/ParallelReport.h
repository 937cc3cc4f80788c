// The associations of a capture extracted on worker threads and handed back in capture order.
// Each worker owns a copy of the presentation context and a report file in memory, so that an
// association's block of the text report is rendered beside its extraction; the thread that
// takes the results writes them, and everything that depends on earlier associations, in order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/TcpConnection.h"
#include "analyser/presentation/PresentationState.h"

// One connection and what its extraction gave.
struct ExtractedConnection {
    std::unique_ptr<TcpConnection> connection;
    // Null when the connection carries no DICOM association.
    std::unique_ptr<CCapturedAssociation> association;
    // Whether `report` holds the association's block of the text report: its UTF-16LE bytes,
    // beginning with a byte-order mark (which only the first block of a file keeps).
    bool rendered = false;
    std::string report;
    // The association was left to a window (AssociationWindow): it holds its connection and
    // nothing else, and is extracted while it is written.
    bool windowed = false;
};

// Connections of at least this many segments, or of this many PDUs one way, are left to a window
// when the extraction allows it.
inline constexpr uint64_t kWindowFromSegments = uint64_t{1} << 16;

struct ConnectionExtraction {
    // The context blocks are rendered with (copied for each worker); null renders none.
    const PresentationState* report = nullptr;
    // Converter name of the character set the report's texts are written from.
    std::string characterSet = "ASCII";
    DcmQuestionCallback question = nullptr;
    // Worker threads; 0: one for each core the process may run on. With one, or with a single
    // connection, everything happens on the calling thread and no block is rendered.
    uint32_t threads = 0;
    // Whether a long association (windowFromSegments segments or more, both directions, or as many
    // PDUs one way) is left
    // to a window of the caller's, to be extracted while it is written, instead of being
    // extracted whole: for a caller that writes every output from one walk of it.
    bool window = false;
    uint64_t windowFromSegments = kWindowFromSegments;
};

// Cores the process may run on (its CPU affinity), at least 1.
uint32_t AvailableCores();

// Extracts the association of each connection (taking the connection over) and hands the
// result to `take` on the calling thread, in the connections' order; a result is freed when
// `take` returns. A bounded number of connections is in flight at a time. When `take` returns
// false nothing more is handed over and the connections not yet taken are freed.
void ExtractConnectionsInOrder(std::vector<std::unique_ptr<TcpConnection>>& connections,
                               const ConnectionExtraction& how,
                               const std::function<bool(ExtractedConnection&)>& take);
// The same for the connections a capture file was read into, those handed on during the read
// read back as they are taken (TcpConnectionArray::Take); the array is empty afterwards. A
// connection that cannot be read back ends it with a std::runtime_error that says why.
void ExtractConnectionsInOrder(TcpConnectionArray& connections, const ConnectionExtraction& how,
                               const std::function<bool(ExtractedConnection&)>& take);
