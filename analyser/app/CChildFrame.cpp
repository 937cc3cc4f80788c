/*
 * Shows one association of a capture document in a child window with five pages, and exports it on
 * command. LoadAssociation takes a hold from the document: on the whole lists, or for a long
 * association on its directory, whose whole lists are then loaded only for a page or an action
 * that needs them. The pages point into the held records, so they are released before a hold is
 * given back, and each hold taken is let go once. FillPages makes the rows over turns of the event
 * loop. A notice line above the pages tells of a changed capture or a failed load.
 */
#include "analyser/app/CChildFrame.h"

#include <QLabel>
#include <QMdiArea>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "analyser/app/AppState.h"
#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CKelvoZeptDoc.h"
#include "analyser/app/CPgPDU.h"
#include "analyser/app/CPgServiceElement.h"
#include "analyser/app/CPgSimulatorSCP.h"
#include "analyser/app/CPgSimulatorSCU.h"
#include "analyser/app/CPgStatistics.h"
#include "analyser/app/CUserInfoDlg.h"
#include "analyser/app/CWizParseFile.h"
#include "analyser/app/ConnectionPanes.h"
#include "analyser/app/DirectoryUnitCache.h"
#include "analyser/app/ElementCells.h"
#include "analyser/app/ElementTreeEditing.h"
#include "analyser/app/FrameNumbers.h"
#include "analyser/capture/AssociationDirectory.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/CaptureMapping.h"
#include "analyser/capture/StreamFiles.h"
#include "analyser/presentation/AssociationReport.h"
#include "analyser/presentation/AssociationWriters.h"
#include "analyser/presentation/BatchMergeDpm.h"
#include "analyser/presentation/CUnicodeStdioFile.h"
#include "appframe/Boxes.h"
#include "appframe/FileDialogs.h"
#include "appframe/FolderPickerDlg.h"
#include "appframe/WaitCursor.h"
#include "core/CIniStore.h"
#include "core/DcmCodePage.h"

namespace sondrel {

namespace {

constexpr int32_t kIdReport = 32778, kIdDvt = 32810, kIdMergeDpm = 32812, kIdExportData = 32775;
constexpr int32_t kIdExportEdited = 32833;
// What a window fills of its pages in one turn of the event loop: at least the first rows (a
// small association is whole at once), then rows for this long.
constexpr size_t kRowsAtOnce = 50;
constexpr std::chrono::milliseconds kFillSlice{15};

// Paths go to the file functions in the local 8-bit encoding; FromLocal turns such a path back for
// a message box.
std::string LocalPath(const QString& path) { return path.toLocal8Bit().toStdString(); }
QString FromLocal(const std::string& path) { return QString::fromLocal8Bit(path.c_str()); }

// Asks for a text file to write, as the report does.
std::optional<QString> AskTextFile(QWidget* parent) {
    appframe::FileDialogOptions options;
    options.open = false;
    options.title = QStringLiteral("Save As");
    options.defaultExtension = QStringLiteral("txt");
    options.filter = QStringLiteral("text file(*.txt)|*.txt|all files(*.*)|*.*|");
    return appframe::GetFileName(parent, options);
}

// "cp" with the keyboard code page: the core's default code-page converter.
std::string KeyboardCodePageName() { return DcmCodePageConverterName(DcmGetKBCodePage()); }

// A missing settings store or a key that cannot be read counts as false, so each option read here
// is off until it is set.
bool ReadGeneralBool(const char* key) {
    CIniStore* ini = CIniStore::GetInstance();
    int32_t value = 0;
    if (ini == nullptr || ini->ReadBool("General", key, &value) != 1) return false;
    return value != 0;
}

// The whole lists of the window's association for one action (see CChildFrame::HoldWhole).
class WholeForAction {
public:
    // Takes the hold in the constructor and gives it back in the destructor, so the early returns
    // of the export methods need no clean-up. After a failed load get() is null and there is no
    // hold to end, which is why the destructor tests it.
    explicit WholeForAction(CChildFrame& frame, CKelvoZeptDoc** document = nullptr)
        : frame_(frame), association_(frame.HoldWhole(document)) {}
    ~WholeForAction() {
        if (association_ != nullptr) frame_.EndWholeHold();
    }
    // A copy would end the same hold twice and take the count below what the other holders need.
    WholeForAction(const WholeForAction&) = delete;
    WholeForAction& operator=(const WholeForAction&) = delete;
    const CCapturedAssociation* get() const { return association_; }

private:
    CChildFrame& frame_;
    const CCapturedAssociation* association_;
};

// The open windows in the order they were made. The destructor sets a window's slot to null and
// does not erase it, so the slots of the others stay where they are; whoever walks the list has to
// skip the nulls.
std::vector<CChildFrame*>& FrameList() {
    static std::vector<CChildFrame*> frames;
    return frames;
}

// Watches for reads that met a capture file cut short (on any thread) and has every open window
// look at its capture: the handler of such reads writes a byte to the notifier, which wakes the
// window thread. Made with the first window, on the window thread.
void WatchCaptureChanges() {
    // The static makes the notifier once for the process. When there is no descriptor the result
    // stays null and is not tried again; the windows then notice a change when they become active
    // or after an export.
    static QSocketNotifier* watch = [] () -> QSocketNotifier* {
        const int fd = CaptureMapping::ChangeNotifier();
        if (fd < 0) return nullptr;
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, qApp);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [fd] {
            char bytes[64];
            // Empties the descriptor, since bytes left unread would wake the notifier again at
            // once. Many failed reads thus lead to one pass over the windows. The loop ends when a
            // read brings nothing, so the descriptor must not block.
            while (::read(fd, bytes, sizeof bytes) > 0) {
            }
            for (CChildFrame* frame : FrameList()) {
                if (frame != nullptr) frame->ShowCaptureChanged();
            }
        });
        return notifier;
    }();
    (void)watch;
}

}  // namespace

