/*
 * Builds the capture page's widgets and carries values between them and the capture engine the
 * page inherits. The first show fills the lists; after that UpdateData moves the fields in one
 * direction or the other, and the Start buttons open the adapter and launch the engine's threads.
 * What those threads report comes back through callbacks that post to the window thread, where
 * ApplyState and the labels change. The filter history lives in QSettings, the time format in the
 * ini store. The threads must have ended before the page is destroyed.
 */
#include "analyser/app/CWinpcapCapturePg.h"
#include "core/SuiteLayout.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QUrl>

#include <arpa/inet.h>

#include "analyser/app/AnalysedAssociations.h"
#include "analyser/app/CRemoteInterface.h"
#include "analyser/capture/RemoteInterface.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "appframe/Boxes.h"
#include "appframe/DropFileEdit.h"
#include "appframe/FileDialogs.h"
#include "core/CIniStore.h"

namespace sondrel {

namespace {

// Both status ids of the engine are set to this one, so OnCaptureStatus needs a single label and
// drops texts sent under other ids.
constexpr uint32_t kStatusId = 1175;
// Limits the whole combo list, the two examples included, so at most 18 history entries are
// written back.
constexpr int kFilterEntries = 20;
const char* kFilterGroup = "WinPcapFilter";

QString ObjectName(int32_t id) { return QStringLiteral("id%1").arg(id); }

// QSettings cannot be copied; returning the temporary directly works because C++17 builds it in
// the caller's object.
QSettings Profile() { return QSettings(QStringLiteral("Palindor"), QStringLiteral("Sondrel")); }

QString DroppedText(uint64_t dropped) { return QStringLiteral("Dropped frames: %1").arg(dropped); }

}  // namespace

// The position in this list is the value that is stored, and Initialise accepts 0 to 2, so a new
// entry goes at the end and needs that range widened.
QStringList TimeFormatNames() {
    return {QStringLiteral("Sec.since beginning of capture"), QStringLiteral("YYYY-MM-DD HH:MM:SS.M"),
            QStringLiteral("Sec. since Epoch(1970-01-01)")};
}

// The callback runs before the base class opens the list, so the popup already shows the entries
// it put in.
void FilterCombo::showPopup() {
    if (beforePopup) beforePopup();
    QComboBox::showPopup();
}

CWinpcapCapturePg::CWinpcapCapturePg(QWidget* parent) : PropertyPage(QStringLiteral("WinPcap Capture"), parent) {
    setObjectName(QStringLiteral("CWinpcapCapturePg"));
    captureStatusId = kStatusId;
    parseStatusId = kStatusId;
    ownerWindow = true;

    // The row number advances with the last widget of each row; a widget added to a row has to
    // come before that call.
    auto* grid = new QGridLayout(this);
    int row = 0;
    // Returns the pointer with its own type, so that one helper can name widgets of different
    // classes and still fill the typed members.
    const auto make = [this](auto* widget, int32_t id) {
        widget->setObjectName(ObjectName(id));
        return widget;
    };
    interfaces_ = make(new QComboBox(this), 1153);
    interfaces_->setMinimumWidth(360);
    remote_ = make(new QPushButton(QStringLiteral("Remote"), this), 1245);
    grid->addWidget(new QLabel(QStringLiteral("Interface:"), this), row, 0);
    grid->addWidget(interfaces_, row, 1, 1, 3);
    grid->addWidget(remote_, row++, 4);
    address_ = make(new QLineEdit(this), 1155);
    // For display only: ShowInterfaceInfo fills it, and ApplyState leaves it out so that going
    // idle does not enable it.
    address_->setEnabled(false);
    timeFormat_ = make(new QComboBox(this), 1197);
    grid->addWidget(new QLabel(QStringLiteral("IP Address:"), this), row, 0);
    grid->addWidget(address_, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("Time Format"), this), row, 2);
    grid->addWidget(timeFormat_, row++, 3, 1, 2);
    filter_ = make(new FilterCombo(this), 1157);
    filter_->setEditable(true);
    // Without this, Return in the edit field would add the text to the list by itself; entries
    // should come only from RefreshFilterList and AddFilterToHistory.
    filter_->setInsertPolicy(QComboBox::NoInsert);
    filterHelp_ = make(new QPushButton(QStringLiteral("Filter Help"), this), 1158);
    grid->addWidget(new QLabel(QStringLiteral("Filter:"), this), row, 0);
    grid->addWidget(filter_, row, 1, 1, 3);
    grid->addWidget(filterHelp_, row++, 4);
    output_ = make(new appframe::CDropFileEdit(this), 1166);
    browse_ = make(new QPushButton(QStringLiteral("..."), this), 1171);
    grid->addWidget(new QLabel(QStringLiteral("Output File:"), this), row, 0);
    grid->addWidget(output_, row, 1, 1, 3);
    grid->addWidget(browse_, row++, 4);
    maxBuffer_ = make(new QLineEdit(this), 1247);
    maxWindows_ = make(new QLineEdit(this), 1182);
    grid->addWidget(new QLabel(QStringLiteral("Max.Buffer:"), this), row, 0);
    auto* bufferRow = new QHBoxLayout;
    bufferRow->addWidget(maxBuffer_);
    bufferRow->addWidget(new QLabel(QStringLiteral("M"), this));
    grid->addLayout(bufferRow, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("Max. Dynamic Wnd:"), this), row, 2);
    grid->addWidget(maxWindows_, row++, 3);
    status_ = make(new QLabel(QStringLiteral("Ready"), this), 1175);
    status_->setFrameShape(QFrame::StyledPanel);
    status_->setMinimumWidth(360);
    grid->addWidget(status_, row++, 0, 1, 5);
    dropped_ = new QLabel(DroppedText(0), this);
    dropped_->setObjectName(QStringLiteral("droppedFrames"));
    grid->addWidget(dropped_, row++, 0, 1, 5);
    auto* buttons = new QHBoxLayout;
    dynamic_ = make(new QPushButton(QStringLiteral("Dynamic Analyze"), this), 1178);
    start_ = make(new QPushButton(QStringLiteral("Start"), this), 1173);
    start_->setDefault(true);
    stop_ = make(new QPushButton(QStringLiteral("Stop"), this), 1174);
    analyze_ = make(new QPushButton(QStringLiteral("Analyze"), this), 1172);
    for (QPushButton* b : {dynamic_, start_, stop_, analyze_}) buttons->addWidget(b);
    grid->addLayout(buttons, row++, 0, 1, 5);

    // The activated signal comes from a user's choice only, so ShowEntries can set the current
    // index without selecting the adapter again.
    connect(interfaces_, &QComboBox::activated, this, [this](int index) {
        interfaceSelection = index;
        SelectInterface();
    });
    connect(remote_, &QPushButton::clicked, this, &CWinpcapCapturePg::Remote);
    filter_->beforePopup = [this] { RefreshFilterList(); };
    connect(filterHelp_, &QPushButton::clicked, this, &CWinpcapCapturePg::FilterHelp);
    connect(browse_, &QPushButton::clicked, this, &CWinpcapCapturePg::BrowseOutput);
    connect(dynamic_, &QPushButton::clicked, this, &CWinpcapCapturePg::DynamicAnalyze);
    connect(start_, &QPushButton::clicked, this, &CWinpcapCapturePg::Start);
    connect(stop_, &QPushButton::clicked, this, &CWinpcapCapturePg::StopCapture);
    connect(analyze_, &QPushButton::clicked, this, &CWinpcapCapturePg::Analyze);

    // Finished associations go to the application's array; the main window opens them.
    handOver = [](std::vector<CCapturedAssociation*>&& associations) {
        // The pointers are appended between lock and unlock, because the array is shared with the
        // code that opens the associations.
        std::vector<CCapturedAssociation*>& pairs = LockAnalyzedPeerPairs();
        pairs.insert(pairs.end(), associations.begin(), associations.end());
        UnlockAnalyzedPeerPairs();
    };
}

