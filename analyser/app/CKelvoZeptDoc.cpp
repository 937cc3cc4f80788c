#include "analyser/app/CKelvoZeptDoc.h"

#include "analyser/statistics/StatisticsReportFiles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QMdiArea>
#include <QTimer>

#include <algorithm>
#include <chrono>

#include "analyser/app/AnalysedAssociations.h"
#include "analyser/app/AppDocuments.h"
#include "analyser/app/AppState.h"
#include "analyser/app/AppStartup.h"
#include "analyser/app/AssociationRows.h"
#include "analyser/app/CAssociationListDlg.h"
#include "analyser/app/CChildFrame.h"
#include "analyser/app/CErrorDlg.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/CWizParseFile.h"
#include "analyser/app/EngineJob.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/DimseMessage.h"
#include "analyser/capture/StreamFiles.h"
#include "appframe/Boxes.h"
#include "appframe/FolderPickerDlg.h"
#include "appframe/ModalRegistry.h"
#include "appframe/PathBytes.h"
#include "appframe/ScreenFit.h"
#include "appframe/DocTemplate.h"
#include "core/CIniStore.h"
#include "core/HeapTrim.h"

namespace sondrel {

int32_t ReadGeneralInt(const char* key, int32_t fallback) {
    CIniStore* ini = CIniStore::GetInstance();
    int32_t value = fallback;
    if (ini == nullptr || ini->ReadInt("General", key, &value) != 1) return fallback;
    return value;
}

namespace {

CMainFrame* TheMainFrame() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* frame = qobject_cast<CMainFrame*>(w)) return frame;
    }
    return nullptr;
}

// Shows "Extracting association i of n" in the main frame's status line while it lives, and
// puts back what stood there before. Beyond the windows opened at once, a progress dialog shows
// it too, at once (the main window may not be shown yet), with a Cancel that keeps what was
// extracted: the extraction ends after the association in progress.
class ExtractionStatus {
public:
    explicit ExtractionStatus(size_t count) : frame_(TheMainFrame()), count_(count) {
        if (frame_ != nullptr) before_ = frame_->MessageText();
        if (count_ <= static_cast<size_t>(CKelvoZeptDoc::kWindowsOnOpen)) return;
        QWidget* owner = frame_ != nullptr && frame_->isVisible() ? frame_.data() : nullptr;
        const int maximum = static_cast<int>(std::min<size_t>(count_, INT32_MAX));
        progress_ = std::make_unique<QProgressDialog>(Text(), QStringLiteral("Cancel"), 0, maximum, owner);
        progress_->setObjectName(QStringLiteral("extractionProgress"));
        progress_->setWindowTitle(appframe::AppTitle());
        progress_->setWindowModality(Qt::ApplicationModal);
        progress_->setAutoReset(false);
        progress_->setAutoClose(false);
        progress_->setMinimumDuration(0);
        progress_->setValue(0);
        progress_->show();
        shown_.start();
    }
    ~ExtractionStatus() {
        if (frame_ != nullptr) frame_->SetMessageText(before_);
    }
    ExtractionStatus(const ExtractionStatus&) = delete;
    ExtractionStatus& operator=(const ExtractionStatus&) = delete;
    // Before the association `done` (from 0) is extracted: false once Cancel was pressed.
    bool Before(size_t done) {
        if (progress_ != nullptr) {
            // The dialog follows a few times a second (each update handles the events waiting,
            // Cancel among them), not at every one of thousands of associations.
            if (done == 0 || shown_.elapsed() >= 100) {
                progress_->setLabelText(QStringLiteral("Extracting association %1 of %2").arg(done + 1).arg(count_));
                progress_->setValue(static_cast<int>(std::min<size_t>(done, INT32_MAX)));
                QCoreApplication::processEvents();
                shown_.restart();
            }
            if (progress_->wasCanceled()) return false;
        }
        if (frame_ != nullptr && count_ > 1) {
            frame_->SetMessageText(QStringLiteral("Extracting association %1 of %2").arg(done + 1).arg(count_));
        }
        return true;
    }

private:
    QString Text() const { return QStringLiteral("Extracting association 1 of %1").arg(count_); }

    QPointer<CMainFrame> frame_;
    QString before_;
    size_t count_;
    size_t done_ = 0;
    std::unique_ptr<QProgressDialog> progress_;
    QElapsedTimer shown_;
};

