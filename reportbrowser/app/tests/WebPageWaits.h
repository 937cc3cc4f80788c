// Waiting on and clicking the report view's web page in the window tests: events keep flowing
// while a test waits for a condition, a script's result or a page load.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <functional>

#include <gtest/gtest.h>

namespace tambreltest {

inline bool WaitFor(const std::function<bool()>& done, int milliseconds = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

inline QVariant Js(QWebEnginePage* page, const QString& code) {
    QVariant result;
    bool done = false;
    page->runJavaScript(code, [&](const QVariant& value) {
        result = value;
        done = true;
    });
    EXPECT_TRUE(WaitFor([&] { return done; }));
    return result;
}

// Loads and waits for the load to finish.
inline bool WaitLoaded(QWebEnginePage* page, const std::function<void()>& start) {
    bool finished = false;
    bool ok = false;
    auto connection = QObject::connect(page, &QWebEnginePage::loadFinished, [&](bool success) {
        finished = true;
        ok = success;
    });
    start();
    const bool arrived = WaitFor([&] { return finished; });
    QObject::disconnect(connection);
    return arrived && ok;
}

// Clicks the centre of the first element the selector finds, as a user does.
inline void ClickOn(QWebEngineView* view, const QString& selector) {
    const QVariantList at = Js(view->page(), QStringLiteral("(function(){var r=document.querySelector('%1')"
                                                            ".getBoundingClientRect();return [r.left+r.width/2,r.top+r.height/2];})()")
                                                 .arg(selector))
                                .toList();
    ASSERT_EQ(at.size(), 2) << selector.toStdString();
    QWidget* target = view->focusProxy() != nullptr ? view->focusProxy() : view;
    QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(at[0].toInt(), at[1].toInt()));
}

}  // namespace tambreltest