CWinpcapCapturePg::~CWinpcapCapturePg() {
    // The threads call this page's operations: they end before the page does.
    Abort();
    // The wait cannot be left to a base class destructor: by then this class's overrides and its
    // guard_ no longer exist.
    WaitForThreads();
}

void CWinpcapCapturePg::showEvent(QShowEvent* event) {
    PropertyPage::showEvent(event);
    if (!initialised_) Initialise();
}

void CWinpcapCapturePg::Initialise() {
    // Set before the lists are filled, so that a second show cannot add the time formats twice.
    initialised_ = true;
    LoadDeviceList();
    timeFormat_->addItems(TimeFormatNames());
    int32_t format = 0;
    if (CIniStore* ini = CIniStore::GetInstance()) {
        // Error display is switched off for this one read, and the thread's former setting is put
        // back afterwards.
        const int32_t show = CIniStore::SetThreadShowErrors(0);
        // A failed read or a value outside the list falls back to the first format: a stored 3
        // gives 0.
        if (ini->ReadInt("General", "TimeFormat", &format) != 1 || format < 0 || format > 2) format = 0;
        CIniStore::SetThreadShowErrors(show);
    }
    timeFormat_->setCurrentIndex(format);
    ApplyState(true);
    UpdateData(false);
}

// Rebuilds the combo only when the engine's entries differ from those last shown. A selection of
// -1 becomes 0 when there is an entry to select; with an empty list it stays -1, which selects
// nothing.
void CWinpcapCapturePg::ShowEntries() {
    if (shownEntries_ != InterfaceEntries()) {
        shownEntries_ = InterfaceEntries();
        interfaces_->clear();
        for (const std::string& e : shownEntries_) interfaces_->addItem(QString::fromStdString(e));
    }
    if (interfaceSelection < 0 && interfaces_->count() > 0) interfaceSelection = 0;
    interfaces_->setCurrentIndex(interfaceSelection);
}

