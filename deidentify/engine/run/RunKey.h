// The run key: the one secret that every value a run generates is derived from (the run's own
// UID component, each patient's date shift, each generated UID), together with what the value
// stands for. Two runs with the same key, input and settings therefore write the same bytes,
// whichever order or worker meets a value first; a run without a key given draws one at random,
// so that two such runs never agree. The key is as secret as the originals: it is kept in the
// map file beside them (kRunKeyTag), never logged.
//
//   std::optional<RunKey> key = RunKey::FromText(getenv("VESHMAR_RUN_KEY"));  // or RunKey::Random()
//   auto bytes = key->Derive("date shift", patientKey);   // 32 bytes, the same for the same key and patient
//
// The derivation's key is (purpose, identity): HMAC-SHA-256 over the purpose, a zero byte and the
// identity, so that no purpose and identity can be confused with another pair.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

using Digest256 = std::array<uint8_t, 32>;

// SHA-256 of data (FIPS 180-4).
Digest256 Sha256(std::string_view data);
// HMAC-SHA-256 (RFC 2104) of message under key.
Digest256 HmacSha256(std::string_view key, std::string_view message);

// The environment variable a user gives a run's key in.
inline constexpr const char* kRunKeyVariable = "VESHMAR_RUN_KEY";

class RunKey {
public:
    static constexpr size_t kBytes = 32;

    // The key of all zero bytes (the factories below give the keys a run uses).
    RunKey();

    // A fresh key from the system's random source; nothing when it cannot be read.
    static std::optional<RunKey> Random();
    // A key a user gives: 64 hexadecimal digits are the key's bytes (what Hex writes), any other
    // text is hashed into a key; nothing for an empty text.
    static std::optional<RunKey> FromText(std::string_view text);

    // The key as 64 lowercase hexadecimal digits (what the map file keeps).
    std::string Hex() const;
    // 32 bytes for what purpose names (a constant of the caller's) and identity (any bytes).
    Digest256 Derive(std::string_view purpose, std::string_view identity) const;

    bool operator==(const RunKey&) const = default;

private:
    // Sets the states below from bytes_.
    void Prepare();

    std::array<uint8_t, kBytes> bytes_{};
    // Key: the hash states after HMAC's inner and outer key blocks are a function of the key
    // bytes alone, so each is computed once per key, and every derivation goes on from them
    // exactly where hashing the key's block first would have left it.
    std::array<uint32_t, 8> inner_{};
    std::array<uint32_t, 8> outer_{};
};