const std::vector<CChildFrame*>& ChildFrames() { return FrameList(); }

// Only compares addresses and never looks into the object, so a pointer to a window already closed
// can be tested. Null is refused first, because the slots of closed windows hold null and would
// match it.
bool IsChildFrame(const void* frame) {
    return frame != nullptr && std::find(FrameList().begin(), FrameList().end(), frame) != FrameList().end();
}

CModelessPpsh::CModelessPpsh(QWidget* parent) : QTabWidget(parent) {
    setObjectName(QStringLiteral("CModelessPpsh"));
    pdu_ = new CPgPDU(this);
    serviceElement_ = new CPgServiceElement(this);
    addTab(pdu_, QStringLiteral("PDU"));
    addTab(serviceElement_, QStringLiteral("Service element"));
    scu_ = new CPgSimulatorSCU(this);
    scp_ = new CPgSimulatorSCP(this);
    addTab(scu_, scu_->Title());
    addTab(scp_, scp_->Title());
    statistics_ = new CPgStatistics(this);
    addTab(statistics_, QStringLiteral("Statistics"));
    // Starts on the second tab, the service elements, which is also the page that FillPages fills
    // first.
    setCurrentIndex(1);
}

QString ConnectionHeader(const TcpConnection& c) {
    return QStringLiteral("   %1:%2 <--> %3:%4")
        .arg(QString::fromStdString(c.requestorIp.EndpointText()))
        .arg(c.requestorPort)
        .arg(QString::fromStdString(c.acceptorIp.EndpointText()))
        .arg(c.acceptorPort);
}

