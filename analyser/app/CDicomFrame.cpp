/*
 * Gives each DICOM file window its own text encoding, its title and its closing question, and
 * builds the menus that go with it. The table kEncodings drives both halves: the constructor
 * registers a handler for each row, while AddDicomCommands makes menu actions only for rows with a
 * text. Choosing an encoding updates the frame's fields and passes them to the view; the document
 * reads them back from its first such frame when it writes a report. Menu building always
 * registers the commands first, because the menus insert the actions looked up by id.
 */
#include "analyser/app/CDicomFrame.h"

#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>

#include <utility>

#include "analyser/app/AppState.h"
#include "analyser/app/CDicomDoc.h"
#include "analyser/app/CDicomView.h"
#include "analyser/app/ConnectionPanes.h"
#include "analyser/app/ElementCells.h"
#include "appframe/Boxes.h"
#include "appframe/CommandMap.h"
#include "appframe/Document.h"
#include "appframe/Shell.h"
#include "core/CIniStore.h"
#include "core/DcmCodePage.h"

namespace sondrel {

namespace {

constexpr int kMaxTitle = 515;

// A missing store, a failed read and a stored 0 all give false, so a setting that cannot be read
// counts as off.
bool ReadGeneralBool(const char* key) {
    CIniStore* ini = CIniStore::GetInstance();
    int32_t value = 0;
    if (ini == nullptr || ini->ReadBool("General", key, &value) != 1) return false;
    return value != 0;
}

struct EncodingItem {
    int32_t id;
    const char* menuText;  // null: no menu item
    const char* charset;   // null: the keyboard code page
};

// A row without a menu text still has its command handled by the frame. The two rows without a
// charset, 40011 and 40015, both start from the keyboard code page; what tells them apart is
// UsesDeclaredCharacterSet.
constexpr EncodingItem kEncodings[] = {
    {40004, "Unicode(UTF-8)", "utf8"},
    {40005, nullptr, "big5"},
    {40006, "Chinese Simplified (GB2312)", "gb2312"},
    {40007, nullptr, "UTF16"},
    {40008, "ASCII", "ASCII"},
    {40009, "Japanese(JIS)", "JIS"},
    {40010, "Japanese(Shift-JIS)", "Shift-JIS"},
    {40011, "Reset", nullptr},
    {40012, "Korean (iso-ir-149)", "iso-ir-149"},
    {40013, "Chiness Simplified (GB18030)", "gb18030"},
    {40014, "Western Europe (ISO) (iso-ir-100)", "iso-ir-100"},
    {40015, "Auto", nullptr},
};

}  // namespace

CDicomFrame::CDicomFrame(appframe::Document* document, CDicomView* view) : ChildFrame(document, view), view_(view) {
    setObjectName(QStringLiteral("CDicomFrame"));
    characterSet_ = DcmCodePageConverterName(DcmGetKBCodePage());
    // The frame starts as if one of these two commands had just been chosen, so the checked item
    // agrees with the encoding in use.
    encodingCommand_ = ReadGeneralBool("AutoEncoding") ? 40015 : 40011;
    autoEncoding_ = UsesDeclaredCharacterSet(encodingCommand_);
    // Stored in the application-wide state, where a view's Fill and the exports of any document
    // read it, not just this window.
    AppState::Get().verify = ReadGeneralBool("VerifyDICOM") ? 1 : 0;
    view_->SetCharset(characterSet_, autoEncoding_);
    for (const EncodingItem& e : kEncodings) {
        Commands().On(e.id, [this, id = e.id] { OnEncoding(id); });
        // The check marks are derived from encodingCommand_, so choosing one encoding unchecks the
        // previous one without further bookkeeping.
        Commands().OnUpdate(e.id, [this, id = e.id](appframe::CmdUI& ui) { ui.checked = id == encodingCommand_; });
    }
    // A file has no connection: the main frame's connection panes are empty while it is active.
    OnBecomingActive(this, [this] { SetConnectionPanes(this, {}); });
    resize(760, 480);
    UpdateTitle();
}

CDicomFrame::~CDicomFrame() = default;

void CDicomFrame::OnEncoding(int32_t command) {
    encodingCommand_ = command;
    autoEncoding_ = false;
    // The code page is set first and then overridden by a row that names a charset: 40008 ends
    // with "ASCII", while 40011 keeps the code page.
    characterSet_ = DcmCodePageConverterName(DcmGetKBCodePage());
    for (const EncodingItem& e : kEncodings) {
        if (e.id == command && e.charset != nullptr) characterSet_ = e.charset;
    }
    autoEncoding_ = UsesDeclaredCharacterSet(command);
    view_->SetCharset(characterSet_, autoEncoding_);
}

void CDicomFrame::UpdateTitle() {
    QString title = GetDocument() != nullptr ? GetDocument()->Title() : QString();
    title = title.left(kMaxTitle);
    if (WindowNumber() > 0) {
        const QString withNumber = title + QLatin1Char(':') + QString::number(WindowNumber());
        // The number is added whole or not at all: a title of 513 characters takes ":2" and
        // reaches 515, one of 514 would reach 516 and stays without it.
        if (withNumber.size() < kMaxTitle + 1) title = withNumber;
    }
    // Edits show however long the path is.
    if (view_ != nullptr && view_->IsModified()) title += QLatin1Char('*');
    setWindowTitle(title);
}

void CDicomFrame::closeEvent(QCloseEvent* event) {
    // Has to come before IsModified is asked: applying the open edit may be what marks the file as
    // modified.
    view_->CommitEdit();
    // A shutdown asked for from outside closes without questions.
    const bool shuttingDown = appframe::Shell::Instance() != nullptr && appframe::Shell::Instance()->ShutdownRequested();
    if (view_->IsModified() && !shuttingDown) {
        auto* document = static_cast<CDicomDoc*>(GetDocument());
        const int32_t answer = appframe::ShowBox(
            appframe::AppTitle(), QStringLiteral("Save changes to %1?").arg(document->PathName()),
            DcmMbYesNoCancel | DcmMbIconWarning, this);
        // The save is tried only after Yes, and a failed one keeps the window open like Cancel, so
        // the edits are not lost. No goes on to close without writing.
        if (answer == DcmIdCancel || (answer == DcmIdYes && !document->SaveInPlace())) {
            event->ignore();
            return;
        }
    }
    ChildFrame::closeEvent(event);
}

appframe::ChildFrame* MakeDicomFrame(appframe::Document* document, QWidget* view) {
    // The casts are unchecked: the document must be a CDicomDoc and the view one made by
    // MakeDicomView.
    return new CDicomFrame(document, static_cast<CDicomView*>(view));
}

QWidget* MakeDicomView(appframe::Document* document) { return new CDicomView(static_cast<CDicomDoc*>(document)); }

void AddDicomCommands(appframe::CommandMap& commands) {
    const std::pair<int32_t, const char*> texts[] = {
        {kIdDicomSave, "Save"},     {kIdDicomSaveAs, "Save As..."}, {kIdDicomInsert, "Insert"},
        {kIdDicomDelete, "Delete"},
    };
    for (const auto& [id, text] : texts) {
        // An id already in the map keeps its text and shortcut, so this function can run more than
        // once on the same map.
        if (commands.Action(id) == nullptr) {
            commands.Add(id, QString::fromLatin1(text), id == kIdDicomSave ? QKeySequence(QKeySequence::Save) : QKeySequence());
        }
    }
    if (commands.Action(kIdDicomFind) == nullptr) {
        commands.Add(kIdDicomFind, QStringLiteral("&Find\tCtrl+F"), QKeySequence(QStringLiteral("Ctrl+F")));
    }
    if (commands.Action(kIdDicomFindNext) == nullptr) {
        commands.Add(kIdDicomFindNext, QStringLiteral("Find &Next\tF3"), QKeySequence(QStringLiteral("F3")));
    }
    for (const EncodingItem& e : kEncodings) {
        if (e.menuText != nullptr && commands.Action(e.id) == nullptr) {
            commands.Add(e.id, QString::fromLatin1(e.menuText), {}, true);
        }
    }
}

namespace {

// The menu of the bar whose title starts with the text (without "&"), or null.
QMenu* MenuNamed(QMenuBar* bar, const QString& start) {
    for (QAction* a : bar->actions()) {
        // text() returns a copy, so removing the "&" leaves the title on the bar unchanged;
        // "&File" is found as "File".
        if (a->menu() != nullptr && a->text().remove(QLatin1Char('&')).startsWith(start)) return a->menu();
    }
    return nullptr;
}

// Insert and Delete at the top of the Edit menu (made when the bar has none).
void AddElementCommands(QMenuBar* bar, appframe::CommandMap& commands) {
    QMenu* edit = MenuNamed(bar, QStringLiteral("Edit"));
    if (edit == nullptr) {
        edit = new QMenu(QStringLiteral("&Edit"), bar);
        // value(1) is null when the bar has fewer than two entries, and inserting before null
        // appends. Otherwise Edit becomes the second menu.
        bar->insertMenu(bar->actions().value(1), edit);
    }
    // Taken before anything is inserted, so Insert, Delete and the separator land in that order
    // ahead of the old first entry. In an empty menu it is null: the two are appended and no
    // separator is needed.
    QAction* first = edit->actions().value(0);
    edit->insertAction(first, commands.Action(kIdDicomInsert));
    edit->insertAction(first, commands.Action(kIdDicomDelete));
    if (first != nullptr) edit->insertSeparator(first);
    commands.Watch(edit);
}

}  // namespace

void AddDicomMenus(QMenuBar* bar, appframe::CommandMap& commands) {
    AddDicomCommands(commands);
    if (QMenu* file = MenuNamed(bar, QStringLiteral("File"))) {
        // With four entries or fewer this is null, and Save, Save As and the separator go to the
        // end of the menu.
        QAction* first = file->actions().value(4);  // after the four Open commands
        file->insertAction(first, commands.Action(kIdDicomSave));
        file->insertAction(first, commands.Action(kIdDicomSaveAs));
        file->insertSeparator(first);
        commands.Watch(file);
    }
    AddElementCommands(bar, commands);
}

void AddCaptureEditMenu(QMenuBar* bar, appframe::CommandMap& commands) {
    AddDicomCommands(commands);
    AddElementCommands(bar, commands);
}

}  // namespace sondrel
