#include "appframe/ImageStore.h"

#include <QHash>

namespace appframe {

namespace {
QHash<int32_t, QString>& Paths() {
    static QHash<int32_t, QString> paths;
    return paths;
}
// Images read once: cells paint the same few icons many times a second.
QHash<int32_t, QPixmap>& Loaded() {
    static QHash<int32_t, QPixmap> loaded;
    return loaded;
}
}  // namespace

void RegisterImage(int32_t id, const QString& path) {
    Paths().insert(id, path);
    Loaded().remove(id);
}

QPixmap Image(int32_t id) {
    const auto found = Loaded().constFind(id);
    if (found != Loaded().constEnd()) return *found;
    const QString path = Paths().value(id);
    const QPixmap image = path.isEmpty() ? QPixmap() : QPixmap(path);
    // A file that cannot be read now is tried again next time.
    if (!image.isNull()) Loaded().insert(id, image);
    return image;
}

}  // namespace appframe
