// The run's own component of numbered replacement UIDs.
#include "deidentify/engine/passes/RunUid.h"
#include "deidentify/engine/run/RunKey.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(RunUid, ComponentIsAFreshUuidInDecimal) {
    std::array<uint8_t, 16> all{};
    all.fill(0xFF);
    EXPECT_EQ(UuidBytesToDecimal(all), "340282366920938463463374607431768211455");
    std::array<uint8_t, 16> small{};
    small[15] = 42;
    EXPECT_EQ(UuidBytesToDecimal(small), "42");
    EXPECT_EQ(UuidBytesToDecimal({}), "0");

    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string c = RunUidComponentFrom(RunKey::Random()->Derive("uid root", {}));
        EXPECT_LE(c.size(), 39u);
        EXPECT_GE(c.size(), 30u);  // the version bits keep the value far from zero
        EXPECT_NE(c.front(), '0');
        EXPECT_TRUE(seen.insert(c).second);
    }
}

TEST(RunUid, PrefixTakesTheRunsComponentAndLeavesRoomForTheNumber) {
    const std::string run = "336921597530464507129591200918559906303";
    const std::string shipped = "2.25.111111111111111111111111111111111111111.1.";
    struct Case {
        std::string initValue;
        std::string expected;
    } cases[] = {
        {shipped, "2.25." + run + ".1."},
        {"2.25.77", "2.25." + run + "."},
        {"2.25.77.", "2.25." + run + "."},
        {"9.8.", "9.8." + run + "."},
        {"9.8", "9.8." + run + "."},
        {"", "2.25." + run + "."},
        // A long root keeps as many of the run's digits as leave six for the number.
        {"1.2.840.99999.1.2.3.4.5.6.7.8.9.", "1.2.840.99999.1.2.3.4.5.6.7.8.9." + run.substr(0, 25) + "."},
        // No room for ten digits of its own: a UUID root of the run.
        {"1.2.840.99999.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.", "2.25." + run + "."},
        {"2.25.5.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19.20.", "2.25." + run + "."},
    };
    for (const Case& c : cases) {
        const std::string prefix = RunUidPrefix(c.initValue, run);
        EXPECT_EQ(prefix, c.expected) << c.initValue;
        EXPECT_LE(prefix.size() + 6, kMaxUidLength) << c.initValue;
    }
}

TEST(RunUid, GeneratedUidsAreTheRootAndTheDerivedValueWithinTheLongestUid) {
    std::array<uint8_t, 32> derived{};
    derived.fill(0xFF);
    const std::string value = RunUidComponentFrom(derived);
    struct Case {
        std::string root;
        std::string expected;
    } cases[] = {
        {"1.2.3", "1.2.3." + value},
        {"1.2.3.", "1.2.3." + value},       // cleaned as the generator cleans a root
        {"", "2.25." + value},
        {"1.2.840.99999.1.2.3.4.5.6.7.8.9.10.11.12", "1.2.840.99999.1.2.3.4.5.6.7.8.9.10.11.12." + value.substr(0, 23)},
        // Fewer than ten digits of room: a UUID UID.
        {"1.2.840.99999.1.2.3.4.5.6.7.8.9.10.11.12.13.14.15.16.17.18.19", "2.25." + value},
    };
    for (const Case& c : cases) {
        const std::string uid = DerivedUid(c.root, derived);
        EXPECT_EQ(uid, c.expected) << c.root;
        EXPECT_LE(uid.size(), kMaxUidLength) << c.root;
    }
}

}  // namespace
