/*
 * Keeps the process's one VR callback in an atomic pointer, which counts as a usable source before
 * the run-time dictionary is asked.
 */
#include "core/DcmVRSource.h"

#include <atomic>

#include "core/DcmError.h"
#include "core/DcmRtcDictionary.h"

namespace {
std::atomic<DcmVRCallback> g_vrCallback{nullptr};
}  // namespace

int DcmSetVRCallback(DcmVRCallback callback) {
    if (callback == nullptr) return DcmDataInputError;
    // Pairs with the acquire load, so a thread that gets the callback also sees what was written
    // before its registration.
    g_vrCallback.store(callback, std::memory_order_release);
    return DcmSuccess;
}

DcmVRCallback DcmGetVRCallback() { return g_vrCallback.load(std::memory_order_acquire); }

int DcmCheckDictionary() {
    if (DcmGetVRCallback() != nullptr) return DcmSuccess;
    return DcmGetRtcDictionary().IsLoaded() ? DcmSuccess : DcmDictionaryNotLoaded;
}
