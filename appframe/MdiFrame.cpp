/*
 * Runs the main window around one central step, OnSubWindowActivated: it records the active child,
 * swaps in the menu bar of that child's template, sets the title and updates the commands.
 * ShowDocument and ActivateDocument call it directly, and the MDI area calls it by signal. The
 * document manager holds the frame as its host from constructor to destructor. Route lists the
 * command targets from the active view outwards to the application. Status-bar panes and their ids
 * sit in two lists that grow together, so one index serves both.
 */
#include "appframe/MdiFrame.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QGuiApplication>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionMenuItem>

#include <algorithm>

#include "appframe/Boxes.h"
#include "appframe/ChildFrame.h"
#include "appframe/DocTemplate.h"
#include "appframe/Document.h"
#include "appframe/PaneStrip.h"
#include "appframe/ScreenFit.h"
#include "appframe/WindowListDlg.h"

namespace appframe {

MdiFrame::MdiFrame(DocManager& documents, CommandMap& commands, int32_t menuId)
    : documents_(documents), commands_(commands), frameMenu_(menuId), currentMenu_(menuId), area_(new QMdiArea(this)) {
    setCentralWidget(area_);
    // Windows larger than the area (tiled or cascaded on a small screen) are reached by
    // scrolling, as in the desktop's own MDI client: without scroll bars the area's minimum
    // grows with its largest window and drags the frame past the screen's edge.
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAcceptDrops(true);
    // The area declines drops so that files dropped over it are left to the frame's own handlers.
    area_->setAcceptDrops(false);
    connect(area_, &QMdiArea::subWindowActivated, this, &MdiFrame::OnSubWindowActivated);
    documents_.SetHost(this);
    UpdateFrameTitle();
}

MdiFrame::~MdiFrame() {
    // Deleting children makes the area report new activations; without this the slot would run on
    // a frame that is being torn down.
    disconnect(area_, nullptr, this, nullptr);
    appTarget_ = nullptr;
    documents_.SetHost(nullptr);
    // Children go first, while the documents they show still exist.
    for (QMdiSubWindow* w : area_->subWindowList()) delete w;
}

ChildFrame* MdiFrame::ActiveChild() const { return active_.data(); }

QList<ChildFrame*> MdiFrame::Children() const {
    QList<ChildFrame*> out;
    const QList<QMdiSubWindow*> list = area_->subWindowList(QMdiArea::StackingOrder);
    // Qt gives the stacking order with the topmost window last, so the list is walked backwards.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (auto* c = qobject_cast<ChildFrame*>(*it)) out << c;
    }
    return out;
}

// Returns false, with the area untouched, when the document has no template or the template makes
// no frame.
bool MdiFrame::ShowDocument(Document* document) {
    DocTemplate* t = document->Template();
    if (t == nullptr) return false;
    ChildFrame* frame = t->CreateFrame(document);
    if (frame == nullptr) return false;
    area_->addSubWindow(frame);
    connect(document, &Document::TitleChanged, this, &MdiFrame::UpdateFrameTitle);
    frame->show();
    FitToMdiArea(frame);
    area_->setActiveSubWindow(frame);
    // The direct call makes the child active even if the area sends no signal. If the signal came
    // too, the second pass finds the same child and does not emit ActiveChildChanged again.
    OnSubWindowActivated(frame);
    return true;
}

void MdiFrame::ActivateDocument(Document* document) {
    if (document->Frames().isEmpty()) return;
    ChildFrame* frame = document->Frames().first();
    area_->setActiveSubWindow(frame);
    OnSubWindowActivated(frame);
}

void MdiFrame::OnSubWindowActivated(QMdiSubWindow* window) {
    auto* child = qobject_cast<ChildFrame*>(window);
    if (child == nullptr) {
        // The area reports none when the main window loses the focus; keep the last child while it lives.
        child = qobject_cast<ChildFrame*>(area_->currentSubWindow());
        if (child == nullptr && active_ && area_->subWindowList().contains(active_.data())) child = active_.data();
    }
    const bool changed = child != active_.data();
    active_ = child;
    int32_t menu = frameMenu_;
    if (child != nullptr && child->GetDocument() != nullptr && child->GetDocument()->Template() != nullptr)
        menu = child->GetDocument()->Template()->ResourceId();
    // Children whose templates share a resource id share a menu bar, so moving between them
    // rebuilds nothing unless the bar is still empty.
    if (menu != currentMenu_ || menuBar()->actions().isEmpty()) {
        currentMenu_ = menu;
        RebuildMenu();
    }
    UpdateFrameTitle();
    commands_.UpdateAll();
    if (changed) emit ActiveChildChanged(child);
}

