// The text dump of a live parse thread (job types 0 "Statistics and Text Dump" and 2 "Text
// Dump"): the finished associations as text reports in a ring of dump files "logNN.txt". The
// engine only calls it; the writer (presentation) knows the report format. One object serves one
// parse thread at a time and is called only on that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class CCapturedAssociation;

namespace capture {

// A progress line of the parse thread (shown only with [General] DisplayParsingDetail).
using LiveStatusLine = std::function<void(std::string)>;

class LiveTextDump {
public:
    virtual ~LiveTextDump() = default;

    // Start of the parse thread: chooses the dump file of the folder (the newest of log01.txt up
    // to the first missing index, or the next one when it is larger than maxBytes) and opens it.
    // False when no index can be opened.
    virtual bool Open(const std::string& folder, int32_t maxFiles, int64_t maxBytes, const LiveStatusLine& status) = 0;
    virtual bool IsOpen() const = 0;
    // One association, followed by an empty line; the file is rotated first when it has grown
    // past maxBytes. False when it was not written whole (no file, or a failed write).
    virtual bool Write(const CCapturedAssociation& association, int32_t timeFormat, const LiveStatusLine& status) = 0;
    // End of the parse thread. False when the close failed.
    virtual bool Close() = 0;
};

}  // namespace capture
