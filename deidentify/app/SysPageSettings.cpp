#include "deidentify/app/SysPageSettings.h"

#include "core/CIniStore.h"
#include "deidentify/app/PathPageSettings.h"

namespace {

std::string ReadText(const char* key) {
    std::string value;
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->ReadString("General", key, &value, 0);
    return value;
}

void WriteText(const char* key, const std::string& value) {
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->WriteString("General", key, value, 0);
}

}  // namespace

void LoadSysPage(SysPageValues& v) {
    v.dictionary = ReadText("DCMDict");
    v.logFolder = ReadText("LogFileDict");
    v.uidRoot = ReadText("UIDRoot");
}

int SaveSysPage(SysPageValues& v) {
    WriteText("DCMDict", v.dictionary);
    WriteText("UIDRoot", v.uidRoot);
    v.logFolder = WithFolderSlash(v.logFolder);
    WriteText("LogFileDict", v.logFolder);
    return 0;
}
