// The main window's "Dynamic Statistics And Text Dump" command: the window run modally with its
// filter settings read from and written back to the INI file, or the capture library reminder
// when the library is missing.
#pragma once

#include "analyser/app/CDynamicStatistics.h"

class QWidget;

namespace sondrel {

void RunDynamicStatistics(QWidget* parent, DynamicStatisticsOptions options = {});

}  // namespace sondrel
