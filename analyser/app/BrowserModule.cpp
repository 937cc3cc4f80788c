// The browser library (libsondrel_browser.so): the statistics windows' browser view on Qt
// WebEngine. Only the first statistics view loads it (StatisticsView.h, where the key is), after
// the application has the shared OpenGL context the engine asks for.
#include <QByteArray>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "analyser/app/StatisticsBrowser.h"

namespace sondrel {
namespace {

class CExplorerStatistics final : public QWebEngineView, public StatisticsBrowser {
public:
    explicit CExplorerStatistics(QWidget* parent) : QWebEngineView(parent) {
        setObjectName(QStringLiteral("browser1176"));
    }
    void ShowHtml(const std::string& html, const std::filesystem::path& base) override {
        // The page's own bytes: its declared character set decides how they read.
        const QUrl baseUrl = base.empty() ? QUrl() : QUrl::fromLocalFile(QString::fromStdString((base / "").string()));
        setContent(QByteArray(html.data(), static_cast<qsizetype>(html.size())), QStringLiteral("text/html"), baseUrl);
    }
    QWidget* Widget() override { return this; }
    QMetaObject::Connection OnLoadFinished(QObject* context, std::function<void(bool)> done) override {
        return connect(this, &QWebEngineView::loadFinished, context, std::move(done));
    }
    void PageHtml(std::function<void(const QString&)> done) override { page()->toHtml(std::move(done)); }
};

}  // namespace
}  // namespace sondrel

extern "C" __attribute__((visibility("default"))) sondrel::StatisticsBrowser* SondrelMakeStatisticsBrowser(
    QWidget* parent) {
    // The scene graph the engine draws with: OpenGL unless Vulkan was asked for, as the engine
    // sets it when it is loaded before the application exists. Read when the first view is drawn.
    static const bool chosen = [] {
        const QSGRendererInterface::GraphicsApi api = QQuickWindow::graphicsApi();
        if (api != QSGRendererInterface::OpenGLRhi && api != QSGRendererInterface::Vulkan)
            QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGLRhi);
        return true;
    }();
    static_cast<void>(chosen);
    return new sondrel::CExplorerStatistics(parent);
}
