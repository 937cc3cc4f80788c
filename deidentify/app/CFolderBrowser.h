// The folder browser of the pages: a directory dialog with a path field. A typed path wins over
// the folder shown; OK checks it (CheckFolder, offering to create a missing folder) and the dialog
// stays open while the check refuses.
//
//   CFolderBrowser browser("Select path", "", startFolder, page);
//   if (browser.DoModal() == 1) use(browser.GetPath());
#pragma once

#include <QFileDialog>
#include <QString>

class CFolderBrowser : public QFileDialog {
    Q_OBJECT
public:
    CFolderBrowser(const QString& caption, const QString& instruction, const QString& startFolder, QWidget* owner);

    // 1 when closed by OK with an accepted folder, -1 otherwise. With scripted answers
    // (appframe::ScriptedPaths) no window is shown: each answer is checked like a typed path
    // until one is accepted or an empty answer cancels.
    int DoModal();
    QString GetPath() const { return path_; }

    // The path OK would take: the typed text (relative to the folder shown), else that folder.
    QString TypedPath() const;
    // What OK does: true when the path is accepted (it exists now).
    static bool AcceptPath(const QString& path);

public slots:
    void accept() override;

private:
    QString path_;
};
