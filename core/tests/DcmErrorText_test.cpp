/*
 * Pins the mapping from status codes to display texts: the lookup returns 0 whether or not a code
 * has a text and reports a missing one as a null pointer, which the string-returning variant turns
 * into "unknown error" plus the number. Exact wordings are checked first, then gaps, then the
 * whole range 0 to 4000.
 */
#include "core/DcmErrorText.h"

#include "core/DcmError.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

TEST(DcmErrorText, TextsExactlyAsTheProgramsShowThem) {
    struct Case {
        int32_t code;
        const char* text;
    };
    const Case cases[] = {
        {0, "Success"},
        {3, "Out of memory"},
        {1106, "DICOM dictionary not loaded"},
        {1107, "VR not found in Dictionary"},
        {1112, "Elem SQ pushed failed"},
        {1113, "No Elem in"},
        {1117, "Cannot open file"},
        {1118, "The source file changed after it was read"},
        {2702, "Can not write AssociationRJ"},
        {2906, "Unexpected no recognized read"},
        {3002, "PDU no Interogate AAssociationAC"},
        {3009, "PDU reject permanent application context name not supported"},
        {3016, "PDU reject transient local limit exceed"},
        {4000, "JPG Error"},
    };
    for (const Case& c : cases) {
        // Starts non-null so that a lookup which leaves the pointer untouched fails the
        // comparison.
        const char* text = "unset";
        EXPECT_EQ(DcmGetErrorText(c.code, &text), 0);
        EXPECT_STREQ(text, c.text) << c.code;
    }
}

TEST(DcmErrorText, CodesWithoutTextGiveNull) {
    for (int32_t code : {1108, -1, 4, 5, 999, 1005, 2007, 3019, 4001, INT32_MIN, INT32_MAX}) {
        const char* text = "unset";
        EXPECT_EQ(DcmGetErrorText(code, &text), 0);
        EXPECT_EQ(text, nullptr) << code;
    }
    // A null output pointer is accepted and still gives 0.
    EXPECT_EQ(DcmGetErrorText(0, nullptr), 0);
}

TEST(DcmErrorText, TextOrCodeNamesCodesWithoutText) {
    EXPECT_EQ(DcmErrorTextOrCode(1117), "Cannot open file");
    EXPECT_EQ(DcmErrorTextOrCode(1108), "unknown error 1108");
    EXPECT_EQ(DcmErrorTextOrCode(-1), "unknown error -1");
}

TEST(DcmErrorText, EveryTextIsDistinctAndNamedCodesHaveOne) {
    // Each status the core returns (except the text-less warning 4) has its own text.
    std::set<std::string> seen;
    int withText = 0;
    for (int32_t code = 0; code <= 4000; ++code) {
        const char* text = nullptr;
        DcmGetErrorText(code, &text);
        // Must come before the insert, since building a std::string from a null pointer is
        // undefined.
        if (text == nullptr) continue;
        ++withText;
        EXPECT_TRUE(seen.insert(text).second) << code;
    }
    // Counts code 0 and code 4000 too, so adding or removing a text in this range means changing
    // the number.
    EXPECT_EQ(withText, 76);
    for (int32_t code : {DcmUidError, DcmCannotOpenFile, DcmNoFreeDiskSpace, DcmAbortWriteError,
                         DcmJpegError, DcmElemNotInList, DcmNoAttributeList}) {
        const char* text = nullptr;
        DcmGetErrorText(code, &text);
        EXPECT_NE(text, nullptr) << code;
    }
}