// Sets up all that does not depend on an association: the encoding, the commands, the notice line
// and the list of windows. The pages stay empty until LoadAssociation is called. The frame number
// taken here is given back by the destructor.
CChildFrame::CChildFrame(CKelvoZeptDoc* document, CModelessPpsh* sheet)
    : ChildFrame(document, sheet), sheet_(sheet), frameNumber_(FrameNumbers::Instance().Acquire()) {
    setObjectName(QStringLiteral("CChildFrame"));
    characterSet_ = KeyboardCodePageName();
    // Neither of these two commands is in the table of OnEncoding, so both go with the keyboard
    // code page set above; they differ in what UsesDeclaredCharacterSet makes of them.
    encodingCommand_ = ReadGeneralBool("AutoEncoding") ? 40015 : 40011;
    autoEncoding_ = UsesDeclaredCharacterSet(encodingCommand_);
    // This is state of the whole process, which every new window sets again from the settings;
    // TakeConnection copies it for the window's own output.
    AppState::Get().verify = ReadGeneralBool("VerifyDICOM") ? 1 : 0;
    presentation_.services = PresentationServices::OfProcess();
    // The PDU page of a long association lists its rows once it is first shown (CPgPDU): after the
    // fill of the open, they are listed from here over turns as the open lists them; a fill still
    // under way lists them in its order (the service elements first).
    connect(sheet_->PduPage(), &CPgPDU::RowsWanted, this, [this] {
        if (!pagesFilled_ || held_ == nullptr) return;
        // The deadline is already reached when the call starts, so this turn makes just the first
        // rows; the rest follows through FillPages.
        pagesFilled_ = sheet_->PduPage()->FillPdus(std::chrono::steady_clock::now(), kRowsAtOnce);
        sheet_->PduPage()->Tree()->FitColumns(false);
        if (!pagesFilled_) QTimer::singleShot(0, this, [this] { FillPages(1); });
    });
    connect(sheet_, &QTabWidget::currentChanged, this, [this] { PageChanged(); });
    // Insert and Delete on the service-element page.
    Commands().On(32831, [this] { sheet_->ServiceElementPage()->OnInsertElement(); });
    Commands().On(32832, [this] { sheet_->ServiceElementPage()->Editing()->DeleteSelectedElement(); });
    // Both commands act on the service-element page whichever page is in front, so they are
    // offered only while that page is shown and has an element selected.
    const auto elementCommand = [this](appframe::CmdUI& ui) {
        ui.enabled = sheet_->currentWidget() == sheet_->ServiceElementPage() &&
                     sheet_->ServiceElementPage()->Tree()->Records().HasSelectedElement();
    };
    Commands().OnUpdate(32831, elementCommand);
    Commands().OnUpdate(32832, elementCommand);
    Commands().On(kIdReport, [this] { OnReport(); });
    Commands().On(kIdDvt, [this] { OnExportDvtScript(); });
    Commands().On(kIdMergeDpm, [this] { OnExportMergeDpm(); });
    Commands().On(kIdExportData, [this] { OnExportData(); });
    Commands().On(kIdExportEdited, [this] { OnExportEditedData(); });
    Commands().OnUpdate(kIdExportEdited, [this](appframe::CmdUI& ui) { ui.enabled = ModifiedMark(); });
    // Covers every encoding command from 40004 to 40015, including the two without a table entry.
    // Just the one equal to encodingCommand_ is checked, so the marks behave like a radio group.
    for (int32_t id = 40004; id <= 40015; ++id) {
        Commands().On(id, [this, id] { OnEncoding(id); });
        Commands().OnUpdate(id, [this, id](appframe::CmdUI& ui) { ui.checked = encodingCommand_ == id; });
    }
    // The main frame's connection panes show this association while the window is active.
    OnBecomingActive(this, [this] {
        ShowConnectionPanes();
        // Looks again on each activation, because a file can change without any read having met
        // it, and then the notifier stays silent.
        ShowCaptureChanged();
    });
    // Above the pages, a line that says when the capture file changed on disk under the window.
    auto* holder = new QWidget;
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    captureChanged_ = new QLabel(QString::fromLatin1(kCaptureChangedText), holder);
    captureChanged_->setObjectName(QStringLiteral("captureChanged"));
    captureChanged_->setWordWrap(true);
    captureChanged_->setMargin(4);
    captureChanged_->setStyleSheet(QStringLiteral("QLabel { background: #fff3c4; color: black; }"));
    captureChanged_->hide();
    column->addWidget(captureChanged_);
    column->addWidget(sheet_, 1);
    setWidget(holder);
    WatchCaptureChanges();
    resize(760, 480);
    // The window is listed once captureChanged_ exists, as ShowCaptureChanged uses it without a
    // test.
    FrameList().push_back(this);
}

CChildFrame::~CChildFrame() {
    // The pages go with the window after this; the association's records are let go in the next
    // turn, once nothing of the window can reach them.
    if (directory_ != nullptr) {
        // The rows made again go before the directory's units do.
        sheet_->ServiceElementPage()->Release();
        // The units refer to the directory, so they go here, before the call below can let the
        // directory go.
        directoryUnits_.reset();
        if (document_ != nullptr) {
            // The lambda copies the document pointer and the index and not this, since the window
            // is gone when it runs. With the document as context, Qt drops the call if the
            // document is destroyed first.
            QTimer::singleShot(0, document_.data(), [document = document_, index = index_] {
                if (document != nullptr) document->LetGoDirectory(index);
            });
        }
    }
    if (held_ != nullptr && document_ != nullptr) {
        QTimer::singleShot(0, document_.data(), [document = document_, index = index_] {
            if (document != nullptr) document->LetGoAssociation(index);
        });
    }
    // Replaces the entry and does not erase it, so a loop that is walking the list when a window
    // closes keeps valid iterators.
    std::replace(FrameList().begin(), FrameList().end(), this, static_cast<CChildFrame*>(nullptr));
    FrameNumbers::Instance().Release(frameNumber_);
}

// Asks both simulator pages to stop and does not check here whether their threads have ended;
// ThreadRunning tells that, as PageChanged uses it.
void CChildFrame::StopThreads() {
    sheet_->ScpPage()->RequestStop();
    sheet_->ScuPage()->RequestStop();
}

