// Message boxes with the captions a program uses ("<Title>", "<Title> Error", "<Title> Warning"),
// callable from any thread. A box asked for on another thread is shown on the window thread while
// the caller waits; when the window thread itself is waiting for workers (WindowThreadWaiting),
// such a box answers its default at once instead of dead-locking.
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/DcmMessageBox.h"

namespace appframe {

// The program's title; boxes with an empty caption carry it.
void SetAppTitle(const QString& title);
QString AppTitle();
QString ErrorCaption();    // "<Title> Error"
QString WarningCaption();  // "<Title> Warning"

// Shows a box (DcmMessageBoxType bits) and returns the DcmMessageBoxResult of the button chosen.
// Any thread. Without a QApplication the text goes to standard error and the default answer
// comes back; once the modal loops have been ended for a shutdown (EndModalLoops), no box shows
// and Cancel comes back.
int32_t ShowBox(const QString& caption, const QString& text, uint32_t type = DcmMbOk, QWidget* parent = nullptr);
inline int32_t ShowError(const QString& text) { return ShowBox(ErrorCaption(), text, DcmMbOk | DcmMbIconError); }
inline int32_t ShowWarning(const QString& text) { return ShowBox(WarningCaption(), text, DcmMbOk | DcmMbIconWarning); }

// The text as a box shows it: a run of more than `longest` characters without a space (a long
// path, a UID list) gets a zero-width space after every `longest` of them, where the box may wrap
// the line, so that no box is wider than the screen. Text with shorter runs is unchanged.
QString BreakableText(const QString& text, int longest = 60);

// The answer of a box nobody answered: OK for OK boxes, No for questions, Ignore for
// Abort/Retry/Ignore, Cancel otherwise.
int32_t DefaultAnswer(uint32_t type);

// Routes the core's boxes (DcmMessageBox) through ShowBox.
void InstallCoreBoxHandler();

// Ends every open box and dialog of this process whose title is one of the captions, with
// Cancel. Returns how many were ended. Window thread.
int CloseBoxesWithCaptions(const QStringList& captions);

// While one exists on the window thread, boxes raised on other threads answer DefaultAnswer at
// once, including those already waiting to be shown.
class WindowThreadWaiting {
public:
    WindowThreadWaiting();
    ~WindowThreadWaiting();
    WindowThreadWaiting(const WindowThreadWaiting&) = delete;
    WindowThreadWaiting& operator=(const WindowThreadWaiting&) = delete;
};

// Test interceptor: while one exists, no box is shown; each is recorded and answered from the
// scripted answers in order, then with DefaultAnswer. Thread-safe.
class BoxInterceptor {
public:
    struct Record {
        QString caption;
        QString text;
        uint32_t type;
    };
    BoxInterceptor();
    ~BoxInterceptor();
    BoxInterceptor(const BoxInterceptor&) = delete;
    BoxInterceptor& operator=(const BoxInterceptor&) = delete;

    void Answer(int32_t result);  // queue one answer
    std::vector<Record> Records() const;
    void Clear();

    // Internal: records a box and returns its answer.
    int32_t Take(const QString& caption, const QString& text, uint32_t type);

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
    std::vector<int32_t> answers_;
    BoxInterceptor* previous_ = nullptr;
};

}  // namespace appframe
