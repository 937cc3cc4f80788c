#include "analyser/capture/CommandRoles.h"

#include "core/DcmElemTree.h"

namespace {

enum class Sender { Unknown, Requestor, Acceptor };

// Who sends a message with this command field: the requestor sends the requests of the
// services it invokes, the acceptor their responses. firm: no role negotiation turns it round
// (C-STORE goes either way under C-GET, N-EVENT-REPORT comes from the SCP).
Sender SenderOfCommand(uint16_t field, bool& firm) {
    const uint16_t service = field & 0x7FFF;
    const bool response = (field & 0x8000) != 0;
    switch (service) {
        case 0x0010: case 0x0020: case 0x0021: case 0x0030:                 // C-GET, C-FIND, C-MOVE, C-ECHO
        case 0x0110: case 0x0120: case 0x0130: case 0x0140: case 0x0150:   // N-GET .. N-DELETE
            firm = true;
            return response ? Sender::Acceptor : Sender::Requestor;
        case 0x0FFF:  // C-CANCEL
            firm = true;
            return Sender::Requestor;
        case 0x0001:  // C-STORE
            firm = false;
            return response ? Sender::Acceptor : Sender::Requestor;
        default:
            return Sender::Unknown;
    }
}

}  // namespace

CommandRoles::CommandRoles(const Ipv4Address& acceptorIp, uint16_t acceptorPort)
    : acceptorIp_(acceptorIp), acceptorPort_(acceptorPort) {}

void CommandRoles::Message(const DimseMessage& m) {
    if (firm_.known && firm_.Before(m.firstPdu, m.firstPdv)) return;  // decided before it
    const DimseCommandSetReload command(m);
    DcmElemNode* node = nullptr;
    if (m.commandSet == nullptr || DcmFindElemNode(m.commandSet, nullptr, 0x0000, 0x0100, &node) != 0 ||
        node == nullptr || node->value == nullptr || node->valueLength < 2)
        return;
    const uint16_t field = static_cast<uint16_t>(node->value[0] | (node->value[1] << 8));
    bool firm = false;
    const Sender sender = SenderOfCommand(field, firm);
    if (sender == Sender::Unknown) return;
    const bool reversed = (sender == Sender::Requestor) != SentByRequestor(m.receiverIp, m.receiverPort);
    (firm ? firm_ : store_).Take(reversed, m.firstPdu, m.firstPdv);
}

void CommandRoles::Pdu(const PduListNode& node, int32_t position) {
    if (node.pduType != 5 && node.pduType != 6) return;
    release_.Take((node.pduType == 5) != SentByRequestor(node.receiverIp, node.receiverPort), position, 0);
}

bool CommandRoles::Settled(int32_t nextBegin) const { return firm_.known && firm_.pdu < nextBegin; }

bool CommandRoles::Reversed() const {
    if (firm_.known) return firm_.reversed;
    if (store_.known) return store_.reversed;
    return release_.known && release_.reversed;
}