// Lets go of what the window shows, takes a hold on the new association and gives its records to
// the pages. A long association goes through LoadDirectory and returns early. If nothing can be
// had, the pages stay empty, the header still names the two ends from the list's row, and the
// notice line gives the reason.
void CChildFrame::LoadAssociation(CKelvoZeptDoc* document, int index) {
    // Must come before index_ and document_ change: ReleasePages uses them to let go of the old
    // association, and with the new values it would let go of the wrong one.
    if (held_ != nullptr || directory_ != nullptr) ReleasePages();
    index_ = index;
    document_ = document;
    appframe::WaitCursor wait;
    std::string failure;
    CCapturedAssociation* association = nullptr;
    if (index >= 0 && document->Associations().HeldAsDirectory(static_cast<size_t>(index))) {
        const AssociationStore::DirectoryHold hold = document->HoldDirectory(index, &failure);
        if (hold.directory != nullptr && hold.connection != nullptr) {
            LoadDirectory(document, *hold.directory, *hold.connection);
            return;
        }
        // A directory without its connection cannot be shown, so its hold is given back. The
        // association stays null and the code below reports the failure. When the directory itself
        // is null no hold was taken.
        if (hold.directory != nullptr) document->LetGoDirectory(index);
    } else {
        association = document->HoldAssociation(index, &failure);
    }
    // The header, the addresses and the exports all need the connection. An association without
    // one counts as not loaded, and its hold is returned at once.
    if (association != nullptr && association->connection == nullptr) {
        document->LetGoAssociation(index);
        association = nullptr;
    }
    if (association == nullptr) {
        // The endpoints from the list's row; the line above the pages says why nothing is shown.
        if (index >= 0 && static_cast<size_t>(index) < document->AssociationCount()) {
            const AssociationRow& row = document->Associations().Rows()[static_cast<size_t>(index)];
            SetHeaderText(QStringLiteral("   %1 <--> %2").arg(QString::fromStdString(row.Requestor()), QString::fromStdString(row.Acceptor())));
        }
        if (!failure.empty()) {
            captureChanged_->setText(QString::fromStdString(failure));
            captureChanged_->show();
        }
        return;
    }
    // From here the window owns one hold, which ReleasePages or the destructor gives back.
    held_ = association;
    const TcpConnection& c = *association->connection;
    // Has to run before the pages are loaded, as it fills the addresses and the presentation state
    // that are passed to them.
    TakeConnection(c);
    sheet_->StatisticsPage()->SetAssociation(association, document->StatisticsSource(), &document->PeerEndpoints());
    sheet_->PduPage()->ShowPdus(presentation_, association->pdus, acceptorIp_, acceptorPort_, document->ShowTimes(),
                                document->TimeFormat());
    sheet_->ServiceElementPage()->ShowMessages(presentation_, association->pdus, association->messages, acceptorIp_,
                                               acceptorPort_, document->ShowTimes(), document->TimeFormat());
    // The two simulator pages get the same two burst lists in opposite order: the SCU page the
    // requestor's first, the SCP page the acceptor's first.
    sheet_->ScuPage()->Load(this, &association->requestorBursts, &association->acceptorBursts, association->errors);
    sheet_->ScpPage()->Load(this, &association->acceptorBursts, &association->requestorBursts, association->errors);
    // Without messages the service-element page would be empty, so the PDU page is brought to the
    // front.
    sheet_->setCurrentWidget(association->messages != nullptr ? static_cast<QWidget*>(sheet_->ServiceElementPage())
                                                              : static_cast<QWidget*>(sheet_->PduPage()));
    // If the window is active already, no activation follows that would set the panes. An inactive
    // window leaves them to the one in front.
    if (mdiArea() != nullptr && mdiArea()->activeSubWindow() == this) ShowConnectionPanes();
    FillPages(kRowsAtOnce);
}

// The part common to both ways of loading: copies the addresses, ports and text settings out of
// the connection, so that the header, the panes and the reports can use them without reaching into
// it again.
void CChildFrame::TakeConnection(const TcpConnection& c) {
    acceptorIp_ = c.acceptorIp;
    requestorIp_ = c.requestorIp;
    acceptorPort_ = c.acceptorPort;
    // The addresses stand before ":port" in the report's lines.
    presentation_.acceptorIp = c.acceptorIp.EndpointText();
    presentation_.requestorIp = c.requestorIp.EndpointText();
    presentation_.acceptorPort = std::to_string(c.acceptorPort);
    presentation_.requestorPort = std::to_string(c.requestorPort);
    presentation_.characterSet = characterSet_;
    presentation_.autoEncoding = autoEncoding_ ? 1 : 0;
    presentation_.verify = AppState::Get().verify;
    SetHeaderText(ConnectionHeader(c));
    for (CElementTreeWnd* tree : {sheet_->PduPage()->Tree(), sheet_->ServiceElementPage()->Tree()}) {
        tree->Model().SetCharset(characterSet_, autoEncoding_);
    }
}

