// Remote capture devices through the stand-in library's remote functions: credentials passed and
// recorded only with Authentication; the password kept out of the INI file in a private file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "analyser/capture/CWpcapLibrary.h"
#include "analyser/capture/RemoteInterface.h"
#include "core/CIniStore.h"
#include "testsupport/Oracle.h"

namespace {

namespace fs = std::filesystem;

class Remote : public ::testing::Test {
protected:
    void SetUp() override {
        CWpcapLibrary::SetLibraryNames({FAKE_PCAP_LIBRARY});
        setenv("FAKE_PCAP_AUTH_LOG", (dir_ / "auth.log").c_str(), 1);
        setenv("FAKE_PCAP_REMOTE", "rpcap://h/eth0;rpcap://h/eth1", 1);
    }
    // The library names and the environment belong to the whole process and outlive the fixture,
    // so they are cleared for the tests that follow.
    void TearDown() override {
        CWpcapLibrary::SetLibraryNames({});
        unsetenv("FAKE_PCAP_AUTH_LOG");
        unsetenv("FAKE_PCAP_REMOTE");
    }
    testsupport::TempDir dir_;
};

TEST_F(Remote, CredentialsOnlyWithAuthentication) {
    CWpcapLibrary library;
    library.Load();
    ASSERT_TRUE(capture::RemoteCaptureAvailable(library));
    // Going from 0 to 1 fixes the order of the two log lines compared below. User and password are
    // set in both rounds, so the dashes in the first line come from the flag and not from empty
    // settings.
    for (int32_t authentication : {0, 1}) {
        capture::RemoteSettings s;
        s.host = "h";
        s.port = "2002";
        s.user = "u";
        s.password = "secret";
        s.authentication = authentication;
        std::map<std::string, CWinpcapCapture::RemoteCredentials> credentials;
        // One of the two listed devices is known beforehand: the map stays at 1 entry without
        // authentication and grows to 2 with it.
        credentials["rpcap://h/eth1"] = {1, "kept", "kept"};
        std::string error;
        pcap_if_t* list = capture::FetchRemoteDevices(library, s, &credentials, error);
        ASSERT_NE(list, nullptr) << error;
        ASSERT_NE(list->next, nullptr);
        library.pcap_freealldevs(list);
        if (authentication == 0) {
            EXPECT_EQ(credentials.size(), 1u);
        } else {
            // The size is asserted first because operator[] would itself add a missing key.
            ASSERT_EQ(credentials.size(), 2u);
            EXPECT_EQ(credentials["rpcap://h/eth0"].password, "secret");
            EXPECT_EQ(credentials["rpcap://h/eth1"].user, "kept");  // an existing entry stays
        }
    }
    EXPECT_EQ(testsupport::ReadFile(dir_ / "auth.log"), "rpcap://h:2002/ -1 - -\nrpcap://h:2002/ 1 u secret\n");

    unsetenv("FAKE_PCAP_REMOTE");
    std::string error;
    capture::RemoteSettings s;
    s.host = "h";
    EXPECT_EQ(capture::FetchRemoteDevices(library, s, nullptr, error), nullptr);
    EXPECT_EQ(error, "cannot reach rpcap://h:/");
}

TEST_F(Remote, ThePasswordNeverStaysInTheIniFile) {
    const std::string ini = (dir_ / "sondrel.Ini").string();
    testsupport::WriteFile(ini, "[RemoteInterface]\r\nHost=h\r\nPassword=plain-old\r\n");
    // Sends the private file into the temporary directory instead of the user's own configuration,
    // so it has to be set before the settings are saved.
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    CIniStore::Open(0, ini);
    ASSERT_NE(CIniStore::GetInstance(), nullptr);
    CIniStore::GetInstance()->SetShowErrors(0);
    capture::RemoteSettings s = capture::LoadRemoteSettings();
    EXPECT_EQ(s.password, "plain-old");  // an older plain value still works
    s.password = "new-secret";
    EXPECT_TRUE(capture::SaveRemoteSettings(s));
    // Closed before the file is read, so the checks see what the store leaves on disk.
    CIniStore::Close(1);
    unsetenv("XDG_CONFIG_HOME");
    // Saving has to take the old plain value out of the file as well as keep the new one from
    // being written there.
    EXPECT_EQ(testsupport::ReadFile(ini).find("plain-old"), std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(ini).find("new-secret"), std::string::npos);
    const fs::path file = dir_ / "config/sondrel/private/remote-password";
    EXPECT_EQ(testsupport::ReadFile(file), "new-secret");
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
