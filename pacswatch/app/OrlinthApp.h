// Start-up and exit of orlinth: the event log, the dictionary and the VR callback first, then
// the desktop widget and the main frame; at exit every probe job is woken and joined before
// the windows, the dictionary and the log go.
#pragma once

#include <QApplication>

int RunOrlinth(QApplication& app);
