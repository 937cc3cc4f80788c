// Where a statistics window shows its report page. The windows hold the view behind this small
// interface, so their logic runs in tests without a browser.
#pragma once

#include <QByteArray>
#include <QUrl>
#include <QWidget>

#include <memory>

namespace sondrel {

class StatisticsReportView {
public:
    virtual ~StatisticsReportView() = default;
    virtual QWidget* Widget() = 0;
    // Shows the page's bytes (HTML); relative links resolve against base.
    virtual void ShowPage(const QByteArray& bytes, const QUrl& base) = 0;
    // A plain text instead of a page ("invalid xsl file.").
    virtual void ShowText(const QString& text) = 0;
    // Still loading the last page.
    virtual bool IsBusy() const = 0;
};

// The embedded browser.
std::unique_ptr<StatisticsReportView> MakeBrowserReportView(QWidget* parent);

}  // namespace sondrel
