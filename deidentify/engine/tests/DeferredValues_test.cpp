// The write step leaves long binary values in the source file and has them copied from there:
// a value a pass reads or changes is loaded first, so what is written is what the passes made.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/DcmDataSetReader.h"
#include "core/DcmDeferredValue.h"
#include "deidentify/engine/tests/CraftedFiles.h"
#include "deidentify/engine/tests/EngineFixture.h"

namespace {

using testsupport::ByteBuilder;

constexpr uint32_t kLong = kDcmSparseValueFloor + 2;

std::string Segment(uint8_t marker, const std::string& payload) {
    const size_t length = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
           payload;
}

std::string LongValue(uint16_t g, uint16_t e, const char* vr, const std::string& value) {
    return ByteBuilder().ExHeader(g, e, vr, static_cast<uint32_t>(value.size())).Raw(value).Text();
}

class DeferredValues : public enginetest::FilePassTest {
protected:
    void TearDown() override { DcmSetKernelCopy(true); }
};

// Rows that break what may stay in the file: a value a rule changes or deletes, a value in an
// item, a JPEG frame whose comment lies past the bytes read at first, implicit VR, and the copy
// by reads and writes of a destination on another file system.
TEST_F(DeferredValues, WhatThePassesReadIsLoadedAndTheRestCopied) {
    const std::string pixels = testsupport::PatternBytes(kLong, 1);
    const std::string document = testsupport::PatternBytes(kLong, 2);
    const std::string start = crafted::DataSetStart(true);
    const std::string native = start + LongValue(0x7FE0, 0x0010, "OW", pixels);
    const std::string withDocument = start + LongValue(0x0042, 0x0011, "OB", document) + LongValue(0x7FE0, 0x0010, "OW", pixels);
    const std::string inItem = start +
                               ByteBuilder().ExHeader(0x0040, 0x0275, "SQ", 0xFFFFFFFFu).Text() +
                               crafted::UndefinedItem(LongValue(0x0042, 0x0011, "OB", document)) +
                               ByteBuilder().SeqEnd().Text() + LongValue(0x7FE0, 0x0010, "OW", pixels);
    // A comment after application segments longer than the bytes read at first (a segment holds
    // at most 65,533 bytes).
    const std::string scan = Segment(0xDA, std::string("\1\1\0\0\x3F\0", 6)) + "\x12\x34\xFF\x00\x56";
    std::string frame = std::string("\xFF\xD8", 2) + Segment(0xE0, std::string(40000, 'j')) +
                        Segment(0xE1, std::string(40000, 'k')) + Segment(0xFE, "Doe^John") +
                        scan + "\xFF\xD9";
    if (frame.size() % 2 != 0) frame += '\0';
    const std::string jpeg = start + ByteBuilder()
                                         .ExHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu)
                                         .Item(0)
                                         .Item(static_cast<uint32_t>(frame.size()))
                                         .Raw(frame)
                                         .SeqEnd()
                                         .Text();
    const std::string implicitData = crafted::DataSetStart(false) +
                                     ByteBuilder().ImHeader(0x7FE0, 0x0010, kLong).Raw(pixels).Text();
    // A text element coded as OW in big endian: the pass recodes it (UN, in the file's order).
    std::string address = testsupport::PatternBytes(kLong, 3);
    for (char& c : address) c = static_cast<char>('a' + static_cast<uint8_t>(c) % 26);
    const std::string recoded = crafted::DataSetStart(true, testsupport::ByteOrder::Big) +
                                ByteBuilder(testsupport::ByteOrder::Big)
                                    .ExHeader(0x0008, 0x0081, "OW", kLong)
                                    .Raw(address)
                                    .ExHeader(0x7FE0, 0x0010, "OW", kLong)
                                    .Raw(pixels)
                                    .Text();
    struct Case {
        const char* name;
        const char* transferSyntax;
        std::string dataSet;
        std::vector<CElementRule> rules;
        bool kernel;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"pixel data no rule names", crafted::kExplicitLittle, native, {}, true, {pixels}, {}},
        {"copied by reads and writes", crafted::kExplicitLittle, native, {}, false, {pixels}, {}},
        {"a value a rule replaces", crafted::kExplicitLittle, withDocument, {{"00420011", "none", AnonReplace, 0xFFFF}}, true,
         {pixels, "none"}, {document}},
        {"a value a rule deletes", crafted::kExplicitLittle, withDocument, {{"00420011", "", AnonDelete, 0xFFFF}}, true,
         {pixels}, {document}},
        {"a value in an item", crafted::kExplicitLittle, inItem, {}, true, {pixels, document}, {}},
        {"a JPEG comment past the first bytes", "1.2.840.10008.1.2.4.50", jpeg, {}, true, {}, {"Doe^John", std::string(40000, 'j')}},
        {"implicit VR", crafted::kImplicitLittle, implicitData, {}, true, {pixels}, {}},
        {"a value the pass recodes in place", crafted::kExplicitBig, recoded, {}, true, {pixels, address}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine_.SetRules(c.rules);
        DcmSetKernelCopy(c.kernel);
        ASSERT_EQ(RunFile(crafted::Part10(c.transferSyntax, c.dataSet)), 1) << RunLog();
        const std::string written = testsupport::ReadFile(Output());
        for (const std::string& bytes : c.present) EXPECT_NE(written.find(bytes), std::string::npos) << bytes.substr(0, 16);
        for (const std::string& bytes : c.absent) EXPECT_EQ(written.find(bytes), std::string::npos) << bytes.substr(0, 16);
    }
}

}  // namespace
