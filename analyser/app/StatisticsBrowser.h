// The statistics windows' browser view as the windows see it: a plain interface over the view
// the browser library (libsondrel_browser.so, on Qt WebEngine) makes. Neither the program nor its
// window library is linked to the engine; StatisticsView.h loads the browser library with the
// first view it makes.
#pragma once

#include <QMetaObject>

#include <functional>

#include "analyser/statistics/ReportView.h"

class QObject;
class QString;
class QWidget;

namespace sondrel {

// The browser library's file name, where the program's libraries live (suite::Layout), and its
// entry, a MakeStatisticsBrowserFunction.
inline constexpr const char* kBrowserLibraryName = "libsondrel_browser.so";
inline constexpr const char* kBrowserEntryName = "SondrelMakeStatisticsBrowser";

class StatisticsBrowser : public statistics::ReportView {
public:
    // The view's widget, a child of the parent it was made with: the parent owns it, and this
    // object with it.
    virtual QWidget* Widget() = 0;
    // `done` is called each time a page has finished loading (true when it loaded), until the
    // connection is broken or `context` is destroyed.
    virtual QMetaObject::Connection OnLoadFinished(QObject* context, std::function<void(bool)> done) = 0;
    // The HTML of the page shown, handed to `done` once the engine has it.
    virtual void PageHtml(std::function<void(const QString&)> done) = 0;
};

// The browser library's entry: a new view, a child of parent.
using MakeStatisticsBrowserFunction = StatisticsBrowser* (*)(QWidget* parent);

}  // namespace sondrel
