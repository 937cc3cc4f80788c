// Saving a file onto a full or read-only file system: the save fails with the matching code and
// the file that was there stays as it was. Needs root to mount a small file system (in a private
// mount namespace of the test process).
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/DcmElemNode.h"
#include "core/DcmError.h"
#include "core/DcmFile.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace {

namespace fs = std::filesystem;

// Answers OB for whatever tag it is asked about and leaves the name buffer unwritten, so the test
// needs no dictionary.
int TestVRs(uint16_t, uint16_t, uint16_t* vr, char*, size_t) {
    *vr = DcmVRCode('O', 'B');
    return 0;
}

// Builds one detached OB element whose value is size bytes of 0x5A. The size alone decides whether
// the saved file fits on the small disk.
DcmElemNode* ValueNode(uint32_t size) {
    DcmElemNode* n = DcmNewElemNode();
    n->group = 0x0009;
    n->element = 0x1010;
    n->vr = DcmVRCode('O', 'B');
    n->valueLength = size;
    n->value = DcmAllocNodeValue(size);
    std::memset(n->value, 0x5A, size);
    return n;
}

class SmallFileSystem {
public:
    explicit SmallFileSystem(const fs::path& where) : where_(where) {
        fs::create_directories(where_);
        // The namespace must be private before the tmpfs is mounted; with shared propagation the
        // mount would also show up outside the test process. The || stops at the first call that
        // fails, so errno belongs to that call.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            error_ = std::string("private mount namespace: ") + std::strerror(errno);
            return;
        }
        if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, "size=64k") != 0) {
            error_ = std::string("mount: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
    }
    ~SmallFileSystem() {
        // MNT_DETACH takes the mount out of the tree at once, even if something on it is still
        // open.
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    const std::string& error() const { return error_; }
    bool MakeReadOnly() {
        // A remount changes the flags of the existing tmpfs and keeps its files, so the saved
        // image stays readable.
        return ::mount("tmpfs", where_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k") == 0;
    }

private:
    fs::path where_;
    bool mounted_ = false;
    std::string error_;
};

TEST(DcmFileDiskFull, FullOrReadOnlyDiskKeepsTheOriginal) {
    if (!testsupport::IsRoot()) GTEST_SKIP() << "needs root to mount a small file system";
    ASSERT_EQ(DcmSetVRCallback(TestVRs), 0);
    testsupport::TempDir dir;
    const fs::path mountPoint = dir / "small";
    // Declared after dir, so it is destroyed first and the tmpfs is unmounted before the directory
    // beneath it is cleaned up.
    SmallFileSystem small(mountPoint);
    // The constructor only records a failure. Going on without the mount would write into the
    // ordinary directory, where 200000 bytes may well fit.
    ASSERT_EQ(small.error(), "");

    DcmFileHeader header;
    header.metaEncoding = DcmExplicitVRLittleEndian;
    header.dataSetEncoding = DcmExplicitVRLittleEndian;
    const fs::path target = mountPoint / "image.dcm";
    DcmElemNodeList smallTree(ValueNode(1000));
    ASSERT_EQ(DcmWriteFile(target.c_str(), smallTree.head(), &header), 0);
    const std::string original = testsupport::ReadFile(target);
    // One OB element: a 12-byte explicit VR header plus 1000 value bytes, with no preamble or meta
    // group.
    ASSERT_EQ(original.size(), 1012u);

    // 200000 bytes cannot fit into 64k (65536 bytes), so the save runs out of space.
    DcmElemNodeList bigTree(ValueNode(200000));
    EXPECT_EQ(DcmWriteFile(target.c_str(), bigTree.head(), &header), DcmNoFreeDiskSpace);
    EXPECT_EQ(testsupport::ReadFile(target), original);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(mountPoint)) ++entries;
    EXPECT_EQ(entries, 1u) << "a temporary file was left behind";

    ASSERT_TRUE(small.MakeReadOnly());
    // The same 1000-byte tree that was saved before, so only the read-only mount can make this
    // save fail.
    EXPECT_EQ(DcmWriteFile(target.c_str(), smallTree.head(), &header), DcmCannotOpenFile);
    EXPECT_EQ(testsupport::ReadFile(target), original);
}

}  // namespace
