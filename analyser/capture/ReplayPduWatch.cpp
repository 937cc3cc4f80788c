/*
 * Tracks PDU headers in a byte stream and derives from them why a peer ended or broke an
 * association. Feed counts past bodies without storing them, except an A-ASSOCIATE-AC of up to
 * kMaxKeptBody bytes, which Finish parses once it is complete. ProtocolError judges the first PDU
 * type, PeerEnded the last one and the parsed contexts. The findings stay until Reset.
 */
#include "analyser/capture/ReplayPduWatch.h"

#include <algorithm>
#include <cstdio>

namespace capture {

namespace {

constexpr size_t kMaxKeptBody = 64 * 1024;
constexpr size_t kAcFixedPart = 68;  // version, reserved, two AE titles, 32 reserved bytes
constexpr uint8_t kPresentationContextAc = 0x21;
constexpr uint8_t kUserInformation = 0x50;
constexpr uint8_t kMaximumLength = 0x51;

}  // namespace

void ReplayPduWatch::Feed(const uint8_t* bytes, size_t count) {
    size_t at = 0;
    while (at < count) {
        if (remaining_ > 0) {
            const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, count - at));
            if (keep_) body_.insert(body_.end(), bytes + at, bytes + at + take);
            at += take;
            remaining_ -= take;
            if (remaining_ == 0) Finish();
            continue;
        }
        header_[headerBytes_++] = bytes[at++];
        if (headerBytes_ < sizeof header_) continue;
        headerBytes_ = 0;
        lastType_ = header_[0];
        // Zero means that no header has come, so a first PDU of type 0 is stored as 0xFF, and
        // ProtocolError turns it back into 0 for its text.
        if (firstType_ == 0) firstType_ = lastType_ != 0 ? lastType_ : 0xFF;
        remaining_ = (uint64_t{header_[2]} << 24) | (uint64_t{header_[3]} << 16) | (uint64_t{header_[4]} << 8) | header_[5];
        if (lastType_ == kAssociateAc && remaining_ > kMaxKeptBody && oversizedAc_ == 0) oversizedAc_ = remaining_;
        if (lastType_ == kPData) largestPData_ = std::max(largestPData_, remaining_);
        // A claimed length of 65536 is still kept and 65537 is not, so a length field alone cannot
        // make body_ grow past the bound.
        keep_ = lastType_ == kAssociateAc && remaining_ <= kMaxKeptBody;
        body_.clear();
        if (remaining_ == 0) Finish();
    }
}

void ReplayPduWatch::Finish() {
    // Acceptance needs only a complete kept body; one shorter than the fixed part counts too, but
    // its items are not read.
    if (lastType_ == kAssociateAc && keep_) accepted_ = true;
    if (!keep_) return;
    keep_ = false;
    if (body_.size() < kAcFixedPart) return;
    uint32_t accepted = 0;
    size_t at = kAcFixedPart;
    while (at + 4 <= body_.size()) {
        const uint8_t type = body_[at];
        const size_t length = (size_t{body_[at + 2]} << 8) | body_[at + 3];
        // An item that claims more than the body holds ends the walk; contexts counted so far
        // still decide the result.
        if (at + 4 + length > body_.size()) break;
        // The item header takes 4 bytes, so at + 6 is the third value byte, the context's result,
        // where 0 means accepted. The length test keeps that read inside the item.
        if (type == kPresentationContextAc && length >= 4 && body_[at + 6] == 0) ++accepted;
        if (type == kUserInformation) {
            // Its sub-items, within its length.
            const size_t end = at + 4 + length;
            for (size_t sub = at + 4; sub + 4 <= end;) {
                const size_t subLength = (size_t{body_[sub + 2]} << 8) | body_[sub + 3];
                if (sub + 4 + subLength > end) break;
                // The value is big endian: 00 00 40 00 gives 16384.
                if (body_[sub] == kMaximumLength && subLength == 4)
                    peerMaxPdu_ = (uint32_t{body_[sub + 4]} << 24) | (uint32_t{body_[sub + 5]} << 16) |
                                  (uint32_t{body_[sub + 6]} << 8) | body_[sub + 7];
                sub += 4 + subLength;
            }
        }
        at += 4 + length;
    }
    refusedEveryContext_ = accepted == 0;
    body_.clear();
}

bool ReplayPduWatch::InsidePdu() const {
    const bool known = header_[0] >= 0x01 && header_[0] <= 0x07;
    // After one header byte, header_[1] still belongs to the previous PDU, so the reserved byte is
    // tested only from the second byte on.
    if (headerBytes_ > 0) return known && (headerBytes_ < 2 || header_[1] == 0);
    return remaining_ > 0 && known && header_[1] == 0;
}

std::string ReplayPduWatch::TypeName(uint8_t type) {
    static const char* const kNames[] = {"A-ASSOCIATE-RQ", "A-ASSOCIATE-AC", "A-ASSOCIATE-RJ", "P-DATA-TF",
                                         "A-RELEASE-RQ",   "A-RELEASE-RP",   "A-ABORT"};
    if (type >= 1 && type <= 7) return kNames[type - 1];
    char text[40];
    std::snprintf(text, sizeof text, "a PDU of unknown type 0x%02X", static_cast<unsigned>(type));
    return text;
}

std::string ReplayPduWatch::ProtocolError() const {
    if (!expectAnswer_ || firstType_ == 0) return {};
    // This must precede the check of allowed first types, which would pass an oversized
    // A-ASSOCIATE-AC without a message.
    if (oversizedAc_ > 0)
        return "the peer's A-ASSOCIATE-AC claims " + std::to_string(oversizedAc_) + " byte(s), more than " +
               std::to_string(kMaxKeptBody) + "; it was not taken as acceptance";
    if (firstType_ == kAssociateAc || firstType_ == kAssociateRj || firstType_ == kAbort) return {};
    return "the peer sent " + TypeName(firstType_ == 0xFF ? 0 : firstType_) + " before A-ASSOCIATE-AC, a protocol error";
}

std::string ReplayPduWatch::PeerEnded() const {
    // A rejection or abort as the last PDU takes precedence over refused contexts noted earlier.
    if (lastType_ == kAssociateRj) return "the peer sent A-ASSOCIATE-RJ";
    if (lastType_ == kAbort) return "the peer sent A-ABORT";
    if (refusedEveryContext_) return "the peer accepted no presentation context";
    return {};
}

}  // namespace capture
