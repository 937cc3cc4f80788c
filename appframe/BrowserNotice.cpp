/*
 * Decides whether a browser view may be made in this process and provides the label that takes its
 * place where it may not.
 */
#include "appframe/BrowserNotice.h"

#include <QCoreApplication>
#include <QStringList>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "appframe/BrowserSandbox.h"

namespace appframe {

// Needs the QCoreApplication to exist, as the command line is taken from it on each call.
bool BrowserMayStartHere() {
    std::vector<std::string> arguments;
    for (const QString& a : QCoreApplication::arguments()) arguments.push_back(a.toStdString());
    return BrowserMayStart(BrowserStartOfProcess(std::move(arguments)));
}

BrowserNotice::BrowserNotice(QWidget* parent) : BrowserNotice(BrowserRefusalText(), parent) {}

BrowserNotice::BrowserNotice(const std::string& text, QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("browserNotice"));
    setText(QString::fromStdString(text));
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setMargin(24);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    static std::atomic<bool> said{false};
    // The exchange lets only the first notice print, even if later ones carry another text.
    if (!said.exchange(true)) std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace appframe
