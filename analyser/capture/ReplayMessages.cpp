/*
 * Turns a byte stream into a list of comparable messages and decides whether two of them match.
 * Feed collects six-byte PDU headers and hands P-DATA-TF bodies to BodyBytes, which splits them
 * into PDVs and gathers command fragments until CommandDone parses the set. All progress lives in
 * members, so a piece may end at any byte and the next call resumes there. Once a fault is set,
 * Feed consumes nothing more.
 */
#include "analyser/capture/ReplayMessages.h"

#include <algorithm>
#include <cstdio>

#include "analyser/capture/ReplayPduWatch.h"

// A response has its request's value with bit 0x8000 added, the bit CommandDone tests before it
// keeps a status. Text recognises the default by its spelling, so the two must change together.
const char* GetCommandNameText(uint32_t commandField) {
    switch (commandField) {
    case 0x0001: return "C-STORE-RQ";
    case 0x8001: return "C-STORE-RSP";
    case 0x0010: return "C-GET-RQ";
    case 0x8010: return "C-GET-RSP";
    case 0x0020: return "C-FIND-RQ";
    case 0x8020: return "C-FIND-RSP";
    case 0x0021: return "C-MOVE-RQ";
    case 0x8021: return "C-MOVE-RSP";
    case 0x0030: return "C-ECHO-RQ";
    case 0x8030: return "C-ECHO-RSP";
    case 0x0100: return "N-EVENT-REPORT-RQ";
    case 0x8100: return "N-EVENT-REPORT-RSP";
    case 0x0110: return "N-GET-RQ";
    case 0x8110: return "N-GET-RSP";
    case 0x0120: return "N-SET-RQ";
    case 0x8120: return "N-SET-RSP";
    case 0x0130: return "N-ACTION-RQ";
    case 0x8130: return "N-ACTION-RSP";
    case 0x0140: return "N-CREATE-RQ";
    case 0x8140: return "N-CREATE-RSP";
    case 0x0150: return "N-DELETE-RQ";
    case 0x8150: return "N-DELETE-RSP";
    case 0x0FFF: return "C-CANCEL-RQ";
    default: return "UNKNOWN_SE";
    }
}

namespace capture {

namespace {

constexpr uint8_t kPData = 0x04;

// PDU and PDV lengths are big endian, while the elements of a command set are little endian, hence
// the two families of helpers.
uint32_t Big32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t Little16(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }
uint32_t Little32(const uint8_t* p) { return Little16(p) | (Little16(p + 2) << 16); }

}  // namespace

std::string ReplayMessage::Text() const {
    if (pduType != kPData) return ReplayPduWatch::TypeName(pduType);
    if (command == 0) return "P-DATA-TF";
    char text[64];
    const char* name = GetCommandNameText(command);
    // An unnamed command is shown by its number, so 0x0002 gives "command 0002H".
    if (std::string(name) == "UNKNOWN_SE")
        std::snprintf(text, sizeof text, "command %04XH", static_cast<unsigned>(command));
    else
        std::snprintf(text, sizeof text, "%s", name);
    std::string out = text;
    if (status >= 0) {
        std::snprintf(text, sizeof text, " %04XH", static_cast<unsigned>(status));
        out += text;
    }
    return out;
}

// A command of 0 matches any other, so the relation is not transitive: C-ECHO-RQ and C-FIND-RQ
// both match a nameless P-DATA-TF but not each other.
bool SameRequest(const ReplayMessage& captured, const ReplayMessage& came) {
    if (captured.pduType != came.pduType) return false;
    return captured.command == 0 || came.command == 0 || captured.command == came.command;
}

bool SameAnswer(const ReplayMessage& captured, const ReplayMessage& came) {
    if (!SameRequest(captured, came)) return false;
    return captured.status < 0 || came.status < 0 || captured.status == came.status;
}

std::string MessagesText(const std::vector<ReplayMessage>& messages) {
    std::string text;
    for (const ReplayMessage& m : messages) text += (text.empty() ? "" : ", ") + m.Text();
    return text.empty() ? "nothing" : text;
}

// With 2 header bytes in hand the answer is 4; with 10 body bytes outstanding it is 10. HeaderDone
// clears headerBytes_ before it sets remaining_, so the two are not both above zero.
uint64_t ReplayMessageReader::ToBoundary() const {
    if (headerBytes_ > 0) return sizeof header_ - headerBytes_;
    return remaining_ > 0 ? remaining_ : sizeof header_;
}

void ReplayMessageReader::Feed(const uint8_t* bytes, size_t count) {
    size_t at = 0;
    while (at < count && fault_.empty()) {
        if (remaining_ > 0) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, count - at));
            if (type_ == kPData) BodyBytes(bytes + at, take);
            at += take;
            bytes_ += take;
            remaining_ -= take;
            if (remaining_ == 0) PduDone();
            continue;
        }
        header_[headerBytes_++] = bytes[at++];
        ++bytes_;
        if (headerBytes_ == sizeof header_) HeaderDone();
    }
}