// Shows a long association from its directory alone. Only the service-element page is loaded here;
// the other pages wait for PageChanged. The directory and the connection are borrowed under the
// hold that LoadAssociation took, so both pointers are valid just until that hold is let go.
void CChildFrame::LoadDirectory(CKelvoZeptDoc* document, AssociationDirectory& directory, const TcpConnection& c) {
    directory_ = &directory;
    directoryConnection_ = &c;
    TakeConnection(c);
    directoryUnits_ = std::make_unique<DirectoryUnitCache>(directory);
    // The remarks of the messages whose fragment PDUs the directory marks are read from the
    // whole lists, loaded for the purpose.
    sheet_->ServiceElementPage()->ShowDirectory(
        presentation_, *directoryUnits_, acceptorIp_, acceptorPort_, document->ShowTimes(), document->TimeFormat(),
        [this](const std::function<void(const PduListNode*, const DimseMessage*)>& use) {
            // The lists are held only while use runs, so the callback must not keep the pointers
            // it is given unless a hold of its own covers them.
            const WholeForAction whole(*this);
            if (whole.get() != nullptr) use(whole.get()->pdus, whole.get()->messages);
        });
    {
        // Keeps this switch of page from reaching PageChanged, which is meant for changes made
        // after the load.
        const QSignalBlocker quiet(sheet_);
        sheet_->setCurrentWidget(sheet_->ServiceElementPage());
    }
    if (mdiArea() != nullptr && mdiArea()->activeSubWindow() == this) ShowConnectionPanes();
    FillPages(kRowsAtOnce);
}

const TcpConnection* CChildFrame::ShownConnection() const {
    // The directory's connection comes first because held_ in such a window comes and goes with
    // the actions that need the whole lists, while this pointer stays for as long as the directory
    // is held.
    if (directoryConnection_ != nullptr) return directoryConnection_;
    return held_ != nullptr ? held_->connection : nullptr;
}

// Gives the whole lists for an action or a page. A window that holds them anyway just returns them
// and counts nothing. A directory window loads them for the first holder and counts the rest: with
// the PDU page open the count is 1, a report makes it 2 and then 1 again, and the lists go when
// the user returns to the service elements. A null result adds no hold and must not be matched by
// EndWholeHold.
const CCapturedAssociation* CChildFrame::HoldWhole(CKelvoZeptDoc** out) {
    if (directory_ == nullptr) return Association(out);
    CKelvoZeptDoc* document = document_.data();
    if (out != nullptr) *out = document;
    if (document == nullptr) return nullptr;
    if (held_ == nullptr) {
        appframe::WaitCursor wait;
        std::string failure;
        CCapturedAssociation* association = document->HoldAssociation(index_, &failure);
        if (association != nullptr && association->connection == nullptr) {
            document->LetGoAssociation(index_);
            association = nullptr;
        }
        if (association == nullptr) {
            if (!failure.empty()) {
                captureChanged_->setText(QString::fromStdString(failure));
                captureChanged_->show();
            }
            return nullptr;
        }
        held_ = association;
    }
    ++wholeHolds_;
    return held_;
}

void CChildFrame::EndWholeHold() {
    // Does nothing in a window without a directory, whose hold lasts as long as the association is
    // shown. The test for zero also covers an action that ends after ReleasePages has already
    // dropped all the holds.
    if (directory_ == nullptr || wholeHolds_ == 0) return;
    if (--wholeHolds_ > 0 || held_ == nullptr) return;
    // Cleared before the document lets go, so the window never points at records that are being
    // freed.
    held_ = nullptr;
    if (document_ != nullptr) document_->LetGoAssociation(index_);
}

// Loads the pages that a directory window leaves empty at first. The service-element page is not
// touched and goes on reading from the directory.
void CChildFrame::ShowPagesOfWholeLists(CCapturedAssociation* association) {
    CKelvoZeptDoc* document = document_.data();
    if (document == nullptr || association == nullptr) return;
    sheet_->StatisticsPage()->SetAssociation(association, document->StatisticsSource(), &document->PeerEndpoints());
    sheet_->PduPage()->ShowPdus(presentation_, association->pdus, acceptorIp_, acceptorPort_, document->ShowTimes(),
                                document->TimeFormat());
    sheet_->ScuPage()->Load(this, &association->requestorBursts, &association->acceptorBursts, association->errors);
    sheet_->ScpPage()->Load(this, &association->acceptorBursts, &association->requestorBursts, association->errors);
    pagesFilled_ = false;
    FillPages(kRowsAtOnce);
}

