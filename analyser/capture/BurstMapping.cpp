// The segment at which each run of one side's PDUs begins.
#include <cmath>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/PduListNode.h"

namespace {

enum class Sender { Requestor, Acceptor, Neither };

Sender SenderOf(const TcpConnection& c, const PduListNode& pdu) {
    if (pdu.receiverIp == c.acceptorIp && pdu.receiverPort == c.acceptorPort) return Sender::Requestor;
    if (pdu.receiverIp == c.requestorIp && pdu.receiverPort == c.requestorPort) return Sender::Acceptor;
    return Sender::Neither;
}

// Finds FindSegmentByFrame's segment, walking on from where the side's last search ended when
// the chain's frames never go down (the searches then come in frame order and no segment before
// the last one found can match), else from the chain's start: an association of many short PDUs
// is mapped in one pass instead of one walk per PDU.
class ChainSearch {
public:
    explicit ChainSearch(TcpSegment* chain) : chain_(chain), cursor_(chain) {
        for (const TcpSegment* s = chain; s != nullptr && s->next != nullptr; s = s->next) {
            if (std::floor(s->next->frameKey) < std::floor(s->frameKey)) ordered_ = false;
        }
    }
    TcpSegment* Find(double frameNumber) {
        if (!ordered_ || cursor_ == nullptr || frameNumber < std::floor(cursor_->frameKey)) cursor_ = chain_;
        TcpSegment* found = CCaptureReader::FindSegmentByFrame(cursor_, frameNumber);
        if (found != nullptr && ordered_) cursor_ = found;
        return found;
    }

private:
    TcpSegment* chain_;
    TcpSegment* cursor_;
    bool ordered_ = true;
};

}  // namespace

int CCaptureReader::MapPdusToBursts(TcpConnection* connection, PduListNode* pdus, TcpBurstArray& firstBursts,
                                    TcpBurstArray& secondBursts) {
    if (connection == nullptr || pdus == nullptr) return 1;
    const Sender firstSender = SenderOf(*connection, *pdus);
    if (firstSender == Sender::Neither) return 0;
    ChainSearch requestorSearch(connection->requestorChain);
    ChainSearch acceptorSearch(connection->acceptorChain);
    const PduListNode* previous = nullptr;
    for (const PduListNode* pdu = pdus; pdu != nullptr; pdu = pdu->next) {
        const bool change = previous == nullptr || previous->receiverIp != pdu->receiverIp ||
                            previous->receiverPort != pdu->receiverPort;
        previous = pdu;
        if (!change) continue;
        const Sender sender = SenderOf(*connection, *pdu);
        if (sender == Sender::Neither) return 0;
        TcpSegment* segment = (sender == Sender::Requestor ? requestorSearch : acceptorSearch).Find(pdu->firstFrame);
        if (segment == nullptr) continue;
        (sender == firstSender ? firstBursts : secondBursts).push_back(segment);
    }
    return 1;
}
