#include "analyser/capture/CaptureFormat.h"

#include <cstring>
#include <string>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CaptureFile.h"
#include "analyser/capture/CaptureRecordWalker.h"

namespace {
constexpr uint64_t kMicrosPerSecond = 1000000;
}

void SubtractTime(uint32_t secondsA, uint32_t microsecondsA, uint32_t secondsB, uint32_t microsecondsB,
                  uint32_t& seconds, uint32_t& microseconds) {
    uint64_t secA = secondsA;
    uint64_t microA = microsecondsA;
    if (microA < microsecondsB) {
        // Whole seconds needed to cover the shortfall, taken from A.
        uint64_t borrow = (microsecondsB - microA + kMicrosPerSecond - 1) / kMicrosPerSecond;
        if (borrow > secA) {
            seconds = 0;
            microseconds = 0;
            return;
        }
        secA -= borrow;
        microA += borrow * kMicrosPerSecond;
    }
    if (secA < secondsB) {
        seconds = 0;
        microseconds = 0;
        return;
    }
    seconds = static_cast<uint32_t>(secA - secondsB);
    microseconds = static_cast<uint32_t>(microA - microsecondsB);
}

void AddTime(uint32_t secondsA, uint32_t microsecondsA, uint32_t secondsB, uint32_t microsecondsB,
             uint32_t& seconds, uint32_t& microseconds) {
    uint64_t micros = static_cast<uint64_t>(microsecondsA) + microsecondsB;
    seconds = static_cast<uint32_t>(static_cast<uint64_t>(secondsA) + secondsB + micros / kMicrosPerSecond);
    microseconds = static_cast<uint32_t>(micros % kMicrosPerSecond);
}

// ---- Detection and counting (members of the capture reader) ----

namespace {

void CopyText(DcmDiagText& text, const std::string& message) {
    text.clear();
    text.Append(message);
}

bool Starts(const uint8_t* buffer, const char* bytes, size_t length) { return std::memcmp(buffer, bytes, length) == 0; }

}  // namespace

int CCaptureReader::DetectFormat(const std::string& path, CaptureFormat& format, int64_t& count, DcmDiagText& text) {
    CaptureFile file;
    if (!file.Open(path)) {
        CopyText(text, "Can not read file: " + path);
        return 0;
    }
    // Compared on a zeroed buffer: a short file compares as if padded with zeros.
    uint8_t b[100] = {};
    size_t got = file.Read(b, sizeof b);
    const std::string unsupported = "File type not supported" + path;

    CaptureFormat found = kCaptureUnsupported;
    if (Starts(b, "XCP\0", 4)) {
        static constexpr const char* kVersions[] = {"001.000", "001.100", "002.000", "002.001", "002.002", "002.003"};
        for (int i = 0; i < 6 && found == kCaptureUnsupported; ++i) {
            if (Starts(b + 4, kVersions[i], 8)) found = static_cast<CaptureFormat>(kCaptureNetXray10 + i);
        }
        if (found == kCaptureUnsupported) {
            CopyText(text, unsupported);
            return 0;
        }
    } else if (Starts(b, "VL\0\0", 4)) {
        found = kCaptureOldNetXray;
    } else if (Starts(b, "TRSNIFF data    ", 16)) {
        found = kCaptureSnifferDos;
    } else if (Starts(b, "snoop\0", 6)) {
        uint32_t version = CaptureBE32(b + 8);
        if (version < 1 || version > 5) {
            CopyText(text, unsupported);
            return 0;
        }
        found = kCaptureSnoop;
    } else if ((CaptureLE32(b) == 0xA1B2C3D4 || CaptureLE32(b) == 0xA1B23C4D) && CaptureLE16(b + 4) == 2 &&
               CaptureLE16(b + 6) == 4) {
        found = kCapturePcap;
    } else if (CaptureBE32(b) == 0xA1B2C3D4 && CaptureBE16(b + 4) == 2 && CaptureBE16(b + 6) == 4) {
        found = kCapturePcapBigEndian;
    } else if (CaptureLE32(b) == 0xA1B2CD34 && CaptureLE16(b + 4) == 2 && CaptureLE16(b + 6) == 4 &&
               CaptureLE32(b + 8) == 0 && CaptureLE32(b + 12) == 0) {
        found = kCapturePcap24;
    } else if (Starts(b, "RTSS", 4) || Starts(b, "GMBU", 4)) {
        bool first = b[0] == 'R';
        if (b[5] != (first ? 1 : 2)) {
            CopyText(text, unsupported);
            return 0;
        }
        found = first ? kCaptureNetmon1 : kCaptureNetmon2;
    } else if (Starts(b, "\x05VNF", 4)) {
        found = kCaptureVisual;
    } else if (Starts(b, "DNMC\0\0\0\0\0\0\0\0\0\0\0\0", 16)) {
        found = kCaptureDnmc;
    } else if (got >= 48 && CaptureLE32(b) == 0xAAAAAAAA && CaptureLE32(b + 8) == 0x00010000 &&
               CaptureLE32(b + 16) == 0x18001000) {
        found = kCapture5Views;
    }
    if (found == kCaptureUnsupported) return 1;

    format = found;
    if (found <= kCaptureNetXray23) {
        // The packet count field is 32 bits wide in real files.
        count = CaptureLE32(b + 16);
        CopyText(text, "OK");
    } else if (found == kCaptureVisual) {
        count = CaptureLE32(b + 4);
        CopyText(text, "OK");
    } else if (found != kCapturePcap28 && found != kCaptureDnmc) {
        count = -1;
        CopyText(text, "Package count not support yet");
    }
    return 1;
}

int CCaptureReader::CountPackets(const std::string& path, CaptureFormat format, int64_t& count, DcmDiagText& text) {
    CaptureFile file;
    if (!file.Open(path)) {
        CopyText(text, "Can not read file: " + path);
        return 0;
    }
    if (!IsKnownCaptureFormat(format)) return 0;
    if (format == kCaptureVisual) {
        uint8_t h[8] = {};
        file.Read(h, sizeof h);
        count = CaptureLE32(h + 4);
        return 1;
    }
    auto walker = CaptureRecordWalker::Make(format, file);
    CaptureWalkStatus status = walker->Begin();
    if (status == CaptureWalkStatus::Rejected) return 0;
    int64_t records = 0;
    CaptureRecord record;
    // A damaged record ends the count like the end of the file.
    while (status == CaptureWalkStatus::Record) {
        status = walker->Next(record);
        if (status == CaptureWalkStatus::Record) ++records;
    }
    if (status == CaptureWalkStatus::Rejected) return 0;
    count = records;
    return 1;
}

int CCaptureReader::CountPacketsWithFallback(const std::string& path, CaptureFormat& format, int64_t& count,
                                             DcmDiagText& text) {
    int result = CountPackets(path, format, count, text);
    if (result == 0 && format == kCapturePcap24) {
        format = kCapturePcap28;
        result = CountPackets(path, format, count, text);
    } else if (result == 0 && format == kCapturePcap) {
        format = kCapturePcap24;
        result = CountPackets(path, format, count, text);
    }
    return result;
}

int CCaptureReader::DetectAndCount(const std::string& path, CaptureFormat& format, int64_t& count,
                                   DcmDiagText& text, bool countWhenMissing) {
    count = -1;
    int result = DetectFormat(path, format, count, text);
    if (result != 0 && countWhenMissing && count <= 0) return CountPacketsWithFallback(path, format, count, text);
    return result;
}
