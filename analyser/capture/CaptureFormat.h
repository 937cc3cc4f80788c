// Capture file variants the reader knows, and the time pair every variant's time stamps
// become (unsigned 32-bit seconds and microseconds).
#pragma once

#include <cstdint>

// The code detection returns and every later call carries. The values are stable: they
// are kept by callers between detection and reading.
enum CaptureFormat : int32_t {
    kCaptureUnsupported = 0,
    kCaptureOldNetXray = 1,        // "VL", 0, 0
    kCaptureNetXray10 = 2,         // "XCP", 0, "001.000"
    kCaptureNetXray11 = 3,         // "XCP", 0, "001.100"
    kCaptureNetXray20 = 4,         // "XCP", 0, "002.000"
    kCaptureNetXray21 = 5,         // "XCP", 0, "002.001"
    kCaptureNetXray22 = 6,         // "XCP", 0, "002.002"
    kCaptureNetXray23 = 7,         // "XCP", 0, "002.003"
    kCaptureSnoop = 8,
    kCapturePcap = 9,              // little-endian, microsecond or nanosecond magic
    kCapturePcap24 = 10,           // 24-byte record headers
    kCaptureNetmon1 = 11,
    kCaptureNetmon2 = 12,
    kCaptureSnifferDos = 13,
    kCaptureVisual = 14,
    kCapturePcap28 = 15,           // 28-byte record headers; only reached as a fallback of 10
    kCaptureDnmc = 16,
    kCapture5Views = 17,
    kCapturePcapBigEndian = 18,
    kCapturePcapng = 19,           // 0x0A0D0D0A section header block; sections in either byte order
};

inline bool IsKnownCaptureFormat(int32_t code) { return code >= 1 && code <= 19; }

// A minus B. Microseconds are borrowed from whole seconds of A as needed; a result that
// would be negative is 0 seconds and 0 microseconds.
void SubtractTime(uint32_t secondsA, uint32_t microsecondsA, uint32_t secondsB, uint32_t microsecondsB,
                  uint32_t& seconds, uint32_t& microseconds);

// A plus B, the microseconds carried into the seconds at 1,000,000.
void AddTime(uint32_t secondsA, uint32_t microsecondsA, uint32_t secondsB, uint32_t microsecondsB,
             uint32_t& seconds, uint32_t& microseconds);
