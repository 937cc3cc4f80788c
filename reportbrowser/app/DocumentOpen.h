// Opening a file for the browser: the files of its page are prepared in the private folder (the
// stylesheet as "SRParser.xsl", the side files, and the file itself or its XML document), and the
// page to show is named. Plain C++; the window code shows the message and navigates.
#pragma once

#include <filesystem>
#include <string>

#include "reportbrowser/convert/GroupLengthLayout.h"

struct OpenOutcome {
    enum Kind {
        Show,     // show page (the open succeeded)
        Message,  // show message; the open counts as done and the page stays as it was
        Failed,   // show message; the open failed
    };
    Kind kind = Failed;
    std::filesystem::path page;
    std::string message;
    // Of a page shown: a remark for the status line (a DICOM file that holds no structured
    // report is shown all the same), empty when there is none.
    std::string note;
    // Of a DICOM file shown: where it holds group-length elements (empty for a page).
    GroupLengthLayout groupLengths;
};

struct OpenSettings {
    std::string stylesheet;     // "XMLFileName", expanded
    std::string copyFileNames;  // "CopyFileNames" as stored: entries separated by ";"
};

// Prepares the page of the file at path in folder.
OpenOutcome PrepareDocument(const std::filesystem::path& path, const std::filesystem::path& folder,
                            const OpenSettings& settings);