// One routine serves both directions. The filter is exchanged by hand because it sits in a combo,
// and the path passes through a QString because the engine's field is a std::string, which is
// written back only when saving.
void CWinpcapCapturePg::DoDataExchange(appframe::DataExchange& dx) {
    QString text = QString::fromStdString(filter);
    if (dx.Saving()) filter = filter_->currentText().toStdString();
    else filter_->setEditText(text);
    QString path = QString::fromStdString(outputPath);
    dx.Text(output_, path);
    if (dx.Saving()) outputPath = path.toStdString();
    dx.Int(maxBuffer_, maxBufferMb);
    dx.Int(maxWindows_, maxWindows);
}

// True reads the widgets into the engine's fields, false shows the fields. The interface is
// handled here and not in DoDataExchange, since its list may have to be rebuilt before an index
// can be set.
void CWinpcapCapturePg::UpdateData(bool toFields) {
    if (toFields) {
        interfaceSelection = interfaces_->currentIndex();
        ExchangeInterface(true);
    } else {
        ShowEntries();
    }
    PropertyPage::UpdateData(toFields, true);
}

void CWinpcapCapturePg::ShowInterfaceInfo() {
    address_->setText(QString::fromStdString(FormatIpAddress(htonl(interfaceAddress))));
    QString tip;
    for (const std::string& line : adapterLines) tip += QString::fromStdString(line);
    address_->setToolTip(tip.trimmed());
    interfaces_->setToolTip(tip.trimmed());
}

void CWinpcapCapturePg::OnCaptureStateChanged(int32_t idle) {
    // The lambda captures the value and not this; the page is handed to it when the call runs on
    // the window thread.
    guard_.GetHandle().Post([idle](QObject* page) { static_cast<CWinpcapCapturePg*>(page)->ApplyState(idle != 0); });
}