// The document's associations as the statistics pages read them: the endpoints from the rows,
// the records held while a report is built.
class DocumentAssociations final : public statistics::AssociationSource {
public:
    explicit DocumentAssociations(AssociationStore& store) : store_(store) {}
    size_t Count() const override { return store_.size(); }
    bool Endpoints(size_t index, IpAddress& acceptor, uint16_t& acceptorPort, IpAddress& requestor,
                   uint16_t& requestorPort) const override {
        if (index >= store_.size()) return false;
        const AssociationRow& row = store_.Rows()[index];
        if (!row.hasConnection) return false;
        acceptor = row.acceptorIp;
        acceptorPort = row.acceptorPort;
        requestor = row.requestorIp;
        requestorPort = row.requestorPort;
        return true;
    }
    CCapturedAssociation* Hold(size_t index) override { return store_.Hold(index); }
    void Release(size_t index) override { store_.LetGo(index); }

private:
    AssociationStore& store_;
};

}  // namespace

CKelvoZeptDoc::CKelvoZeptDoc() : statisticsSource_(std::make_unique<DocumentAssociations>(store_)) {
    store_.onLoaded = [this](CCapturedAssociation& a) { Register(a); };
    store_.onFreeing = [this](CCapturedAssociation& a) { Unregister(a); };
}

CKelvoZeptDoc::~CKelvoZeptDoc() {
    delete list_.data();
    FreeAll();
    GiveBackFreedHeap();
}

bool CKelvoZeptDoc::ExtractSelected(const std::vector<size_t>& selection, int32_t skipErrors, std::string& errors) {
    // The associations are extracted on a worker, as many in one run as a slice of time takes,
    // so that thousands of small ones do not each wait for a worker of their own; between the
    // runs the window thread shows the count and takes Cancel, which keeps what was extracted.
    constexpr auto kSlice = std::chrono::milliseconds(40);
    EngineJob job;
    ExtractionStatus status(selection.size());
    size_t next = 0;
    while (next < selection.size()) {
        if (!status.Before(next)) return false;
        job.Run([&](const capture::JobControl& control) {
            AssociationStore::Extraction how;
            how.skipErrors = skipErrors;
            how.question = AskYesNo;
            how.run = [&control](const std::function<void(const capture::JobControl&)>& work) { work(control); };
            const auto until = std::chrono::steady_clock::now() + kSlice;
            do {
                const size_t index = selection[next++];
                // The windows of the open show the first associations: those stay loaded for them.
                if (index < connections_.size())
                    (void)store_.Add(index, how, errors, store_.size() < static_cast<size_t>(kWindowsOnOpen));
            } while (next < selection.size() && std::chrono::steady_clock::now() < until && !control.StopRequested());
        });
    }
    return true;
}

bool CKelvoZeptDoc::OnOpenDocument(const QString& path) {
    if (!Document::OnOpenDocument(path)) return false;
    std::vector<size_t> selection;
    // The read hands on the connections it is done with; the associations are extracted from
    // them again when shown.
    connections_.AllowHandingOn();
    // A long connection's segment blocks go to a temporary file once the read has passed them
    // (SegmentPager), and come back, a page at a time, as a window reads them again.
    connections_.AllowPagingSegments();
    {
        CWizParseFile wizard(connections_, selection, timeFormat_);
        wizard.SetPath(path);
        // A shutdown request ends the wizard like Cancel.
        const appframe::ModalRegistration registration(&wizard);
        if (wizard.exec() != QDialog::Accepted) {
            FreeConnections(&connections_);
            return false;
        }
        ownTitle_ = wizard.Path();
    }
    connections_.FinishedReading();
    SetTitle(ownTitle_);
    const int32_t skip = ReadGeneralInt("SkipErrorMessage", 0) == 1 ? 1 : 0;
    std::string errors;
    if (!ExtractSelected(selection, skip, errors) && store_.empty()) {
        FreeAll();  // cancelled before the first association: nothing to show, nothing to say
        return false;
    }
    if (!KeepExtracted(skip == 0 ? errors : std::string())) return false;
    showTimes_ = 1;
    return true;
}

bool CKelvoZeptDoc::OnNewDocument() {
    AppState& state = AppState::Get();
    if (state.dynamicOpen == 0) return OnImport();
    state.dynamicOpen = 0;
    dynamic_ = true;
    std::vector<CCapturedAssociation*>& pairs = LockAnalyzedPeerPairs();
    for (CCapturedAssociation* a : pairs) {
        size_t position = SIZE_MAX;
        if (a->connection != nullptr) {
            position = connections_.size();
            connections_.push_back(a->connection);
        }
        store_.Adopt(a, position);
    }
    pairs.clear();
    UnlockAnalyzedPeerPairs();
    if (store_.empty()) return false;
    showTimes_ = 1;
    timeFormat_ = ReadGeneralInt("TimeFormat", 0);
    if (timeFormat_ < 0 || timeFormat_ > 2) timeFormat_ = 0;
    ownTitle_ = QStringLiteral("Dynamic:");
    SetTitle(ownTitle_);
    return true;
}

