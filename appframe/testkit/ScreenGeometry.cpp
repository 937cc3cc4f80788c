#include "appframe/testkit/ScreenGeometry.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "appframe/ScreenFit.h"
#include "appframe/testkit/ProgramSettingsLock.h"
#include "appframe/testkit/Screenshot.h"

namespace appframe::testkit {

namespace {

constexpr const char* kSizeVariable = "APPFRAME_SCREEN_UNDER_TEST";

QString SizeText(const QSize& size) { return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()); }

// "1366x768", or "1366x768@2" at a scale factor other than 1: the value of kSizeVariable.
QString ScreenText(const TestScreen& screen) {
    QString text = SizeText(screen.size);
    if (screen.scale != 1.0) text += QLatin1Char('@') + QString::number(screen.scale);
    return text;
}

std::optional<TestScreen> ParsedScreenUnderTest() {
    const char* value = std::getenv(kSizeVariable);
    if (value == nullptr) return std::nullopt;
    const QStringList sizeAndScale = QString::fromLatin1(value).split(QLatin1Char('@'));
    const QStringList parts = sizeAndScale[0].split(QLatin1Char('x'));
    if (parts.size() != 2 || sizeAndScale.size() > 2) return std::nullopt;
    TestScreen screen{QSize(parts[0].toInt(), parts[1].toInt()), 1.0};
    if (sizeAndScale.size() == 2) {
        bool ok = false;
        screen.scale = sizeAndScale[1].toDouble(&ok);
        if (!ok || screen.scale <= 0) return std::nullopt;
    }
    return screen;
}

std::string Text(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

// Inside the viewport of a scroll area (or a list, tree, text box): shown in part by design.
bool Scrolled(const QWidget* widget, const QWidget* window) {
    for (const QWidget* w = widget->parentWidget(); w != nullptr && w != window; w = w->parentWidget()) {
        if (const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
            area != nullptr && area->viewport() == w) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<QSize> ScreenUnderTest() {
    const std::optional<TestScreen> screen = ParsedScreenUnderTest();
    if (!screen) return std::nullopt;
    return screen->size;
}

double ScaleUnderTest() {
    const std::optional<TestScreen> screen = ParsedScreenUnderTest();
    return screen ? screen->scale : 1.0;
}

void ExpectFitsAtEverySize(const QString& filter, std::span<const QSize> sizes) {
    std::vector<TestScreen> screens;
    for (const QSize& size : sizes) screens.push_back({size, 1.0});
    ExpectFitsAtEverySize(filter, std::span<const TestScreen>(screens));
}

void ExpectFitsAtEverySize(const QString& filter, std::span<const TestScreen> screens) {
    if (ScreenUnderTest()) GTEST_SKIP() << "already on a sized screen";
    // The children run the program on the settings file beside it, which the other tests of the
    // program that run it use too: held for every child of this test.
    const ProgramSettingsLock lock;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const TestScreen& screen : screens) {
        const QSize size = screen.size;
        SCOPED_TRACE(ScreenText(screen).toStdString());
        const QString config = dir.filePath(SizeText(size) + QStringLiteral(".json"));
        QFile file(config);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(R"({"screens": [{"name": "screen", "x": 0, "y": 0, "width": %1, "height": %2,)"
                                  R"( "logicalDpi": 96, "dpr": 1}]})")
                       .arg(size.width())
                       .arg(size.height())
                       .toUtf8());
        file.close();
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
        env.insert(QString::fromLatin1(kSizeVariable), ScreenText(screen));
        // Set before the child makes its application, as a user sets it before starting a program.
        env.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(screen.scale));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
        ASSERT_TRUE(child.waitForStarted());
        // What the child said so far tells where it stopped.
        ASSERT_TRUE(child.waitForFinished(300000)) << child.readAll().toStdString();
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // A filter that matches nothing would pass without checking anything.
        EXPECT_FALSE(output.contains("[  PASSED  ] 0 tests")) << output.toStdString();
        EXPECT_FALSE(output.contains("[  SKIPPED ]")) << output.toStdString();
    }
}

void ExpectFitsScreen(QWidget* window, const QString& name) {
    // Where a child that does not end stopped: the parent shows what it said.
    std::fprintf(stderr, "screen check: %s\n", qPrintable(name));
    SCOPED_TRACE(name.toStdString());
    KeepWindowsOnScreen();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QApplication::processEvents();
    QScreen* screen = window->screen();
    ASSERT_NE(screen, nullptr);
    const QRect available = screen->availableGeometry();
    // Windows measure in device pixels divided by the scale factor.
    const double scale = ScaleUnderTest();
    if (const std::optional<QSize> size = ScreenUnderTest()) {
        const QSize logical = screen->geometry().size();
        EXPECT_LE(std::abs(logical.width() - size->width() / scale), 1.0) << SizeText(logical).toStdString();
        EXPECT_LE(std::abs(logical.height() - size->height() / scale), 1.0) << SizeText(logical).toStdString();
    }
    EXPECT_TRUE(available.contains(window->frameGeometry()))
        << "frame " << Text(window->frameGeometry()) << " outside " << Text(available);
    const QSize largest = (QSizeF(kLargestMinimum) / scale).toSize();
    for (const QSize& minimum : {window->minimumSize(), window->minimumSizeHint()}) {
        EXPECT_LE(minimum.width(), largest.width()) << "minimum " << minimum.width() << "x" << minimum.height();
        EXPECT_LE(minimum.height(), largest.height()) << "minimum " << minimum.width() << "x" << minimum.height();
    }
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (!child->isVisible() || child->isWindow() || Scrolled(child, window)) continue;
        const QRect where(child->mapTo(window, QPoint(0, 0)), child->size());
        EXPECT_TRUE(window->rect().contains(where))
            << child->metaObject()->className() << " " << child->objectName().toStdString() << " at " << Text(where)
            << " cut by the window " << Text(window->rect());
    }
    const QString size = SizeText(screen->geometry().size());
    EXPECT_FALSE(GrabToPng(window, name + QLatin1Char('_') + size).isEmpty());
}

