// The messages of an association as the replays compare them: every PDU other than P-DATA-TF by
// its type, and every DIMSE command that begins in a P-DATA-TF by its command field and, for a
// response, its status. The key of a request is its PDU type and DIMSE command; the key of an
// answer adds the status. Data PDVs and the way a message is cut into PDUs are not part of it, so
// a peer that fragments otherwise than the capture still matches.
//
// ReplayMessageReader follows a byte stream piece by piece, as it comes off a socket, holding at
// most one command set's first kCommandBytes bytes; a stream that is not PDUs (an unknown PDU
// type, a PDU longer than the reader's bound) is marked with the fault and read no further.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The name of a Command Field value ("C-STORE-RQ", ...), "UNKNOWN_SE" for any other value.
const char* GetCommandNameText(uint32_t commandField);

namespace capture {

struct ReplayMessage {
    uint8_t pduType = 0;
    uint16_t command = 0;  // P-DATA-TF: the command field; 0 when the command set did not name one
    int32_t status = -1;   // the status of a response; -1 without one
    bool operator==(const ReplayMessage&) const = default;

    // "A-RELEASE-RQ", "C-ECHO-RQ", "C-STORE-RSP A700H", "P-DATA-TF".
    std::string Text() const;
};

// Whether a request came as captured: the same PDU type and, when both name one, the same command.
bool SameRequest(const ReplayMessage& captured, const ReplayMessage& came);
// Whether an answer came as captured: the same request key and, when both have one, the same status.
bool SameAnswer(const ReplayMessage& captured, const ReplayMessage& came);
// The messages as a list: "C-STORE-RSP 0000H, A-RELEASE-RP"; "nothing" when empty.
std::string MessagesText(const std::vector<ReplayMessage>& messages);

class ReplayMessageReader {
public:
    static constexpr size_t kCommandBytes = 1024;
    static constexpr size_t kMaxMessages = 256;

    // PDUs whose length field is above maxPduLength are a fault.
    explicit ReplayMessageReader(uint64_t maxPduLength = UINT32_MAX) : maxPduLength_(maxPduLength) {}

    void Feed(const uint8_t* bytes, size_t count);

    // Bytes still to come before the stream is between two PDUs (the rest of a header or a
    // body); 6 between two PDUs.
    uint64_t ToBoundary() const;
    bool AtBoundary() const { return headerBytes_ == 0 && remaining_ == 0; }
    // Why the stream is not PDUs; empty while it is.
    const std::string& Fault() const { return fault_; }
    uint64_t WholePdus() const { return wholePdus_; }
    uint64_t Bytes() const { return bytes_; }
    // The type of the first PDU whose header came; 0 before one.
    uint8_t FirstType() const { return firstType_; }
    // The messages so far (the first kMaxMessages).
    const std::vector<ReplayMessage>& Messages() const { return messages_; }
    // The messages so far, handed over and forgotten (the bound counts from here again).
    std::vector<ReplayMessage> TakeMessages() { return std::exchange(messages_, {}); }

private:
    void HeaderDone();
    void BodyBytes(const uint8_t* bytes, size_t count);
    void PduDone();
    void CommandDone();

    uint64_t maxPduLength_;
    std::string fault_;
    uint8_t header_[6] = {};
    size_t headerBytes_ = 0;
    uint64_t remaining_ = 0;
    uint8_t type_ = 0;
    uint8_t firstType_ = 0;
    uint64_t wholePdus_ = 0;
    uint64_t bytes_ = 0;
    std::vector<ReplayMessage> messages_;
    // Inside a P-DATA-TF: the PDV header in hand and the value bytes still to come.
    uint8_t pdvHeader_[6] = {};
    size_t pdvHeaderBytes_ = 0;
    uint64_t pdvRemaining_ = 0;
    bool pdvCommand_ = false;
    bool pdvLast_ = false;
    // A command set's fragments are still to come (its last fragment has not come), and the
    // first bytes of the one being read when it began a message.
    bool inCommand_ = false;
    bool collecting_ = false;
    std::vector<uint8_t> command_;
};

}  // namespace capture
