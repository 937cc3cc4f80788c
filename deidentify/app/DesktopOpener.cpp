/*
 * Funnels opening through one replaceable function, on which the path and help-topic calls are
 * built. Paths that fail are gathered and shown together.
 */
#include "deidentify/app/DesktopOpener.h"
#include "core/SuiteLayout.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>

#include "appframe/Launcher.h"

namespace {

// Built on first use, so a call during another file's static initialisation still finds an opener.
DesktopOpener& Opener() {
    static DesktopOpener opener = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    return opener;
}

QString& Folder() {
    static QString folder;
    return folder;
}

}  // namespace

DesktopOpener SetDesktopOpener(DesktopOpener opener) {
    DesktopOpener previous = std::move(Opener());
    Opener() = std::move(opener);
    return previous;
}

// Calling an empty std::function would throw, so a null opener counts as a failed open.
bool OpenWithDesktop(const QUrl& url) { return Opener() ? Opener()(url) : false; }

bool OpenPathsOrShowThem(const QStringList& paths, QWidget* parent) {
    QStringList missed;
    for (const QString& path : paths) {
        if (!OpenWithDesktop(QUrl::fromLocalFile(path))) missed.push_back(path);
    }
    appframe::ShowPathsNotOpened(missed, parent);
    return missed.isEmpty();
}

// An empty folder brings back the default, since HelpFolder tests for emptiness.
void SetHelpFolder(const QString& folder) { Folder() = folder; }

QString HelpFolder() {
    if (!Folder().isEmpty()) return Folder();
    return QString::fromStdString(suite::RunningLayout().DataFolder() + "help");
}

bool OpenHelpTopic(const QString& topic, QWidget* parent) {
    return OpenPathsOrShowThem({QDir(HelpFolder()).filePath(topic)}, parent);
}
