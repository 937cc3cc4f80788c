// Who the requestor of an association is, told by its DIMSE commands: for an association none of
// whose A-ASSOCIATE PDUs was captured. The one decision both the extraction of whole lists
// (ExtractAssociationMessages) and the pre-pass of the batch's window (RolesPrePass) take, so that
// both turn the same associations round.
//
// The rule: the requestor sends the requests of the services it invokes and the acceptor their
// responses. The first message (in the order of the messages' first fragments) whose command no
// role negotiation turns round decides; without one, the first C-STORE (it goes either way under
// C-GET); without one, the first A-RELEASE-RQ or -RP (in the merged order of the PDUs).
#pragma once

#include <cstdint>

#include "analyser/capture/DimseMessage.h"
#include "analyser/capture/PduListNode.h"

class CommandRoles {
public:
    // The roles as the connection takes them: its acceptor's address and port.
    CommandRoles(const Ipv4Address& acceptorIp, uint16_t acceptorPort);

    // A message of the association, placed by its first fragment (firstPdu, firstPdv); messages may
    // come in any order. Its command set is read again when it was let go; the message's fragments
    // must be readable.
    void Message(const DimseMessage& message);
    // A PDU at its place in the merged list; PDUs may come in any order.
    void Pdu(const PduListNode& node, int32_t position);

    // Whether a message met decides, whatever comes after: a firm command, and every message not
    // met yet begins at PDU `nextBegin` or later.
    bool Settled(int32_t nextBegin) const;
    // Whether the side the connection calls its requestor is the acceptor.
    bool Reversed() const;

private:
    struct Evidence {
        bool known = false;
        bool reversed = false;
        int32_t pdu = 0;
        int32_t pdv = 0;
        // Whether this evidence comes before the one at (pdu, pdv).
        bool Before(int32_t atPdu, int32_t atPdv) const { return pdu < atPdu || (pdu == atPdu && pdv < atPdv); }
        void Take(bool isReversed, int32_t atPdu, int32_t atPdv) {
            if (known && Before(atPdu, atPdv)) return;
            known = true;
            reversed = isReversed;
            pdu = atPdu;
            pdv = atPdv;
        }
    };
    bool SentByRequestor(const Ipv4Address& receiverIp, uint16_t receiverPort) const {
        return receiverIp == acceptorIp_ && receiverPort == acceptorPort_;
    }

    Ipv4Address acceptorIp_;
    uint16_t acceptorPort_;
    Evidence firm_;     // the first firm command
    Evidence store_;    // the first C-STORE
    Evidence release_;  // the first A-RELEASE-RQ or -RP
};
