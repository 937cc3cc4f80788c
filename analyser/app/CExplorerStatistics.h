// The browser the statistics windows show their report pages in.
#pragma once

#include <QByteArray>
#include <QUrl>
#include <QWebEngineView>

#include "analyser/statistics/StatisticsPageLogic.h"
#include "appframe/BrowserNotice.h"

namespace sondrel {

class CExplorerStatistics : public QWebEngineView, public statistics::ReportView {
public:
    explicit CExplorerStatistics(QWidget* parent) : QWebEngineView(parent) {
        setObjectName(QStringLiteral("browser1176"));
    }
    void ShowHtml(const std::string& html, const std::filesystem::path& base) override {
        // The page's own bytes: its declared character set decides how they read.
        const QUrl baseUrl = base.empty() ? QUrl() : QUrl::fromLocalFile(QString::fromStdString((base / "").string()));
        setContent(QByteArray(html.data(), static_cast<qsizetype>(html.size())), QStringLiteral("text/html"), baseUrl);
    }
};

// In place of the browser when the engine may not start in this process: says why; the
// reports are still written, only not shown.
class CStatisticsNotice : public appframe::BrowserNotice, public statistics::ReportView {
public:
    using appframe::BrowserNotice::BrowserNotice;
    void ShowHtml(const std::string&, const std::filesystem::path&) override {}
};

// The statistics windows' view: the browser, or the notice when the engine may not start.
inline QWidget* MakeStatisticsView(QWidget* parent, statistics::ReportView** view) {
    if (!appframe::BrowserMayStartHere()) {
        auto* notice = new CStatisticsNotice(parent);
        *view = notice;
        return notice;
    }
    auto* browser = new CExplorerStatistics(parent);
    *view = browser;
    return browser;
}

}  // namespace sondrel
