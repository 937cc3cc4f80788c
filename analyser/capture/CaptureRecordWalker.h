// Walks the frame records of a capture file of one variant: where each record's frame
// bytes lie, its lengths and its time, absolute and relative to the file's first record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "analyser/capture/CaptureFile.h"
#include "analyser/capture/CaptureFormat.h"

// Largest frame a record may hold: loopback and offloaded captures reach 256 KiB.
inline constexpr uint32_t kCaptureMaxFrameBytes = 262144;

struct CaptureRecord {
    uint64_t dataOffset = 0;     // file offset of the first frame byte
    uint32_t capturedLength = 0; // frame bytes present in the file
    uint32_t wireLength = 0;     // frame length on the wire
    uint32_t seconds = 0;        // absolute time
    uint32_t microseconds = 0;
    uint32_t relSeconds = 0;     // time since the first record of the file
    uint32_t relMicroseconds = 0;
};

enum class CaptureWalkStatus {
    Record,     // a frame record was delivered
    End,        // normal end of the records
    Rejected,   // the variant's reader gives up (implausible header, missing tag): result 0
    Damaged,    // the file ends inside a record or a header is unusable: stop with a message
};

class CaptureRecordWalker {
public:
    virtual ~CaptureRecordWalker() = default;

    // Reads the file header. Rejected when the variant's header makes the file unreadable.
    virtual CaptureWalkStatus Begin() = 0;
    // Next frame record. After it the file position is undefined; the caller may read the
    // frame bytes from record.dataOffset.
    virtual CaptureWalkStatus Next(CaptureRecord& record) = 0;

    // Why the walk stopped when it returned Damaged.
    const std::string& Problem() const { return problem_; }

    // A walker for the variant, or null for a code that is none of the eighteen.
    static std::unique_ptr<CaptureRecordWalker> Make(int32_t format, CaptureFile& file);

    explicit CaptureRecordWalker(CaptureFile& file) : file_(file) {}

protected:
    CaptureWalkStatus Damaged(std::string problem) {
        problem_ = std::move(problem);
        return CaptureWalkStatus::Damaged;
    }

    CaptureFile& file_;
    std::string problem_;
};
