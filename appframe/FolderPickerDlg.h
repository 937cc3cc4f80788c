// "Select Folder": a folder list, a path field with folder-name completion, "Open" and Cancel.
// Open checks the typed folder and offers to create one that does not exist; Enter in the path
// field changes into the typed folder. While it runs it is the main window's current modal
// dialog, so that a shutdown request can end it.
#pragma once

#include <QDialog>
#include <QString>

#include <optional>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace appframe {

class FolderPickerDlg : public QDialog {
    Q_OBJECT
public:
    explicit FolderPickerDlg(const QString& initialFolder = {}, QWidget* parent = nullptr);

    int exec() override;
    // The folder chosen, ending with "/" once a folder was shown.
    QString GetFolderPath() const { return folder_; }

    QLineEdit* PathEdit() const { return edit_; }
    QPushButton* OpenButton() const { return open_; }
    QListWidget* FolderList() const { return list_; }

    // Changes into the folder when it is one; the path field follows.
    void Navigate(const QString& path);
    void OnOpen();

    // Shows the dialog unless test answers are scripted (ScriptedPaths); the folder or nothing.
    static std::optional<QString> PickFolder(const QString& initialFolder, QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void ChangeFolder(const QString& folder);
    void OnEnter();
    void OnTyped(int key);
    QString Resolve(const QString& text) const;
    bool AskCreate(const QString& path);

    QString folder_;
    QListWidget* list_;
    QLineEdit* edit_;
    QPushButton* open_;
};

}  // namespace appframe
