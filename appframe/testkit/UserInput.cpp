/*
 * Sends test keys and clicks to the native window that holds a widget, so that Qt picks the
 * receiver itself, then processes events so that their direct effects are done on return.
 */
#include "appframe/testkit/UserInput.h"

#include <QApplication>
#include <QTest>
#include <QWindow>

namespace appframe::testkit {

namespace {

QWindow* WindowOf(QWidget* widget) {
    QWidget* top = widget->window();
    // winId() creates the native window; a widget not shown yet has no handle before that.
    if (top->windowHandle() == nullptr) top->winId();
    return top->windowHandle();
}

}  // namespace

void TypeAsUser(QWidget* widget, const QString& text) {
    QWidget* top = widget->window();
    QApplication::setActiveWindow(top);
    widget->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    QWindow* window = WindowOf(widget);
    for (QChar c : text) {
        QTest::keyClick(window, c.toLatin1());
        QApplication::processEvents();
    }
}

void KeyAsUser(QWidget* anyInWindow, Qt::Key key) {
    QTest::keyClick(WindowOf(anyInWindow), key);
    QApplication::processEvents();
}

void ClickAsUser(QWidget* widget, QPoint at) {
    if (at == QPoint(-1, -1)) at = widget->rect().center();
    QWidget* top = widget->window();
    // The click goes to the window, so the point must be in the top widget's coordinates.
    QTest::mouseClick(WindowOf(widget), Qt::LeftButton, Qt::NoModifier, widget->mapTo(top, at));
    QApplication::processEvents();
}

}  // namespace appframe::testkit
