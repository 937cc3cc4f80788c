// The PDUs a scripted peer plays to the C-ECHO job: an A-ASSOCIATE-AC, a C-ECHO-RSP, an
// A-RELEASE-RP and an A-ABORT, built byte by byte from the standard's layouts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace echopdus {

using Bytes = std::vector<uint8_t>;

// The casts drop the higher bits, so each call writes just the low 16 bits of v; 0x12345 becomes
// 23 45.
inline void Be16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
inline void Be32(Bytes& b, uint32_t v) {
    Be16(b, v >> 16);
    Be16(b, v & 0xFFFF);
}
inline void Le16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Le32(Bytes& b, uint32_t v) {
    Le16(b, v & 0xFFFF);
    Le16(b, v >> 16);
}
inline void Text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
// The final size comes out as the old size plus `size` whatever the length of s: "STORESCP" in 16
// gets eight spaces, and a longer text would be cut. The fields behind it therefore keep their
// offsets.
inline void Padded(Bytes& b, const std::string& s, size_t size) {
    Text(b, s);
    b.resize(b.size() + size - s.size(), ' ');
}

// A-ASSOCIATE-AC accepting presentation context `id` with implicit VR little endian.
inline Bytes AssociateAC(uint8_t id) {
    Bytes body;
    Be16(body, 1);
    Be16(body, 0);
    Padded(body, "STORESCP", 16);
    Padded(body, "ORLINTH", 16);
    body.resize(body.size() + 32, 0);
    const std::string context = "1.2.840.10008.3.1.1.1";
    body.push_back(0x10);
    body.push_back(0);
    Be16(body, static_cast<uint32_t>(context.size()));
    Text(body, context);
    const std::string implicit = "1.2.840.10008.1.2";
    body.push_back(0x21);
    body.push_back(0);
    // The length covers everything after itself: four bytes of id and result, the four-byte header
    // of the transfer syntax item, and its 17-character UID, 25 in all.
    Be16(body, static_cast<uint32_t>(4 + 4 + implicit.size()));
    // The third byte is the result, 0 for acceptance; 0x40 then opens the nested transfer syntax
    // item.
    body.insert(body.end(), {id, 0, 0, 0, 0x40, 0});
    Be16(body, static_cast<uint32_t>(implicit.size()));
    Text(body, implicit);
    body.push_back(0x50);
    body.push_back(0);
    Be16(body, 8);
    body.insert(body.end(), {0x51, 0, 0, 4});
    Be32(body, 16384);
    // The body is built first because its size goes into the header; the six header bytes are not
    // counted.
    Bytes pdu = {0x02, 0};
    Be32(pdu, static_cast<uint32_t>(body.size()));
    pdu.insert(pdu.end(), body.begin(), body.end());
    return pdu;
}

// A P-DATA-TF with the C-ECHO-RSP command set (implicit VR little endian) on context 1.
inline Bytes EchoResponse(uint16_t respondedTo, uint16_t status) {
    Bytes elements;
    // Writes one element of group 0000. Values must have even length, and calls must come in
    // ascending tag order, since nothing here pads or sorts.
    auto element = [&](uint16_t tag, const Bytes& value) {
        Le16(elements, 0);
        Le16(elements, tag);
        Le32(elements, static_cast<uint32_t>(value.size()));
        elements.insert(elements.end(), value.begin(), value.end());
    };
    Bytes uid;
    Text(uid, "1.2.840.10008.1.1");
    // The UID has 17 characters, so a null byte brings it to the even 18.
    uid.push_back(0);
    Bytes us;
    element(0x0002, uid);
    Le16(us, 0x8030);
    element(0x0100, us);
    us.clear();
    Le16(us, respondedTo);
    element(0x0120, us);
    us.clear();
    Le16(us, 0x0101);
    element(0x0800, us);
    us.clear();
    Le16(us, status);
    element(0x0900, us);
    Bytes command;
    // The group length element counts the bytes after itself, so it can be written only once the
    // elements are complete: 26 for the UID and four times 10, giving 66.
    Le16(command, 0);
    Le16(command, 0);
    Le32(command, 4);
    Le32(command, static_cast<uint32_t>(elements.size()));
    command.insert(command.end(), elements.begin(), elements.end());
    Bytes pdu = {0x04, 0};
    // With 78 command bytes the PDU length is 84 and the inner length 80, which leaves out its own
    // four bytes.
    Be32(pdu, static_cast<uint32_t>(4 + 2 + command.size()));
    Be32(pdu, static_cast<uint32_t>(2 + command.size()));
    pdu.push_back(1);
    // Both low bits are set: this fragment is command data and the last one, so the receiver waits
    // for no more.
    pdu.push_back(0x03);
    pdu.insert(pdu.end(), command.begin(), command.end());
    return pdu;
}

inline const Bytes kReleaseRP = {0x06, 0, 0, 0, 0, 4, 0, 0, 0, 0};
inline const Bytes kAbort = {0x07, 0, 0, 0, 0, 4, 0, 0, 0, 0};

}  // namespace echopdus