// Loads the whole lists when a directory window leaves the service-element page and drops them
// when it comes back. Moving between the other pages changes nothing, as pagesHoldWhole_ is
// already set. Windows without a directory have all their pages loaded from the start.
void CChildFrame::PageChanged() {
    if (directory_ == nullptr) return;
    const bool wanted = sheet_->currentWidget() != sheet_->ServiceElementPage();
    if (wanted && !pagesHoldWhole_) {
        auto* association = const_cast<CCapturedAssociation*>(HoldWhole());
        // The flag stays false after a failed load, so the next change to another page tries
        // again.
        if (association == nullptr) return;
        pagesHoldWhole_ = true;
        ShowPagesOfWholeLists(association);
    } else if (!wanted && pagesHoldWhole_) {
        // A replay still reads the bursts: they stay until the user leaves a page again.
        if (ScuPage()->ThreadRunning() || ScpPage()->ThreadRunning()) return;
        // The pages point into the lists, so they are emptied before EndWholeHold, which may free
        // the records.
        sheet_->PduPage()->Release();
        sheet_->ScuPage()->Release();
        sheet_->ScpPage()->Release();
        sheet_->StatisticsPage()->SetAssociation(nullptr, nullptr, nullptr);
        pagesHoldWhole_ = false;
        EndWholeHold();
    }
}

void CChildFrame::FillPages(size_t least) {
    // The service elements first (the page shown), then the PDUs, a slice of time per turn of the
    // event loop, so that the main window answers while a large association fills its pages. The
    // first turn, in the open itself, makes only its first rows.
    const auto until = std::chrono::steady_clock::now() + (least > 1 ? std::chrono::milliseconds(0) : kFillSlice);
    // The && keeps the PDUs waiting until the messages report that they are complete, and the
    // result is true only when both pages are.
    pagesFilled_ = sheet_->ServiceElementPage()->FillMessages(until, least) && sheet_->PduPage()->FillPdus(until, least);
    // The columns as wide as what the first rows show (the rows in view when the window opens).
    if (least > 1) {
        // Done in the first turn only, so the columns do not move under the user while later rows
        // arrive.
        for (CElementTreeWnd* tree : {sheet_->PduPage()->Tree(), sheet_->ServiceElementPage()->Tree()}) tree->FitColumns(false);
    }
    // A timer of 0 ms lets waiting events run before the next slice. With the window as context,
    // the chain ends when the window is destroyed.
    if (!pagesFilled_) QTimer::singleShot(0, this, [this] { FillPages(1); });
}

void CChildFrame::ShowConnectionPanes() {
    // A negative index means there is no association to name, so the panes are left as they are.
    if (index_ < 0) return;
    SetConnectionPanes(this, {sondrel::DottedAddress(requestorIp_), sondrel::DottedAddress(acceptorIp_),
                              QString::fromStdString(presentation_.requestorPort), QString::fromStdString(presentation_.acceptorPort)});
}

// Empties the pages and gives back what the window holds, so that another association can be
// loaded. The order matters: first the pages, then the directory's units, then the holds, because
// each of them points into the next.
void CChildFrame::ReleasePages() {
    sheet_->PduPage()->Release();
    sheet_->ServiceElementPage()->Release();
    sheet_->ScuPage()->Release();
    sheet_->ScpPage()->Release();
    sheet_->StatisticsPage()->SetAssociation(nullptr, nullptr, nullptr);
    if (directory_ != nullptr) {
        // The rows made again are gone with the page's: the units, the whole lists loaded for a
        // page and the directory go.
        directoryUnits_.reset();
        directory_ = nullptr;
        directoryConnection_ = nullptr;
        pagesHoldWhole_ = false;
        // Drops all counted holds together. The document was asked for the whole lists once,
        // whatever the count, so one LetGoAssociation settles it.
        wholeHolds_ = 0;
        if (held_ != nullptr) {
            held_ = nullptr;
            if (document_ != nullptr) document_->LetGoAssociation(index_);
        }
        if (document_ != nullptr) document_->LetGoDirectory(index_);
        return;
    }
    if (held_ == nullptr) return;
    held_ = nullptr;
    if (document_ != nullptr) document_->LetGoAssociation(index_);
}

void CChildFrame::FindNext(const FindRequest& request) {
    // The search runs in the tree of the service elements, so that page is brought to the front
    // for the user to see the hit.
    sheet_->setCurrentWidget(sheet_->ServiceElementPage());
    (void)sheet_->ServiceElementPage()->Tree()->FindNext(request);  // the tree says when nothing more was found
}

int64_t CChildFrame::FindSteps(const FindRequest& request, int64_t steps) {
    sheet_->setCurrentWidget(sheet_->ServiceElementPage());
    return sheet_->ServiceElementPage()->Tree()->FindNext(request, steps);
}

