#include "appframe/ModalRegistry.h"

#include <QApplication>
#include <QEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#include <atomic>

namespace appframe {

namespace {

QPointer<QDialog> g_current;
std::atomic_bool g_loopsEnded{false};
QPointer<QObject> g_showGuard;

// How often a dialog whose window is not up yet is looked at again (10 ms apart).
constexpr int kShowChecks = 500;

void EndDialog(QDialog* dialog) {
    dialog->setProperty(kClosedFromOutsideProperty, true);
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) box->done(QMessageBox::Cancel);
    else dialog->reject();
}

// A dialog is ended once its window is up: ended while it is still being shown (a box raised
// from its show handling), it would hide before its loop starts, and that loop would never end.
void EndWhenShown(const QPointer<QDialog>& dialog, int checksLeft) {
    if (dialog.isNull() || !dialog->isVisible()) return;
    const QWindow* window = dialog->windowHandle();
    if ((window != nullptr && window->isVisible()) || checksLeft <= 0) {
        EndDialog(dialog.data());
        return;
    }
    QTimer::singleShot(10, dialog.data(), [dialog, checksLeft] { EndWhenShown(dialog, checksLeft - 1); });
}

bool IsModalDialog(QObject* object) {
    auto* dialog = qobject_cast<QDialog*>(object);
    return dialog != nullptr && dialog->isWindow() && dialog->isModal();
}

// Ends each modal dialog and closes each menu that shows once the loops have been ended.
class ShowGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show || !watched->isWidgetType()) return false;
        if (IsModalDialog(watched)) {
            EndWhenShown(static_cast<QDialog*>(watched), kShowChecks);
        } else if (auto* menu = qobject_cast<QMenu*>(watched)) {
            QTimer::singleShot(0, menu, &QWidget::close);
        }
        return false;
    }
};

}  // namespace

QDialog* CurrentModalDialog() { return g_current.data(); }

bool EndCurrentModalDialog() {
    QDialog* d = g_current.data();
    if (d == nullptr) return false;
    EndWhenShown(d, kShowChecks);
    return true;
}

ModalRegistration::ModalRegistration(QDialog* dialog) : previous_(g_current.data()), dialog_(dialog) { g_current = dialog; }

ModalRegistration::~ModalRegistration() {
    if (g_current.data() == dialog_ || g_current.isNull()) g_current = previous_;
}

void EndModalLoops() {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) return;
    g_loopsEnded = true;
    if (g_showGuard.isNull()) {
        g_showGuard = new ShowGuard(app);
        app->installEventFilter(g_showGuard.data());
    }
    for (int i = 0; i < 64 && QApplication::activePopupWidget() != nullptr; ++i) QApplication::activePopupWidget()->close();
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (IsModalDialog(widget) && widget->isVisible()) EndWhenShown(static_cast<QDialog*>(widget), kShowChecks);
    }
}

bool ModalLoopsEnded() { return g_loopsEnded.load(); }

void AllowModalLoops() {
    g_loopsEnded = false;
    delete g_showGuard.data();
}

}  // namespace appframe
