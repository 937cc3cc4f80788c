#include "analyser/capture/CCaptureReader.h"

#include <atomic>

namespace {
std::atomic<CCaptureReader*> g_reader{nullptr};
}

CCaptureReader* CCaptureReader::Create() {
    CCaptureReader* current = g_reader.load();
    if (current != nullptr) return current;
    auto* made = new CCaptureReader();
    if (!g_reader.compare_exchange_strong(current, made)) {
        delete made;
        return current;
    }
    return made;
}

CCaptureReader* CCaptureReader::Get() { return g_reader.load(); }

void CCaptureReader::Destroy() { delete g_reader.exchange(nullptr); }