// Sets the character set for the trees and for later output. The keyboard code page is the default
// and a table entry replaces it: 40010 gives "Shift-JIS", while 40011 and 40015 find no entry and
// keep the default.
void CChildFrame::OnEncoding(int32_t command) {
    static const std::pair<int32_t, const char*> names[] = {
        {40004, "utf8"},   {40005, "big5"},      {40006, "gb2312"},     {40007, "UTF16"},   {40008, "ASCII"},
        {40009, "JIS"},    {40010, "Shift-JIS"}, {40012, "iso-ir-149"}, {40013, "gb18030"}, {40014, "iso-ir-100"},
    };
    encodingCommand_ = command;
    autoEncoding_ = false;
    characterSet_ = KeyboardCodePageName();
    for (const auto& [id, name] : names) {
        if (id == command) characterSet_ = name;
    }
    autoEncoding_ = UsesDeclaredCharacterSet(command);
    presentation_.characterSet = characterSet_;
    presentation_.autoEncoding = autoEncoding_ ? 1 : 0;
    // Both trees change together, so the pages do not decode the same value in two ways; the
    // repaint shows it in the rows already on screen.
    for (CElementTreeWnd* tree : {sheet_->PduPage()->Tree(), sheet_->ServiceElementPage()->Tree()}) {
        tree->Model().SetCharset(characterSet_, autoEncoding_);
        tree->Repaint();
    }
}

// Returns the association only if the document is still there and the records have their
// connection, so callers may use the connection untested. In a directory window it is null except
// while the whole lists are held. The document is handed out even when the result is null.
const CCapturedAssociation* CChildFrame::Association(CKelvoZeptDoc** out) const {
    CKelvoZeptDoc* document = document_.data();
    if (out != nullptr) *out = document;
    if (document == nullptr || held_ == nullptr || held_->connection == nullptr) return nullptr;
    return held_;
}

// Shows the notice when the capture has changed and returns whether it is up. The mappings are
// compared only while the line is not visible, and nothing here hides it again, so a change once
// found stays reported.
bool CChildFrame::ShowCaptureChanged() {
    const TcpConnection* connection = document_ != nullptr ? ShownConnection() : nullptr;
    if (captureChanged_->isVisible() || connection == nullptr || !MappingsChanged(connection->mappings)) {
        return captureChanged_->isVisible();
    }
    captureChanged_->show();
    return true;
}

// Called when an export has finished, because the capture is read while the file is being written
// and may change during that time. The box appears after every such export, even if the notice
// line was already there.
void CChildFrame::TellIfCaptureChanged() {
    if (!ShowCaptureChanged()) return;
    appframe::ShowBox(appframe::ErrorCaption(), QString::fromLatin1(kCaptureChangedText), DcmMbOk | DcmMbIconError, this);
}

void CChildFrame::ShowWriteError(const QString& path) {
    appframe::ShowBox(appframe::ErrorCaption(), QStringLiteral("%1 could not be written.").arg(path), DcmMbOk | DcmMbIconError, this);
}

// Asks for the path before it takes the whole lists, so a cancelled dialog costs no load of a long
// association. The hold lasts until the method returns, which covers all the writing.
void CChildFrame::OnReport() {
    CKelvoZeptDoc* document = nullptr;
    if (!Showing()) return;
    const std::optional<QString> path = AskTextFile(this);
    if (!path) return;
    const WholeForAction whole(*this, &document);
    const CCapturedAssociation* association = whole.get();
    if (association == nullptr) return;
    CUnicodeStdioFile file;
    if (!file.Open(path->toStdString())) {
        appframe::ShowBox(appframe::ErrorCaption(), QStringLiteral("%1 could not be created.").arg(*path), DcmMbOk | DcmMbIconError, this);
        return;
    }
    // The report is the batch export's, whatever encoding the window shows: text values decoded
    // by the character set their data set declares.
    PresentationState report;
    report.services = presentation_.services;
    report.characterSet = KeyboardCodePageName();
    report.autoEncoding = 1;
    report.reportFile = &file;
    file.SetCharacterSet(report.characterSet);
    // The page in front decides what is written: the PDU page gives the PDU report with both ends'
    // addresses, any other page the report of the whole association.
    if (sheet_->currentWidget() == sheet_->PduPage()) {
        report.acceptorIp = presentation_.acceptorIp;
        report.requestorIp = presentation_.requestorIp;
        report.acceptorPort = presentation_.acceptorPort;
        report.requestorPort = presentation_.requestorPort;
        WritePduReport(report, association->pdus, acceptorIp_, acceptorPort_, document->ShowTimes(), document->TimeFormat());
    } else {
        WriteAssociationReport(report, file, *association, 0);
    }
    if (!file.Close()) ShowWriteError(*path);
    TellIfCaptureChanged();
}

