/*
 * Keeps texts by id in one table behind a mutex; the table is built on first use, so registration
 * needs no earlier set-up.
 */
#include "appframe/StringTable.h"

#include <QHash>

#include <mutex>

namespace appframe {

namespace {
std::mutex g_mutex;
QHash<int32_t, QString>& Table() {
    static QHash<int32_t, QString> table;
    return table;
}
}  // namespace

void SetString(int32_t id, const QString& text) {
    std::lock_guard lock(g_mutex);
    Table().insert(id, text);
}

QString LoadString(int32_t id) {
    std::lock_guard lock(g_mutex);
    return Table().value(id);
}

}  // namespace appframe
