// Scores, cell texts and result texts, from the scoring rules and text formats.
#include "pacswatch/app/ProbeScore.h"

#include <gtest/gtest.h>

namespace {

// Lower averages score better: 1 at perfect, falling in a straight line to 0 at worst, and a
// negative average scores 0. Percentage and colour parts are cut, not rounded: 32 scores 0.7555,
// giving 75, red 62 and green 192. Where perfect equals worst there is no span to divide by, so an
// average at the limit gives 100 and one above it 0.
TEST(ProbeScoreTest, ScoringTable) {
    struct Case {
        int32_t average, perfect, worst;
        int32_t percentage;
        Rgb colour;
    } cases[] = {
        {-1, 10, 100, 0, {255, 0, 0}},   // nothing answered
        {10, 10, 100, 100, {0, 255, 0}},  // equal to perfect
        {100, 10, 100, 0, {255, 0, 0}},   // equal to worst
        {55, 10, 100, 50, {127, 127, 0}},  // halfway
        {32, 10, 100, 75, {62, 192, 0}},  // 1 - 22/90 = 0.7555...
        {100, 100, 100, 100, {0, 255, 0}},
        {101, 100, 100, 0, {255, 0, 0}},
        {0, 0, 0, 100, {0, 255, 0}},
        {1, 0, 0, 0, {255, 0, 0}},
        {0, -5, -5, 0, {255, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.average << " in " << c.perfect << ".." << c.worst);
        const double score = ProbeScore(c.average, c.perfect, c.worst);
        EXPECT_EQ(ScorePercentage(score), c.percentage);
        EXPECT_EQ(ScoreColour(score), c.colour);
    }
}

TEST(ProbeScoreTest, CellTexts) {
    // CellFormat puts in the time and leaves a place for the percentage, which CellText fills.
    // Only the Ping form has a space before the bracket; -1 becomes N.A. in both.
    EXPECT_EQ(CellText(CellFormat(ProbeKind::Ping, 12), 95), "12 (95%)");
    EXPECT_EQ(CellText(CellFormat(ProbeKind::Echo, 12), 95), "12(95%)");
    EXPECT_EQ(CellText(CellFormat(ProbeKind::Ping, -1), 0), "N.A. (0%)");
    EXPECT_EQ(CellText(CellFormat(ProbeKind::Echo, -1), 0), "N.A.(0%)");
    EXPECT_EQ(CellText(kNotMonitoredFormat, 0), "N.A. (0%)");
}

TEST(ProbeScoreTest, ResultTexts) {
    std::tm local{};
    local.tm_hour = 9;
    local.tm_min = 5;
    local.tm_sec = 7;
    CProbeResult r;
    r.sent = 4;
    r.received = 3;
    r.minimum = 1;
    r.maximum = 9;
    r.average = 4;
    // One of 4 lost is 25%. The comparison is exact, including the double space before the maximum
    // and the average.
    EXPECT_EQ(ResultText(ProbeKind::Ping, r, local),
              "09:05:07 - Packets: Sent = 4, Received = 3, Lost = 1 (25% loss). Approximate round trip times in "
              "milli-seconds: Minimum = 1ms, Maximum =  9ms, Average =  4ms");
    EXPECT_EQ(ResultState(r), ProbeAnswered);

    // Nothing answered, an error, and more received than sent (replies from the stash).
    CProbeResult none;
    none.sent = 2;
    none.errorText = "Request Timed Out";
    EXPECT_EQ(ResultText(ProbeKind::Echo, none, local),
              "09:05:07 - Echoes: Sent = 2, Received = 0, Lost = 2 (100% loss). Approximate round trip times in "
              "milli-seconds: Minimum = 0ms, Maximum =  0ms, Average =  0ms Last error: Request Timed Out");
    EXPECT_EQ(ResultState(none), ProbeNoAnswer);
    // Unsigned 1 - 2 would wrap to a huge number, so the lost count must stop at 0.
    CProbeResult extra;
    extra.sent = 1;
    extra.received = 2;
    EXPECT_EQ(LostCount(extra), 0u);
    EXPECT_EQ(LossPercent(extra), 0.0);
    // With nothing sent there is no ratio to take; the loss counts as 100% and the state as no
    // answer.
    CProbeResult nothingSent;
    EXPECT_EQ(LossPercent(nothingSent), 100.0);
    EXPECT_EQ(ResultState(nothingSent), ProbeNoAnswer);
}

TEST(ProbeScoreTest, TimerPeriodNeverBelowOneSecond) {
    EXPECT_EQ(TimerPeriodMs(-3), 1000);
    EXPECT_EQ(TimerPeriodMs(0), 1000);
    EXPECT_EQ(TimerPeriodMs(30), 30000);
    // INT32_MAX seconds times 1000 does not fit in 32 bits; the period must still come out
    // positive.
    EXPECT_GT(TimerPeriodMs(INT32_MAX), 0);
}

}  // namespace
