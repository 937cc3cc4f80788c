// The XML pass streams: its peak memory stays within a few times the file's size, however many
// nodes the file holds (a whole-document tree of small nodes takes some seventeen times the file).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>

#include "core/CIniStore.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

int64_t PeakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(XmlPassMemory, PeakStaysWithinAFewTimesTheFileSize) {
    testsupport::TempDir dir;
    const std::string ini = (dir.path() / "run.Ini").string();
    testsupport::WriteFile(ini, "[General]\r\nLogFileDict=" + (dir.path() / "logs").string() + "\r\nDoNotWriteLog=0\r\n");
    CIniStore::Open(0, ini);
    CIniStore::GetInstance()->SetPath(ini);
    CIniStore::GetInstance()->SetShowErrors(0);
    fs::create_directories(dir.path() / "src");
    // About 16 MB of small elements, written piece by piece.
    int64_t bytes = 0;
    {
        std::FILE* f = std::fopen((dir.path() / "src" / "big.xml").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        bytes += std::fprintf(f, "<?xml version=\"1.0\"?>\n<report>\n");
        for (int i = 0; bytes < 16 * 1024 * 1024; ++i) {
            bytes += std::fprintf(f, "<item n=\"%d\" who=\"Doe^John\">Doe^John</item>\n", i);
        }
        bytes += std::fprintf(f, "</report>\n");
        ASSERT_EQ(std::fclose(f), 0);
    }
    const int64_t before = PeakKilobytes();
    {
        CAnonymizer engine(nullptr, nullptr);
        engine.SetInteractive(0);
        engine.StartRunLog();
        engine.AddReplacement("Doe^John", "Patient1");
        CollectedFile file{"big.xml", "big.xml", 0};
        ASSERT_EQ(engine.AnonymizeXmlFile(file, (dir.path() / "src").string(), (dir.path() / "dst").string()), 1);
    }
#if !defined(__SANITIZE_ADDRESS__)  // the address sanitizer keeps freed memory in quarantine
    const int64_t grown = PeakKilobytes() - before;
    EXPECT_LT(grown * 1024, 3 * bytes) << "grew by " << grown << " KB for a file of " << bytes / 1024 << " KB";
#else
    (void)before;
#endif
    const std::string out = testsupport::ReadFile(dir.path() / "dst" / "big.xml");
    EXPECT_EQ(out.find("Doe^John"), std::string::npos);
    EXPECT_NE(out.find("<item n=\"0\" who=\"Patient1\">Patient1</item>"), std::string::npos);
    CIniStore::Close(0);
}

}  // namespace
