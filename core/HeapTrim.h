// Giving freed heap memory back to the system once a large piece of work let it go.
#pragma once

// Returns the free memory the allocator keeps at the top of its heaps and in its free pages to
// the system (a no-op where the allocator cannot). Costs a walk over the free lists: call it
// after freeing much at once, not in a loop.
void GiveBackFreedHeap();
