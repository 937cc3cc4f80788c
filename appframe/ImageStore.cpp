#include "appframe/ImageStore.h"

#include <QHash>

namespace appframe {

namespace {
QHash<int32_t, QString>& Paths() {
    static QHash<int32_t, QString> paths;
    return paths;
}
}  // namespace

void RegisterImage(int32_t id, const QString& path) { Paths().insert(id, path); }

QPixmap Image(int32_t id) {
    const QString path = Paths().value(id);
    return path.isEmpty() ? QPixmap() : QPixmap(path);
}

}  // namespace appframe
