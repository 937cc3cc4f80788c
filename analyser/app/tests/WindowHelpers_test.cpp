// The plain parts of the capture windows: port names from a services file, connection frame
// numbers and the cell texts of the element trees.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analyser/app/ElementCells.h"
#include "analyser/app/FrameNumbers.h"
#include "analyser/app/PortNames.h"
#include "analyser/presentation/ElementTreeModel.h"
#include "testsupport/Oracle.h"

namespace {

// The table covers one rule of the services file per entry: a tab before the port (104), a blank
// before it (8080), blanks inside a name with the leading ones dropped and "TCP" in capitals
// (11112). Port 80 must not match inside "8080", and the later lines for 8080 and 11112 lose to
// the earlier ones.
TEST(PortNames, BlankOrTabBeforeThePortFirstLineWinsAndFailuresSayUnknown) {
    testsupport::TempDir dir;
    const auto services = dir / "services";
    testsupport::WriteFile(services, "# services\nacr-nema\t104/tcp\t\tdicom\nhttp-alt 8080/tcp\n"
                                     "  spaced name   11112/TCP\nsecond 11112/tcp\nwebcache\t8080/udp\n");
    struct Case {
        uint16_t port;
        const char* name;
    };
    const Case cases[] = {{104, "acr-nema"}, {8080, "http-alt"}, {80, "Unknown"}, {11112, "spaced name"}, {4242, "Unknown"}};
    for (const Case& c : cases) EXPECT_EQ(sondrel::LookupPortName(services.string(), c.port), c.name) << c.port;
    // An empty path gives an empty name, unlike a path to a missing file, which gives "Unknown".
    // FormatPortCell then keeps the brackets around an empty name.
    EXPECT_EQ(sondrel::LookupPortName("", 104), "");
    EXPECT_EQ(sondrel::LookupPortName((dir / "missing").string(), 104), "Unknown");
    EXPECT_EQ(sondrel::FormatPortCell(104, "acr-nema"), "104 (acr-nema)");
    EXPECT_EQ(sondrel::FormatPortCell(5000, ""), "5000 ()");
}

TEST(FrameNumbers, ClosedNumbersAreTakenAgainLowestFirst) {
    sondrel::FrameNumbers numbers;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(numbers.Acquire(), i);
    numbers.Release(0);
    numbers.Release(1);
    numbers.Release(99);  // never given: nothing happens
    // 2 and 3 are still held here, so after 0 and 1 the next new number is 4. Had 99 joined the
    // free numbers, it could turn up instead.
    EXPECT_EQ(numbers.Acquire(), 0);
    EXPECT_EQ(numbers.Acquire(), 1);
    EXPECT_EQ(numbers.Acquire(), 4);
}

TEST(ElementCells, HexPreviewAndTheTextLimit) {
    std::vector<uint8_t> bytes(100);
    // Each byte equals its index, so the digits show which byte they came from.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    ElementTreeItem item;
    item.hexDisplay = 1;
    item.value = bytes.data();
    // 79 bytes: 158 digits, no ending; 80 or more: the first 80 bytes' digits and "...".
    item.valueLength = 79;
    EXPECT_EQ(sondrel::LimitCellText(sondrel::ContentCellText(item)).size(), 158u);
    item.valueLength = 100;
    const std::string shown = sondrel::LimitCellText(sondrel::ContentCellText(item));
    // 80 bytes give 160 digits, plus three dots. Offset 156 is where byte 78 (4E) starts, so the
    // tail proves that byte 79 (4F) is the last one shown.
    EXPECT_EQ(shown.size(), 163u);
    EXPECT_EQ(shown.substr(0, 8), "00010203");
    EXPECT_EQ(shown.substr(156), "4E4F...");
    item.hexDisplay = 0;
    item.content = "plain";
    EXPECT_EQ(sondrel::ContentCellText(item), "plain");
    item.actionKind = 2;  // an icon cell shows no text
    EXPECT_EQ(sondrel::ContentCellText(item), "");
}

TEST(ElementCells, CharsetOfARowAndItsConversion) {
    ElementTreeItem item;
    item.charsetText = 1;
    item.charset = "ISO-8859-1";
    const std::string latin1 = "M\xFCller";
    // The item points into latin1's buffer, so the string has to outlive the calls below.
    item.value = latin1.data();
    item.valueLength = static_cast<int32_t>(latin1.size());
    EXPECT_TRUE(sondrel::IsCharsetCell(item));
    // The flag decides between the row's own charset (true) and the one passed in (false).
    EXPECT_EQ(sondrel::RowCharset(item, "utf8", true), "ISO-8859-1");
    EXPECT_EQ(sondrel::RowCharset(item, "utf8", false), "utf8");
    EXPECT_EQ(sondrel::ConvertCharsetCell(item, "ISO-8859-1"), "M\xC3\xBCller");
    // charsetText is still 1, so here the missing value alone stops the row from being a charset
    // cell.
    item.value = nullptr;
    item.valueLength = 0;
    EXPECT_FALSE(sondrel::IsCharsetCell(item));
}

}  // namespace
