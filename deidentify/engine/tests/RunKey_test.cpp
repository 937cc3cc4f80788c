// The run key and the hash it derives every generated value with.
#include "deidentify/engine/run/RunKey.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::string Hex(const Digest256& d) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const uint8_t b : d) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

TEST(RunKey, HashesAgreeWithThePublishedValues) {
    struct Row {
        const char* what;
        std::string got;
        const char* want;
    } rows[] = {
        {"sha-256 empty", Hex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"sha-256 abc", Hex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        {"sha-256 two blocks", Hex(Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"sha-256 a million a", Hex(Sha256(std::string(1000000, 'a'))),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // RFC 4231, test cases 2 and 6 (a key longer than a block).
        {"hmac short key", Hex(HmacSha256("Jefe", "what do ya want for nothing?")),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"hmac long key", Hex(HmacSha256(std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First")),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.got, row.want) << row.what;
}

// A derivation goes on from the states the key's blocks left: it must be the HMAC of purpose, a
// zero byte and identity under the key's bytes, whatever block boundary the message crosses.
TEST(RunKey, DerivingIsTheHmacOfPurposeAndIdentity) {
    const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    std::string keyBytes;
    for (size_t i = 0; i < hex.size(); i += 2) keyBytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    const RunKey key = *RunKey::FromText(hex);
    struct Row {
        std::string purpose;
        size_t identityBytes;
    } rows[] = {
        {"", 0},  {"uid", 0},   {"uid", 51}, {"uid", 52},  {"uid", 59},   {"uid", 60},
        {"uid", 115}, {"date shift", 53}, {std::string(64, 'p'), 63}, {"uid", 1000},
    };
    for (const Row& row : rows) {
        std::string identity;
        for (size_t i = 0; i < row.identityBytes; ++i) identity += static_cast<char>('a' + i % 26);
        std::string message = row.purpose;
        message += '\0';
        message += identity;
        EXPECT_EQ(Hex(key.Derive(row.purpose, identity)), Hex(HmacSha256(keyBytes, message)))
            << row.purpose.size() << " + " << row.identityBytes;
    }
    // The key of zero bytes a default key is, too.
    EXPECT_EQ(Hex(RunKey().Derive("uid", "1.2.3")), Hex(HmacSha256(std::string(32, '\0'), std::string("uid\0" "1.2.3", 9))));
}

TEST(RunKey, AGivenKeyIsItsHexOrTheHashOfItsText) {
    const std::string hex = "00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF";
    EXPECT_EQ(RunKey::FromText(hex)->Hex(), "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff");
    // What Hex writes (the map file) reads back as the same key.
    const RunKey drawn = *RunKey::Random();
    EXPECT_EQ(RunKey::FromText(drawn.Hex()), drawn);
    EXPECT_NE(RunKey::Random(), drawn);
    // Not 64 hexadecimal digits: the text's hash.
    EXPECT_EQ(RunKey::FromText("study 7")->Hex(), Hex(Sha256("study 7")));
    EXPECT_EQ(RunKey::FromText(hex.substr(1) + "g")->Hex(), Hex(Sha256(hex.substr(1) + "g")));
    EXPECT_FALSE(RunKey::FromText("").has_value());
}

// The derivation's key is the pair (purpose, identity) under the run key: every row changes one
// part of it, or moves bytes between the two parts, and must give other bytes.
TEST(RunKey, EveryPartOfTheDerivationsKeyTellsValuesApart) {
    const RunKey key = *RunKey::FromText("key one");
    const RunKey other = *RunKey::FromText("key two");
    const Digest256 base = key.Derive("date shift", "DOE^JOHN");
    EXPECT_EQ(key.Derive("date shift", "DOE^JOHN"), base);
    struct Row {
        const char* what;
        Digest256 derived;
    } rows[] = {
        {"another key", other.Derive("date shift", "DOE^JOHN")},
        {"another purpose", key.Derive("uid root", "DOE^JOHN")},
        {"another identity", key.Derive("date shift", "DOE^JOHN ")},
        {"a byte moved from identity to purpose", key.Derive("date shiftD", "OE^JOHN")},
        {"identity with a zero byte", key.Derive("date shift", std::string("DOE^JOHN\0", 9))},
    };
    std::set<Digest256> seen{base};
    for (const Row& row : rows) EXPECT_TRUE(seen.insert(row.derived).second) << row.what;
}

}  // namespace
