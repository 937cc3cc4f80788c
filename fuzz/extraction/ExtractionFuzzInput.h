// One fuzz input turned into a captured connection and extracted: PDU extraction, the merge,
// DIMSE assembly, burst mapping, the byte ranges and the wire writers all run over it.
//
// Input layout, repeated until the bytes end: a control byte (bit 0: sent by the acceptor;
// bit 1: SYN; bit 2: a hole of (next byte + 1) bytes before the segment; bit 3: the frame was
// captured short by (next byte + 1) bytes), a 16-bit big-endian payload length (taken modulo
// 8192, cut to what is left), then the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/CapturedExport.h"
#include "core/DcmCapturedExport.h"
#include "core/DcmVRSource.h"

namespace extractionfuzz {

// A VR source that knows the command group and nothing else (the reader copes with the rest).
inline int CommandVRs(uint16_t group, uint16_t element, uint16_t* vr, char*, size_t) {
    if (group == 0x0000) {
        *vr = element == 0x0002 || element == 0x0003 ? DcmVRCode('U', 'I') : DcmVRCode('U', 'S');
        return 0;
    }
    *vr = 0;
    return 1;
}

inline void RunExtractionInput(const uint8_t* data, size_t size) {
    if (DcmGetVRCallback() == nullptr) DcmSetVRCallback(CommandVRs);

    auto* connection = new TcpConnection;
    connection->requestorIp = {10, 0, 0, 1};
    connection->acceptorIp = {10, 0, 0, 2};
    connection->requestorPort = 3000;
    connection->acceptorPort = 104;
    TcpSegment* tails[2] = {nullptr, nullptr};
    uint32_t nextSeq[2] = {1000, 50000};
    double frame = 0;
    size_t at = 0;
    while (at < size) {
        const uint8_t control = data[at++];
        const int side = control & 1;
        uint32_t hole = 0;
        uint32_t cut = 0;
        if ((control & 4) && at < size) hole = data[at++] + 1u;
        if ((control & 8) && at < size) cut = data[at++] + 1u;
        if (at + 2 > size) break;
        uint32_t length = ((uint32_t{data[at]} << 8) | data[at + 1]) % 8192;
        at += 2;
        if (length > size - at) length = static_cast<uint32_t>(size - at);

        auto* s = new TcpSegment;
        s->frameKey = ++frame;
        s->seconds = static_cast<uint32_t>(frame);
        s->flags = (control & 2) ? 0x02 : 0x18;
        s->seq = nextSeq[side] + hole;
        s->capturedLength = static_cast<int32_t>(length);
        s->wireLength = static_cast<int32_t>(length + cut);
        s->bufferLength = s->capturedLength;
        if (length > 0) {
            s->Own(capture::AllocateFrameBytes(length));
            std::copy(data + at, data + at + length, s->OwnedBytes());
            s->SetPayload(s->stored);
        }
        at += length;
        nextSeq[side] = s->seq + static_cast<uint32_t>(s->wireLength) + ((control & 2) ? 1u : 0u);
        if (tails[side] == nullptr) {
            (side ? connection->acceptorChain : connection->requestorChain) = s;
        } else {
            tails[side]->next = s;
        }
        tails[side] = s;
    }

    auto* association = new CCapturedAssociation;
    association->connection = connection;
    std::string errors;
    ExtractAssociationMessages(association, errors, 0);
    if (association != nullptr) {
        DcmVectorSink sink;
        sink.SetOutputByteOrder(DcmBigEndian);
        for (const PduListNode* n = association->pdus; n != nullptr; n = n->next) {
            int32_t length = 0;
            (void)GetPduByteLength(&n->bytes, &length);  // length stays 0 when it fails
            if (length > 0 && length < (1 << 20)) {
                std::string copy(static_cast<size_t>(length), '\0');
                (void)CopyPduBytes(&n->bytes, reinterpret_cast<uint8_t*>(copy.data()), &length);  // only exercised
            }
            switch (n->pduType) {
                case 1: WriteAssociateRQRecord(*n->AsAssociate(), sink); break;
                case 2: WriteAssociateACRecord(*n->AsAssociate(), sink); break;
                case 3:
                case 7: WriteRejectAbortRecord(*n->AsFixed(), sink); break;
                case 4: WritePDataRecord(*n->AsPData(), sink); break;
                default: WriteReleaseRecord(*n->AsFixed(), sink); break;
            }
            sink.bytes().clear();
        }
        for (const DimseMessage* m = association->messages; m != nullptr; m = m->next) {
            // Only the writing itself is exercised: a failed export is as good an outcome here.
            (void)DcmExportCommandSet(*m, sink);
            (void)DcmExportDataSet(*m, sink);
            sink.Flush();
            sink.bytes().clear();
        }
        DcmFreeMessageList(association->messages);
        FreePduList(&association->pdus);
        delete association;
    }
    delete connection;
}

}  // namespace extractionfuzz
