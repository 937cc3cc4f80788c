// The settings, dictionary, boxes and opener the sheet's window tests share: a private copy of
// the shipped settings file, the shipped dictionary, boxes answered by a script, and an opener
// that records what would be opened.
#pragma once

#include <QUrl>

#include <filesystem>
#include <string>
#include <vector>

#include "appframe/Boxes.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "core/IniProfile.h"
#include "deidentify/app/DesktopOpener.h"
#include "testsupport/Oracle.h"

// Sets up the state a sheet reads from outside itself and takes it down again. The constructor
// copies the settings into a temporary directory, points the copy's dictionary and log keys at
// known places, and then opens the store on that copy. The store, the dictionary and the desktop
// opener belong to the whole process, so two of these must not live at once, and a sheet has to be
// gone before its fixture ends.
class SheetFixture {
public:
    SheetFixture() {
        ini = (dir.path() / "veshmar.Ini").string();
        std::filesystem::copy_file(testsupport::SourceDir() / "data/veshmar.Ini", ini);
        logs = dir.path() / "logs";
        std::filesystem::create_directories(logs);
        // The writes are chained, so a failed first one skips the second and leaves `ready` false
        // for the test to check.
        ready = IniWriteString(ini, "General", "DCMDict", (testsupport::SourceDir() / "data/DCMDic.Txt").string()) &&
                IniWriteString(ini, "General", "LogFileDict", logs.string() + "/");
        CIniStore::Open(0, ini);
        CIniStore::GetInstance()->SetPath(ini);
        CDcmDictionary::CreateInstance();
        if (CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data/DCMDic.Txt").string()) == 1) {
            DcmSetVRCallback(&DcmDictGetVRAndName);
        }
        appframe::SetAppTitle(QStringLiteral("Veshmar"));
        appframe::InstallCoreBoxHandler();
        // The opener holds `this`, so the destructor puts the previous one back before `opened` is
        // destroyed.
        previousOpener = SetDesktopOpener([this](const QUrl& url) {
            opened.push_back(url.toLocalFile().toStdString());
            return true;
        });
    }
    ~SheetFixture() {
        SetDesktopOpener(std::move(previousOpener));
        CIniStore::Close(1);
        CDcmDictionary::DestroyInstance();
    }
    SheetFixture(const SheetFixture&) = delete;
    SheetFixture& operator=(const SheetFixture&) = delete;

    std::string Key(const std::string& section, const std::string& key) const {
        return IniReadString(CIniStore::GetInstance()->GetPath(), section, key, "<missing>");
    }
    // The texts of every box shown so far.
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& r : boxes.Records()) texts.push_back(r.text.toStdString());
        return texts;
    }

    using Path = std::filesystem::path;
    testsupport::TempDir dir;
    std::string ini;
    Path logs;
    bool ready = false;
    appframe::BoxInterceptor boxes;
    std::vector<std::string> opened;

private:
    DesktopOpener previousOpener;
};
