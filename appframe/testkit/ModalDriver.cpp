/*
 * Processes events in short slices until a condition holds or the time runs out.
 */
#include "appframe/testkit/ModalDriver.h"

#include <QCoreApplication>
#include <QThread>

namespace appframe::testkit {

bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    // Asked again even after it held, so done must bear repeated calls.
    return done();
}

}  // namespace appframe::testkit
