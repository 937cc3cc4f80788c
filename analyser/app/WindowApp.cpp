#include "analyser/app/WindowApp.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMdiArea>
#include <QPointer>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "analyser/app/AnalysedAssociations.h"
#include "analyser/app/AppDocuments.h"
#include "analyser/app/AppStartup.h"
#include "analyser/app/CAboutSplashDlg.h"
#include "analyser/app/CAssociationListDlg.h"
#include "analyser/app/CChildFrame.h"
#include "analyser/app/CKelvoZeptDoc.h"
#include "analyser/app/CDicomFrame.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/CaptureSetup.h"
#include "analyser/app/DynamicStatisticsSetup.h"
#include "analyser/app/COptionSettingDlg.h"
#include "analyser/app/CSearchDICOMFileDlg.h"
#include "analyser/app/U3Shutdown.h"
#include "analyser/app/ViewerFiles.h"
#include "analyser/capture/FileContent.h"
#include "analyser/statistics/StatisticsReportFolder.h"
#include "appframe/Boxes.h"
#include "appframe/CommandMap.h"
#include "appframe/DocManager.h"
#include "appframe/DocTemplate.h"
#include "appframe/FileDialogs.h"
#include "appframe/ImageStore.h"
#include "appframe/PathBytes.h"
#include "appframe/ProfileStore.h"
#include "appframe/RecentFileList.h"
#include "appframe/ScreenFit.h"
#include "appframe/Shell.h"
#include "appframe/ShutdownChannel.h"
#include "appframe/SingleInstance.h"
#include "appframe/StringTable.h"
#include "core/CEventLog.h"

namespace sondrel {

namespace {

constexpr int32_t kIdOption = 32773, kIdOpenCapture = 32776, kIdOpenDicom = 32777, kIdImport = 32774;
constexpr int32_t kIdExport = 32775, kIdReport = 32778, kIdDvt = 32810, kIdMergeDpm = 32812, kIdReload = 32821;
constexpr int32_t kIdExportEdited = 32833;
constexpr int32_t kIdFindFiles = 32815, kIdCapturePackets = 32818, kIdDynamicStatistics = 32834;
constexpr int32_t kIdNew = 57600, kIdOpen = 57601, kIdAbout = 57664, kIdExit = 57665, kIdFirstRecent = 57616;
constexpr int kRecentFiles = 10;
// The text encodings of the connection windows (the other two ids have no menu item).
constexpr std::pair<int32_t, const char*> kEncodings[] = {
    {40004, "Unicode(UTF-8)"}, {40006, "Chinese Simplified (GB2312)"}, {40008, "ASCII"},
    {40009, "Japanese(JIS)"},  {40010, "Japanese(Shift-JIS)"},         {40011, "Reset"},
    {40012, "Korean (iso-ir-149)"}, {40013, "Chiness Simplified (GB18030)"},
    {40014, "Western Europe (ISO) (iso-ir-100)"}, {40015, "Auto"},
};

}  // namespace

void RegisterResources() {
    appframe::RegisterImage(128, QStringLiteral(":/sondrel/images/toolbar128.png"));
    appframe::RegisterImage(139, QStringLiteral(":/sondrel/images/bitmap139.png"));
    appframe::RegisterImage(160, QStringLiteral(":/sondrel/images/bitmap160.png"));
    appframe::RegisterImage(161, QStringLiteral(":/sondrel/images/bitmap161.png"));
    for (int32_t id : {136, 138, 141, 149, 181, 187}) {
        appframe::RegisterImage(id, QStringLiteral(":/sondrel/images/bitmap%1.png").arg(id));
    }
    const std::pair<int32_t, const char*> strings[] = {
        {kIdOpenCapture, "Open a C&apture File"}, {kIdOpenDicom, "Open a &Dicom File"}, {kIdImport, "&Import Data"},
        {kIdExport, "&Export Data"}, {kIdReport, "&Report"}, {kIdDvt, "&DVT Script"}, {kIdMergeDpm, "&MergeDPM User Info"},
        {kIdExportEdited, "Export Edited Data"}, {kIdReload, "Re&load"}, {kIdAbout, "&About Sondrel..."}, {kIdOption, "&Option"}, {kIdFindFiles, "Find DICOM files"},
        {kIdCapturePackets, "Capture Packets"}, {kIdDynamicStatistics, "Dynamic Statistics And Text Dump"},
        {kIdFind, "&Find"}, {kIdFindNext, "Find &Next"}, {kIdNew, "&New"}, {kIdOpen, "&Open..."}, {kIdExit, "E&xit"}, {57344, "Sondrel"},
        {61240, "Input port."}, {61246, "Windows sockets initialization failed."},
    };
    for (const auto& [id, text] : strings) appframe::SetString(id, QString::fromLatin1(text));
}

namespace {

void LogInformation(const char* text) { CEventLog::Log(EventLogInformation, __FILE__, __LINE__, text); }

// How long the start-up splash stays: 2 s, or SONDREL_SPLASH_MS (digits, at most 600000), which
// tests set to hold the splash up while they end the program during it.
int SplashMilliseconds() {
    const char* text = std::getenv("SONDREL_SPLASH_MS");
    if (text == nullptr || *text == '\0') return 2000;
    int32_t value = 0;
    for (const char* at = text; *at != '\0'; ++at) {
        if (*at < '0' || *at > '9') return 2000;
        value = value * 10 + (*at - '0');
        if (value > 600000) return 2000;
    }
    return value;
}

// The analyser's window application: its commands and what lives as long as the main window.
class WindowApp : public appframe::CommandTarget {
public:
    WindowApp(CKelvoZeptApp& services, bool underU3)
        : services_(services),
          underU3_(underU3),
          profile_(QStringLiteral("Palindor"), QStringLiteral("Sondrel"), QStringLiteral("Sondrel")),
          recent_(profile_, kRecentFiles) {}

