/*
 * Shows local files in a ZulWebPage and turns the engine's asynchronous printing into a blocking
 * call.
 */
#include "reportbrowser/app/CZulHtmlView.h"

#include <QEventLoop>
#include <QPrintDialog>
#include <QPrinter>
#include <QUrl>

CZulHtmlView::CZulHtmlView(std::function<bool(const QUrl&)> isOwnPage, QWebChannel* channel, QWidget* parent)
    : QWebEngineView(parent), page_(new ZulWebPage(std::move(isOwnPage), channel, this)) {
    setPage(page_);
}

void CZulHtmlView::Navigate(const QString& path) { load(QUrl::fromLocalFile(path)); }

bool CZulHtmlView::PrintPage() {
    QPrinter printer;
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted) return false;
    QEventLoop wait;
    // Connected before print() starts, so the signal cannot be missed.
    connect(this, &QWebEngineView::printFinished, &wait, &QEventLoop::quit);
    print(&printer);
    // The local printer must stay alive until printing ends.
    wait.exec();
    return true;
}
