/*
 * Starts programs detached from this process and hands links and folders to the desktop, falling
 * back to the xdg-open executable when the desktop is switched off or refuses. OpenUrl answers
 * with a number, the other openers with a bool. OpenPathOrShowIt builds on OpenFolder and turns
 * its failure into a box that shows the path. One process-wide atomic flag decides whether the
 * desktop services are tried first.
 */
#include "appframe/Launcher.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <atomic>

#include "appframe/Boxes.h"

namespace appframe {

namespace {
std::atomic_bool g_useDesktop{true};
constexpr int kFileNotFound = 2;
// Callers test for a value above 32, so 33 is the smallest that reads as success.
constexpr int kStarted = 33;
}  // namespace

void SetUseDesktopServices(bool use) { g_useDesktop = use; }

bool StartProgram(const QString& program, const QStringList& arguments) {
    if (program.isEmpty()) return false;
    return QProcess::startDetached(program, arguments);
}

int OpenUrl(const QString& url) {
    if (url.isEmpty()) return kFileNotFound;
    if (g_useDesktop && QDesktopServices::openUrl(QUrl::fromUserInput(url))) return kStarted;
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) return kFileNotFound;
    // Success here means that the opener was started, not that it managed to show the link.
    return QProcess::startDetached(opener, {url}) ? kStarted : kFileNotFound;
}

bool OpenFolder(const QString& folder) {
    if (g_useDesktop && QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) return true;
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    return !opener.isEmpty() && QProcess::startDetached(opener, {folder});
}

bool OpenPathOrShowIt(const QString& path, QWidget* parent) {
    if (path.isEmpty()) return false;
    if (OpenFolder(path)) return true;
    ShowPathsNotOpened({path}, parent);
    return false;
}

void ShowPathsNotOpened(const QStringList& paths, QWidget* parent) {
    if (paths.isEmpty()) return;
    const QString text = paths.size() == 1
                             ? QStringLiteral("No program was found to open it. It is at:\n") + paths.front()
                             : QStringLiteral("No program was found to open them. They are at:\n") + paths.join(QLatin1Char('\n'));
    ShowBox(AppTitle(), text, DcmMbOk | DcmMbIconInformation, parent);
}

}  // namespace appframe
