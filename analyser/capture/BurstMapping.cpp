// The segment at which each run of one side's PDUs begins.
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/PduListNode.h"

namespace {

enum class Sender { Requestor, Acceptor, Neither };

Sender SenderOf(const TcpConnection& c, const PduListNode& pdu) {
    if (pdu.receiverIp == c.acceptorIp && pdu.receiverPort == c.acceptorPort) return Sender::Requestor;
    if (pdu.receiverIp == c.requestorIp && pdu.receiverPort == c.requestorPort) return Sender::Acceptor;
    return Sender::Neither;
}

}  // namespace

int CCaptureReader::MapPdusToBursts(TcpConnection* connection, PduListNode* pdus, TcpBurstArray& firstBursts,
                                    TcpBurstArray& secondBursts) {
    if (connection == nullptr || pdus == nullptr) return 1;
    const Sender firstSender = SenderOf(*connection, *pdus);
    if (firstSender == Sender::Neither) return 0;
    const PduListNode* previous = nullptr;
    for (const PduListNode* pdu = pdus; pdu != nullptr; pdu = pdu->next) {
        const bool change = previous == nullptr || previous->receiverIp != pdu->receiverIp ||
                            previous->receiverPort != pdu->receiverPort;
        previous = pdu;
        if (!change) continue;
        const Sender sender = SenderOf(*connection, *pdu);
        if (sender == Sender::Neither) return 0;
        TcpSegment* chain = sender == Sender::Requestor ? connection->requestorChain : connection->acceptorChain;
        TcpSegment* segment = FindSegmentByFrame(chain, pdu->firstFrame);
        if (segment == nullptr) continue;
        (sender == firstSender ? firstBursts : secondBursts).push_back(segment);
    }
    return 1;
}
