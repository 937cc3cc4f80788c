#include "analyser/capture/ReplayPduWatch.h"

#include <algorithm>

namespace capture {

namespace {

constexpr size_t kMaxKeptBody = 64 * 1024;
constexpr size_t kAcFixedPart = 68;  // version, reserved, two AE titles, 32 reserved bytes
constexpr uint8_t kPresentationContextAc = 0x21;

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
        remaining_ = (uint64_t{header_[2]} << 24) | (uint64_t{header_[3]} << 16) | (uint64_t{header_[4]} << 8) | header_[5];
        keep_ = lastType_ == kAssociateAc && remaining_ <= kMaxKeptBody;
        body_.clear();
        if (remaining_ == 0) Finish();
    }
}

void ReplayPduWatch::Finish() {
    if (!keep_) return;
    keep_ = false;
    if (body_.size() < kAcFixedPart) return;
    uint32_t accepted = 0;
    size_t at = kAcFixedPart;
    while (at + 4 <= body_.size()) {
        const uint8_t type = body_[at];
        const size_t length = (size_t{body_[at + 2]} << 8) | body_[at + 3];
        if (at + 4 + length > body_.size()) break;
        if (type == kPresentationContextAc && length >= 4 && body_[at + 6] == 0) ++accepted;
        at += 4 + length;
    }
    refusedEveryContext_ = accepted == 0;
    body_.clear();
}

bool ReplayPduWatch::InsidePdu() const {
    const bool known = header_[0] >= 0x01 && header_[0] <= 0x07;
    if (headerBytes_ > 0) return known && (headerBytes_ < 2 || header_[1] == 0);
    return remaining_ > 0 && known && header_[1] == 0;
}

std::string ReplayPduWatch::PeerEnded() const {
    if (lastType_ == kAssociateRj) return "the peer sent A-ASSOCIATE-RJ";
    if (lastType_ == kAbort) return "the peer sent A-ABORT";
    if (refusedEveryContext_) return "the peer accepted no presentation context";
    return {};
}

}  // namespace capture
