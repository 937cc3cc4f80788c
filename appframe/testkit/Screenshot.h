// Screenshots of widgets for looking at them: <build>/screenshots/<name>.png.
#pragma once

#include <QString>
#include <QWidget>

namespace appframe::testkit {

// Grabs the widget (QWidget::grab) and saves it; returns the path, empty on failure.
QString GrabToPng(QWidget* widget, const QString& name);

}  // namespace appframe::testkit