void CWinpcapCapturePg::OnCaptureStatus(uint32_t id, std::string text) {
    if (id != kStatusId) return;
    // Converted before posting, so the queued call owns its text.
    guard_.GetHandle().Post([text = QString::fromStdString(text)](QObject* page) {
        static_cast<CWinpcapCapturePg*>(page)->status_->setText(text);
    });
}

void CWinpcapCapturePg::OnDroppedFrames(uint64_t dropped) {
    guard_.GetHandle().Post([dropped](QObject* page) { static_cast<CWinpcapCapturePg*>(page)->dropped_->setText(DroppedText(dropped)); });
}

// Holds the one list of controls that are locked during a capture; Stop is their opposite. Going
// idle also clears the status line unless KeepStatus() asks for its text to stay.
void CWinpcapCapturePg::ApplyState(bool idle) {
    idle_ = idle;
    // The list type is spelled out because the pointers have different classes and no common type
    // would be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{start_, dynamic_, interfaces_, remote_, timeFormat_, filterHelp_,
                                                      filter_, output_, browse_, analyze_, maxBuffer_, maxWindows_})
        w->setEnabled(idle);
    stop_->setEnabled(!idle);
    if (idle && KeepStatus() == 0) status_->clear();
}

// The time format is stored before the adapter is opened, so the choice is remembered even when
// opening fails.
void CWinpcapCapturePg::Start() {
    timeFormat = std::max(0, timeFormat_->currentIndex());
    if (CIniStore* ini = CIniStore::GetInstance()) ini->WriteInt("General", "TimeFormat", timeFormat);
    // On failure the mode DynamicAnalyze set is taken back, or the next plain Start would inherit
    // it.
    if (OpenAdapter() == 0) {
        dynamicAnalysis = 0;
        return;
    }
    // Only now is the previous capture's count replaced; a failed opening leaves it on show.
    dropped_->setText(DroppedText(0));
    StartThreads();
}

void CWinpcapCapturePg::DynamicAnalyze() {
    dynamicAnalysis = 1;
    Start();
}

// The buttons are not touched here; they change when the engine reports through
// OnCaptureStateChanged.
void CWinpcapCapturePg::StopCapture() { Stop(); }

void CWinpcapCapturePg::Analyze() {
    // Brings a path just typed into outputPath before it is tested.
    UpdateData(true);
    const QString path = QString::fromStdString(outputPath);
    if (!path.isEmpty() && QFileInfo(path).isFile()) {
        // Set before the sheet ends: the sheet closes with a reject, so this flag, not the dialog
        // result, carries the request.
        analyseRequested = true;
        if (sheet_ != nullptr) sheet_->reject();
        return;
    }
    appframe::ShowError(QStringLiteral("Not valid file to open"));
}

void CWinpcapCapturePg::BrowseOutput() {
    appframe::FileDialogOptions options;
    options.open = false;
    options.title = QStringLiteral("Save As");
    options.filter = QStringLiteral("capture file(*.pcap)|*.pcap|all files(*.*)|*.*|");
    options.defaultExtension = QStringLiteral("pcap");
    options.initialName = output_->text();
    // The working directory is put back after the dialog, so that relative paths keep their
    // meaning should it have changed.
    const QString current = QDir::currentPath();
    const std::optional<QString> chosen = appframe::GetFileName(this, options);
    QDir::setCurrent(current);
    if (chosen) output_->setText(*chosen);
}

void CWinpcapCapturePg::FilterHelp() {
    // The name is appended directly, so DataFolder() has to end with a separator.
    const QString page = QString::fromStdString(suite::RunningLayout().DataFolder() + "CaptureFilterHelp.html");
    QDesktopServices::openUrl(QUrl::fromLocalFile(page));
}

