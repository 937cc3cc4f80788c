// The engine tests' fixture: the shipped dictionary, a settings file of the suite's own, a run log
// in a folder of the test's own, and hand-built elements.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmDataSetReader.h"
#include "core/DcmVRSource.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/passes/ElementValue.h"
#include "testsupport/Oracle.h"

namespace enginetest {

class EngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CDcmDictionary::CreateInstance();
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
        DcmSetVRCallback(&DcmDictGetVRAndName);
        static testsupport::TempDir storeDir;
        ini_ = (storeDir.path() / "engine.Ini").string();
        testsupport::WriteFile(ini_, "[General]\r\n");
        CIniStore::Open(0, ini_);
        CIniStore::GetInstance()->SetShowErrors(0);
    }

    void SetUp() override {
        CIniStore::GetInstance()->SetPath(ini_);
        CIniStore::GetInstance()->WriteString("General", "LogFileDict", logs_.path().string());
        CIniStore::GetInstance()->WriteInt("General", "DoNotWriteLog", 0);
        engine_.StartRunLog();
    }

    static DcmElemNode* Node(uint16_t group, uint16_t element, const char* vr, const std::string& value) {
        DcmElemNode* node = DcmNewElemNode();
        node->group = group;
        node->element = element;
        node->vr = vr == nullptr ? kDcmNoVR : DcmVRCode(vr[0], vr[1]);
        SetNodeValue(*node, value);
        return node;
    }

    static DcmElemNode* Find(DcmElemNode* head, uint16_t group, uint16_t element) {
        for (DcmElemNode* n = head; n != nullptr; n = n->next) {
            if (n->group == group && n->element == element) return n;
        }
        return nullptr;
    }

    // The value of the element as its bytes, "" for none; "<absent>" when there is no element.
    static std::string ValueOf(DcmElemNode* head, uint16_t group, uint16_t element) {
        DcmElemNode* n = Find(head, group, element);
        if (n == nullptr) return "<absent>";
        return n->value == nullptr ? std::string() : std::string(reinterpret_cast<char*>(n->value), n->valueLength);
    }

    static inline std::string ini_;
    testsupport::TempDir logs_;
    CAnonymizer engine_{nullptr, nullptr};
};

// The same with one file at a time through the file pass, read as the program reads (without
// second attempts).
class FilePassTest : public EngineTest {
protected:
    static void SetUpTestSuite() {
        EngineTest::SetUpTestSuite();
        DcmSetDefaultReadOptions(DcmReadOptionsWithoutSecondAttempt());
    }

    void SetUp() override {
        EngineTest::SetUp();
        engine_.SetGroupRemoval(0, 0);
        engine_.SetPersonNameRule(4, "");
    }

    // One file through the file pass: 1 written, 0 failed.
    int32_t RunFile(const std::string& bytes) {
        std::filesystem::create_directories(dir_.path() / "in");
        testsupport::WriteFile(dir_.path() / "in" / "F", bytes);
        CollectedFile file{"F", "OUT", 0};
        return engine_.AnonymizeFile(file, (dir_.path() / "in").string() + "/", (dir_.path() / "out").string() + "/",
                                     (dir_.path() / "in").string(), (dir_.path() / "out").string());
    }
    std::filesystem::path Output() const { return dir_.path() / "out" / "OUT"; }
    std::string RunLog() const { return testsupport::ReadFile(engine_.RunLogPath()); }

    testsupport::TempDir dir_;
};

}  // namespace enginetest
