/*
 * Moves three settings between the page's struct and the [General] section through the page store;
 * loading fills the struct and saving writes it back.
 */
#include "deidentify/app/SysPageSettings.h"

#include "deidentify/app/PageStore.h"
#include "deidentify/app/PathPageSettings.h"

namespace {

std::string ReadText(const char* key) {
    return pagestore::ReadText("General", key);
}

void WriteText(const char* key, const std::string& value) {
    pagestore::WriteText("General", key, value);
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
    // The slash goes into the caller's struct too, so the page holds the same folder text as the
    // store.
    v.logFolder = WithFolderSlash(v.logFolder);
    WriteText("LogFileDict", v.logFolder);
    return 0;
}
