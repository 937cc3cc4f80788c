// File dialogs taking classic filter strings ("Name|*.a;*.b|..|"), a default extension added to
// a name typed without one, and the overwrite prompt. Tests script the answers (ScriptedPaths).
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

namespace appframe {

struct FileDialogOptions {
    bool open = true;
    QString title;
    QString filter;            // classic filter string; empty: all files
    QString defaultExtension;  // "dcm"
    QString initialName;       // file name or path shown first
    QString directory;
    bool overwritePrompt = true;
};

// The chosen path, or nothing when cancelled. Options without a directory open in the folder of
// the file last chosen in this process (unless the initial name holds a folder of its own).
std::optional<QString> GetFileName(QWidget* parent, const FileDialogOptions& options);

// The filter string in Qt's form: "Name (*.a *.b)" lines joined by ";;".
QString QtFilter(const QString& classicFilter);

// Scripted answers for tests: while one exists, GetFileName (and the folder picker's
// PickFolder) shows nothing and takes the next answer (an empty optional cancels).
class ScriptedPaths {
public:
    ScriptedPaths();
    ~ScriptedPaths();
    ScriptedPaths(const ScriptedPaths&) = delete;
    ScriptedPaths& operator=(const ScriptedPaths&) = delete;

    void Push(std::optional<QString> answer) { answers_.push_back(std::move(answer)); }
    // The options of every dialog asked for, in order.
    const std::vector<FileDialogOptions>& Asked() const { return asked_; }

    static ScriptedPaths* Active();
    std::optional<QString> Take(const FileDialogOptions& options);

private:
    std::vector<std::optional<QString>> answers_;
    std::vector<FileDialogOptions> asked_;
    ScriptedPaths* previous_;
};

}  // namespace appframe
