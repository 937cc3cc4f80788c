// The system page's three settings: dictionary file, log folder and UID root.
#pragma once

#include <string>

struct SysPageValues {
    std::string dictionary;  // [General] DCMDict
    std::string logFolder;   // [General] LogFileDict
    std::string uidRoot;     // [General] UIDRoot
};

void LoadSysPage(SysPageValues& v);
// DCMDict, UIDRoot, then LogFileDict with a trailing "/" added to a non-empty folder. Returns 0.
int SaveSysPage(SysPageValues& v);
