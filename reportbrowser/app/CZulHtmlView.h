// The browser view: a QWebEngineView on a ZulWebPage. The engine keeps its own context menu,
// drop handling and rendering; the view prints the page.
#pragma once

#include <QWebEngineView>

#include <functional>

#include "reportbrowser/app/ZulWebPage.h"

class QPrinter;
class QWebChannel;

class CZulHtmlView : public QWebEngineView {
    Q_OBJECT
public:
    CZulHtmlView(std::function<bool(const QUrl&)> isOwnPage, QWebChannel* channel, QWidget* parent = nullptr);

    ZulWebPage* Page() const { return page_; }
    void Navigate(const QString& path);
    // Prints the page through the print dialog; false when cancelled.
    bool PrintPage();

private:
    ZulWebPage* page_;
};
