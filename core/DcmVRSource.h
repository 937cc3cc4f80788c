// The process-wide VR source of the data-set codec: a registered tag-to-VR callback, with
// the run-time VR dictionary as the fallback.
#pragma once

#include <cstddef>
#include <cstdint>

// Looks a tag up: writes the VR code (first letter in the high byte, 0 when unknown) and,
// when nameBuffer is given (nameCapacity bytes), the element's name, always terminated.
// 0 found, 1 not found.
using DcmVRCallback = int (*)(uint16_t group, uint16_t element, uint16_t* vr, char* nameBuffer,
                              size_t nameCapacity);

// Registers or replaces the callback; 0, or 2 when the callback is null.
int DcmSetVRCallback(DcmVRCallback callback);
// The registered callback or null.
DcmVRCallback DcmGetVRCallback();
// 0 when the run-time VR dictionary is loaded or a callback is registered, else 1106.
int DcmCheckDictionary();
