// A DICOM file window saving onto a full or a read-only file system: "Fail to save the file", the
// file on disk stays byte for byte as it was, no temporary file is left, and the window keeps its
// edit for a later save. Needs root to mount a small file system in a private mount namespace of
// the test's thread (the windows save on it).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "analyser/app/tests/DicomWindowsFixture.h"
#include "appframe/FileDialogs.h"

namespace {

namespace fs = std::filesystem;
using dicomwin::DicomWindows;
using dicomwin::Fixture;

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> out;
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
}

TEST_F(DicomWindows, FailedSavesOnAFullOrReadOnlyFileSystemKeepTheOriginal) {
    if (!testsupport::IsRoot()) GTEST_SKIP() << "needs root to mount a small file system";
    if (!testsupport::RequireTool("dcmdump")) GTEST_SKIP();
    const fs::path small = dir_ / "small";
    fs::create_directories(small);
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    struct Unmount {
        fs::path where;
        ~Unmount() { ::umount2(where.c_str(), MNT_DETACH); }
    } unmount{small};

    const fs::path file = small / "explicit.dcm";
    fs::copy_file(Fixture("explicit.dcm"), file);
    const std::string original = testsupport::ReadFile(file);
    ASSERT_NE(docs_.OpenDocumentFile(QString::fromStdString(file.string())), nullptr);
    auto* w = qobject_cast<sondrel::CDicomFrame*>(frame_->ActiveChild());
    ASSERT_NE(w, nullptr);
    sondrel::CElementTreeWnd* tree = w->DicomView()->Tree();
    EditRow(tree, RowOfTag(tree, QStringLiteral("(0010, 0010)")), QStringLiteral("Someone^Else"));
    ASSERT_TRUE(w->windowTitle().endsWith(QLatin1Char('*')));

    // The file system full to the last block.
    {
        const int fd = ::open((small / "fill").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        const std::string block(4096, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        while (::write(fd, block.data(), 1) > 0) {
        }
        ::close(fd);
    }
    const std::set<std::string> before = Names(small);
    appframe::ScriptedPaths paths;
    paths.Push(QString::fromStdString((small / "copy.dcm").string()));
    for (int32_t command : {sondrel::kIdDicomSave, sondrel::kIdDicomSaveAs}) {
        boxes_.Clear();
        ASSERT_TRUE(commands_.Execute(command));
        ASSERT_EQ(boxes_.Records().size(), 1u) << command;
        EXPECT_EQ(boxes_.Records()[0].text, QStringLiteral("Fail to save the file"));
        EXPECT_EQ(testsupport::ReadFile(file), original) << command;
        EXPECT_EQ(Names(small), before) << command;
        EXPECT_TRUE(w->windowTitle().endsWith(QLatin1Char('*'))) << command;
    }

    // Room again, but read-only: the same.
    fs::remove(small / "fill");
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0) << std::strerror(errno);
    boxes_.Clear();
    ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomSave));
    ASSERT_EQ(boxes_.Records().size(), 1u);
    EXPECT_EQ(boxes_.Records()[0].text, QStringLiteral("Fail to save the file"));
    EXPECT_EQ(testsupport::ReadFile(file), original);

    // Writable: the kept edit is saved and read back without a question.
    ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", MS_REMOUNT, "size=64k"), 0) << std::strerror(errno);
    boxes_.Clear();
    ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomSave));
    EXPECT_TRUE(boxes_.Records().empty());
    EXPECT_FALSE(w->windowTitle().endsWith(QLatin1Char('*')));
    EXPECT_NE(testsupport::Run({"dcmdump", file.string()}).out.find("(0010,0010) PN [Someone^Else]"), std::string::npos);
    EXPECT_EQ(Names(small), std::set<std::string>{"explicit.dcm"});
}

}  // namespace
