#include "appframe/ModalRegistry.h"

#include <QPointer>

namespace appframe {

namespace {
QPointer<QDialog> g_current;
}

QDialog* CurrentModalDialog() { return g_current.data(); }

bool EndCurrentModalDialog() {
    QDialog* d = g_current.data();
    if (d == nullptr) return false;
    d->reject();
    return true;
}

ModalRegistration::ModalRegistration(QDialog* dialog) : previous_(g_current.data()), dialog_(dialog) { g_current = dialog; }

ModalRegistration::~ModalRegistration() {
    if (g_current.data() == dialog_ || g_current.isNull()) g_current = previous_;
}

}  // namespace appframe
