/*
 * Shared steps for walking the records of a capture file, from the file header to each frame's
 * place, lengths and time stamps. RecordsFrom sets the range position_ to end_, a record header is
 * read at position_, and TakeFrame then moves position_ past the frame, so those calls must come
 * in that order for each record. Failures leave their text in problem_. Times become unsigned
 * pairs, with whatever lies before the first record kept apart as a microsecond count.
 */
#include "analyser/capture/CaptureRecordWalker.h"

#include <ctime>
#include <limits>

#include "analyser/capture/CaptureFormatTable.h"

namespace {

// Splits a signed count of microseconds into the unsigned time pair.
void SplitMicros(__int128 micros, uint32_t& seconds, uint32_t& microseconds) {
    constexpr int64_t kMicrosPerSecond = 1000000;
    // Zero and negative counts become 0/0, as the pair is unsigned; 2,500,000 becomes 2 s and
    // 500,000 µs.
    if (micros <= 0) {
        seconds = 0;
        microseconds = 0;
        return;
    }
    __int128 secs = micros / kMicrosPerSecond;
    if (secs > std::numeric_limits<uint32_t>::max()) {
        seconds = std::numeric_limits<uint32_t>::max();
        microseconds = 999999;
        return;
    }
    seconds = static_cast<uint32_t>(secs);
    microseconds = static_cast<uint32_t>(micros % kMicrosPerSecond);
}

// The microseconds a negative relative count lies before the first record, bounded.
uint64_t BeforeFirst(__int128 relative) {
    // Negated in 128 bits, so even the lowest 64-bit value has a positive counterpart before the
    // cap applies.
    const __int128 most = std::numeric_limits<int64_t>::max();
    return static_cast<uint64_t>(-relative > most ? most : -relative);
}

}  // namespace

bool CaptureRecordWalker::ReadFileHeader(uint8_t* header, size_t length) {
    file_.Seek(0);
    if (file_.ReadExact(header, length)) return true;
    problem_ = "File header is truncated";
    return false;
}

CaptureWalkStatus CaptureRecordWalker::RecordsFrom(uint64_t offset, uint64_t end) {
    // An offset equal to the file size passes: a capture without records then ends at the first
    // NextRecordHeader.
    if (file_.Size() < offset) return Damaged("File header is truncated");
    position_ = offset;
    end_ = end != 0 ? end : file_.Size();
    return CaptureWalkStatus::Record;
}

bool CaptureRecordWalker::ReadRecordHeader(uint8_t* header, size_t length) {
    // The order test comes first because the unsigned subtraction would wrap if position_ were
    // past end_. position_ stays at the header, since TakeFrame counts headerLength from there.
    if (position_ < end_ && end_ - position_ >= length) {
        file_.Seek(position_);
        if (file_.ReadExact(header, length)) return true;
    }
    problem_ = "Record header is truncated";
    return false;
}

CaptureWalkStatus CaptureRecordWalker::NextRecordHeader(uint8_t* header, size_t length) {
    if (position_ >= end_) return CaptureWalkStatus::End;
    return ReadRecordHeader(header, length) ? CaptureWalkStatus::Record : CaptureWalkStatus::Damaged;
}

bool CaptureRecordWalker::TakeFrame(CaptureRecord& record, uint64_t headerLength, uint32_t captured, uint32_t wire) {
    record.dataOffset = position_ + headerLength;
    // Compared with the room left rather than by adding captured, so a huge length cannot
    // overflow. On failure position_ is unchanged.
    if (record.dataOffset > end_ || captured > end_ - record.dataOffset) {
        problem_ = "Record is truncated";
        return false;
    }
    record.capturedLength = captured;
    record.givenWireLength = wire;
    // A frame cannot be shorter on the wire than its captured bytes: captured 64 with wire 60
    // gives wireLength 64, while givenWireLength keeps 60.
    record.wireRaised = wire < captured;
    record.wireLength = record.wireRaised ? captured : wire;
    position_ = record.dataOffset + captured;
    return true;
}

void CaptureRecordWalker::SetTimes(CaptureRecord& record, __int128 absoluteMicros, __int128 relativeMicros) {
    SplitMicros(absoluteMicros, record.seconds, record.microseconds);
    SplitMicros(relativeMicros, record.relSeconds, record.relMicroseconds);
    record.beforeFirstMicros = relativeMicros < 0 ? BeforeFirst(relativeMicros) : 0;
}

void CaptureRecordWalker::SetPairTime(CaptureRecord& record, uint32_t seconds, uint32_t microseconds) {
    // The first record to arrive sets the zero point, even if later ones carry earlier times.
    if (!havePair_) {
        firstSeconds_ = seconds;
        firstMicros_ = microseconds;
        havePair_ = true;
    }
    record.seconds = seconds;
    record.microseconds = microseconds;
    SubtractTime(seconds, microseconds, firstSeconds_, firstMicros_, record.relSeconds, record.relMicroseconds);
    // SubtractTime stops at 0, so the signed difference is taken again here: first 10 s 900,000
    // µs, now 10 s 400,000 µs gives 0/0 and beforeFirstMicros 500,000.
    const __int128 relative = (static_cast<__int128>(seconds) - firstSeconds_) * kMicrosPerSecond +
                              (static_cast<__int128>(microseconds) - firstMicros_);
    record.beforeFirstMicros = relative < 0 ? BeforeFirst(relative) : 0;
}

int64_t CaptureRecordWalker::LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // Negative lets mktime decide whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    return t == static_cast<std::time_t>(-1) ? 0 : static_cast<int64_t>(t);
}

std::unique_ptr<CaptureRecordWalker> CaptureRecordWalker::Make(int32_t format, CaptureFile& file) {
    const capture::FormatFamily* family = capture::FamilyOf(format);
    return family != nullptr ? family->make(file, static_cast<CaptureFormat>(format)) : nullptr;
}
