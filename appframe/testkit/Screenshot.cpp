/*
 * Renders a widget into a PNG in the screenshots folder, made when absent; an empty string tells
 * that saving failed.
 */
#include "appframe/testkit/Screenshot.h"

#include <QDir>
#include <QPixmap>

namespace appframe::testkit {

QString GrabToPng(QWidget* widget, const QString& name) {
    const QString folder = QStringLiteral(APPFRAME_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    return widget->grab().save(path, "PNG") ? path : QString();
}

}  // namespace appframe::testkit
