// Window geometry on the screens users have. The offscreen platform's screen is fixed when the
// application starts, so a test runs this test program again for each screen size, in a child
// whose only screen has that size; there the tests of the filter run and check each window.
//
//   TEST(Geometry, EveryWindowFitsEachScreen) { ExpectFitsAtEverySize("GeometryOnScreen.*"); }
//   TEST(GeometryOnScreen, MainWindow) {
//       SKIP_UNLESS_ON_SCREEN_UNDER_TEST();
//       CMainFrame frame;
//       ExpectFitsScreen(&frame, "main");
//   }
#pragma once

#include <QSize>
#include <QString>

#include <optional>
#include <span>

class QWidget;

namespace appframe::testkit {

// The usual laptop screen and the usual 5:4 screen.
inline const QSize kScreenSizes[] = {QSize(1366, 768), QSize(1280, 1024)};
// The largest minimum size a window may have (at scale factor 1; at a larger factor, this
// divided by the factor).
inline const QSize kLargestMinimum(1280, 720);

// A screen of `size` device pixels on which the program runs with QT_SCALE_FACTOR `scale`: its
// windows have size / scale of it.
struct TestScreen {
    QSize size;
    double scale = 1.0;
};
// The laptop screen at each scale factor users set on it.
inline const TestScreen kScaledScreens[] = {{QSize(1366, 768), 1.0}, {QSize(1366, 768), 1.5}, {QSize(1366, 768), 2.0}};

// In a child run by ExpectFitsAtEverySize: the size of its screen in device pixels; nothing
// elsewhere.
std::optional<QSize> ScreenUnderTest();
// In such a child: the scale factor it runs at (1 elsewhere).
double ScaleUnderTest();

// Runs the tests `filter` of this program once per size of kScreenSizes (or of `sizes`), each in
// a child whose only screen has that size; fails with the child's output when a child fails.
void ExpectFitsAtEverySize(const QString& filter, std::span<const QSize> sizes = kScreenSizes);
// The same for each screen of `screens`, each child run at the screen's scale factor.
void ExpectFitsAtEverySize(const QString& filter, std::span<const TestScreen> screens);

// Shows the window (not modal) as the programs show theirs, fitted to the screen, and checks
// that its frame lies inside the screen's available area, that its minimum size is no larger
// than kLargestMinimum (divided by the scale factor), and that no visible widget outside a scroll area is cut by the window's
// edges; saves a screenshot "<name>_<width>x<height>" of the screen's size.
void ExpectFitsScreen(QWidget* window, const QString& name);

// Inside the shown window: the widget's whole rectangle shows, or it lies in a scroll area that
// can bring every part of it into view (all of it at once where the area is large enough).
void ExpectReachable(QWidget* widget, QWidget* window);

}  // namespace appframe::testkit

#define SKIP_UNLESS_ON_SCREEN_UNDER_TEST()                                                     \
    do {                                                                                       \
        if (!::appframe::testkit::ScreenUnderTest()) GTEST_SKIP() << "runs on a sized screen"; \
    } while (false)
