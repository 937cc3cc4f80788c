// What the program says when neither the dictionary its settings name nor "DCMDic.mdb" loads.
#pragma once

#include <string>

// "Load dicom dictionary failed." and, on the next line, the file the setting names as it is
// written and, when that differs, as it was looked for, and whether it is missing or unreadable
// as a dictionary.
std::string DictionaryFailureText(const std::string& setting, const std::string& lookedFor);
