// How a probe result shows in its cell: the score against the perfect and worst response
// times, the percentage, the bar colour, the cell text and the full result text.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "pacswatch/app/CAERecord.h"

// 0 no answer, 1 answered, 2 not monitored: the state image of a cell and the widget's lamp.
enum ProbeState : int32_t { ProbeNoAnswer = 0, ProbeAnswered = 1, ProbeNotMonitored = 2 };

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// 0 to 1 from the average round trip (-1: nothing answered) and the thresholds.
double ProbeScore(int32_t average, int32_t perfect, int32_t worst);
int32_t ScorePercentage(double score);
Rgb ScoreColour(double score);

// The printf format of a cell ("12 (%d%%)" for ping, "12(%d%%)" for C-ECHO, "N.A. ..." when
// nothing answered) and the text with the percentage put in.
std::string CellFormat(ProbeKind kind, int32_t average);
std::string CellText(const std::string& format, int32_t percentage);
// The format of a cell not monitored.
inline constexpr char kNotMonitoredFormat[] = "N.A. (%d%%)";

ProbeState ResultState(const CProbeResult& result);
// Lost requests, never below 0, and the loss in percent (100 when nothing was sent).
uint32_t LostCount(const CProbeResult& result);
double LossPercent(const CProbeResult& result);
// The tooltip and status-bar text of a result; `local` is its time in local time.
std::string ResultText(ProbeKind kind, const CProbeResult& result, const std::tm& local);
// Local time of a result.
std::tm LocalTime(const CProbeResult& result);

// Timer period of an entity: a ping probe interval below 1 s runs at 1 s.
int32_t TimerPeriodMs(int32_t probeInterval);
