/*
 * With glibc this is one malloc_trim call; elsewhere the body is empty.
 */
#include "core/HeapTrim.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void GiveBackFreedHeap() {
#if defined(__GLIBC__)
    (void)malloc_trim(0);
#endif
}