// A builder for the menu in use takes effect at once; one for another id waits until a child with
// that id is activated.
void MdiFrame::SetMenuBuilder(int32_t id, std::function<void(QMenuBar*)> builder) {
    menuBuilders_.insert(id, std::move(builder));
    if (id == currentMenu_) RebuildMenu();
}

// Builds a fresh bar each time, with the frame's own builder standing in for an id that has none.
// QMainWindow owns the bar it is given and deletes the one it replaces, so pointers to menus or
// actions of an earlier bar must not be kept.
void MdiFrame::RebuildMenu() {
    auto builder = menuBuilders_.value(currentMenu_);
    if (!builder) builder = menuBuilders_.value(frameMenu_);
    auto* bar = new QMenuBar(this);
    if (builder) builder(bar);
    for (QAction* a : bar->actions()) {
        if (QMenu* m = a->menu()) commands_.Watch(m);
    }
    setMenuBar(bar);
}

void MdiFrame::AddWindowList(QMenu* menu) {
    if (menu == nullptr) return;
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { FillWindowList(menu); });
}

// Refills the list at each opening. Entries added here carry a property that tells them from the
// menu's own items, so the next opening removes just those.
void MdiFrame::FillWindowList(QMenu* menu) {
    static const char* const kListed = "appframeWindowListEntry";
    for (QAction* a : menu->actions()) {
        if (a->property(kListed).toBool()) {
            menu->removeAction(a);
            a->deleteLater();
        }
    }
    const QList<QMdiSubWindow*> windows = area_->subWindowList(QMdiArea::CreationOrder);
    if (windows.isEmpty()) return;
    QAction* separator = menu->addSeparator();
    separator->setProperty(kListed, true);
    const QFontMetrics metrics(menu->font());
    QMdiSubWindow* active = area_->activeSubWindow();
    // The area may name no active window while the main window lacks the focus; the remembered
    // child is then checked instead.
    if (active == nullptr) active = active_.data();
    // As many windows as the screen shows below the menu's own items; the others are reached
    // through "More windows...".
    const int listed = WindowsListed(menu);
    int number = 0;
    for (QMdiSubWindow* window : windows) {
        // With 9 to be listed and 12 open, the tenth pass adds "More windows..." and stops; with
        // exactly 9 open the entry never appears.
        if (number == listed && windows.size() > listed) {
            QAction* more = menu->addAction(QStringLiteral("&More windows..."));
            more->setProperty(kListed, true);
            connect(more, &QAction::triggered, this, [this] {
                WindowListDlg dialog(area_, this);
                dialog.exec();
            });
            break;
        }
        ++number;
        QString title = window->windowTitle();
        // Qt uses "[*]" in window titles as the place of the modified mark; a menu would show it
        // literally.
        title.replace(QStringLiteral("[*]"), QString());
        // A long title loses its start (the folders of its path), never its end: the file's
        // name, the window's number after it and what the window shows.
        title = metrics.elidedText(title, Qt::ElideLeft, 480);
        // A single ampersand in a menu text marks a shortcut key. Doubling comes after the
        // shortening, which could otherwise cut a pair in half.
        title.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // Window 3 gets the key 3, but window 10 gets none, since "&10" would claim the key 1
        // again.
        const QString text = number <= 9 ? QStringLiteral("&%1 %2").arg(number).arg(title) : QStringLiteral("%1 %2").arg(number).arg(title);
        QAction* entry = menu->addAction(text);
        entry->setProperty(kListed, true);
        entry->setCheckable(true);
        entry->setChecked(window == active);
        // The entry stays in the menu until the next opening, so its window may be gone when it is
        // chosen; the QPointer is then null.
        QPointer<QMdiSubWindow> target(window);
        connect(entry, &QAction::triggered, this, [this, target] {
            if (!target) return;
            if (target->isMinimized()) target->showNormal();
            area_->setActiveSubWindow(target.data());
        });
    }
}

