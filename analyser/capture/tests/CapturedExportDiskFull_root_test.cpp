// Export files written onto a full file system: the write fails with 1116 and neither a
// truncated file nor a temporary file is left. Needs root to mount a small file system in a
// private mount namespace of the test process.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/DcmCapturedExport.h"
#include "core/DcmError.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace {

namespace fs = std::filesystem;

int TestVRs(uint16_t, uint16_t, uint16_t* vr, char*, size_t) {
    *vr = DcmVRCode('O', 'B');
    return 0;
}

TEST(CapturedExportDiskFull, FullDiskIsAnErrorAndLeavesNoFile) {
    if (!testsupport::IsRoot()) GTEST_SKIP() << "needs root to mount a small file system";
    ASSERT_EQ(DcmSetVRCallback(TestVRs), 0);
    testsupport::TempDir dir;
    const fs::path mountPoint = dir / "small";
    fs::create_directories(mountPoint);
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);

    const std::vector<uint8_t> big(256 * 1024, 0x5A);
    const fs::path file = mountPoint / "export.bin";
    EXPECT_EQ(DcmWriteWholeFile(file.c_str(), big), DcmNoFreeDiskSpace);
    EXPECT_TRUE(fs::is_empty(mountPoint)) << "no truncated or temporary file stays";

    DcmElemNode* node = DcmNewElemNode();
    node->group = 0x0009;
    node->element = 0x1010;
    node->vr = DcmVRCode('O', 'B');
    node->valueLength = static_cast<uint32_t>(big.size());
    node->value = DcmAllocNodeValue(node->valueLength);
    std::memcpy(node->value, big.data(), big.size());
    DcmElemNodeList nodes(node);
    EXPECT_EQ(DcmWriteRawDataSetFile(file.c_str(), nodes.head(), "1.2.840.10008.1.2", 1), DcmNoFreeDiskSpace);
    EXPECT_TRUE(fs::is_empty(mountPoint));

    // A small file still fits and is written whole.
    EXPECT_EQ(DcmWriteWholeFile(file.c_str(), std::vector<uint8_t>(1000, 1)), DcmSuccess);
    EXPECT_EQ(fs::file_size(file), 1000u);
    ::umount2(mountPoint.c_str(), MNT_DETACH);
}

}  // namespace
