// Acts on the next modal dialog (or box) of a type once it is shown, from the event loop of the
// code under test that runs it.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <memory>

namespace appframe::testkit {

// Calls action on the first visible top-level T (checked every 10 ms, up to timeoutMs).
template <class T>
void OnNextModal(std::function<void(T*)> action, int timeoutMs = 5000) {
    auto timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, clock, action = std::move(action), timeoutMs] {
        T* found = nullptr;
        if (auto* modal = qobject_cast<T*>(QApplication::activeModalWidget()); modal != nullptr && modal->isVisible()) found = modal;
        if (found == nullptr) {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* t = qobject_cast<T*>(w); t != nullptr && t->isVisible() && t->isModal()) found = t;
            }
        }
        if (found == nullptr && clock->elapsed() < timeoutMs) return;
        timer->stop();
        timer->deleteLater();
        if (found != nullptr) action(found);
    });
    timer->start(10);
}

// Runs the event loop until done() holds or timeoutMs pass; returns done().
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000);

}  // namespace appframe::testkit
