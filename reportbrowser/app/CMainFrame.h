// Tambrel's single-document main window: menus, toolbar and status bar, the browser view, the
// recent files, the Setting command and the open of a document.
#pragma once

#include <QMainWindow>
#include <QString>

#include <memory>

namespace appframe {
class ProfileStore;
class RecentFileList;
}  // namespace appframe
class CTambrelView;
class PrivateFolder;
class QMenu;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(const PrivateFolder& folder);
    ~CMainFrame() override;

    // The browser view; null when the engine may not start in this process (a notice is shown in
    // its place and documents are prepared but not shown).
    CTambrelView* View() const { return view_; }
    // Opens a file: its page is prepared in the private folder and shown. False when the file
    // cannot be read as a document (its message was shown).
    bool OpenDocument(const QString& path);
    void OnSetting();
    void OnFileOpen();
    // File > New (Ctrl+N): after the question about unsaved edits, an empty untitled page.
    void OnFileNew();
    // Before another file replaces the one shown: true when nothing is edited or the user lets
    // the edits go.
    bool MayReplaceDocument();

protected:
    // Every way out (File > Exit, the window's close button, Alt+F4) asks first when the page
    // holds edits that are not saved; a shutdown asked for from outside (a signal, the launch
    // pad's message) does not wait for an answer.
    void closeEvent(QCloseEvent* event) override;

private:
    void BuildMenus();
    void FillRecentMenu();

    const PrivateFolder& folder_;
    CTambrelView* view_;
    std::unique_ptr<appframe::ProfileStore> profile_;
    std::unique_ptr<appframe::RecentFileList> recent_;
    QMenu* recentMenu_ = nullptr;
    QString shownName_;  // the file name of the document shown
};