bool CKelvoZeptDoc::OnImport() {
    AppState& state = AppState::Get();
    QString folder = appframe::PathFromBytes(state.importFolder);
    state.importFolder.clear();  // good for one import
    if (folder.isEmpty()) {
        const std::optional<QString> picked = appframe::FolderPickerDlg::PickFolder(QString(), nullptr);
        if (!picked) return false;
        folder = *picked;
    }
    std::unique_ptr<TcpConnection> connection;
    std::string failed;
    switch (ImportStreamFolder(appframe::PathBytes(folder), connection, failed)) {
        case StreamImportStatus::NoFiles:
            appframe::ShowBox(appframe::AppTitle(), QStringLiteral("Getting path error!"), DcmMbOk);
            return false;
        case StreamImportStatus::ReadFailed:
            appframe::ShowBox(appframe::ErrorCaption(),
                              QStringLiteral("%1 could not be read.").arg(appframe::PathFromBytes(failed)),
                              DcmMbOk | DcmMbIconError);
            return false;
        case StreamImportStatus::Ok:
            break;
    }
    connections_.push_back(connection.release());
    std::string errors;
    (void)ExtractSelected({0}, 0, errors);
    if (!KeepExtracted(errors)) return false;
    showTimes_ = 0;
    timeFormat_ = ReadGeneralInt("TimeFormat", 0);
    if (timeFormat_ < 0 || timeFormat_ > 2) timeFormat_ = 0;
    ownTitle_ = QStringLiteral("Imported: ") + folder;
    SetTitle(ownTitle_);
    return true;
}

bool CKelvoZeptDoc::KeepExtracted(const std::string& errors) {
    if (!errors.empty()) {
        CErrorDlg dialog;
        dialog.SetText(QString::fromStdString(errors));
        if (dialog.exec() != QDialog::Accepted) {
            FreeAll();
            return false;
        }
    }
    if (store_.empty()) {
        FreeAll();
        appframe::ShowError(QString::fromLatin1(kNoAssociationText));
        return false;
    }
    return true;
}

void CKelvoZeptDoc::Register(CCapturedAssociation& a) {
    // The simulator pages' threads read the association's segments under the registration of its
    // burst arrays (capture/ReplayBursts.h): the arrays are listed, not each segment.
    RegisterPearData(&a.acceptorBursts);
    RegisterPearData(&a.requestorBursts);
}

void CKelvoZeptDoc::Unregister(CCapturedAssociation& a) {
    // Before the association's records and segments go: a thread that reads them is refused from here on.
    UnregisterPearData(&a.acceptorBursts);
    UnregisterPearData(&a.requestorBursts);
}

CCapturedAssociation* CKelvoZeptDoc::HoldAssociation(int index, std::string* failure) {
    if (index < 0) return nullptr;
    return store_.Hold(static_cast<size_t>(index), failure);
}

void CKelvoZeptDoc::LetGoAssociation(int index) {
    if (index >= 0) store_.LetGo(static_cast<size_t>(index));
}

AssociationStore::DirectoryHold CKelvoZeptDoc::HoldDirectory(int index, std::string* failure) {
    if (index < 0) return {};
    return store_.HoldDirectory(static_cast<size_t>(index), failure);
}

void CKelvoZeptDoc::LetGoDirectory(int index) {
    if (index >= 0) store_.LetGoDirectory(static_cast<size_t>(index));
}

void CKelvoZeptDoc::FreeAll() {
    for (appframe::ChildFrame* f : Frames()) {
        if (auto* frame = qobject_cast<CChildFrame*>(f)) frame->ReleasePages();
    }
    store_.Clear();  // before the connections its associations read
    FreeConnections(&connections_);
    for (const auto& [key, peer] : peers_) statistics::RemoveStatisticsReportFile(peer.reportPath);
    peers_.clear();
}

void CKelvoZeptDoc::AttachFrame(CChildFrame* frame) {
    // The framework proposes the file's name; the document keeps its own title.
    if (!ownTitle_.isEmpty() && Title() != ownTitle_) SetTitle(ownTitle_);
    const int index = loadNext_ >= 0 ? loadNext_ : (attached_ == 0 ? 0 : -1);
    loadNext_ = -1;
    ++attached_;
    if (index >= 0 && static_cast<size_t>(index) < store_.size()) frame->LoadAssociation(this, index);
    RenumberFrames();
    if (attached_ != 1) return;
    const int count = static_cast<int>(std::min<size_t>(store_.size(), INT32_MAX));
    for (int i = 1; i < std::min(count, kWindowsOnOpen); ++i) pending_.push_back({i, false});
    if (count <= kWindowsOnOpen) {
        SchedulePending();
        return;
    }
    // The list in a turn of its own, then the windows.
    QTimer::singleShot(0, this, [this] {
        if (IsClosed()) return;
        ShowAssociationList();
        SchedulePending();
    });
}

