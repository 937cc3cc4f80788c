// One element rule of the de-identifier and the twelve actions by their settings index.
#pragma once

#include <array>
#include <cstdint>
#include <string>

enum AnonAction : int32_t {
    AnonDelete = 0,
    AnonAnonymize = 1,
    AnonReplace = 2,
    AnonInsertKeepOld = 3,
    AnonInsertReplaceOld = 4,
    AnonGenerateUid = 5,
    AnonRemoveGroup = 6,
    AnonInitials = 7,
    AnonRoundAge = 8,
    AnonDateTimeToNow = 9,
    AnonOffsetDate = 10,
    AnonToJanFirst = 11,
};

// The names the rules page shows, by action index.
inline constexpr std::array<const char*, 12> kAnonActionNames = {
    "Delete",          "Anonymize",        "Replace",    "Insert(Keep Old)", "Insert(Replace Old)",
    "Generate UID",    "Remove Group",     "Initials",   "Round Age",        "Date Time to Now",
    "Offset Date",     "To Jan. 1st"};

// The person-name rule names, by PNRule index.
inline constexpr std::array<const char*, 5> kPNRuleNames = {"Replace", "Delete", "Initial", "Anonymize", "None"};

struct CElementRule {
    std::string Tag;        // "ggggeeee", "x"/"X" a wildcard digit
    std::string InitValue;  // the action's argument
    int32_t Action = -1;    // AnonAction, -1 none
    uint16_t VR = 0xFFFF;   // first letter in the high byte; 0xFFFF not given
};
