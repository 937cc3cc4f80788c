// What the path page shows, as plain values, and how it is read from and written to the
// settings store. The widgets copy these values in and out; every rule lives here.
//
//   PathPageValues v;
//   LoadPathPage(v);              // fills v from [General] and [DICOM file filter]
//   v.initFileName = "a/b";
//   SavePathPage(v);              // 1: the file name initial holds a forbidden character
#pragma once

#include <cstdint>
#include <string>

struct PathPageValues {
    int32_t modifyFolderName = 0;  // check states: the stored integers as they are
    int32_t modifyFileName = 0;
    int32_t includeSubfolder = 0;
    std::string includeFile;
    std::string excludeFile;
    std::string includeFolder;
    std::string excludeFolder;
    std::string jpegQuality;
    std::string initFileName;
    std::string initFolderName;
    int32_t mode = 0;  // 0 one file, 1 a folder
    std::string source;
    std::string destination;
    int32_t anonymizeXml = 0;
    int32_t keepMap = 0;
    int32_t skipPixelSQ = 0;
    int32_t skipAnonSQ = 0;
    int32_t doNotWriteLog = 0;
};

// Page-save codes and their status-line texts.
inline constexpr int32_t kSaveOk = 0;
inline constexpr int32_t kSaveBadFileInitial = 1;
inline constexpr int32_t kSaveBadFolderInitial = 2;
const char* SaveErrorText(int32_t code);

// Fills v; with an AnonType other than 0 or 1 the mode becomes 0, AnonType=0 is written back and
// source and destination keep their values.
void LoadPathPage(PathPageValues& v);
// Writes v; 0, or 1 / 2 for a forbidden character in an initial (the keys after it unwritten).
// In folder mode source and destination get a trailing "/" first.
int32_t SavePathPage(PathPageValues& v);
// The radio buttons: stores the texts of the mode being left (when it changes) and loads the
// new mode's source and destination.
void SwitchPathMode(PathPageValues& v, int32_t mode);

// Whether an initial holds one of \ / : * ? < > | ".
bool HasForbiddenInitialCharacter(const std::string& text);
// A non-empty folder text without a trailing "/" gets one.
std::string WithFolderSlash(std::string text);
// The decimal number at the start of text (blanks and a sign allowed); 0 when there is none.
int32_t LeadingInteger(const std::string& text);

// What a drop on the source or destination edit gives: the text to show, or a refusal.
struct DropResult {
    bool accepted = false;
    std::string text;
    std::string refusal;  // the message of a refusal
};
// File mode refuses a folder ("Directory is not supported"); folder mode takes a file's folder.
DropResult DroppedPath(const std::string& path, int32_t mode);