int CKelvoZeptDoc::WindowNumberOf(const appframe::ChildFrame* frame, int position) const {
    if (store_.size() > 1) {
        if (const auto* c = qobject_cast<const CChildFrame*>(frame); c != nullptr && c->AssociationIndex() >= 0) {
            return c->AssociationIndex() + 1;
        }
    }
    return Document::WindowNumberOf(frame, position);
}

CChildFrame* CKelvoZeptDoc::FrameOfAssociation(int index) const {
    for (appframe::ChildFrame* f : Frames()) {
        auto* frame = qobject_cast<CChildFrame*>(f);
        if (frame != nullptr && frame->AssociationIndex() == index) return frame;
    }
    return nullptr;
}

bool CKelvoZeptDoc::OpenAssociations(const std::vector<int>& indices) {
    // Windows to be made, and what they may take.
    std::vector<int> fresh;
    for (int index : indices) {
        if (index < 0 || static_cast<size_t>(index) >= store_.size() || FrameOfAssociation(index) != nullptr) continue;
        if (std::none_of(pending_.begin(), pending_.end(), [index](const PendingWindow& p) { return p.index == index; })) {
            fresh.push_back(index);
        }
    }
    if (fresh.size() > static_cast<size_t>(kWindowsAtOnce)) {
        const std::vector<AssociationRow>& rows = store_.Rows();
        uint64_t megabytes = 0;
        for (int index : fresh) megabytes += WindowMegabytes(rows[static_cast<size_t>(index)]);
        const QString text =
            QStringLiteral("Open %1 windows? Together they may take about %2 MB of memory while they are open. They open "
                           "one after another; the main window answers meanwhile.")
                .arg(fresh.size())
                .arg(megabytes);
        QWidget* owner = list_ != nullptr && list_->isVisible() ? static_cast<QWidget*>(list_.data()) : nullptr;
        if (appframe::ShowBox(appframe::AppTitle(), text, DcmMbYesNo | DcmMbIconQuestion, owner) != DcmIdYes) return false;
        if (IsClosed()) return false;
    }
    for (int index : indices) {
        if (index < 0 || static_cast<size_t>(index) >= store_.size()) continue;
        const bool waiting = std::any_of(pending_.begin(), pending_.end(), [index](const PendingWindow& p) {
            return p.index == index;
        });
        if (waiting) {
            for (PendingWindow& p : pending_) {
                if (p.index == index) p.activate = true;
            }
        } else {
            pending_.push_back({index, true});
        }
    }
    SchedulePending();
    return true;
}

void CKelvoZeptDoc::SchedulePending() {
    if (pendingScheduled_ || pending_.empty()) return;
    pendingScheduled_ = true;
    QTimer::singleShot(0, this, [this] { OpenNextPending(); });
}

void CKelvoZeptDoc::OpenNextPending() {
    pendingScheduled_ = false;
    if (IsClosed() || pending_.empty() || Frames().isEmpty()) {
        pending_.clear();
        return;
    }
    const PendingWindow next = pending_.front();
    pending_.pop_front();
    CChildFrame* frame = FrameOfAssociation(next.index);
    if (frame == nullptr) frame = MakeFrame(next.index);
    if (frame != nullptr && next.activate && frame->mdiArea() != nullptr) {
        if (frame->isMinimized()) frame->showNormal();
        frame->mdiArea()->setActiveSubWindow(frame);
    }
    SchedulePending();
}

CChildFrame* CKelvoZeptDoc::MakeFrame(int index) {
    if (Template() == nullptr) return nullptr;
    QMdiArea* area = Frames().first()->mdiArea();
    if (area == nullptr) return nullptr;
    loadNext_ = index;
    appframe::ChildFrame* made = Template()->CreateFrame(this);
    loadNext_ = -1;
    if (made == nullptr) return nullptr;
    area->addSubWindow(made);
    made->show();
    appframe::FitToMdiArea(made);
    return qobject_cast<CChildFrame*>(made);
}

CAssociationListDlg* CKelvoZeptDoc::AssociationList() const { return list_.data(); }

void CKelvoZeptDoc::ShowAssociationList() {
    if (list_ == nullptr) {
        QWidget* owner = Frames().isEmpty() ? nullptr : Frames().first()->window();
        list_ = new CAssociationListDlg(store_.SharedRows(),
                                        [this](const std::vector<int>& indices) { (void)OpenAssociations(indices); }, owner);
        list_->SetDocumentTitle(Title());
        list_->SetNote(QStringLiteral("%1 associations; the windows of the first %2 are opened. Select others and "
                                      "press Open (or Return, or double-click) to open their windows.")
                           .arg(store_.size())
                           .arg(std::min<size_t>(store_.size(), kWindowsOnOpen)));
        connect(this, &appframe::Document::TitleChanged, list_.data(), [this] { list_->SetDocumentTitle(Title()); });
    }
    list_->show();
    list_->raise();
}

}  // namespace sondrel