    int Run(CAboutSplashDlg* splash);

private:
    void AddCommands();
    void BuildFileMenu(QMenuBar* bar, bool documentMenu);
    // The capture windows' Window menu: an item that shows the document's association list.
    void AddAssociationListItem(QMenuBar* bar);
    void OpenWith(appframe::DocTemplate* docTemplate, const QString& defaultExtension, const QString& filter);
    void NewDocument();

    CKelvoZeptApp& services_;
    bool underU3_;
    appframe::ProfileStore profile_;
    appframe::RecentFileList recent_;
    appframe::DocManager docs_;
    appframe::CommandMap commands_;
    appframe::DocTemplate* capture_ = nullptr;
    appframe::DocTemplate* dicom_ = nullptr;
    std::unique_ptr<CMainFrame> frame_;
};

void WindowApp::OpenWith(appframe::DocTemplate* docTemplate, const QString& defaultExtension, const QString& filter) {
    appframe::FileDialogOptions options;
    options.title = QStringLiteral("Open");
    options.defaultExtension = defaultExtension;
    options.filter = filter;
    docs_.OpenWithTemplate(docTemplate, options, frame_.get());
}

void WindowApp::NewDocument() {
    QStringList names;
    for (const auto& t : docs_.Templates()) names << t->DocString(appframe::DocTemplate::FileNewName);
    bool ok = false;
    const QString chosen = QInputDialog::getItem(frame_.get(), QStringLiteral("New"), QStringLiteral("New"), names, 0, false, &ok);
    if (!ok) return;
    docs_.NewDocument(docs_.Templates()[static_cast<size_t>(names.indexOf(chosen))].get());
}

void WindowApp::AddCommands() {
    for (int32_t id : {kIdOpenCapture, kIdOpenDicom, kIdImport, kIdExport, kIdReport, kIdDvt, kIdMergeDpm, kIdExportEdited, kIdReload, kIdAbout,
                       kIdOption, kIdFindFiles, kIdCapturePackets, kIdDynamicStatistics, kIdNew, kIdExit})
        commands_.Add(id, appframe::LoadString(id));
    commands_.Add(kIdOpen, appframe::LoadString(kIdOpen), QKeySequence(QStringLiteral("Ctrl+O")));
    commands_.Add(kIdFind, appframe::LoadString(kIdFind), QKeySequence(QStringLiteral("Ctrl+F")));
    for (const auto& [id, text] : kEncodings) commands_.Add(id, QString::fromLatin1(text), {}, true);
    commands_.Add(kIdFindNext, appframe::LoadString(kIdFindNext), QKeySequence(QStringLiteral("F3")));
    for (int i = 0; i < kRecentFiles; ++i) commands_.Add(kIdFirstRecent + i, QString());

    Commands().On(kIdOpenCapture, [this] {
        OpenWith(capture_, QStringLiteral("Cap"),
                 QStringLiteral("Sniffer file(*.Cap;*.pcap;*.pcapng;*.gz;*.dnm;*.5vw;*.enc;*.trc;*.fdc;*.syc)|*.Cap;*.pcap;*.pcapng;*.gz;*.dnm;*.5vw;*.enc;*.trc;*.fdc;*.syc|all files(*.*)|*.*|"));
    });
    Commands().On(kIdOpenDicom, [this] {
        OpenWith(dicom_, QStringLiteral("dcm"), QStringLiteral("Dicom file(*.dcm)|*.dcm|all files(*.*)|*.*|"));
    });
    Commands().On(kIdAbout, [this] {
        CAboutSplashDlg about(false, frame_.get());
        about.exec();
    });
    Commands().On(kIdNew, [this] { NewDocument(); });
    Commands().On(kIdImport, [this] { docs_.NewDocument(capture_); });
    Commands().On(kIdCapturePackets, [this] {
        RunCapturePackets(frame_.get(), docs_, capture_, [this] { commands_.Execute(kIdImport); });
    });
    Commands().On(kIdDynamicStatistics, [this] { RunDynamicStatistics(frame_.get()); });
    Commands().On(kIdFindFiles, [this] {
        auto* search = frame_->ToolDialog<CSearchDICOMFileDlg>(CMainFrame::FileSearchKey(), [this] {
            return new CSearchDICOMFileDlg(frame_.get(), [this](const QString& path) {
                docs_.SetPreferredTemplate(dicom_);
                (void)docs_.OpenDocumentFile(path);
            });
        });
        search->show();
        search->raise();
        search->activateWindow();
    });
    Commands().On(kIdOpen, [this] { docs_.DoFileOpen(frame_.get()); });
    Commands().On(kIdExit, [this] { frame_->close(); });
    Commands().On(kIdOption, [this] {
        COptionSettingDlg dialog([this] { services_.ReopenSettings(); }, frame_.get());
        dialog.exec();
    });
    for (int i = 0; i < kRecentFiles; ++i) {
        Commands().On(kIdFirstRecent + i, [this, i] { docs_.OpenRecentFile(i); });
        Commands().OnUpdate(kIdFirstRecent + i, [this, i](appframe::CmdUI& ui) { ui.enabled = i < recent_.Entries().size(); });
    }
}

void WindowApp::AddAssociationListItem(QMenuBar* bar) {
    for (QAction* a : bar->actions()) {
        if (a->text() != QStringLiteral("&Window") || a->menu() == nullptr) continue;
        // Window > Associations...: the active capture document's association list, shown again.
        a->menu()->addAction(QStringLiteral("&Associations..."), frame_.get(), [this] {
            auto* child = qobject_cast<CChildFrame*>(frame_->ActiveChild());
            auto* document = child != nullptr ? dynamic_cast<CKelvoZeptDoc*>(child->GetDocument()) : nullptr;
            if (document == nullptr) return;
            document->ShowAssociationList();
            document->AssociationList()->activateWindow();
        });
    }
}

void WindowApp::BuildFileMenu(QMenuBar* bar, bool documentMenu) {
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    for (int32_t id : {kIdNew, kIdOpen, kIdOpenCapture, kIdOpenDicom}) file->addAction(commands_.Action(id));
    file->addSeparator();
    for (int32_t id : {kIdImport, kIdExport}) file->addAction(commands_.Action(id));
    if (documentMenu) {
        file->addSeparator();
        for (int32_t id : {kIdReport, kIdDvt, kIdMergeDpm, kIdExportEdited, kIdReload}) file->addAction(commands_.Action(id));
    }
    file->addSeparator();
    QObject::connect(file, &QMenu::aboutToShow, file, [this, file] {
        // The recent files, numbered, between the last separator and Exit.
        for (int i = 0; i < kRecentFiles; ++i) file->removeAction(commands_.Action(kIdFirstRecent + i));
        QAction* exit = commands_.Action(kIdExit);
        for (int i = 0; i < recent_.Entries().size() && i < kRecentFiles; ++i) {
            QAction* a = commands_.Action(kIdFirstRecent + i);
            a->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(recent_.Entries()[i]));
            file->insertAction(exit, a);
        }
    });
    file->addAction(commands_.Action(kIdExit));
    if (documentMenu) {
        QMenu* edit = bar->addMenu(QStringLiteral("Edit(&E)"));
        for (int32_t id : {kIdFind, kIdFindNext}) edit->addAction(commands_.Action(id));
        QMenu* encoding = bar->addMenu(QStringLiteral("E&ncoding"));
        for (const auto& [id, text] : kEncodings) encoding->addAction(commands_.Action(id));
    }
    QMenu* tools = bar->addMenu(QStringLiteral("&Tools"));
    for (int32_t id : {kIdCapturePackets, kIdDynamicStatistics, kIdFindFiles, kIdOption}) tools->addAction(commands_.Action(id));
    if (documentMenu) {
        QMenu* window = bar->addMenu(QStringLiteral("&Window"));
        window->addAction(QStringLiteral("&Cascade"), frame_->Area(), &QMdiArea::cascadeSubWindows);
        window->addAction(QStringLiteral("&Tile"), frame_->Area(), &QMdiArea::tileSubWindows);
        frame_->AddWindowList(window);
    }
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->addAction(commands_.Action(kIdAbout));
}

int WindowApp::Run(CAboutSplashDlg* splash) {
    auto endSplash = [splash] {
        if (splash != nullptr) splash->hide();
    };
    // What the viewers were given in earlier runs goes after a day; the statistics reports of
    // runs that ended without removing theirs go now.
    (void)RemoveStaleViewerFiles(ViewerTempFolder(), std::time(nullptr));
    (void)statistics::RemoveAbandonedReportFolders(ViewerTempFolder());
    recent_.Load();
    docs_.SetRecentFileList(&recent_);
    capture_ = AddCaptureTemplate(docs_);
    dicom_ = docs_.AddTemplate(std::make_unique<appframe::DocTemplate>(
        130, QString::fromLatin1(kDicomDocString), [] { return new CDicomDoc; }, MakeDicomView, MakeDicomFrame));

    // Every route opens a path as what its content is; a file that is neither goes to the parse
    // wizard, which says so.
    docs_.SetContentChooser([this](const QString& path) -> appframe::DocTemplate* {
        const std::string bytes = appframe::PathBytes(path);
        std::error_code error;
        if (!std::filesystem::is_regular_file(bytes, error) || ::access(bytes.c_str(), R_OK) != 0) return nullptr;
        return QuickFileContentKind(bytes) == FileContentKind::Dicom ? dicom_ : capture_;
    });

    AddCommands();
    frame_ = std::make_unique<CMainFrame>(docs_, commands_, capture_, dicom_);
    frame_->SetAppTarget(this);
    commands_.SetRoute([this] { return frame_->Route(); });
    frame_->SetMenuBuilder(128, [this](QMenuBar* bar) { BuildFileMenu(bar, false); });
    frame_->SetMenuBuilder(129, [this](QMenuBar* bar) {
        BuildFileMenu(bar, true);
        AddCaptureEditMenu(bar, commands_);
        AddAssociationListItem(bar);
    });
    frame_->SetMenuBuilder(130, [this](QMenuBar* bar) {
        BuildFileMenu(bar, true);
        AddDicomMenus(bar, commands_);
    });
    frame_->RebuildMenu();
    commands_.UpdateAll();

    appframe::Shell::Instance()->SetShutdownRoutine([this] { frame_->ShutDown(); });
    struct RoutineReset {
        ~RoutineReset() { appframe::Shell::Instance()->SetShutdownRoutine({}); }
    } routineReset;
    appframe::Shell* shell = appframe::Shell::Instance();

    int status = 0;
    const std::string file = services_.CommandLine().fileName;
    // A shutdown asked for during start-up (the splash, the services) ends the program before the
    // main window shows.
    bool quit = shell->ShutdownRequested();
    // The splash never stands over a dialog of the opening (the parse wizard, an error box).
    if (!file.empty()) endSplash();
    if (!quit && !file.empty() && docs_.OpenDocumentFile(appframe::PathFromBytes(file)) == nullptr) {
        // A file that cannot be opened fails start-up, unless a shutdown ended its opening.
        status = shell->ShutdownRequested() ? 0 : 1;
        quit = true;
        if (underU3_) DeleteU3ShutdownMarker(U3MarkerPath());
    }
    if (!quit && shell->ShutdownRequested()) quit = true;
    if (!quit) {
        frame_->showMaximized();
        endSplash();
        if (underU3_) {
            bool existed = false;
            if (CheckU3ShutdownMarker(U3MarkerPath(), std::time(nullptr), &existed) == 1) {
                LogInformation("U3Shutdown");
                quit = true;
            } else if (existed) {
                LogInformation("U3NotShutdown");
            }
        }
    }
    // A request that came meanwhile ran before the routine was set or closed a window not yet shown.
    if (!quit && !shell->ShutdownRequested()) QApplication::exec();
    endSplash();

    recent_.Save();
    docs_.SetRecentFileList(nullptr);
    frame_.reset();
    return status;
}

}  // namespace