void ExpectReachable(QWidget* widget, QWidget* window) {
    const QRect where(widget->mapTo(window, QPoint(0, 0)), widget->size());
    if (window->rect().contains(where)) return;
    QScrollArea* area = nullptr;
    for (QWidget* w = widget->parentWidget(); w != nullptr && area == nullptr; w = w->parentWidget()) {
        area = qobject_cast<QScrollArea*>(w);
    }
    ASSERT_NE(area, nullptr) << widget->metaObject()->className() << " cut and not scrolled";
    const QRect inPage(widget->mapTo(area->widget(), QPoint(0, 0)), widget->size());
    EXPECT_TRUE(area->widget()->rect().contains(inPage));
    // The whole rectangle (ensureWidgetVisible brings only the cursor of a line edit into view):
    // its far corner, then its near corner, which wins where the rectangle is the larger.
    area->ensureVisible(inPage.right() + 1, inPage.bottom() + 1, 0, 0);
    area->ensureVisible(inPage.left(), inPage.top(), 0, 0);
    QApplication::processEvents();
    const QRect shown(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
    const QRect view = area->viewport()->rect();
    // Whole where the viewport is large enough for it; else brought into view, its other parts
    // a scroll away (it lies inside the page).
    const bool acrossShown = shown.width() <= view.width() ? shown.left() >= view.left() && shown.right() <= view.right()
                                                           : shown.left() <= view.right() && shown.right() >= view.left();
    const bool downShown = shown.height() <= view.height() ? shown.top() >= view.top() && shown.bottom() <= view.bottom()
                                                           : shown.top() <= view.bottom() && shown.bottom() >= view.top();
    EXPECT_TRUE(acrossShown && downShown) << widget->metaObject()->className();
}

}  // namespace appframe::testkit
