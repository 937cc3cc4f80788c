// Owned copies of captured frame bytes. A live capture copies every frame it keeps, hundreds of
// MB a minute; taking each copy from the general heap costs a page fault for every 4 KB touched
// the first time, which a fast capture cannot afford. Copies are carved instead from large
// chunks that the kernel may back with huge pages, and a chunk is given back when the last copy
// in it is freed. Copies may be freed on any thread; they are taken on the capturing thread
// (each thread carves from its own current chunk). A FrameBytesPtr holds only what
// AllocateFrameBytes returned: never reset it with memory from elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace capture {

struct FrameBytesDelete {
    void operator()(uint8_t* bytes) const noexcept;
};

using FrameBytesPtr = std::unique_ptr<uint8_t[], FrameBytesDelete>;

// length bytes (not zeroed); null without memory or for a length of 0.
FrameBytesPtr AllocateFrameBytes(size_t length);

}  // namespace capture
