// What the engine's run tests share: the dictionary loaded once per test program, and a copy of
// the shipped settings in the test's folder opened as the run's store, its run log in the
// folder's "logs".
//
//   static void SetUpTestSuite() { LoadDictionary(); }
//   void SetUp() override { store_ = OpenShippedSettings(dir_.path(), ini_); }
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

inline void LoadDictionary() {
    CDcmDictionary::CreateInstance();
    ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
    DcmSetVRCallback(&DcmDictGetVRAndName);
}

// ini receives the copy's path; the store is the process's, closed by CIniStore::Close.
inline CIniStore* OpenShippedSettings(const std::filesystem::path& dir, std::string& ini) {
    ini = (dir / "run.Ini").string();
    std::filesystem::copy_file(testsupport::SourceDir() / "data" / "veshmar.Ini", ini);
    CIniStore::Open(0, ini);
    CIniStore* store = CIniStore::GetInstance();
    store->SetPath(ini);
    store->SetShowErrors(0);
    store->WriteString("General", "LogFileDict", (dir / "logs").string());
    return store;
}
