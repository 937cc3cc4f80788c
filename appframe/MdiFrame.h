// The multiple-document main window: children in an MDI area, the title "<Title> - <active
// document's title>", one menu bar per document type swapped on activation, a Window menu that
// lists the children, status-bar panes by id, files dropped on it opened, modeless tool dialogs
// made on first use.
#pragma once

#include <QHash>
#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

#include "appframe/CommandMap.h"
#include "appframe/DocManager.h"

class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QMenuBar;
class QMimeData;

namespace appframe {

class ChildFrame;
class PaneStrip;

class MdiFrame : public QMainWindow, public CommandTarget, public FrameHost {
    Q_OBJECT
public:
    MdiFrame(DocManager& documents, CommandMap& commands, int32_t menuId);
    ~MdiFrame() override;

    DocManager& Documents() const { return documents_; }
    CommandMap& CommandsMap() const { return commands_; }
    QMdiArea* Area() const { return area_; }
    ChildFrame* ActiveChild() const;
    // Every child, topmost first.
    QList<ChildFrame*> Children() const;

    bool ShowDocument(Document* document) override;
    void ActivateDocument(Document* document) override;

    // Menu bars by id (the frame's own id when no child is active, else the child's template's).
    void SetMenuBuilder(int32_t id, std::function<void(QMenuBar*)> builder);
    int32_t CurrentMenuId() const { return currentMenu_; }
    void RebuildMenu();
    // Makes the menu a Window menu: each time it opens, its own items are followed by a separator
    // and the open windows in the order they were opened, "&1 " and the title onwards, the
    // active one checked; choosing one activates it. Past what the screen shows (WindowsListed)
    // the last entry is "More windows...", which lists every window in the Select Window dialog.
    void AddWindowList(QMenu* menu);
    // How many windows the Window menu lists: as many as the screen's height holds below the
    // menu's own items, at least kWindowsListedAtLeast.
    int WindowsListed(const QMenu* menu) const;
    static constexpr int kWindowsListedAtLeast = 9;

    // Status-bar panes in the order added, as wide as their initial texts; the stretch pane (the
    // framework's messages) takes what the others leave. Where the window is too narrow for them
    // all, panes of lower importance are hidden first (PaneStrip); the stretch pane stays.
    int AddPane(int32_t id, const QString& initialText, int importance = 0);
    // `room`: the width the stretch pane keeps before the others give way.
    int AddStretchPane(int32_t id, int room = 0);
    int PaneIndex(int32_t id) const;
    QLabel* Pane(int index) const { return panes_.value(index); }
    void SetPaneText(int index, const QString& text);

    // The tool dialog under key, made by make on first use; Close only hides it.
    template <class T>
    T* ToolDialog(const QString& key, const std::function<T*()>& make) {
        if (QWidget* w = tools_.value(key)) return static_cast<T*>(w);
        T* made = make();
        tools_.insert(key, made);
        return made;
    }
    QWidget* ExistingToolDialog(const QString& key) const { return tools_.value(key); }

    // The target asked after this frame (the application's commands).
    void SetAppTarget(const CommandTarget* target) { appTarget_ = target; }
    std::vector<const CommandTarget*> Route() const;
    void UpdateFrameTitle();
    // The local files of dropped data go to OnDropFiles; false when there are none.
    bool HandleDrop(const QMimeData* data);
    // Opens the first dropped file through the document manager.
    virtual void OnDropFiles(const QStringList& paths);

signals:
    void ActiveChildChanged(ChildFrame* child);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void FillWindowList(QMenu* menu);
    void OnSubWindowActivated(QMdiSubWindow* window);
    PaneStrip* Strip();

    DocManager& documents_;
    CommandMap& commands_;
    int32_t frameMenu_;
    int32_t currentMenu_;
    QMdiArea* area_;
    QPointer<ChildFrame> active_;
    QHash<int32_t, std::function<void(QMenuBar*)>> menuBuilders_;
    PaneStrip* strip_ = nullptr;
    QList<QLabel*> panes_;
    QList<int32_t> paneIds_;
    QHash<QString, QWidget*> tools_;
    const CommandTarget* appTarget_ = nullptr;
};

}  // namespace appframe
