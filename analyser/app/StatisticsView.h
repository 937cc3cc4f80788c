// The statistics windows' report view: the browser, or a notice that says why there is none.
//
// **Key**: the browser engine (Qt WebEngine, with the OpenGL stack it starts) is loaded by the
// first statistics view made in the process, and by nothing else. It lives in the browser
// library (StatisticsBrowser.h), which only MakeStatisticsBrowser opens: a session that shows
// captures, PDUs and elements but never a statistics page never maps the engine, nor sets up
// OpenGL. Before the library is opened the application is given the shared OpenGL context the
// engine needs (the one Qt makes at start when the engine is linked in), so the engine starts
// as it would have at start.
#pragma once

#include <string>

#include "analyser/app/StatisticsBrowser.h"
#include "appframe/BrowserNotice.h"

namespace sondrel {

// A browser, a child of parent, the browser library loaded on the first call. Null when that
// library cannot be loaded, with why in `why` (the notice's text); every later call then fails
// the same way.
StatisticsBrowser* MakeStatisticsBrowser(QWidget* parent, std::string* why);

// In place of the browser when the engine may not start in this process, or its library cannot
// be loaded: says why; the reports are still written, only not shown.
class CStatisticsNotice : public appframe::BrowserNotice, public statistics::ReportView {
public:
    using appframe::BrowserNotice::BrowserNotice;
    void ShowHtml(const std::string&, const std::filesystem::path&) override {}
};

// The statistics windows' view: the browser, or the notice when the engine may not start here
// or its library cannot be loaded. *view is the widget as a ReportView.
QWidget* MakeStatisticsView(QWidget* parent, statistics::ReportView** view);

}  // namespace sondrel
