// Files for the sequence tests, written byte by byte: a Part 10 file around a data set, and the
// one item every test hides somewhere (a patient's name and ID).
#pragma once

#include <cstdint>
#include <string>

#include "testsupport/ByteBuilder.h"

namespace crafted {

using testsupport::ByteBuilder;
using testsupport::ByteOrder;

inline constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";
inline constexpr const char* kImplicitLittle = "1.2.840.10008.1.2";
inline constexpr const char* kExplicitBig = "1.2.840.10008.1.2.2";

// A UID padded to even length with a zero byte.
inline std::string Uid(std::string uid) {
    if (uid.size() % 2 != 0) uid += '\0';
    return uid;
}

// Preamble, "DICM", the meta group (explicit VR little endian) naming the transfer syntax, then
// the data set's bytes as they are.
inline std::string Part10(const char* transferSyntax, const std::string& dataSet,
                          const std::string& instance = "1.2.826.0.1.3680043.2.1143.7") {
    ByteBuilder body;
    body.Ex(0x0002, 0x0001, "OB", std::string("\0\1", 2))
        .Ex(0x0002, 0x0002, "UI", Uid("1.2.840.10008.5.1.4.1.1.7"))
        .Ex(0x0002, 0x0003, "UI", Uid(instance))
        .Ex(0x0002, 0x0010, "UI", Uid(transferSyntax));
    ByteBuilder file;
    file.Fill(128).Raw("DICM").ExHeader(0x0002, 0x0000, "UL", 4).Le32(static_cast<uint32_t>(body.size())).Append(body);
    return file.Text() + dataSet;
}

// The item content every test hides: (0010,0010) "Doe^John" and (0010,0020) "PID12345", in
// explicit VR (order given) or implicit VR little endian.
inline std::string PatientContent(bool explicitVR, ByteOrder order = ByteOrder::Little) {
    ByteBuilder b(order);
    if (explicitVR) {
        b.Ex(0x0010, 0x0010, "PN", "Doe^John").Ex(0x0010, 0x0020, "LO", "PID12345");
    } else {
        b.Im(0x0010, 0x0010, "Doe^John").Im(0x0010, 0x0020, "PID12345");
    }
    return b.Text();
}

// One item of defined length around content.
inline std::string DefinedItem(const std::string& content, ByteOrder order = ByteOrder::Little) {
    return ByteBuilder(order).Item(static_cast<uint32_t>(content.size())).Raw(content).Text();
}

// One item of undefined length around content, closed by its delimiter.
inline std::string UndefinedItem(const std::string& content, ByteOrder order = ByteOrder::Little) {
    return ByteBuilder(order).Item(0xFFFFFFFFu).Raw(content).ItemEnd().Text();
}

// The first elements of every data set of the tests: SOP class and instance.
inline std::string DataSetStart(bool explicitVR, ByteOrder order = ByteOrder::Little) {
    ByteBuilder b(order);
    if (explicitVR) {
        b.Ex(0x0008, 0x0016, "UI", Uid("1.2.840.10008.5.1.4.1.1.7"))
            .Ex(0x0008, 0x0018, "UI", Uid("1.2.826.0.1.3680043.2.1143.7"));
    } else {
        b.Im(0x0008, 0x0016, Uid("1.2.840.10008.5.1.4.1.1.7")).Im(0x0008, 0x0018, Uid("1.2.826.0.1.3680043.2.1143.7"));
    }
    return b.Text();
}

}  // namespace crafted
