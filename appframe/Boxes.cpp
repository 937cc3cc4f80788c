/*
 * Brings message boxes asked for on any thread to the window thread and carries the answer back.
 * ShowBox picks the path: an installed interceptor first, then stderr when there is no
 * QApplication, then direct display on the window thread, and otherwise a PendingBox queued to it.
 * The caller of a queued box sleeps on g_pendingDone until the window thread or a
 * WindowThreadWaiting fills in the answer. g_pendingMutex guards the list and the done and answer
 * fields of its entries.
 */
#include "appframe/Boxes.h"

#include "appframe/ModalRegistry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>

namespace appframe {

namespace {

// The boxes shown, for tracing a program from outside: QT_LOGGING_RULES="appframe.boxes.debug=true".
Q_LOGGING_CATEGORY(lcBoxes, "appframe.boxes", QtWarningMsg)

std::mutex g_titleMutex;
QString g_title;

std::atomic<BoxInterceptor*> g_interceptor{nullptr};
// A count, not a flag, so that WindowThreadWaiting objects may overlap: default answers stop when
// the last one is gone.
std::atomic<int> g_windowThreadWaiting{0};

// Shared by the asking thread and the queued call, so it lives until both have let go. Whoever
// sets done first decides the answer; the other leaves it alone.
struct PendingBox {
    QString caption;
    QString text;
    uint32_t type = 0;
    bool done = false;
    int32_t answer = 0;
};

std::mutex g_pendingMutex;
std::condition_variable g_pendingDone;
std::vector<std::shared_ptr<PendingBox>> g_pending;

QMessageBox::StandardButtons ButtonsOf(uint32_t type) {
    switch (type & DcmMbButtonMask) {
    case DcmMbOkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case DcmMbAbortRetryIgnore: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case DcmMbYesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case DcmMbYesNo: return QMessageBox::Yes | QMessageBox::No;
    case DcmMbRetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
    }
}

QMessageBox::Icon IconOf(uint32_t type) {
    switch (type & DcmMbIconMask) {
    case DcmMbIconError: return QMessageBox::Critical;
    case DcmMbIconQuestion: return QMessageBox::Question;
    case DcmMbIconWarning: return QMessageBox::Warning;
    case DcmMbIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

int32_t ResultOf(int button) {
    switch (button) {
    case QMessageBox::Ok: return DcmIdOk;
    case QMessageBox::Cancel: return DcmIdCancel;
    case QMessageBox::Abort: return DcmIdAbort;
    case QMessageBox::Retry: return DcmIdRetry;
    case QMessageBox::Ignore: return DcmIdIgnore;
    case QMessageBox::Yes: return DcmIdYes;
    case QMessageBox::No: return DcmIdNo;
    default: return DcmIdCancel;
    }
}

QString CaptionOrTitle(const QString& caption) { return caption.isEmpty() ? AppTitle() : caption; }

int32_t ShowOnWindowThread(const QString& caption, const QString& text, uint32_t type, QWidget* parent) {
    // The program is closing: a box would only be ended again.
    if (ModalLoopsEnded()) {
        qCDebug(lcBoxes).noquote() << "not shown (closing):" << text;
        return DcmIdCancel;
    }
    if (parent == nullptr) parent = QApplication::activeModalWidget();
    if (parent == nullptr) parent = QApplication::activeWindow();
    QMessageBox box(IconOf(type), CaptionOrTitle(caption), BreakableText(text), ButtonsOf(type), parent);
    // Once the box is up (its loop running), for whoever follows the program from outside.
    QTimer::singleShot(0, &box, [&box, text] { qCDebug(lcBoxes).noquote() << "shown:" << text; });
    const int button = box.exec();
    // A box ended by CloseBoxesWithCaptions counts as cancelled whatever its buttons, so even a
    // Yes/No box can yield DcmIdCancel.
    if (box.property(kClosedFromOutsideProperty).toBool()) return DcmIdCancel;
    return ResultOf(button);
}

// Releases the threads waiting for an answer. A queued call that has not started yet still runs
// later, finds done set and shows nothing.
void AnswerPendingWithDefaults() {
    std::lock_guard lock(g_pendingMutex);
    for (auto& p : g_pending) {
        if (!p->done) {
            p->done = true;
            p->answer = DefaultAnswer(p->type);
        }
    }
    g_pending.clear();
    g_pendingDone.notify_all();
}

int32_t CoreHandler(const std::string& caption, const std::string& text, uint32_t type) {
    return ShowBox(QString::fromStdString(caption), QString::fromStdString(text), type);
}

}  // namespace

QString BreakableText(const QString& text, int longest) {
    if (longest < 1) return text;
    QString out;
    int run = 0;
    for (const QChar c : text) {
        if (c.isSpace()) {
            run = 0;
        } else if (run == longest) {
            // Reached only when another character follows a full run: with longest 3, "abcd" gets
            // its break before d, while "abc" stays whole. The run restarts at 0 and d then counts
            // as 1.
            out += QChar(0x200B);
            run = 0;
        }
        if (!c.isSpace()) ++run;
        out += c;
    }
    return out;
}

void SetAppTitle(const QString& title) {
    std::lock_guard lock(g_titleMutex);
    g_title = title;
}

QString AppTitle() {
    std::lock_guard lock(g_titleMutex);
    return g_title;
}

QString ErrorCaption() { return AppTitle() + QStringLiteral(" Error"); }
QString WarningCaption() { return AppTitle() + QStringLiteral(" Warning"); }

int32_t DefaultAnswer(uint32_t type) {
    switch (type & DcmMbButtonMask) {
    case DcmMbOk: return DcmIdOk;
    case DcmMbYesNo: return DcmIdNo;
    case DcmMbAbortRetryIgnore: return DcmIdIgnore;
    default: return DcmIdCancel;
    }
}

int32_t ShowBox(const QString& caption, const QString& text, uint32_t type, QWidget* parent) {
    if (BoxInterceptor* interceptor = g_interceptor.load()) return interceptor->Take(CaptionOrTitle(caption), text, type);
    QCoreApplication* app = QCoreApplication::instance();
    if (qobject_cast<QApplication*>(app) == nullptr) {
        const QByteArray line = (CaptionOrTitle(caption) + QStringLiteral(": ") + text + QLatin1Char('\n')).toUtf8();
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
        return DefaultAnswer(type);
    }
    // The window thread must not queue and wait, as it would be waiting for itself.
    if (QThread::currentThread() == app->thread()) return ShowOnWindowThread(caption, text, type, parent);

    auto pending = std::make_shared<PendingBox>();
    pending->caption = caption;
    pending->text = text;
    pending->type = type;
    {
        std::lock_guard lock(g_pendingMutex);
        // Read under the mutex that AnswerPendingWithDefaults takes. WindowThreadWaiting raises
        // the count before it empties the list, so a new box either sees the count here or is in
        // the list when that happens, and no caller is left waiting on a blocked window thread.
        if (g_windowThreadWaiting.load() > 0) return DefaultAnswer(type);
        g_pending.push_back(pending);
    }
    QMetaObject::invokeMethod(app, [pending] {
        {
            std::lock_guard lock(g_pendingMutex);
            if (pending->done) return;
        }
        // Shown without the lock, since exec runs an event loop for as long as the box is open and
        // other threads must be able to queue boxes and collect answers meanwhile.
        const int32_t answer = ShowOnWindowThread(pending->caption, pending->text, pending->type, nullptr);
        std::lock_guard lock(g_pendingMutex);
        // A WindowThreadWaiting made while the box was open may have answered already; its default
        // then stands and the button is ignored.
        if (!pending->done) {
            pending->done = true;
            pending->answer = answer;
        }
        std::erase(g_pending, pending);
        g_pendingDone.notify_all();
    }, Qt::QueuedConnection);

    std::unique_lock lock(g_pendingMutex);
    // All callers share one condition variable, so each wakes on every notification and checks its
    // own entry.
    g_pendingDone.wait(lock, [&] { return pending->done; });
    return pending->answer;
}

void InstallCoreBoxHandler() { DcmSetMessageBoxHandler(&CoreHandler); }

int CloseBoxesWithCaptions(const QStringList& captions) {
    int ended = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (dialog == nullptr || !dialog->isVisible() || !captions.contains(dialog->windowTitle())) continue;
        // Set before the dialog ends, because ShowOnWindowThread reads it once exec has returned.
        dialog->setProperty(kClosedFromOutsideProperty, true);
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) box->done(QMessageBox::Cancel);
        else dialog->reject();
        ++ended;
    }
    return ended;
}

WindowThreadWaiting::WindowThreadWaiting() {
    // Must come before the list is emptied, or a box queued in between would be missed by both
    // checks.
    g_windowThreadWaiting.fetch_add(1);
    AnswerPendingWithDefaults();
}

WindowThreadWaiting::~WindowThreadWaiting() { g_windowThreadWaiting.fetch_sub(1); }

// Interceptors nest: each keeps the one it replaced and puts it back when destroyed, so they must
// go in reverse order of creation.
BoxInterceptor::BoxInterceptor() : previous_(g_interceptor.exchange(this)) {}

BoxInterceptor::~BoxInterceptor() { g_interceptor.store(previous_); }

void BoxInterceptor::Answer(int32_t result) {
    std::lock_guard lock(mutex_);
    answers_.push_back(result);
}

std::vector<BoxInterceptor::Record> BoxInterceptor::Records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

void BoxInterceptor::Clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
    answers_.clear();
}

// Records the box even when no answer is queued. With a single DcmIdYes queued, a first Yes/No box
// returns DcmIdYes and a second falls back to DcmIdNo.
int32_t BoxInterceptor::Take(const QString& caption, const QString& text, uint32_t type) {
    std::lock_guard lock(mutex_);
    records_.push_back({caption, text, type});
    if (answers_.empty()) return DefaultAnswer(type);
    const int32_t answer = answers_.front();
    answers_.erase(answers_.begin());
    return answer;
}

}  // namespace appframe