void CWinpcapCapturePg::Remote() {
    if (!capture::RemoteCaptureAvailable(Library())) {
        appframe::ShowWarning(QStringLiteral("Remote capture is not available here: this system's capture library has no "
                                             "remote-capture functions."));
        return;
    }
    CRemoteInterface dialog(&Library(), &credentials, static_cast<int32_t>(InterfaceEntries().size()), this);
    if (dialog.exec() != QDialog::Accepted) return;
    const pcap_if_t* chosen = dialog.Chosen();
    // Copied as text because the pointer leads into the dialog's device list, which is handed over
    // below.
    const std::string chosenName = chosen != nullptr && chosen->name != nullptr ? chosen->name : "";
    // Looked up before the merge, while the index still refers to the old list.
    const pcap_if_t* previous = PcapDeviceAt(DeviceList(), interfaceSelection);
    const size_t before = InterfaceEntries().size();
    if (!MergeDevices(dialog.TakeDevices())) return;
    // The device chosen in the dialog when it was added, else the one selected before.
    int32_t index = -1;
    int32_t position = 0;
    for (pcap_if_t* d = DeviceList(); d != nullptr; d = d->next, ++position) {
        // Only devices added by the merge count: with 3 devices before and 2 added, a match at
        // position 4 is taken, while an equal name at position 1 is passed over.
        if (static_cast<size_t>(position) >= before && !chosenName.empty() && d->name != nullptr && chosenName == d->name) {
            index = position;
            break;
        }
    }
    if (index < 0) index = PcapDeviceIndex(DeviceList(), previous);
    interfaceSelection = index;
    UpdateData(false);
    // Setting the index in code sends no activated signal, so the engine has to be told here.
    SelectInterface();
}

// Saves the typed filter first, because clearing and refilling the combo changes its edit text;
// the later UpdateData(false) puts it back.
void CWinpcapCapturePg::RefreshFilterList() {
    UpdateData(true);
    filter_->clear();
    filter_->addItem(QStringLiteral("host %1 and tcp").arg(QString::fromStdString(FormatIpAddress(htonl(interfaceAddress)))));
    filter_->addItem(QStringLiteral("host A and host B and tcp"));
    QSettings settings = Profile();
    settings.beginGroup(QString::fromLatin1(kFilterGroup));
    for (int i = 0; i < kFilterEntries; ++i) {
        const QVariant value = settings.value(QStringLiteral("Filter %1").arg(i));
        // The history ends at the first missing or empty entry, so the saved numbers must run
        // without a gap.
        if (!value.isValid() || value.toString().isEmpty()) break;
        filter_->addItem(value.toString());
    }
    UpdateData(false);
    const int found = filter_->findText(QString::fromStdString(filter), Qt::MatchFixedString);
    if (found >= 0) filter_->setCurrentIndex(found);
}

void CWinpcapCapturePg::OnFilterApplied() { AddFilterToHistory(QString::fromStdString(filter)); }

void CWinpcapCapturePg::AddFilterToHistory(const QString& filterText) {
    const QString text = filterText.trimmed();
    if (text.isEmpty()) return;
    // Inserting and removing entries may change the edit text, so it is kept here and restored
    // below.
    const QString edited = filter_->currentText();
    const int found = filter_->findText(text, Qt::MatchFixedString);
    // Index 2 is the first place after the two examples. The search ignores case, hence the second
    // comparison: "TCP" is added although "tcp" is listed, while an identical first match keeps
    // its place.
    if ((found < 0 || filter_->itemText(found) != text) && filter_->count() >= 2) filter_->insertItem(2, text);
    while (filter_->count() > kFilterEntries) filter_->removeItem(filter_->count() - 1);
    filter_->setEditText(edited);
    if (filter_->count() < 3) return;
    QSettings settings = Profile();
    settings.beginGroup(QString::fromLatin1(kFilterGroup));
    // Entry 2 is saved as "Filter 0" and entry 19 as "Filter 17"; the examples are not saved.
    for (int i = 2; i < kFilterEntries && i < filter_->count(); ++i)
        settings.setValue(QStringLiteral("Filter %1").arg(i - 2), filter_->itemText(i));
}

}  // namespace sondrel
