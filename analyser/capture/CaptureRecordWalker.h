// Walks the frame records of a capture file of one variant: where each record's frame
// bytes lie, its lengths and its time, absolute and relative to the file's first record.
//
// Each format family has its walker in a file of its own (NetXrayWalker.cpp, PcapWalker.cpp,
// ...); CaptureFormatTable.cpp lists the families. This base holds the steps every layout
// shares: reading a header, taking the frame that follows it with the truncation check, and
// turning the record's time into the absolute and relative pairs.
#pragma once

#include <cstddef>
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
    uint64_t beforeFirstMicros = 0;  // how long before the first record it is time-stamped (then rel* are 0)
    uint32_t givenWireLength = 0;  // the wire length the record gives
    bool wireRaised = false;       // it is below the captured length, which wireLength holds instead
    uint32_t linkType = 1;         // the frame's link type (libpcap numbering); 1, Ethernet, where the file names none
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
    // Whether it stopped at something that is sound but not read (a block or a version the
    // walker does not know), not at damage: a file with nothing before it is refused.
    bool StoppedAtUnread() const { return unread_; }

    // A walker for the variant, or null for a code that is none of the known ones.
    static std::unique_ptr<CaptureRecordWalker> Make(int32_t format, CaptureFile& file);

    explicit CaptureRecordWalker(CaptureFile& file) : file_(file) {}

protected:
    CaptureWalkStatus Damaged(std::string problem) {
        problem_ = std::move(problem);
        return CaptureWalkStatus::Damaged;
    }
    // Ends the walk at something that is not read (StoppedAtUnread).
    CaptureWalkStatus Unread(std::string problem) {
        unread_ = true;
        return Damaged(std::move(problem));
    }

    // The first length bytes of the file; false ("File header is truncated") when it is shorter.
    [[nodiscard]] bool ReadFileHeader(uint8_t* header, size_t length);
    // Records from offset to end (the end of the file when 0); Damaged ("File header is
    // truncated") when the file is shorter than offset.
    CaptureWalkStatus RecordsFrom(uint64_t offset, uint64_t end = 0);

    // The record header of length bytes at position_; false ("Record header is truncated") when
    // the records end (end_) before it does.
    [[nodiscard]] bool ReadRecordHeader(uint8_t* header, size_t length);
    // The same as a step of the walk: End when no record is left, Damaged when the header is
    // cut, Record when it was read.
    CaptureWalkStatus NextRecordHeader(uint8_t* header, size_t length);
    // The frame of captured bytes that follows the header of headerLength bytes at position_:
    // fills the record's place and lengths and moves position_ past the frame. A wire length
    // below the captured one is raised to it (wireRaised), so the captured bytes are all read.
    // False ("Record is truncated") when the frame runs past end_.
    [[nodiscard]] bool TakeFrame(CaptureRecord& record, uint64_t headerLength, uint32_t captured, uint32_t wire);

    // Sets both time pairs from counts of microseconds; negative counts give 0 and 0 (a negative
    // relative count is kept in beforeFirstMicros), counts beyond the 32-bit seconds the largest pair.
    static void SetTimes(CaptureRecord& record, __int128 absoluteMicros, __int128 relativeMicros);
    // Records whose time is a seconds/microseconds pair: relative to the first record's pair.
    void SetPairTime(CaptureRecord& record, uint32_t seconds, uint32_t microseconds);
    // Seconds since 1970 of a calendar date and time taken as local time; 0 when invalid.
    static int64_t LocalTime(int year, int month, int day, int hour, int minute, int second);

    // A time value of the file's first record, from which relative times count.
    class FirstRecord {
    public:
        // value minus the first value given.
        __int128 Since(__int128 value) {
            if (!have_) {
                first_ = value;
                have_ = true;
            }
            return value - first_;
        }

    private:
        bool have_ = false;
        __int128 first_ = 0;
    };

    static constexpr int64_t kMicrosPerSecond = 1000000;

    CaptureFile& file_;
    std::string problem_;
    uint64_t position_ = 0;  // offset of the next record header
    uint64_t end_ = 0;       // offset where the records end

private:
    bool unread_ = false;
    bool havePair_ = false;
    uint32_t firstSeconds_ = 0;
    uint32_t firstMicros_ = 0;
};
