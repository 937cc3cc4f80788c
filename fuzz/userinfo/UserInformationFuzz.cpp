// Fuzz entry for the user information item and its sub-items: the input is the item after its
// type byte. It is read with and without the availability check (a capture and a socket read it
// these two ways) and written back both ways; the read must end without a read past the data,
// a hang or unbounded growth.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/upperlayer/DcmMemorySourceBuffer.h"
#include "core/upperlayer/UserInformation.h"

namespace {

class NullSink : public DcmBuffer {
public:
    NullSink() { SetOutputByteOrder(DcmBigEndian); }

protected:
    int32_t ReadBlock(uint8_t*, uint32_t) override { return -1; }
    int32_t WriteBlock(const uint8_t*, uint32_t) override { return 1; }
};

void ReadAndWrite(const uint8_t* data, size_t size, bool check) {
    auto copy = std::make_unique<uint8_t[]>(size + 1);
    if (size > 0) std::memcpy(copy.get(), data, size);
    DcmMemorySourceBuffer in(std::move(copy), static_cast<uint32_t>(size), DcmBigEndian);
    DcmDiagText diag;
    UserInformation item;
    static_cast<void>(item.Read(in, check, &diag));
    NullSink sink;
    item.Write(sink);
    item.WriteAsReceived(sink);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 17)) return 0;  // the item's length field is 16 bits
    ReadAndWrite(data, size, true);
    ReadAndWrite(data, size, false);
    return 0;
}
