/*
 * Pins the lookup between numeric UID indexes and UID texts in both directions, then the row order
 * and encodings of the transfer syntax table. Fixed cases cover known and unassigned indexes, and
 * a sweep feeds each text found back through the reverse lookup. The last test joins the two
 * tables by looking up the index of each transfer syntax row. Output variables are preset to
 * values no success would give, so a call that wrongly writes or skips its output shows up.
 */
#include "core/DcmUidTable.h"

#include "core/DcmError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(DcmUidTable, FromIndexKnownAndUnassigned) {
    struct Case {
        int32_t index;
        int status;
        const char* uid;
    };
    // Assigned indexes have gaps: 155 and 522 are known while 156 and 521 are not, so a plain
    // range check cannot replace the lookup.
    const Case cases[] = {
        {1, 0, "1.2.840.10008.1.1"},
        {2, 0, "1.2.840.10008.1.2"},
        {3, 0, "1.2.840.10008.1.2.1"},
        {4, 0, "1.2.840.10008.1.2.2"},
        {155, 0, "1.2.840.10008.1.40"},
        {522, 0, "1.2.840.10008.1.2.5"},
        {152, 0, "1.2.840.10008.5.1.4.1.1.77.1.1.1"},  // the longest: 32 characters
        {0, 1100, nullptr},
        {7, 1100, nullptr},
        {24, 1100, nullptr},
        {61, 1100, nullptr},
        {156, 1100, nullptr},
        {521, 1100, nullptr},
        {523, 1100, nullptr},
        {-1, 1100, nullptr},
    };
    for (const Case& c : cases) {
        char text[kDcmUidTextSize] = "untouched";
        EXPECT_EQ(DcmUidFromIndex(c.index, text), c.status) << c.index;
        // A refused index must leave the caller's buffer as it was.
        EXPECT_STREQ(text, c.uid ? c.uid : "untouched") << c.index;
    }
}

TEST(DcmUidTable, FromIndexRefusesTooSmallBuffer) {
    char text[19] = "x";  // "1.2.840.10008.1.2.1" needs 20 bytes
    EXPECT_EQ(DcmUidFromIndex(3, text, sizeof text), DcmDataInputError);
    EXPECT_STREQ(text, "x");
    // The exact fit: 19 characters and the closing zero, one byte more than the size refused
    // above.
    char fits[20];
    EXPECT_EQ(DcmUidFromIndex(3, fits, sizeof fits), 0);
    EXPECT_STREQ(fits, "1.2.840.10008.1.2.1");
    EXPECT_EQ(DcmUidFromIndex(3, nullptr), DcmDataInputError);
}

TEST(DcmUidTable, EveryAssignedIndexRoundTrips) {
    int assigned = 0;
    // The sweep runs past both ends of the assigned indexes, so an entry that strays outside them
    // changes the count below.
    for (int32_t i = -2; i <= 1100; ++i) {
        char text[kDcmUidTextSize] = {};
        if (DcmUidFromIndex(i, text) != 0) continue;
        ++assigned;
        EXPECT_EQ(std::strncmp(text, "1.2.840.10008.", 14), 0) << i;
        EXPECT_LE(std::strlen(text), 32u) << i;
        int32_t back = -1;
        EXPECT_EQ(DcmUidToIndex(back, text), 0) << text;
        // Two indexes sharing one UID would fail here, because the reverse lookup can return just
        // one of them.
        EXPECT_EQ(back, i) << text;
    }
    EXPECT_EQ(assigned, 130);  // the table's size, as the index list gives it
}

TEST(DcmUidTable, ToIndexTrimsAndMatchesWholeUids) {
    struct Case {
        std::string text;
        int status;
        int32_t index;
    };
    const Case cases[] = {
        {"1.2.840.10008.1.2.1", 0, 3},
        {"1.2.840.10008.1.2.1 ", 0, 3},
        {" 1.2.840.10008.1.2.1", 0, 3},
        {std::string("1.2.840.10008.1.2.1\0", 20), 0, 3},  // UI padding byte
        {"1.2.840.10008.1.2", 0, 2},                         // not a prefix match of index 3
        {"1.2.840.10008.1.2.5", 0, 522},
        {"1.2.840.10008.1.2.4.52", 1100, 0},
        {"1.2.840.10008.1.2.1.9", 1100, 0},
        {"1.2.840.10008.1.", 1100, 0},
        {"", 1100, 0},
    };
    for (const Case& c : cases) {
        // Unlike the forward lookup, a failed reverse lookup writes its output: -5 must become 0.
        int32_t index = -5;
        EXPECT_EQ(DcmUidToIndex(index, c.text.data(), c.text.size()), c.status) << c.text;
        EXPECT_EQ(index, c.index) << c.text;
    }
    int32_t index = -5;
    EXPECT_EQ(DcmUidToIndex(index, nullptr), 1100);
    EXPECT_EQ(index, 0);
    // A text that ends at its first zero byte, even inside the given length.
    const char padded[] = "1.2.840.10008.1.1\0garbage";
    // The length covers 25 bytes, but only the 17 before the embedded zero count; the literal's
    // own terminator is left out.
    EXPECT_EQ(DcmUidToIndex(index, padded, sizeof padded - 1), 0);
    EXPECT_EQ(index, 1);
}

TEST(DcmUidTable, TransferSyntaxTableOrderAndEncodings) {
    EXPECT_STREQ(DcmTransferSyntaxTable[0].uid, "1.2.840.10008.1.2");
    EXPECT_EQ(DcmTransferSyntaxTable[0].encoding, 100);
    EXPECT_STREQ(DcmTransferSyntaxTable[1].uid, "1.2.840.10008.1.2.1");
    EXPECT_EQ(DcmTransferSyntaxTable[1].encoding, 101);
    EXPECT_STREQ(DcmTransferSyntaxTable[2].uid, "1.2.840.10008.1.2.2");
    EXPECT_EQ(DcmTransferSyntaxTable[2].encoding, 102);
    EXPECT_STREQ(DcmTransferSyntaxTable[21].uid, "1.2.840.10008.1.2.5");
    // The row after the last entry has a null uid, which ends the loop further down.
    EXPECT_EQ(DcmTransferSyntaxTable[kDcmTransferSyntaxCount].uid, nullptr);
    // The JPEG processes run .50 to .66 without a gap, then .70.
    for (size_t row = 3; row < 20; ++row) {
        // Row 3 gives 47 + 3 = 50 and row 19 gives 66.
        EXPECT_EQ(std::string(DcmTransferSyntaxTable[row].uid), "1.2.840.10008.1.2.4." + std::to_string(47 + row));
        EXPECT_EQ(DcmTransferSyntaxTable[row].encoding, 101);
    }
    EXPECT_STREQ(DcmTransferSyntaxTable[20].uid, "1.2.840.10008.1.2.4.70");
    // Those without an index are exactly the ones a captured message cannot store as one.
    int withoutIndex = 0;
    for (size_t row = 0; DcmTransferSyntaxTable[row].uid != nullptr; ++row) {
        int32_t index = 0;
        if (DcmUidToIndex(index, DcmTransferSyntaxTable[row].uid) != 0) ++withoutIndex;
    }
    EXPECT_EQ(withoutIndex, 12);  // .52, .54, .56 and .58 to .66
}
