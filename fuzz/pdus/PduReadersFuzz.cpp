// Fuzz entry for the Upper Layer readers and writers: the input is a byte stream of PDUs as
// one direction of an association carries it. Every PDU is read with and without the
// availability check and written back; the stream must be walked to its end without a read
// past the data, a hang or unbounded growth.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/upperlayer/DcmMemorySourceBuffer.h"
#include "core/upperlayer/PDataTF.h"
#include "core/upperlayer/UpperLayerPdus.h"

namespace {

class NullSink : public DcmBuffer {
public:
    NullSink() { SetOutputByteOrder(DcmBigEndian); }
    uint64_t written = 0;

protected:
    int32_t ReadBlock(uint8_t*, uint32_t) override { return -1; }
    int32_t WriteBlock(const uint8_t*, uint32_t n) override {
        written += n;
        return 1;
    }
};

template <typename T>
void ReadAndWrite(DcmBuffer& in, bool check, DcmDiagText& diag) {
    T pdu;
    int32_t missing = 0;
    static_cast<void>(pdu.Read(in, &missing, check, &diag));
    NullSink sink;
    pdu.Write(sink);
}

void Walk(const uint8_t* data, size_t size, bool check) {
    auto copy = std::make_unique<uint8_t[]>(size + 1);
    if (size > 0) std::memcpy(copy.get(), data, size);
    DcmMemorySourceBuffer in(std::move(copy), static_cast<uint32_t>(size), DcmBigEndian);
    DcmDiagText diag;
    PDataTF pdata;
    while (in.GetAvailable() > 0) {
        const uint64_t before = in.GetConsumedBytes();
        uint8_t type = 0;
        if (in.Read(&type, 1) == 0) break;
        switch (type) {
            case 1: ReadAndWrite<AAssociateRQ>(in, check, diag); break;
            case 2: ReadAndWrite<AAssociateAC>(in, check, diag); break;
            case 3: ReadAndWrite<AAssociateRJ>(in, check, diag); break;
            case 4:
                do {
                    if (pdata.Read(in) != 0) break;
                    static_cast<void>(pdata.Buffer.Skip(pdata.Buffer.GetBytesAvailable()));
                } while (pdata.Length > 0);
                break;
            case 5: ReadAndWrite<AReleaseRQ>(in, check, diag); break;
            case 6: ReadAndWrite<AReleaseRP>(in, check, diag); break;
            case 7: ReadAndWrite<AAbortRQ>(in, check, diag); break;
            default: break;
        }
        if (in.GetConsumedBytes() <= before) __builtin_trap();  // no progress: the walk would hang
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    Walk(data, size, true);
    Walk(data, size, false);
    return 0;
}
