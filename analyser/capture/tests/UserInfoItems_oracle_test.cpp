// A maximum length sub-item whose item length is not 4 (data/assoc/maxlen*.pcap, made by
// make_user_info_fixtures.sh) is malformed, as tshark reads it: the extraction remarks it, where
// it used to read it as sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "analyser/capture/tests/CapturedTestSupport.h"
#include "testsupport/Oracle.h"

using namespace captest;

namespace {

// Frames tshark reads as malformed when port 11201 is DICOM.
long MalformedFrames(const std::string& path) {
    const testsupport::CommandResult r =
        testsupport::Run({"tshark", "-r", path, "-d", "tcp.port==11201,dicom", "-Y", "_ws.malformed"});
    return std::count(r.out.begin(), r.out.end(), '\n');
}

TEST(UserInfoItemsOracle, AMaximumLengthItemOfAnotherLengthIsRemarked) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    LoadVRSource();
    struct Case {
        const char* file;
        const char* remark;
    };
    const Case cases[] = {
        {"echo.pcap", nullptr},
        {"maxlen0.pcap", "Length should be fixed value 4, but it is 0\r\n"},
        {"maxlen65535.pcap", "Length should be fixed value 4, but it is 65535\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(MalformedFrames(AssocFixture(c.file)) > 0, c.remark != nullptr);
        ExtractedCapture captured;
        captured.Load(AssocFixture(c.file));
        ASSERT_EQ(captured.associations.size(), 1u);
        const std::string& errors = captured.associations[0]->errors;
        if (c.remark == nullptr) {
            EXPECT_EQ(errors.find("Length should be fixed value"), std::string::npos) << errors;
        } else {
            EXPECT_NE(errors.find(c.remark), std::string::npos) << errors;
        }
        // The rest of the association reads as before: every message is there.
        EXPECT_NE(captured.associations[0]->messages, nullptr);
    }
}

}  // namespace
