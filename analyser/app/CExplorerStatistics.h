// The browser the statistics windows show their report pages in.
#pragma once

#include <QByteArray>
#include <QUrl>
#include <QWebEngineView>

#include "analyser/statistics/StatisticsPageLogic.h"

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

}  // namespace sondrel
