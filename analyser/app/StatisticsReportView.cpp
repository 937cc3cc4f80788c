/*
 * Wraps a web engine view that belongs to its parent widget, while the caller owns the wrapper, so
 * either may go first. The engine's load signals drive the busy flag.
 */
#include "analyser/app/StatisticsReportView.h"

#include <QPointer>
#include <QWebEngineView>

namespace sondrel {

namespace {

class BrowserReportView : public StatisticsReportView {
public:
    explicit BrowserReportView(QWidget* parent) : view_(new QWebEngineView(parent)) {
        view_->setObjectName(QStringLiteral("id1195"));
        QObject::connect(view_, &QWebEngineView::loadStarted, view_, [this] { busy_ = true; });
        QObject::connect(view_, &QWebEngineView::loadFinished, view_, [this](bool) { busy_ = false; });
    }
    ~BrowserReportView() override {
        // The connections have the view as context, so they would outlive this object and write to
        // a destroyed busy_ if they were not cut here.
        if (view_ != nullptr) QObject::disconnect(view_, nullptr, view_, nullptr);
    }
    QWidget* Widget() override { return view_; }
    void ShowPage(const QByteArray& bytes, const QUrl& base) override {
        view_->setContent(bytes, QStringLiteral("text/html"), base);
    }
    void ShowText(const QString& text) override { view_->setContent(text.toUtf8(), QStringLiteral("text/plain;charset=UTF-8")); }
    bool IsBusy() const override { return busy_; }

private:
    // Becomes null by itself when the parent deletes the view first.
    QPointer<QWebEngineView> view_;
    bool busy_ = false;
};

}  // namespace

std::unique_ptr<StatisticsReportView> MakeBrowserReportView(QWidget* parent) {
    return std::make_unique<BrowserReportView>(parent);
}

}  // namespace sondrel
