// Keys and clicks delivered the way the window system delivers a user's input: through the
// window, so an open popup or a keyboard grab gets them first, as it would on a desktop.
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>

namespace appframe::testkit {

// Gives the widget the keyboard focus in its (active) window, then types each character of the
// text (Latin-1) through that window.
void TypeAsUser(QWidget* widget, const QString& text);

// One key (Return, Escape, arrows...) through the window of the widget that has the focus.
void KeyAsUser(QWidget* anyInWindow, Qt::Key key);

// A left click at the widget's point (its centre by default), sent through its window.
void ClickAsUser(QWidget* widget, QPoint at = QPoint(-1, -1));

}  // namespace appframe::testkit
