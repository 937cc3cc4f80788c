#include "analyser/app/CKelvoZeptDoc.h"

#include "analyser/statistics/StatisticsReportFiles.h"

#include <QMdiArea>
#include <QTimer>

#include "analyser/app/AnalysedAssociations.h"
#include "analyser/app/AppDocuments.h"
#include "analyser/app/AppState.h"
#include "analyser/app/AppStartup.h"
#include "analyser/app/CChildFrame.h"
#include "analyser/app/CErrorDlg.h"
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

namespace sondrel {

int32_t ReadGeneralInt(const char* key, int32_t fallback) {
    CIniStore* ini = CIniStore::GetInstance();
    int32_t value = fallback;
    if (ini == nullptr || ini->ReadInt("General", key, &value) != 1) return fallback;
    return value;
}

CKelvoZeptDoc::CKelvoZeptDoc() = default;

CKelvoZeptDoc::~CKelvoZeptDoc() { FreeAll(); }

void CKelvoZeptDoc::ExtractSelected(const std::vector<uint16_t>& selection, int32_t skipErrors, std::string& errors) {
    EngineJob job;
    for (uint16_t index : selection) {
        if (index >= connections_.size()) continue;
        auto* association = new CCapturedAssociation;
        association->connection = connections_[index];
        // The windows show long binary values by their first bytes: memory follows what is shown.
        association->dataSetKeeping = DataSetKeeping::Shown;
        job.Run([&](const capture::JobControl& control) {
            ExtractAssociationMessages(association, errors, skipErrors, AskYesNo, control);
        });
        if (association != nullptr && association->pdus != nullptr) {
            associations_.push_back(association);
        } else if (association != nullptr) {
            association->connection = nullptr;  // the document's connections array owns it
            DcmFreeMessageList(association->messages);
            FreePduList(&association->pdus);
            delete association;
        }
    }
}

bool CKelvoZeptDoc::OnOpenDocument(const QString& path) {
    if (!Document::OnOpenDocument(path)) return false;
    std::vector<uint16_t> selection;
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
    SetTitle(ownTitle_);
    const int32_t skip = ReadGeneralInt("SkipErrorMessage", 0) == 1 ? 1 : 0;
    std::string errors;
    ExtractSelected(selection, skip, errors);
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
        if (a->connection != nullptr) connections_.push_back(a->connection);
        associations_.push_back(a);
    }
    pairs.clear();
    UnlockAnalyzedPeerPairs();
    if (associations_.empty()) return false;
    Register();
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
    ExtractSelected({0}, 0, errors);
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
    if (associations_.empty()) {
        FreeAll();
        appframe::ShowError(QString::fromLatin1(kNoAssociationText));
        return false;
    }
    Register();
    return true;
}

void CKelvoZeptDoc::Register() {
    CCaptureReader::RegisterSegments(connections_);
    for (CCapturedAssociation* a : associations_) {
        RegisterPearData(&a->acceptorBursts);
        RegisterPearData(&a->requestorBursts);
    }
    registered_ = true;
}

void CKelvoZeptDoc::FreeAll() {
    if (registered_) {
        for (CCapturedAssociation* a : associations_) {
            UnregisterPearData(&a->acceptorBursts);
            UnregisterPearData(&a->requestorBursts);
        }
        CCaptureReader::UnregisterSegments(connections_);
        registered_ = false;
    }
    for (appframe::ChildFrame* f : Frames()) {
        if (auto* frame = qobject_cast<CChildFrame*>(f)) frame->ReleasePages();
    }
    for (CCapturedAssociation* a : associations_) {
        a->connection = nullptr;  // freed with the connections below
        FreeAnalysedAssociation(a);
    }
    associations_.clear();
    FreeConnections(&connections_);
    for (const auto& [key, peer] : peers_) statistics::RemoveStatisticsReportFile(peer.reportPath);
    peers_.clear();
}

void CKelvoZeptDoc::AttachFrame(CChildFrame* frame) {
    // The framework proposes the file's name; the document keeps its own title.
    if (!ownTitle_.isEmpty() && Title() != ownTitle_) SetTitle(ownTitle_);
    const int index = attached_++;
    if (index < static_cast<int>(associations_.size())) frame->LoadAssociation(this, index);
    if (index == 0 && associations_.size() > 1) {
        QTimer::singleShot(0, this, [this] { OpenFurtherFrames(); });
    }
}

void CKelvoZeptDoc::OpenFurtherFrames() {
    if (Frames().isEmpty() || Template() == nullptr) return;
    QMdiArea* area = Frames().first()->mdiArea();
    if (area == nullptr) return;
    while (attached_ < static_cast<int>(associations_.size())) {
        appframe::ChildFrame* frame = Template()->CreateFrame(this);
        if (frame == nullptr) return;
        area->addSubWindow(frame);
        frame->show();
        appframe::FitToMdiArea(frame);
    }
}

}  // namespace sondrel
