/*
 * Lets a folder out only after it has been checked: accept() works out the typed or shown path,
 * AcceptPath() runs it through CheckFolder, and path_ is set just when that succeeds. DoModal()
 * applies the same check to scripted answers, so GetPath() means something only after it has
 * returned 1.
 */
#include "deidentify/app/CFolderBrowser.h"

#include <QDir>
#include <QLineEdit>

#include "appframe/FileDialogs.h"
#include "deidentify/engine/run/FolderChecks.h"

CFolderBrowser::CFolderBrowser(const QString& caption, const QString& instruction, const QString& startFolder,
                               QWidget* owner)
    : QFileDialog(owner) {
    // TypedPath() and accept() look up the fileNameEdit child of Qt's own dialog, which a native
    // window does not have.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setOption(QFileDialog::ShowDirsOnly, true);
    setFileMode(QFileDialog::Directory);
    setAcceptMode(QFileDialog::AcceptOpen);
    if (!caption.isEmpty()) setWindowTitle(caption);
    if (!instruction.isEmpty()) setLabelText(QFileDialog::LookIn, instruction);
    setDirectory(startFolder.isEmpty() ? QDir::currentPath() : startFolder);
}

bool CFolderBrowser::AcceptPath(const QString& path) {
    if (path.isEmpty()) return false;
    return CheckFolder(path.toStdString(), 1) == 0;
}

QString CFolderBrowser::TypedPath() const {
    const auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString typed = edit != nullptr ? edit->text().trimmed() : QString();
    if (typed.isEmpty()) return directory().absolutePath();
    // An absolute entry stays as typed; with /data shown, "out" becomes /data/out.
    return QDir(directory()).absoluteFilePath(typed);
}

void CFolderBrowser::accept() {
    const QString path = TypedPath();
    if (!AcceptPath(path)) {
        if (auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) edit->setFocus();
        return;
    }
    path_ = path;
    // Goes past QFileDialog::accept(), whose own handling of the selection would otherwise follow
    // the check above.
    QDialog::accept();
}

int CFolderBrowser::DoModal() {
    if (appframe::ScriptedPaths* scripted = appframe::ScriptedPaths::Active()) {
        appframe::FileDialogOptions options;
        options.title = windowTitle();
        options.directory = directory().absolutePath();
        for (;;) {
            const std::optional<QString> answer = scripted->Take(options);
            if (!answer) return -1;
            if (AcceptPath(*answer)) {
                path_ = *answer;
                return 1;
            }
        }
    }
    return exec() == QDialog::Accepted ? 1 : -1;
}
