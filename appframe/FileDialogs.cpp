#include "appframe/FileDialogs.h"

#include <QFileDialog>
#include <QFileInfo>

#include "appframe/MfcFilter.h"

namespace appframe {

namespace {
ScriptedPaths* g_scripted = nullptr;
// The folder of the file last chosen in a file dialog of this process (window thread only).
QString g_lastFolder;

std::optional<QString> RunDialog(QWidget* parent, const FileDialogOptions& options) {
    QFileDialog dialog(parent, options.title, options.directory, QtFilter(options.filter));
    dialog.setAcceptMode(options.open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(options.open ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    if (!options.overwritePrompt) dialog.setOption(QFileDialog::DontConfirmOverwrite);
    // An open dialog takes the name as chosen: a file named without a dot (a DICOMDIR) exists as
    // it is. The default extension then only completes a name that exists with it alone (below).
    if (!options.defaultExtension.isEmpty() && !options.open) dialog.setDefaultSuffix(options.defaultExtension);
    if (!options.initialName.isEmpty()) dialog.selectFile(options.initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    QString path = dialog.selectedFiles().first();
    const std::string add = ExtensionToAdd(path.toStdString(), options.defaultExtension.toStdString());
    if (!add.empty()) {
        const QString extended = path + QLatin1Char('.') + QString::fromStdString(add);
        if (!options.open || (!QFileInfo::exists(path) && QFileInfo::exists(extended))) path = extended;
    }
    return path;
}

}  // namespace

QString QtFilter(const QString& classicFilter) {
    QStringList out;
    for (const FilterEntry& e : ParseMfcFilter(classicFilter.toStdString())) {
        QStringList patterns;
        // "*.*" means every file, names without a dot included.
        for (const std::string& p : e.patterns) patterns << (p == "*.*" ? QStringLiteral("*") : QString::fromStdString(p));
        out << QString::fromStdString(e.name) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}

std::optional<QString> GetFileName(QWidget* parent, const FileDialogOptions& given) {
    FileDialogOptions options = given;
    // As the system's dialogs do: one given no folder opens where the last file was chosen
    // (unless the name shown first says its own folder).
    if (options.directory.isEmpty() && !g_lastFolder.isEmpty() &&
        (options.initialName.isEmpty() || QFileInfo(options.initialName).isRelative())) {
        options.directory = g_lastFolder;
    }
    std::optional<QString> chosen = g_scripted != nullptr ? g_scripted->Take(options) : RunDialog(parent, options);
    if (chosen && !chosen->isEmpty()) g_lastFolder = QFileInfo(*chosen).absolutePath();
    return chosen;
}

ScriptedPaths::ScriptedPaths() : previous_(g_scripted) { g_scripted = this; }

ScriptedPaths::~ScriptedPaths() { g_scripted = previous_; }

ScriptedPaths* ScriptedPaths::Active() { return g_scripted; }

std::optional<QString> ScriptedPaths::Take(const FileDialogOptions& options) {
    asked_.push_back(options);
    if (answers_.empty()) return std::nullopt;
    const bool given = answers_.front().has_value();
    const QString path = given ? *answers_.front() : QString();
    answers_.erase(answers_.begin());
    if (!given) return std::nullopt;
    return path;
}

}  // namespace appframe