int RunWindows(int argc, char** argv, bool oneWindowPerSettings) {
    // Tests run the program inside their own application object.
    std::unique_ptr<QApplication> app;
    if (QApplication::instance() == nullptr) app = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);
    appframe::Shell shell(QStringLiteral("Sondrel"));
    appframe::InstallCoreBoxHandler();
    appframe::KeepWindowsOnScreen();
    RegisterResources();

    // SIGTERM and, under the launch pad, its socket end the program from here on; until the main
    // frame's routine is set, a request ends the splash and start-up skips the main window.
    const bool underU3 = std::getenv("U3_APP_DATA_PATH") != nullptr;
    appframe::ShutdownChannel channel([] { appframe::Shell::Instance()->RequestShutdown(); });
    channel.WatchTerminateSignal();
    // The close a signal asks for answers within a turn of the event loop; a close that still
    // has not ended after the grace time (a loop that does not return, a hung box) ends there.
    channel.EndWithinGrace(kShutdownGraceSeconds);
    if (underU3) {
        channel.Listen(appframe::ShutdownChannel::SocketName(QString::fromLatin1(kU3ShutdownMessage)), QByteArray(kU3ShutdownMessage));
    }

    // The services (log, settings, dictionary) start before the splash shows.
    CKelvoZeptApp services;
    services.InitInstance(argc, argv);
    // The settings, the recent files and the window places are written when the program
    // closes: a second window on the same settings would overwrite what the first one saves.
    std::optional<appframe::SingleInstance> claim;
    if (oneWindowPerSettings && !services.IniPath().empty()) {
        claim = appframe::SingleInstance::Claim("sondrel", services.IniPath());
        if (!claim) {
            appframe::ShowBox(appframe::AppTitle(),
                              QString::fromStdString(appframe::SecondInstanceText("Sondrel", services.IniPath())),
                              DcmMbOk | DcmMbIconWarning);
            services.ExitInstance();
            DcmSetMessageBoxHandler(nullptr);
            return 1;
        }
    }

    auto splash = std::make_unique<CAboutSplashDlg>(true);
    shell.SetShutdownRoutine([&splash] { splash->EndSplash(); });
    if (!shell.ShutdownRequested()) splash->ShowSplash(SplashMilliseconds());
    shell.SetShutdownRoutine({});
    int status = 0;
    {
        WindowApp windows(services, underU3);
        status = windows.Run(splash.get());
        splash.reset();
    }
    // The analysed associations nobody took, then the services, then the marker.
    for (CCapturedAssociation* a : AnalyzedPeerPairsAtExit()) FreeAnalysedAssociation(a);
    AnalyzedPeerPairsAtExit().clear();
    services.ExitInstance();
    if (underU3) DeleteU3ShutdownMarker(U3MarkerPath());
    DcmSetMessageBoxHandler(nullptr);
    return status;
}

}  // namespace sondrel
