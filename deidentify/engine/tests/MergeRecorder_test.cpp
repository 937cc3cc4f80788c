// The merge's recorder: identities handed on in the merge's order are recorded as recording them
// on the run's thread in that order records them, wherever the hand-overs cut the stream.
#include "deidentify/engine/run/MergeRecorder.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Row {
    std::string bytes;
    std::string charset;
    std::string replacement;  // UTF-8, as the element pass records it
    IdentityKind kind;
    // As the learn step wrote it, in the original's character set (empty: the UTF-8 above).
    std::string replacementBytes = {};
    const std::string& Coded() const { return replacementBytes.empty() ? replacement : replacementBytes; }
};

// The KEY is the order of the recordings: rows whose outcome depends on which came first, each
// pair far enough apart to fall into different batches (more than a batch of filler between).
// An original recorded again under another replacement (the first stays), one first replaced by
// itself (the later replacement counts), a name whose group another name shares (the first
// name's replacement), two spellings of one name in two character sets, a UID recorded again.
// Replacements come in their original's set, as the learn steps write them, and are read by
// that set where recorded; a repeat's (bytes no set reads well) leaves the first standing.
std::vector<Row> OrderedRows() {
    std::vector<Row> rows = {
        {"Zqxmn", "", "R1", IdentityKind::Text},
        {"Zqx\xE9" "lan", "ISO_IR 100", "R\xC3\xA9" "a", IdentityKind::Text, "R\xE9" "a"},
        {"Zqx\xE9" "lan", "ISO_IR 100", "R\xC3\xA9" "a", IdentityKind::Text, "R\xE9" "a"},
        {"Zqxop", "", "ZQXOP", IdentityKind::Text},
        {"Doe^Rhea", "", "P1^R", IdentityKind::PersonName},
        {"M\xFCller^Hans", "ISO_IR 100", "P2^H", IdentityKind::PersonName},
        {"1.2.826.0.1.77", "", "2.25.1", IdentityKind::Uid},
    };
    const auto filler = [&rows](size_t from) {
        for (size_t i = 0; i < MergeRecorder::kBatchRecordings + 37; ++i) {
            rows.push_back({"Zqxfill" + std::to_string(from + i), "", "F" + std::to_string(from + i), IdentityKind::Text});
        }
    };
    filler(0);
    rows.push_back({"Zqxmn", "", "R2", IdentityKind::Text});
    rows.push_back({"Zqxop", "", "R3", IdentityKind::Text});
    rows.push_back({"Doe^Jane", "", "P3^J", IdentityKind::PersonName});
    rows.push_back({"Zqx\xE9" "lan", "ISO_IR 100", "\xEF\xBF\xBD", IdentityKind::Text, "\x1B$B\xFF"});
    filler(10000);
    rows.push_back({"M\xC3\xBCller^Hans", "ISO_IR 192", "P4^H", IdentityKind::PersonName});
    rows.push_back({"1.2.826.0.1.77", "", "2.25.2", IdentityKind::Uid});
    return rows;
}

TEST(MergeRecorder, RecordsInTheOrderHandedOnWhereverTheHandOversFall) {
    const std::vector<Row> rows = OrderedRows();
    RecordedIdentities direct;
    for (const Row& row : rows) direct.Record(row.bytes, row.charset, row.replacement, row.kind);
    const std::vector<std::string> texts = {"zqxmn", "Zqx\xC3\xA9" "lan", "zqxop", "Rhea Doe", "Jane Doe", "Hans Mueller", "Muller",
                                            "1.2.826.0.1.77", "zqxfill3 and zqxfill10500"};
    struct Cut {
        const char* name;
        size_t every;   // a Flush after every so many rows (0: none before Finish)
        bool planned;   // plans made beforehand (RecordPlanned), else Record's own
        bool resolved;  // the replacement made by a resolution into the batch
    };
    for (const Cut cut : {Cut{"one hand-over", 0, false, false}, Cut{"every row", 1, true, true},
                          Cut{"every 7 rows", 7, false, true}, Cut{"every 300 rows, planned", 300, true, false}}) {
        SCOPED_TRACE(cut.name);
        RecordedIdentities recorded;
        {
            MergeRecorder recorder(recorded);
            for (size_t i = 0; i < rows.size(); ++i) {
                const Row& row = rows[i];
                const std::string plan = cut.planned ? RecordedIdentities::Plan(row.bytes, row.charset, row.kind) : "";
                if (cut.resolved) {
                    recorder.Record(row.bytes, row.charset, "\x1A" "0\x1A", row.kind, plan,
                                    [&row](std::string_view text, std::string& into) {
                                        EXPECT_EQ(text, "\x1A" "0\x1A");
                                        into += row.Coded();
                                    });
                } else {
                    recorder.Record(row.bytes, row.charset, row.Coded(), row.kind, plan);
                }
                if (cut.every != 0 && (i + 1) % cut.every == 0) recorder.Flush();
            }
            recorder.Finish();
        }
        EXPECT_EQ(recorded.Size(), direct.Size());
        for (const std::string& text : texts) {
            SCOPED_TRACE(text);
            const RecordedIdentities::Cleaned want = direct.CleanAndCheck(text);
            const RecordedIdentities::Cleaned got = recorded.CleanAndCheck(text);
            EXPECT_EQ(got.text, want.text);
            EXPECT_EQ(got.holds, want.holds);
        }
        // What the order decides, batches apart.
        EXPECT_EQ(recorded.Clean("zqxmn"), std::optional<std::string>("R1"));
        EXPECT_EQ(recorded.Clean("zqxop"), std::optional<std::string>("R3"));
        EXPECT_EQ(recorded.Clean("Muller"), std::optional<std::string>("P2"));
        EXPECT_EQ(recorded.Clean("1.2.826.0.1.77"), std::optional<std::string>("2.25.1"));
        EXPECT_EQ(recorded.Clean("zqx\xC3\xA9" "lan"), std::optional<std::string>("R\xC3\xA9" "a"));
    }
}

TEST(MergeRecorder, AMergeThatStopsEarlyLeavesWithoutWaitingForTheRest) {
    // A failed merge: the recorder goes without Finish, with batches handed on and one gathering.
    RecordedIdentities recorded;
    {
        MergeRecorder recorder(recorded);
        for (size_t i = 0; i < 3 * MergeRecorder::kBatchRecordings + 5; ++i) {
            recorder.Record("Zqxgone" + std::to_string(i), "", "G" + std::to_string(i), IdentityKind::Text, "");
        }
    }
    // Whatever it recorded before it went, the identities are the run's thread's again.
    recorded.Record("Zqxafter", "", "A1", IdentityKind::Text);
    EXPECT_EQ(recorded.Clean("zqxafter"), std::optional<std::string>("A1"));
}

}  // namespace