// A screen height of 1080, items 24 high and 8 own items give 45 - 8 - 2 = 35 windows. A height of
// 300 would give 12 - 8 - 2 = 2, which is raised to the minimum of 9.
int MdiFrame::WindowsListed(const QMenu* menu) const {
    const QScreen* screen = menu->screen() != nullptr ? menu->screen() : QGuiApplication::primaryScreen();
    const int height = screen != nullptr ? screen->availableGeometry().height() : 768;
    QStyleOptionMenuItem option;
    option.initFrom(menu);
    option.menuItemType = QStyleOptionMenuItem::Normal;
    option.text = QStringLiteral("&1 x");
    // The style is asked because it adds its own padding to the font height; the lower bound of 1
    // protects the division below.
    const int item = std::max(1, menu->style()->sizeFromContents(QStyle::CT_MenuItem, &option,
                                                                 QSize(0, QFontMetrics(menu->font()).height()), menu).height());
    int own = 0;
    for (const QAction* a : menu->actions()) {
        if (!a->property("appframeWindowListEntry").toBool()) ++own;
    }
    // The menu's own items, the separator and "More windows..." stay on the screen too.
    return std::max(kWindowsListedAtLeast, height / item - own - 2);
}

int MdiFrame::AddPane(int32_t id, const QString& initialText, int importance) {
    auto* label = new PaneLabel(initialText, this);
    // The minimum width is fixed here from the initial text, so longer texts set later do not
    // raise it. An empty text is measured as one blank.
    label->setMinimumWidth(QFontMetrics(label->font()).horizontalAdvance(initialText.isEmpty() ? QStringLiteral(" ") : initialText) + 4);
    Strip()->AddPane(label, importance);
    panes_ << label;
    paneIds_ << id;
    return static_cast<int>(panes_.size() - 1);
}

int MdiFrame::AddStretchPane(int32_t id, int room) {
    auto* label = new PaneLabel(QString(), this);
    Strip()->AddStretchPane(label, room);
    panes_ << label;
    paneIds_ << id;
    return static_cast<int>(panes_.size() - 1);
}

// Made on first use, so a frame that adds no panes gets no strip.
PaneStrip* MdiFrame::Strip() {
    if (strip_ == nullptr) {
        strip_ = new PaneStrip(this);
        statusBar()->addWidget(strip_, 1);
    }
    return strip_;
}

// An unknown id gives -1, which SetPaneText and Pane accept: the lookup then yields null and
// nothing is set.
int MdiFrame::PaneIndex(int32_t id) const { return static_cast<int>(paneIds_.indexOf(id)); }

void MdiFrame::SetPaneText(int index, const QString& text) {
    if (QLabel* l = panes_.value(index)) l->setText(text);
}

// Entries can be null, for a view that is no CommandTarget or when no application target is set,
// so code walking the chain must allow for that. The order matters: the innermost target comes
// first.
std::vector<const CommandTarget*> MdiFrame::Route() const {
    std::vector<const CommandTarget*> chain;
    if (ChildFrame* child = ActiveChild()) {
        chain.push_back(dynamic_cast<const CommandTarget*>(child->View()));
        chain.push_back(child);
        chain.push_back(child->GetDocument());
    }
    chain.push_back(this);
    chain.push_back(appTarget_);
    return chain;
}

void MdiFrame::UpdateFrameTitle() {
    ChildFrame* child = ActiveChild();
    if (child != nullptr && child->GetDocument() != nullptr)
        setWindowTitle(AppTitle() + QStringLiteral(" - ") + child->GetDocument()->Title());
    else
        setWindowTitle(AppTitle());
}

void MdiFrame::dragEnterEvent(QDragEnterEvent* event) {
    // Any URL is let in at this stage; HandleDrop picks out the local files, so a dragged web link
    // enters but its drop is not accepted.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MdiFrame::dropEvent(QDropEvent* event) {
    if (HandleDrop(event->mimeData())) event->acceptProposedAction();
}

bool MdiFrame::HandleDrop(const QMimeData* data) {
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) paths << url.toLocalFile();
    }
    if (paths.isEmpty()) return false;
    OnDropFiles(paths);
    return true;
}

// The list must not be empty; HandleDrop makes sure of that before it calls.
void MdiFrame::OnDropFiles(const QStringList& paths) { documents_.OpenDocumentFile(paths.first()); }

}  // namespace appframe