void ReplayMessageReader::HeaderDone() {
    headerBytes_ = 0;
    type_ = header_[0];
    // The length follows the type and one reserved byte: 04 00 00 00 00 0A announces a P-DATA-TF
    // with 10 body bytes.
    remaining_ = Big32(header_ + 2);
    if (type_ < 0x01 || type_ > 0x07) {
        fault_ = ReplayPduWatch::TypeName(type_);
        return;
    }
    // The default bound equals the largest 32-bit value, so this can only fail for a reader built
    // with a smaller one.
    if (remaining_ > maxPduLength_) {
        char text[160];
        std::snprintf(text, sizeof text, "%s claiming %llu byte(s), more than the %llu allowed here",
                      ReplayPduWatch::TypeName(type_).c_str(), static_cast<unsigned long long>(remaining_),
                      static_cast<unsigned long long>(maxPduLength_));
        fault_ = text;
        return;
    }
    if (firstType_ == 0) firstType_ = type_;
    // A P-DATA-TF adds nothing here; CommandDone adds an entry for each command set it completes.
    if (type_ != kPData && messages_.size() < kMaxMessages) messages_.push_back({type_, 0, -1});
    // Only the PDV position restarts with a PDU. inCommand_, collecting_ and command_ carry over,
    // because a command set may be spread over several PDUs.
    pdvHeaderBytes_ = 0;
    pdvRemaining_ = 0;
    // An empty body never enters Feed's body branch, so the PDU has to be completed here to be
    // counted.
    if (remaining_ == 0) PduDone();
}

void ReplayMessageReader::BodyBytes(const uint8_t* bytes, size_t count) {
    size_t at = 0;
    while (at < count) {
        if (pdvRemaining_ > 0) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(pdvRemaining_, count - at));
            // Bytes beyond kCommandBytes are not stored but are still consumed below, which keeps
            // the PDV position right.
            if (collecting_ && command_.size() < kCommandBytes)
                command_.insert(command_.end(), bytes + at, bytes + at + std::min(take, kCommandBytes - command_.size()));
            at += take;
            pdvRemaining_ -= take;
            if (pdvRemaining_ == 0 && collecting_ && pdvLast_) CommandDone();
            continue;
        }
        pdvHeader_[pdvHeaderBytes_++] = bytes[at++];
        if (pdvHeaderBytes_ < sizeof pdvHeader_) continue;
        pdvHeaderBytes_ = 0;
        const uint32_t length = Big32(pdvHeader_);
        // The PDV length includes the context ID and control byte, both already in pdvHeader_: a
        // length of 10 leaves 8 value bytes, and one below 2 is treated as none.
        pdvRemaining_ = length >= 2 ? length - 2 : 0;
        pdvCommand_ = (pdvHeader_[5] & 0x01) != 0;
        pdvLast_ = (pdvHeader_[5] & 0x02) != 0;
        if (pdvCommand_ && !inCommand_) {
            // The first fragment of a command set: a message begins.
            collecting_ = true;
            command_.clear();
        }
        inCommand_ = pdvCommand_ && !pdvLast_;
        // A last fragment without value bytes never reaches the check in the branch above, so the
        // command set is closed here.
        if (pdvRemaining_ == 0 && collecting_ && pdvLast_) CommandDone();
    }
}

void ReplayMessageReader::PduDone() {
    ++wholePdus_;
    // A PDV that runs past its PDU is read no further.
    pdvHeaderBytes_ = 0;
    pdvRemaining_ = 0;
}

void ReplayMessageReader::CommandDone() {
    collecting_ = false;
    ReplayMessage message{kPData, 0, -1};
    // Implicit VR little endian elements of group 0000.
    for (size_t at = 0; at + 8 <= command_.size();) {
        const uint32_t group = Little16(command_.data() + at);
        const uint32_t element = Little16(command_.data() + at + 2);
        const uint32_t length = Little32(command_.data() + at + 4);
        // The loop condition guarantees 8 bytes from at, so the subtraction cannot wrap. An
        // element cut off by the kCommandBytes limit ends the parse, and the fields found before
        // it are kept.
        if (group != 0 || length > command_.size() - at - 8) break;
        if (element == 0x0100 && length >= 2) message.command = static_cast<uint16_t>(Little16(command_.data() + at + 8));
        if (element == 0x0900 && length >= 2) message.status = static_cast<int32_t>(Little16(command_.data() + at + 8));
        at += 8 + length;
    }
    // Without the response bit, a status element is dropped, so a request always carries -1.
    if ((message.command & 0x8000) == 0) message.status = -1;
    command_.clear();
    if (messages_.size() < kMaxMessages) messages_.push_back(message);
}

}  // namespace capture