// Writes the messages as two script files in the chosen folder, one for each end of the
// connection, named after its address and port.
void CChildFrame::OnExportDvtScript() {
    CKelvoZeptDoc* document = nullptr;
    if (!Showing()) return;
    const std::optional<QString> folder = appframe::FolderPickerDlg::PickFolder(QString(), this);
    if (!folder) return;
    const WholeForAction whole(*this, &document);
    const CCapturedAssociation* association = whole.get();
    if (association == nullptr) return;
    const TcpConnection& c = *association->connection;
    const std::filesystem::path base(LocalPath(*folder));
    // For a peer on port 104 the name is its address followed by "_104.ds". The port belongs to
    // the name because both ends may have the same address.
    auto scriptName = [&base](const Ipv4Address& address, uint16_t port) {
        return (base / (sondrel::DottedAddress(address).toStdString() + "_" + std::to_string(port) + ".ds")).string();
    };
    PeerOutputFile a;
    PeerOutputFile b;
    a.address = c.acceptorIp;
    a.port = c.acceptorPort;
    b.address = c.requestorIp;
    b.port = c.requestorPort;
    const std::string nameA = scriptName(a.address, a.port);
    const std::string nameB = scriptName(b.address, b.port);
    // Both files are opened before anything is written, so a failure with either one ends the
    // export before the first message.
    for (const auto& [file, name] : {std::pair{&a, &nameA}, std::pair{&b, &nameB}}) {
        if (!file->file.Open(*name)) {
            appframe::ShowBox(appframe::AppTitle(), FromLocal(*name) + QStringLiteral("could not be openned"),
                              DcmMbOk | DcmMbIconWarning, this);
            return;  // what was opened is not kept
        }
    }
    // Set for this one call and cleared after it, since presentation_ also serves the pages and
    // the other exports.
    presentation_.dvtValueFolder = base.string();
    WriteAssociationMessages(presentation_, association->pdus, association->messages, acceptorIp_, acceptorPort_,
                             document->ShowTimes(), document->TimeFormat(), kWriteDvt, &a, &b);
    presentation_.dvtValueFolder.clear();
    if (!a.file.Close()) ShowWriteError(FromLocal(nameA));
    if (!b.file.Close()) ShowWriteError(FromLocal(nameB));
    TellIfCaptureChanged();
}

void CChildFrame::OnExportMergeDpm() {
    CKelvoZeptDoc* document = nullptr;
    if (!Showing()) return;
    const std::optional<QString> path = AskTextFile(this);
    if (!path) return;
    CUserInfoDlg dialog(this);
    // Both dialogs are answered before the file is opened, so cancelling the second leaves an
    // existing file of that name untouched.
    if (dialog.exec() != QDialog::Accepted) return;
    const WholeForAction whole(*this, &document);
    const CCapturedAssociation* association = whole.get();
    if (association == nullptr) return;
    PeerOutputFile file;
    if (!file.file.Open(LocalPath(*path))) {
        appframe::ShowBox(appframe::ErrorCaption(), QStringLiteral("%1 could not be created.").arg(*path), DcmMbOk | DcmMbIconError, this);
        return;
    }
    WriteMergeDpmUserInfo(presentation_, file, *association, dialog.Info(), document->ShowTimes(), document->TimeFormat());
    if (!file.file.Close()) ShowWriteError(*path);
    TellIfCaptureChanged();
}

void CChildFrame::OnExportData() {
    CKelvoZeptDoc* document = nullptr;
    if (!Showing()) return;
    const std::optional<QString> folder = appframe::FolderPickerDlg::PickFolder(QString(), this);
    if (!folder) return;
    const WholeForAction whole(*this, &document);
    const CCapturedAssociation* association = whole.get();
    if (association == nullptr) return;
    std::string failed;
    appframe::WaitCursor wait;
    // Here 0 means success, unlike ExportEditedData below, which returns true. On failure failed
    // holds the path to show.
    if (ExportStreamFiles(*association->connection, association->requestorBursts, association->acceptorBursts,
                          LocalPath(*folder), failed) != 0) {
        ShowWriteError(FromLocal(failed));
    }
    TellIfCaptureChanged();
}

void CChildFrame::OnExportEditedData() {
    CKelvoZeptDoc* document = nullptr;
    if (!Showing()) return;
    const std::optional<QString> folder = appframe::FolderPickerDlg::PickFolder(QString(), this);
    if (!folder) return;
    const WholeForAction whole(*this, &document);
    const CCapturedAssociation* association = whole.get();
    if (association == nullptr) return;
    std::string failed;
    appframe::WaitCursor wait;
    // The edits belong to the service-element page, so the page does the export; it is given the
    // whole lists because a directory window does not otherwise hold them.
    if (!sheet_->ServiceElementPage()->ExportEditedData(association->pdus, association->messages, LocalPath(*folder), failed)) {
        ShowWriteError(FromLocal(failed));
    }
    TellIfCaptureChanged();
}

}  // namespace sondrel
