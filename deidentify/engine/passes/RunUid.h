// The part of numbered replacement UIDs that is unique to one run. "Anonymize" on a UID numbers
// originals 1, 2, 3, ... under the rule's value; a component derived from the run's key (RunKey.h:
// drawn afresh for every run unless the user gives one) keeps two runs from ever handing out the
// same UID, while the map (when kept or imported) still gives an original the replacement an
// earlier run gave it, and two runs under one key give the same.
//
//   const std::string run = RunUidComponentFrom(key.Derive("uid root", {}));  // "3369...": a version-4 UUID in decimal
//   RunUidPrefix("2.25.3369215975.1.", run);                // "2.25.<run>.1."
//   RunUidPrefix("1.2.3.", run);                             // "1.2.3.<first digits of run>."
#pragma once

#include <array>
#include <cstdint>
#include <string>

// Longest UID DICOM allows.
inline constexpr size_t kMaxUidLength = 64;

// The decimal text of a 128-bit value given as 16 bytes, most significant first.
std::string UuidBytesToDecimal(const std::array<uint8_t, 16>& bytes);
// The run's component from bytes its run key derived (RunKey.h): their first 16 with the
// version-4 UUID bits set, in decimal.
std::string RunUidComponentFrom(const std::array<uint8_t, 32>& derived);
// A generated UID from bytes the run key derived for it: root (as CUidGenerator cleans it) and
// the derived value in decimal, cut to what fits; "2.25.<value>" when the root is empty or leaves
// fewer than ten digits.
std::string DerivedUid(std::string root, const std::array<uint8_t, 32>& derived);

// The root under which this run numbers the UIDs of a rule whose value is initValue:
// - "2.25.<digits>..." (a UUID-derived root): the UUID component is the run's;
// - another value: the run's component (as many of its leading digits as leave room for a
//   six-digit number) is added as a component of its own;
// - when that leaves fewer than ten digits, or the value is empty: "2.25.<run>.".
// The result always ends with "." and leaves room for a number of at least six digits within
// kMaxUidLength.
std::string RunUidPrefix(const std::string& initValue, const std::string& runComponent);
