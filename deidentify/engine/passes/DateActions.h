// The value-computing actions: initials of a person name, rounded age, dates shifted, dates set
// to the 1st of January, and the time now. Each returns the new text, or nothing when the value
// does not fit (the element is then left as it is).
//
//   MakeInitials("Doe^John^Q")           // "D^J^Q"
//   RoundAge("045Y", "010Y")             // "050Y"
//   OffsetDate("20070105", 'A', "-10")   // "20061226"   (VR DA: 'A', DT: 'T')
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

std::optional<std::string> MakeInitials(std::string_view value);
std::optional<std::string> RoundAge(std::string_view value, std::string_view step);
// kind: 'A' for DA, 'T' for DT.
std::optional<std::string> OffsetDate(std::string_view value, char kind, std::string_view days);
// The Offset Date value that asks for one shift per patient instead of a fixed number of days
// (compared ignoring case and surrounding blanks).
inline constexpr std::string_view kPatientShiftValue = "PATIENT";
bool IsPatientShift(std::string_view days);
// Bounds of a patient's shift in days: always back, never 0, and small enough that every date
// from 1899 on stays a valid date.
inline constexpr int32_t kMinPatientShift = -3650;
inline constexpr int32_t kMaxPatientShift = -1;
// A patient's shift within the bounds above, from bytes the run key derived for the patient
// (RunKey.h), every shift as likely as another.
int32_t PatientShiftFrom(const std::array<uint8_t, 32>& derived);
std::optional<std::string> ToJanFirst(std::string_view value, char kind);
// kind: 'A' DA, 'T' DT, 'M' TM; the local time now.
std::string DateTimeNowText(char kind, std::time_t now);

// The number at the start of text: leading blanks, one sign, digits up to the first other
// character; 0 without digits. Saturates at the 32-bit limits.
int32_t ReadLenientInt(std::string_view text);
