// Readers of the name and presentation context items, the shared UID field reader, and the
// copy and length rules of the presentation context records.
#include <gtest/gtest.h>

#include <string>

#include "core/upperlayer/UpperLayerItems.h"
#include "core/upperlayer/tests/PduTestSupport.h"

using namespace pdutest;

namespace {

// Holds copies of a record's two texts, so whole lists can be compared by value with the expected
// ones.
struct Rec {
    std::string field;
    std::string message;
    bool operator==(const Rec&) const = default;
};

// Follows the list from its head and keeps its order, so the comparisons check the sequence of the
// records as well as their content.
std::vector<Rec> Records(const DcmErrorRecordList& list) {
    std::vector<Rec> out;
    for (const DcmErrorRecord* r = list.head(); r != nullptr; r = r->next) out.push_back({r->fieldName, r->message});
    return out;
}

// GoogleTest finds this overload through the argument's namespace and prints readable records when
// a comparison fails, where it would otherwise dump raw bytes.
void PrintTo(const Rec& r, std::ostream* os) { *os << "{" << r.field << ": " << r.message << "}"; }

// Abstract syntax item bytes after the type byte.
Bytes AbstractAfterType(std::string_view uid) {
    // The layout is a reserved byte, a two-byte length and the text, so "1.2" gives six bytes.
    // Abstract and transfer syntax items share it, which is why the transfer syntax tests use this
    // helper too.
    Wire w;
    w.U8(0).U16(static_cast<uint32_t>(uid.size())).Raw(uid);
    return w.data();
}

TEST(ItemReaders, ZeroLengthAbstractSyntaxIsRecordedButNotWrittenToTheText) {
    auto buffer = BufferOver(AbstractAfterType(""));
    AbstractSyntax as;
    DcmDiagText diag;
    // An empty name counts as a successful read. The remark goes to the item's own records only,
    // so the caller's text stays empty.
    EXPECT_TRUE(as.Read(*buffer, true, &diag));
    EXPECT_TRUE(as.Name.empty());
    EXPECT_EQ(diag.str(), "");
    EXPECT_EQ(Records(as.Diagnostics), (std::vector<Rec>{{"Length", "0 length Abstract Syntax\r\n"}}));

    TransferSyntax ts;  // the same rule, and the present flag is set by reading
    auto again = BufferOver(AbstractAfterType(""));
    // This record is made even though no text is passed, unlike the messages for missing data,
    // which are recorded only when a text is given.
    EXPECT_TRUE(ts.Read(*again, true, nullptr));
    EXPECT_EQ(ts.Present, 1);
    EXPECT_EQ(Records(ts.Diagnostics), (std::vector<Rec>{{"Length", "0 length Transfer Syntax\r\n"}}));
}

TEST(ItemReaders, LongNameKeeps64CharactersAndSkipsTheRest) {
    const std::string name(64, '1');
    const std::string extra = "234567";
    Wire w;
    // The byte 0x77 stands directly behind the item and shows where the reader stopped.
    w.Raw(AbstractAfterType(name + extra)).U8(0x77);
    auto buffer = BufferOver(w.data());
    TransferSyntax ts;
    DcmDiagText diag;
    EXPECT_TRUE(ts.Read(*buffer, true, &diag));
    EXPECT_EQ(std::string(ts.Name.view()), name);
    // Length keeps the declared 70 although only 64 characters are stored, so it must not be used
    // as the size of the name.
    EXPECT_EQ(ts.Length, 70);
    const std::string message = "TransferSyntaxName for TransferSyntax: Length exceeds the limit: 64, check the length: 70 please.\r\n";
    EXPECT_EQ(diag.str(), message);
    EXPECT_EQ(Records(ts.Diagnostics), (std::vector<Rec>{{"TransferSyntaxName", message}}));
    uint8_t next = 0;
    EXPECT_NE(0, buffer->Read(&next, 1));
    EXPECT_EQ(next, 0x77) << "the six extra characters are skipped, no more";
}

TEST(ItemReaders, NameCutByTheEndOfTheDataKeepsWhatWasThere) {
    Wire w;
    w.U8(0).U16(20).Raw("1.2.8");
    auto buffer = BufferOver(w.data());
    TransferSyntax ts;
    DcmDiagText diag;
    // The item declares 20 bytes and only 5 follow. The read fails, yet the partial name stays
    // available to the caller and the buffer is used up.
    EXPECT_FALSE(ts.Read(*buffer, true, &diag));
    EXPECT_EQ(std::string(ts.Name.view()), "1.2.8");
    EXPECT_EQ(ts.Name.length, 5u);
    EXPECT_EQ(diag.str(),
              "Not enough data to read TransferSyntaxName for TransferSyntax, only have 5 bytes, check the length: 20 please.\r\n");
    EXPECT_EQ(buffer->GetAvailable(), 0u);
}

TEST(ItemReaders, UidFieldDefaultsAndSkipBeyondTheData) {
    // Capacity 4, declared 10, only 6 bytes: 4 kept, 2 of the 6 excess skipped -> "only have 6".
    Wire w;
    w.Raw("ABCDEF");
    auto buffer = BufferOver(w.data());
    DcmUID uid;
    DcmDiagText diag;
    DcmErrorRecordList records;
    // The two null names make the reader fall back to "UID" for the field and "Getting UID" for
    // the item, which is where the wording of the message below comes from.
    EXPECT_FALSE(DcmReadUIDField(*buffer, &uid, 4, 10, nullptr, nullptr, true, &diag, &records, nullptr));
    EXPECT_EQ(std::string(uid.view()), "ABCD");
    EXPECT_EQ(diag.str(), "Not enough data to read UID for Getting UID, only have 6 bytes, check the length: 10 please.\r\n");
    EXPECT_EQ(Records(records).size(), 1u);
    EXPECT_EQ(std::string(records.head()->fieldName), "UID");
}

TEST(ItemReaders, ReadWithTypeOnAnEmptyBufferReportsTheItemType) {
    auto buffer = BufferOver({});
    AbstractSyntax as;
    DcmDiagText diag;
    EXPECT_FALSE(as.ReadWithType(*buffer, true, &diag));
    // 0xFF is the value left in the field when the type byte could not be read.
    EXPECT_EQ(as.ItemType, 0xFF);
    EXPECT_EQ(Records(as.Diagnostics), (std::vector<Rec>{{"ItemType", "Cannot read 1 byte item type for AbstractSyntax\r\n"}}));

    TransferSyntax ts;  // without a text nothing is recorded
    EXPECT_FALSE(ts.ReadWithType(*buffer, true, nullptr));
    EXPECT_EQ(ts.Diagnostics.head(), nullptr);
}

// Presentation context bytes after the type byte: ID, abstract syntax, transfer syntaxes.
Bytes ContextAfterType(uint8_t id, std::string_view as, std::initializer_list<std::string_view> tss, int lengthDelta = 0) {
    // The body is built first because its size goes into the length field ahead of it. For "1.2"
    // with the one transfer syntax "1.2.3" that is 4 fixed bytes, 4 + 3 for the first item and 4 +
    // 5 for the second, 20 in all.
    Wire body;
    body.U8(id).U8(0).U8(0).U8(0).TextItem(0x30, as);
    for (auto ts : tss) body.TextItem(0x40, ts);
    Wire w;
    // The delta changes only the declared length and leaves the bytes alone, so a test can make
    // the length end inside an item whose data is all there.
    w.U8(0).U16(static_cast<uint32_t>(static_cast<int>(body.size()) + lengthDelta)).Raw(body.data());
    return w.data();
}

TEST(ItemReaders, PresentationContextReadsItsSyntaxes) {
    auto buffer = BufferOver(ContextAfterType(3, "1.2.840.10008.1.1", {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1"}));
    PresentationContext pc;
    DcmDiagText diag;
    EXPECT_TRUE(pc.Read(*buffer, true, &diag));
    EXPECT_EQ(diag.str(), "");
    EXPECT_EQ(pc.PresentationContextID, 3);
    EXPECT_EQ(std::string(pc.AbstractSyntaxItem.Name.view()), "1.2.840.10008.1.1");
    // The count has to be asserted before GetAt is used, since the next line dereferences the
    // second entry. The entries keep the order they had in the data.
    ASSERT_EQ(pc.TransferSyntaxes.GetCount(), 2u);
    EXPECT_EQ(std::string(pc.TransferSyntaxes.GetAt(1)->Name.view()), "1.2.840.10008.1.2.1");
    EXPECT_EQ(pc.TransferSyntaxes.GetAt(0)->ItemType, 0x40);
}

TEST(ItemReaders, PresentationContextEdgeCases) {
    {  // an even ID is recorded and does not stop the reader
        auto buffer = BufferOver(ContextAfterType(2, "1.2", {"1.2.3"}));
        PresentationContext pc;
        DcmDiagText diag;
        EXPECT_TRUE(pc.Read(*buffer, true, &diag));
        // The remark about the ID goes to the records alone. The caller's text stays empty because
        // the item could be read in full.
        EXPECT_EQ(diag.str(), "");
        EXPECT_EQ(Records(pc.Diagnostics),
                  (std::vector<Rec>{{"PresentationContextID", "Presentation Context ID must be odd\r\n"}}));
        EXPECT_EQ(pc.TransferSyntaxes.GetCount(), 1u);
    }
    {  // Length ends right after the abstract syntax: no transfer syntaxes, true
        auto buffer = BufferOver(ContextAfterType(1, "1.2", {}));
        PresentationContext pc;
        EXPECT_TRUE(pc.Read(*buffer, true, nullptr));
        EXPECT_TRUE(pc.TransferSyntaxes.empty());
    }
    {  // Length shorter than the abstract syntax item: false
        // The contents take 4 + 4 + 7 = 15 bytes and the length says 13, so the abstract syntax
        // name would run two bytes past the end of its context.
        auto buffer = BufferOver(ContextAfterType(1, "1.2.3.4", {}, -2));
        PresentationContext pc;
        EXPECT_FALSE(pc.Read(*buffer, true, nullptr));
    }
    {  // Length ends inside a transfer syntax: false
        // The length says 19 where the contents take 20, which cuts off the last character of the
        // transfer syntax name.
        auto buffer = BufferOver(ContextAfterType(1, "1.2", {"1.2.3"}, -1));
        PresentationContext pc;
        EXPECT_FALSE(pc.Read(*buffer, true, nullptr));
    }
}

// Each fixed field of the presentation context missing in turn: its message, its field name,
// and the sentinel left in the field after it.
TEST(ItemReaders, PresentationContextMissingFields) {
    const Bytes full = ContextAfterType(1, "1.2", {"1.2.3"});
    struct Case {
        size_t keep;
        const char* field;
        const char* message;
    };
    // The first number is how many leading bytes survive. With 2 the reserved byte and half of the
    // length are left, so the length is what fails; with 3 the header is complete and the ID is
    // the first field missing.
    const Case cases[] = {
        {0, "Reserved1", "Cannot read 1st reserved 1 byte for PresentationContext\r\n"},
        {2, "Length", "Cannot read 2 bytes length for PresentationContext\r\n"},
        {3, "PresentationContextID", "Cannot read 1 byte PresentationContextID for PresentationContext\r\n"},
        {4, "Reserved2", "Cannot read 2nd reserved 1 byte for PresentationContext\r\n"},
        {5, "Reserved3", "Cannot read 3rd reserved 1 byte for PresentationContext\r\n"},
        {6, "Reserved4", "Cannot read 4th reserved 1 byte for PresentationContext\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        auto buffer = BufferOver(Bytes(full.begin(), full.begin() + static_cast<long long>(c.keep)));
        PresentationContext pc;
        DcmDiagText diag;
        EXPECT_FALSE(pc.Read(*buffer, true, &diag));
        // The reader stops at the first missing field, so there is exactly one message, with the
        // same wording in the text and in the record.
        EXPECT_EQ(diag.str(), c.message);
        EXPECT_EQ(Records(pc.Diagnostics), (std::vector<Rec>{{c.field, c.message}}));
    }
    // The field that could not be read holds its sentinel.
    auto buffer = BufferOver(Bytes(full.begin(), full.begin() + 3));
    PresentationContext pc;
    EXPECT_FALSE(pc.Read(*buffer, true, nullptr));
    EXPECT_EQ(pc.PresentationContextID, 0xFF);
    EXPECT_EQ(pc.Diagnostics.head(), nullptr) << "without a text nothing is recorded";
}

// Accept item bytes after the type byte.
Bytes AcceptAfterType(uint8_t id, uint8_t result, std::string_view ts, const Bytes& extra = {}) {
    // An empty transfer syntax leaves the whole item out instead of writing one of zero length.
    // The extra bytes are counted in the length, so they lie inside the accept item and not behind
    // it.
    Wire body;
    body.U8(id).U8(0).U8(result).U8(0);
    if (!ts.empty()) body.TextItem(0x40, ts);
    body.Raw(extra);
    Wire w;
    w.U8(0).U16(static_cast<uint32_t>(body.size())).Raw(body.data());
    return w.data();
}

TEST(ItemReaders, AcceptItemWithoutTransferSyntax) {
    auto buffer = BufferOver(AcceptAfterType(5, 3, ""));
    PresentationContextAccept ac;
    // The length of 4 ends right after the fixed fields. The reader accepts that, and Present
    // stays 0 to tell an absent transfer syntax from an empty one.
    EXPECT_TRUE(ac.Read(*buffer, true, nullptr));
    EXPECT_EQ(ac.Length, 4);
    EXPECT_EQ(ac.PresentationContextID, 5);
    EXPECT_EQ(ac.Result, 3);
    EXPECT_TRUE(ac.TransferSyntaxItem.Name.empty());
    EXPECT_EQ(ac.TransferSyntaxItem.Present, 0);
}

TEST(ItemReaders, AcceptItemKeepsExtraBytes) {
    auto buffer = BufferOver(AcceptAfterType(1, 0, "1.2.840.10008.1.2", {0xAA, 0xBB, 0xCC}));
    PresentationContextAccept ac;
    DcmDiagText diag;
    EXPECT_TRUE(ac.Read(*buffer, true, &diag));
    EXPECT_EQ(std::string(ac.TransferSyntaxItem.Name.view()), "1.2.840.10008.1.2");
    EXPECT_EQ(ac.TransferSyntaxItem.Present, 1);
    EXPECT_EQ(ac.BaggageCount, 3u);
    EXPECT_EQ(ac.BaggageContent, (Bytes{0xAA, 0xBB, 0xCC}));
    // The 28 is the declared length of the item: 4 fixed bytes, a 4-byte item header, 17
    // characters of UID and the 3 extra bytes.
    const std::string message = "Presentation Context Accept should not have this additional bytes, check the length 28\r\n";
    EXPECT_EQ(diag.str(), message);
    EXPECT_EQ(Records(ac.Diagnostics), (std::vector<Rec>{{"BaggageContent", message}}));

    // Far more extra bytes than are kept: 1024 held, the rest stepped over.
    auto big = BufferOver(AcceptAfterType(1, 0, "1.2", Bytes(3000, 0x11)));
    PresentationContextAccept large;
    EXPECT_TRUE(large.Read(*big, true, nullptr));
    EXPECT_EQ(large.BaggageCount, 1024u);
    EXPECT_EQ(large.BaggageContent.size(), 1024u);
    EXPECT_EQ(big->GetAvailable(), 0u);
}

TEST(ItemRecords, AddTransferSyntaxCountsNamedSyntaxesOnly) {
    PresentationContext pc;
    AbstractSyntax as;
    DcmUID uid;
    uid.Set("1.2.840.10008.1.1");
    as.SetUID(uid);
    pc.SetAbstractSyntax(as);
    // The sum is 4 fixed bytes of the context, 4 bytes of item header and 17 characters of UID.
    EXPECT_EQ(pc.Length, 4 + 4 + 17);
    TransferSyntax empty;
    // A transfer syntax without a name joins the list but adds nothing to Length, not even its
    // 4-byte header. The named one added below raises Length by 4 + 17.
    pc.AddTransferSyntax(empty);
    EXPECT_EQ(pc.TransferSyntaxes.GetCount(), 1u);
    EXPECT_EQ(pc.Length, 4 + 4 + 17);
    TransferSyntax ts;
    uid.Set("1.2.840.10008.1.2");
    ts.SetUID(uid);
    pc.AddTransferSyntax(ts);
    EXPECT_EQ(pc.Length, 4 + 4 + 17 + 4 + 17);

    DcmContextIdNumbering numbering;
    // Reset takes the next number, empties the transfer syntaxes and keeps the abstract syntax, so
    // Length falls back to 25. The second call continues from the same numbering and gets 3.
    pc.Reset(numbering);
    EXPECT_EQ(pc.PresentationContextID, 1);
    EXPECT_TRUE(pc.TransferSyntaxes.empty());
    EXPECT_EQ(pc.Length, 4 + 4 + 17);
    pc.Reset(numbering);
    EXPECT_EQ(pc.PresentationContextID, 3);
}

TEST(ItemRecords, ContextNumberingWrapsModulo255) {
    DcmContextIdNumbering numbering;
    std::vector<int> ids;
    // The numbers rise by two modulo 255, so entry i is (2i + 1) % 255. Entry 126 gives 253, entry
    // 127 gives 255 % 255 = 0 and entry 128 gives 257 % 255 = 2.
    for (int i = 0; i < 130; ++i) ids.push_back(numbering.Next());
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[126], 253);
    EXPECT_EQ(ids[127], 0);  // 255 % 255
    EXPECT_EQ(ids[128], 2);
}

TEST(ItemRecords, CopyFromMovesDiagnosticsAndOwnedBytes) {
    // The even ID and the two empty names each leave a remark, so the context, its abstract syntax
    // and its transfer syntax all own a record before the copy.
    auto buffer = BufferOver(ContextAfterType(2, "", {""}));
    PresentationContext source;
    ASSERT_TRUE(source.Read(*buffer, true, nullptr));
    ASSERT_NE(source.Diagnostics.head(), nullptr);
    ASSERT_NE(source.TransferSyntaxes.GetAt(0)->Diagnostics.head(), nullptr);
    PresentationContext copy;
    // CopyFrom changes its source: the records at all three levels pass to the copy and the
    // source's lists end up empty. A caller who still needs them has to read them from the copy.
    copy.CopyFrom(source);
    EXPECT_EQ(source.Diagnostics.head(), nullptr);
    EXPECT_EQ(source.AbstractSyntaxItem.Diagnostics.head(), nullptr);
    EXPECT_EQ(source.TransferSyntaxes.GetAt(0)->Diagnostics.head(), nullptr);
    EXPECT_EQ(Records(copy.Diagnostics).size(), 1u);
    EXPECT_EQ(Records(copy.AbstractSyntaxItem.Diagnostics).size(), 1u);
    EXPECT_EQ(Records(copy.TransferSyntaxes.GetAt(0)->Diagnostics).size(), 1u);
    EXPECT_EQ(copy.PresentationContextID, 2);

    auto accept = BufferOver(AcceptAfterType(1, 0, "1.2", {1, 2}));
    PresentationContextAccept a;
    ASSERT_TRUE(a.Read(*accept, true, nullptr));
    PresentationContextAccept b;
    b.CopyFrom(a);
    EXPECT_EQ(b.BaggageCount, 2u);
    EXPECT_EQ(b.BaggageContent.size(), 2u);
    // The count is cleared together with the bytes, so the source does not claim content it has
    // handed over.
    EXPECT_EQ(a.BaggageCount, 0u);
    EXPECT_TRUE(a.BaggageContent.empty());
}

TEST(ItemRecords, UidSettersTruncateAndClearTheTail) {
    DcmUID uid;
    // The 70 characters are cut to 64, and position 64 holds the terminating zero, so the text can
    // be used as a C string even at full length.
    uid.Set(std::string(70, '9'));
    EXPECT_EQ(uid.length, 64u);
    EXPECT_EQ(uid.text[64], 0);
    uid.SetLength(3);
    EXPECT_EQ(std::string(uid.text), "999");
    DcmUID other;
    other.Set("1.2");
    uid.Assign(other);
    EXPECT_EQ(std::string(uid.text), "1.2");
    // A null pointer leaves the stored UID as it was. The cast picks the character pointer
    // overload.
    uid.Set(static_cast<const char*>(nullptr));
    EXPECT_EQ(std::string(uid.text), "1.2");
}

TEST(ItemRecords, AcceptRecordsTakeTheirIdsFromTheCounter) {
    // The counter outlives these temporary objects and may already have been advanced by other
    // tests, so only the step between two neighbours is checked. It is one here, where
    // DcmContextIdNumbering steps by two.
    const int first = PresentationContextAccept().PresentationContextID;
    const int second = PresentationContextAccept().PresentationContextID;
    EXPECT_EQ(second, (first + 1) % 255);
    EXPECT_EQ(PresentationContextAccept().Result, 2);
}

}  // namespace
