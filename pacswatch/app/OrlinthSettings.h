// The program's profile values ("Palindor"/"Orlinth", section "Orlinth") and its folders.
#pragma once

#include <QString>

#include <filesystem>

#include "appframe/ProfileStore.h"

class OrlinthSettings {
public:
    static OrlinthSettings& Instance();

    appframe::ProfileStore& Profile() { return profile_; }

    QString LocalAETitle();
    void SetLocalAETitle(const QString& title);
    // "Local Log Folder" as stored.
    QString StoredLogFolder();
    void SetLogFolder(const QString& folder);
    // The folder the logs go to: the stored value without trailing "/", else the default
    // folder, which is then written back.
    std::filesystem::path LogFolder();
    // The default folder rule applied and written back when the stored value is empty; the
    // stored value otherwise (the Option dialog shows it as it is).
    QString LogFolderForOption();

    int32_t IconRows();
    int32_t IconCols();
    void SetIconGrid(int32_t rows, int32_t cols);

    // Folder of the program file; the list file and the dictionary live there.
    static std::filesystem::path ProgramFolder();
    // Where the shipped data lies: the program's folder in the build tree, the suite's share
    // folder when installed (core/SuiteLayout.h).
    static std::filesystem::path DataFolder();
    // orlinth.ini beside the program, or under $XDG_CONFIG_HOME/orlinth/ when that folder is
    // not writable.
    static std::filesystem::path ListFilePath();
    static std::filesystem::path DefaultLogFolder();

private:
    OrlinthSettings();
    appframe::ProfileStore profile_;
};
