// The place of a browser view when the browser engine may not start in this process (see
// BrowserSandbox.h): a label that says why and what to do. The programs make one instead of
// the view and go on running.
#pragma once

#include <QLabel>

#include <string>

namespace appframe {

// Whether a browser view may be made now: this process's user ids, environment and
// QCoreApplication::arguments().
bool BrowserMayStartHere();

class BrowserNotice : public QLabel {
    Q_OBJECT
public:
    // The text, word-wrapped and selectable; it also goes to stderr, once per process.
    explicit BrowserNotice(QWidget* parent = nullptr);
    // Another reason the view cannot be shown (its library missing, say), shown the same way.
    BrowserNotice(const std::string& text, QWidget* parent);
};

}  // namespace appframe
