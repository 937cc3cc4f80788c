#include "deidentify/engine/run/WorkerHeaps.h"

#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void ShapeWorkerHeaps() {
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] {
        // The top pad first: setting it ends the allocator's own adjustment of the threshold,
        // which is then set to where that adjustment would end.
        (void)mallopt(M_TOP_PAD, static_cast<int>(kWorkerHeapTopPad));
        (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(kWorkerHeapMmapThreshold));
    });
#endif
}
