// Waiting on the report view's web page in the window tests: events keep flowing while a test
// waits for a condition, a script's result or a page load.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QVariant>
#include <QWebEnginePage>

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

}  // namespace tambreltest
