// Binary values taken from a file: the size check that comes before any read, and a failed read
// that leaves the old value in place.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/passes/ElementValue.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

// A listening Unix socket at path: stat sees a file that is no folder, but it cannot be opened.
class SocketFile {
public:
    explicit SocketFile(const fs::path& path) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        // strncpy silently cuts a path that is too long for sun_path, and bind would then create
        // the socket under another name. The length check comes first, so such a path leaves ok_
        // false and binds nothing. The size must be strictly smaller, which leaves room for the
        // terminating zero.
        ok_ = fd_ >= 0 && path.string().size() < sizeof address.sun_path &&
              ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    // Closing the descriptor does not remove the socket's entry from the folder.
    ~SocketFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = false;
};

TEST(ValueFile, SizeCheckComesBeforeTheRead) {
    testsupport::TempDir dir;
    // The limit is exclusive: with 16, a file of 15 bytes is read and one of 16 is refused.
    constexpr uint64_t kLimit = 16;
    struct Row {
        const char* name;
        size_t size;
        bool read;
    } rows[] = {{"empty", 0, true}, {"one short", 15, true}, {"at the limit", 16, false}, {"beyond", 17, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path file = dir.path() / "value.bin";
        testsupport::WriteFile(file, std::string(r.size, 'v'));
        // Starting from a text that is not empty gives the row of size 0 its meaning: a successful
        // read of an empty file must clear out, not leave it as it was.
        std::string out = "untouched";
        EXPECT_EQ(ReadValueFile(file.string(), out, kLimit), r.read);
        if (r.read) {
            EXPECT_EQ(out, std::string(r.size, 'v'));
        }
    }
    // The real limit: 0xFFFFFFFF bytes and more can never be a value.
    const fs::path small = dir.path() / "small.bin";
    testsupport::WriteFile(small, "abc");
    std::string out;
    EXPECT_TRUE(ReadValueFile(small.string(), out));
    EXPECT_EQ(out, "abc");
    // Folders, missing files and sockets are no value files.
    const SocketFile socket(dir.path() / "s");
    // Had the bind failed, "s" would be just another missing path, and the loop below would pass
    // without trying a socket.
    ASSERT_TRUE(socket.ok());
    for (const fs::path& p : {dir.path(), dir.path() / "missing", dir.path() / "s"}) {
        EXPECT_FALSE(ReadValueFile(p.string(), out)) << p;
    }
}

TEST(ValueFile, FailedReadKeepsTheOldValueAndIsLogged) {
    CDcmDictionary::CreateInstance();
    ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
    DcmSetVRCallback(&DcmDictGetVRAndName);
    testsupport::TempDir dir;
    const std::string ini = (dir.path() / "engine.Ini").string();
    testsupport::WriteFile(ini, "[General]\r\n");
    CIniStore::Open(0, ini);
    CIniStore::GetInstance()->SetShowErrors(0);
    CIniStore::GetInstance()->WriteString("General", "LogFileDict", (dir.path() / "logs").string());
    // The log must be switched on and its folder set before StartRunLog, because the test ends by
    // comparing the log's text.
    CIniStore::GetInstance()->WriteInt("General", "DoNotWriteLog", 0);
    CAnonymizer engine(nullptr, nullptr);
    engine.StartRunLog();

    const SocketFile socket(dir.path() / "s");
    ASSERT_TRUE(socket.ok());
    DcmElemNodeList list(DcmNewElemNode());
    list.head()->group = 0x0011;
    list.head()->element = 0x0010;
    list.head()->vr = DcmVRCode('O', 'B');
    ASSERT_TRUE(SetNodeValue(*list.head(), "old!"));
    // For OB the new value is given as the path of a file to read. The last argument is the tag
    // 0011,0010 as eight digits, which the log line repeats.
    engine.ReplaceValue(list.head(), DcmVRCode('O', 'B'), (dir.path() / "s").string(), "", "00110010");
    // The string is built from valueLength, so a changed length fails here as well as changed
    // bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(list.head()->value), list.head()->valueLength), "old!");
    // Comparing the whole log also proves that the failure is logged once and that nothing else is
    // written.
    EXPECT_EQ(testsupport::ReadFile(engine.RunLogPath()),
              "Element 00110010: Exception while replacing OB/OW/OF/OX value.\r\n");
    CIniStore::Close(0);
}

}  // namespace
