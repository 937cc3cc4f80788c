#include "analyser/app/CDynamicStatistics.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <arpa/inet.h>

#include <cstring>
#include <filesystem>

#include "analyser/app/CFloatSliderCtrl.h"
#include "analyser/app/CScrollingChartWnd.h"
#include "analyser/app/CDumpTextSettingDlg.h"
#include "analyser/app/StatisticsView.h"
#include "analyser/app/CStatisticsHistoryDlg.h"
#include "analyser/app/CStatisticsSettingDlg.h"
#include "analyser/app/ScrolledDialog.h"
#include "analyser/app/ViewerFiles.h"
#include "analyser/capture/EngineEvents.h"
#include "analyser/presentation/LiveDumpFiles.h"
#include "analyser/statistics/LiveReportStatistics.h"
#include "analyser/statistics/StatisticsHistoryWriter.h"
#include "analyser/statistics/StatisticsReportFiles.h"
#include "analyser/statistics/StatisticsReportFolder.h"
#include "appframe/Boxes.h"
#include "appframe/FileDialogs.h"
#include "appframe/LogListCtrl.h"
#include "core/CIniStore.h"
#include "core/DcmCodePage.h"
#include "xml/DomError.h"

namespace sondrel {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFirstStatusId = 1189;
constexpr uint32_t kSecondStatusId = 1258;
const QString kMouseOver = QStringLiteral("Mouse over to have more info");

QString ObjectName(int32_t id) { return QStringLiteral("id%1").arg(id); }

// INI reads that report nothing for a missing key.
struct QuietIni {
    QuietIni() : ini(CIniStore::GetInstance()), show(CIniStore::SetThreadShowErrors(0)) {}
    ~QuietIni() { CIniStore::SetThreadShowErrors(show); }
    std::optional<int32_t> Int(const char* section, const char* key) const {
        int32_t v = 0;
        if (ini == nullptr || ini->ReadInt(section, key, &v) != 1) return std::nullopt;
        return v;
    }
    std::optional<std::string> Text(const char* section, const char* key, int32_t pathFlag = 0) const {
        std::string v;
        if (ini == nullptr || ini->ReadString(section, key, &v, pathFlag) != 1) return std::nullopt;
        return v;
    }
    CIniStore* ini;
    int32_t show;
};

// An existing folder named by an INI path key, without a trailing separator; empty otherwise.
std::string ExistingFolder(const char* section, const char* key) {
    const std::optional<std::string> text = QuietIni().Text(section, key, 1);
    if (!text || text->empty()) return {};
    std::string folder = *text;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    std::error_code ec;
    return fs::is_directory(folder, ec) ? folder : std::string();
}

const char* TrafficRateKey(int32_t data) {
    switch (data) {
        case -1: return "StatisticsMaxTCPRate";
        case -2: return "StatisticsMaxTCPRateIn";
        case -3: return "StatisticsMaxTCPRateOut";
        default: return nullptr;
    }
}

// The parse thread's statistics: each association's report goes to the window thread whole.
class WindowStatistics : public statistics::LiveReportStatistics {
public:
    WindowStatistics(statistics::LiveStatisticsOptions options, appframe::GuardedReceiver::Handle window)
        : LiveReportStatistics(std::move(options)), window_(std::move(window)) {}

protected:
    void OnReportCreated(xml::Document report) override {
        auto shared = std::make_shared<xml::Document>(std::move(report));
        window_.Post([shared](QObject* w) { static_cast<CDynamicStatistics*>(w)->FeedChart(*shared); });
    }

private:
    appframe::GuardedReceiver::Handle window_;
};

// The parse thread's batch results, queued to the window thread.
class ResultEvents : public capture::EngineEvents {
public:
    explicit ResultEvents(appframe::GuardedReceiver::Handle window) : window_(std::move(window)) {}
    void Status(std::string) override {}
    void Progress(uint64_t, uint64_t) override {}
    void Results(capture::JobResult result) override {
        const auto code = static_cast<int32_t>(result.items);
        window_.Post([code](QObject* w) { static_cast<CDynamicStatistics*>(w)->OnParseResults(code); });
    }

private:
    appframe::GuardedReceiver::Handle window_;
};

}  // namespace

CDynamicStatistics::CDynamicStatistics(DynamicStatisticsOptions options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
    setObjectName(QStringLiteral("CDynamicStatistics"));
    setWindowTitle(QStringLiteral("Dynamic Statistics And Text Dump"));
    ownerWindow = true;
    captureStatusId = kFirstStatusId;
    parseStatusId = kSecondStatusId;
    dynamicAnalysis = 1;
    timeFormat = 1;
    jobType = CaptureJobStatisticsAndDump;
    adapterLineIndex[0] = 0;
    adapterLineIndex[1] = 1;
    // The running report: a new file of our own in this process's folder of the program's private
    // temporary folder.
    reportPath = statistics::MakeStatisticsReportFile(statistics::StatisticsReportFolder(ViewerTempFolder())).string();
    // The dump writes as the capture documents do: the program's dictionary and settings, the
    // keyboard's code page, and text values decoded in their data set's character set as the
    // batch export decodes them.
    PresentationState dumpPresentation;
    dumpPresentation.services = PresentationServices::OfProcess();
    dumpPresentation.characterSet = DcmCodePageConverterName(DcmGetKBCodePage());
    dumpPresentation.autoEncoding = 1;
    dump_ = std::make_unique<presentation::LiveDumpFiles>(dumpPresentation);
    results_ = std::make_unique<ResultEvents>(guard_.GetHandle());
    resultEvents = results_.get();
    textDump = dump_.get();
    BuildLayout();
    connect(&timer100_, &QTimer::timeout, this, &CDynamicStatistics::RotateAdapterLines);
    connect(&timer101_, &QTimer::timeout, this, &CDynamicStatistics::ShowTitle);
    connect(&timer102_, &QTimer::timeout, this, &CDynamicStatistics::RefreshTick);
    connect(&timer103_, &QTimer::timeout, this, &CDynamicStatistics::CheckParser);
}

CDynamicStatistics::~CDynamicStatistics() {
    // The threads call this window's operations and use its statistics and dump: they end first.
    Stop();
    WaitForThreads();
    statistics::RemoveStatisticsReportFile(reportPath);
}

void CDynamicStatistics::BuildLayout() {
    const auto make = [this](auto* widget, int32_t id) {
        widget->setObjectName(ObjectName(id));
        return widget;
    };
    // Everything scrolls where the screen is too small for the window (it has no row of buttons
    // to keep in view).
    auto* page = new QWidget(this);
    auto* top = new QVBoxLayout(page);

    auto* device = new QGridLayout;
    interfaces_ = make(new QComboBox(this), 1185);
    interfaces_->setMinimumWidth(320);
    remote_ = make(new QPushButton(QStringLiteral("Remote"), this), 1237);
    address_ = make(new QLineEdit(this), 1186);
    address_->setEnabled(false);
    maxBuffer_ = make(new QLineEdit(this), 1248);
    device->addWidget(new QLabel(QStringLiteral("Interface:"), this), 0, 0);
    device->addWidget(interfaces_, 0, 1, 1, 3);
    device->addWidget(remote_, 0, 4);
    adapterIpLabel_ = make(new QLabel(QStringLiteral("IP:"), this), 1261);
    device->addWidget(adapterIpLabel_, 1, 0);
    device->addWidget(address_, 1, 1);
    device->addWidget(new QLabel(QStringLiteral("Max.Buffer:"), this), 1, 2);
    auto* buffer = new QHBoxLayout;
    buffer->addWidget(maxBuffer_);
    buffer->addWidget(new QLabel(QStringLiteral("M"), this));
    device->addLayout(buffer, 1, 3);
    adapterFrame_ = make(new QLabel(QStringLiteral("Interface Info"), this), 1262);
    adapterLine1_ = make(new QLabel(QStringLiteral("Unknown"), this), 1259);
    adapterLine2_ = make(new QLabel(kMouseOver, this), 1260);
    device->addWidget(adapterFrame_, 2, 0);
    device->addWidget(adapterLine1_, 2, 1, 1, 2);
    device->addWidget(adapterLine2_, 2, 3, 1, 2);
    top->addLayout(device);

    auto* target = new QGroupBox(QStringLiteral("Statistics/Dumping Taget"), this);
    auto* targetGrid = new QGridLayout(target);
    filterIpEdit_ = make(new QLineEdit(target), 1193);
    filterIpEdit_->setInputMask(QString());
    filterPortEdit_ = make(new QLineEdit(target), 1194);
    filterPortEdit_->setPlaceholderText(QStringLiteral("Ex.: 104 or 6104 or 7104"));
    filterPortEdit_->setToolTip(QStringLiteral("Ex.: not 2002 and not 80"));
    additionalEdit_ = make(new QLineEdit(target), 1254);
    additionalEdit_->setPlaceholderText(QStringLiteral("Ex.: host 192.168.0.1"));
    exclude_ = make(new QCheckBox(QStringLiteral("Exclude local IPs for remote capture"), target), 1246);
    targetGrid->addWidget(new QLabel(QStringLiteral("IP:"), target), 0, 0);
    targetGrid->addWidget(filterIpEdit_, 0, 1);
    targetGrid->addWidget(new QLabel(QStringLiteral("Filter Port(empty OK):"), target), 0, 2);
    targetGrid->addWidget(filterPortEdit_, 0, 3);
    targetGrid->addWidget(new QLabel(QStringLiteral("Additional Filter"), target), 1, 0);
    targetGrid->addWidget(additionalEdit_, 1, 1, 1, 3);
    targetGrid->addWidget(exclude_, 2, 0, 1, 4);
    top->addWidget(target);

    auto* controls = new QHBoxLayout;
    viewMode_ = make(new QComboBox(this), 1198);
    start_ = make(new QPushButton(QStringLiteral("Start"), this), 1190);
    start_->setDefault(true);
    stop_ = make(new QPushButton(QStringLiteral("Stop"), this), 1191);
    textDumpSetting_ = make(new QPushButton(QStringLiteral("Text Dump Setting..."), this), 1227);
    statisticsSetting_ = make(new QPushButton(QStringLiteral("Statistics Setting..."), this), 1228);
    for (QWidget* w : std::initializer_list<QWidget*>{viewMode_, start_, stop_, textDumpSetting_, statisticsSetting_})
        controls->addWidget(w);
    top->addLayout(controls);
    status1_ = make(new QLabel(QStringLiteral("Ready"), this), 1189);
    status2_ = make(new QLabel(this), 1258);
    for (QLabel* l : {status1_, status2_}) {
        l->setFrameShape(QFrame::StyledPanel);
        top->addWidget(l);
    }

    tabs_ = make(new QTabWidget(this), 1204);
    auto* statisticsTab = new QWidget(tabs_);
    auto* statisticsLayout = new QVBoxLayout(statisticsTab);
    QWidget* viewWidget = nullptr;
    if (options_.makeView) {
        viewWidget = options_.makeView(statisticsTab, &view_);
    } else {
        viewWidget = MakeStatisticsView(statisticsTab, &view_);
    }
    viewWidget->setObjectName(ObjectName(1195));
    viewWidget->setMinimumHeight(200);
    statisticsLayout->addWidget(viewWidget, 3);
    auto* chartRow = new QHBoxLayout;
    chart_ = new CScrollingChartWnd(statisticsTab);
    chart_->setMinimumHeight(80);
    slider_ = make(new CFloatSliderCtrl(statisticsTab), 1265);
    chartRow->addWidget(chart_, 1);
    chartRow->addWidget(slider_);
    statisticsLayout->addLayout(chartRow, 1);
    auto* bottom = new QHBoxLayout;
    history_ = make(new QPushButton(QStringLiteral("History"), statisticsTab), 1249);
    saveTo_ = make(new QPushButton(QStringLiteral("Save To..."), statisticsTab), 1192);
    chartItems_ = make(new QComboBox(statisticsTab), 1235);
    chartItems_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    maxRate_ = make(new QLabel(QStringLiteral("Max Rate: Not Defined"), statisticsTab), 1266);
    bottom->addWidget(history_);
    bottom->addStretch();
    bottom->addWidget(saveTo_);
    bottom->addStretch();
    bottom->addWidget(chartItems_);
    bottom->addStretch();
    bottom->addWidget(maxRate_);
    statisticsLayout->addLayout(bottom);
    tabs_->addTab(statisticsTab, QStringLiteral("Statistics"));

    auto* dumpTab = new QWidget(tabs_);
    auto* dumpLayout = new QVBoxLayout(dumpTab);
    auto* dumpRow = new QHBoxLayout;
    viewDumped_ = make(new QPushButton(QStringLiteral("View Dumped Text Files..."), dumpTab), 1253);
    pause_ = make(new QCheckBox(QStringLiteral("Pause Dumping"), dumpTab), 1257);
    clear_ = make(new QPushButton(QStringLiteral("Clear"), dumpTab), 1229);
    dumpRow->addWidget(viewDumped_);
    dumpRow->addStretch();
    dumpRow->addWidget(pause_);
    dumpRow->addStretch();
    dumpRow->addWidget(clear_);
    dumpLayout->addLayout(dumpRow);
    logList_ = make(new appframe::LogListCtrl(dumpTab), 1256);
    dumpLayout->addWidget(logList_, 1);
    tabs_->addTab(dumpTab, QStringLiteral("Text Dump"));
    top->addWidget(tabs_, 1);
    LayOutScrolled(this, page, nullptr);
    ResizeScrolled(this, QSize(760, 720));

    // The text dump's lines go to the log list (any thread: the list has its own lock).
    dump_->SetLogList([list = logList_](const std::string& line) { list->AppendText(line); });

    connect(interfaces_, &QComboBox::activated, this, [this](int index) {
        interfaceSelection = index;
        SelectInterface();
    });
    connect(remote_, &QPushButton::clicked, this, [] {
        appframe::ShowWarning(QStringLiteral("Remote capture is not available here: this system's capture library has no "
                                             "remote-capture functions."));
    });
    connect(start_, &QPushButton::clicked, this, &CDynamicStatistics::Start);
    connect(stop_, &QPushButton::clicked, this, &CDynamicStatistics::StopCapture);
    connect(saveTo_, &QPushButton::clicked, this, &CDynamicStatistics::SaveTo);
    connect(viewDumped_, &QPushButton::clicked, this, &CDynamicStatistics::ViewDumpedTextFiles);
    connect(clear_, &QPushButton::clicked, logList_, &appframe::LogListCtrl::Clear);
    connect(pause_, &QCheckBox::toggled, this, [this](bool on) { logList_->SetPaused(on); });
    connect(chartItems_, &QComboBox::activated, this, &CDynamicStatistics::ChooseChartItem);
    connect(slider_, &QSlider::sliderReleased, this, &CDynamicStatistics::SliderReleased);
    connect(slider_, &QSlider::actionTriggered, this, [this](int action) {
        // Keyboard and page steps end at once; a drag ends when the thumb is let go.
        if (action != QAbstractSlider::SliderMove) QTimer::singleShot(0, this, &CDynamicStatistics::SliderReleased);
    });
    connect(textDumpSetting_, &QPushButton::clicked, this, &CDynamicStatistics::TextDumpSetting);
    connect(statisticsSetting_, &QPushButton::clicked, this, &CDynamicStatistics::StatisticsSetting);
    connect(history_, &QPushButton::clicked, this, &CDynamicStatistics::History);
}

void CDynamicStatistics::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!initialised_) Initialise();
}

int32_t CDynamicStatistics::ReadMaxChars() const {
    const std::optional<int32_t> chars = QuietIni().Int("DumpText", "MaxChars");
    return chars && *chars > 0 ? *chars : 2000;
}

bool CDynamicStatistics::LoadSettings() {
    settings_ = statistics::LoadStatisticsSettings(options_.folders);
    return settings_.has_value();
}

void CDynamicStatistics::Initialise() {
    initialised_ = true;
    tabs_->setCurrentIndex(0);
    chart_->SetPeriod(500);
    for (QWidget* w : std::initializer_list<QWidget*>{adapterLine1_, adapterLine2_, adapterFrame_, adapterIpLabel_})
        w->setToolTip(kMouseOver);
    logList_->SetMaximum(ReadMaxChars());
    const QuietIni ini;
    if (const std::optional<int32_t> buffer = ini.Int("Winpcap Capture", "MaxBufferSize"); buffer && *buffer > 0)
        maxBufferMb = *buffer;
    LoadDeviceList();
    for (const std::string& mode : statistics::ViewModeNames()) viewMode_->addItem(QString::fromStdString(mode));
    int32_t mode = ini.Int("General", "DynamicStatisticType").value_or(0);
    if (mode < 0 || mode > 2) mode = 0;
    viewMode_->setCurrentIndex(mode);
    UpdateData(false);
    if (!LoadSettings()) {
        appframe::ShowError(QStringLiteral("Not valid statistics setting file"));
        return;
    }
    BuildChartItemList();
    ApplyState(true);
    timer100_.start(3000);
    timer101_.start(1000);
    StartRefreshTimer();
    const int32_t watchdog = ini.Int("General", "ProbeAnalyzerThreadRate").value_or(0);
    if (watchdog > 0) timer103_.start(watchdog * 60000);
    ShowTitle();
}

void CDynamicStatistics::StartRefreshTimer() {
    const int32_t rate = QuietIni().Int("General", "StatisticsRefreshRate").value_or(0);
    refresh_.SetRate(rate);
    if (rate > 0) timer102_.start(rate * 1000);
    else timer102_.stop();
}

void CDynamicStatistics::UpdateData(bool toFields) {
    if (toFields) {
        interfaceSelection = interfaces_->currentIndex();
        ExchangeInterface(true);
        in_addr a{};
        filterIp = inet_pton(AF_INET, filterIpEdit_->text().trimmed().toLatin1().constData(), &a) == 1 ? ntohl(a.s_addr) : 0;
        filterPortText = filterPortEdit_->text().toStdString();
        additionalFilter = additionalEdit_->text().toStdString();
        excludeLocalIps = exclude_->isChecked() ? 1 : 0;
        bool ok = false;
        const int buffer = maxBuffer_->text().trimmed().toInt(&ok);
        if (ok) maxBufferMb = buffer;
        return;
    }
    const std::vector<std::string>& entries = InterfaceEntries();
    if (interfaces_->count() != static_cast<int>(entries.size())) {
        interfaces_->clear();
        for (const std::string& e : entries) interfaces_->addItem(QString::fromStdString(e));
    }
    if (interfaceSelection < 0 && interfaces_->count() > 0) ExchangeInterface(false);
    if (interfaceSelection < 0 && interfaces_->count() > 0) interfaceSelection = 0;
    interfaces_->setCurrentIndex(interfaceSelection);
    const in_addr a{htonl(filterIp)};
    char text[INET_ADDRSTRLEN] = {};
    filterIpEdit_->setText(QString::fromLatin1(inet_ntop(AF_INET, &a, text, sizeof text)));
    filterPortEdit_->setText(QString::fromStdString(filterPortText));
    additionalEdit_->setText(QString::fromStdString(additionalFilter));
    exclude_->setChecked(excludeLocalIps != 0);
    maxBuffer_->setText(QString::number(maxBufferMb));
}

void CDynamicStatistics::ShowInterfaceInfo() {
    address_->setText(QString::fromStdString(FormatIpAddress(htonl(interfaceAddress))));
    const auto line = [this](int32_t index) {
        return index >= 0 && static_cast<size_t>(index) < adapterLines.size() ? QString::fromStdString(adapterLines[index])
                                                                              : QString();
    };
    adapterLine1_->setText(line(adapterLineIndex[0]));
    adapterLine2_->setText(adapterLines.size() >= 2 ? line(adapterLineIndex[1]) : kMouseOver);
}

void CDynamicStatistics::GetAdapterInfo(uint32_t interfaceAddress, std::vector<std::string>& lines, const std::string& guid) {
    CWinpcapCapture::GetAdapterInfo(interfaceAddress, lines, guid);
    QString tip;
    for (const std::string& l : lines) tip += QString::fromStdString(l) + QLatin1Char('\n');
    for (QWidget* w : std::initializer_list<QWidget*>{adapterLine1_, adapterLine2_, adapterFrame_, adapterIpLabel_})
        w->setToolTip(tip.trimmed());
}

void CDynamicStatistics::OnCaptureStateChanged(int32_t idle) {
    guard_.GetHandle().Post([idle](QObject* w) { static_cast<CDynamicStatistics*>(w)->ApplyState(idle != 0); });
}

void CDynamicStatistics::OnCaptureStatus(uint32_t id, std::string text) {
    guard_.GetHandle().Post([id, text = QString::fromStdString(text)](QObject* w) {
        auto* window = static_cast<CDynamicStatistics*>(w);
        (id == kSecondStatusId ? window->status2_ : window->status1_)->setText(text);
    });
}

void CDynamicStatistics::ApplyState(bool idle) {
    idle_ = idle;
    for (QWidget* w : std::initializer_list<QWidget*>{start_, interfaces_, remote_, saveTo_, filterIpEdit_, filterPortEdit_,
                                                      additionalEdit_, maxBuffer_, exclude_, viewMode_, viewDumped_,
                                                      textDumpSetting_, statisticsSetting_})
        w->setEnabled(idle);
    stop_->setEnabled(!idle);
    if (KeepStatus() == 0) status1_->clear();
    status2_->clear();
    // While capturing, closing is refused (closeEvent, reject).
    ShowTitle();
}

void CDynamicStatistics::Start() {
    UpdateData(true);
    statistics::StatisticsFilterInput input;
    input.filterIp = filterIp;
    input.portText = filterPortText;
    input.additionalFilter = additionalFilter;
    const pcap_if_t* device = PcapDeviceAt(DeviceList(), interfaceSelection);
    const bool remote = device != nullptr && device->name != nullptr && std::strstr(device->name, "rpcap://") != nullptr;
    input.excludeLocal = remote && excludeLocalIps != 0;
    if (input.excludeLocal) input.localAddresses = statistics::LocalDeviceAddresses(DeviceList());
    const std::optional<statistics::StatisticsFilter> built = statistics::BuildStatisticsFilter(input);
    if (!built) {
        appframe::ShowError(QStringLiteral("Not vaild filter IP"));
        return;
    }
    filter = built->filter;
    filterAddress = built->filterAddress;
    filterPort = built->filterPort;
    dynamicAnalysis = 1;
    const int32_t mode = std::max(0, viewMode_->currentIndex());
    jobType = mode;
    if (CIniStore* ini = CIniStore::GetInstance()) {
        ini->WriteInt("General", "DynamicStatisticType", mode);
        ini->WriteInt("Winpcap Capture", "MaxBufferSize", maxBufferMb);
    }
    if (mode == CaptureJobStatisticsAndDump || mode == CaptureJobTextDump) {
        if (mode == CaptureJobTextDump) tabs_->setCurrentIndex(1);
        dumpFolder = ExistingFolder("DumpText", "DumpToFolder");
        if (dumpFolder.empty()) {
            appframe::ShowError(QStringLiteral("Dump To Folder is not valid, please set at Text Dump Setting"));
            return;
        }
    }
    if (mode == CaptureJobStatisticsAndDump || mode == CaptureJobStatistics) {
        statisticsHistoryFolder = ExistingFolder("General", "StatisticsHistory");
        if (statisticsHistoryFolder.empty()) {
            appframe::ShowError(QStringLiteral("The Sttatistics History Folder is not valid, please set at Statistics Setting"));
            return;
        }
    }
    if (OpenAdapter() == 0) return;
    // The threads of an earlier capture have ended: the statistics can be replaced.
    if (mode == CaptureJobStatisticsAndDump || mode == CaptureJobStatistics) {
        const QuietIni ini;
        statistics::LiveStatisticsOptions o;
        o.folders = options_.folders;
        o.historyFolder = statisticsHistoryFolder;
        o.filterAddress = filterAddress;
        o.filterPort = filterPort;
        o.intervalSeconds = statistics::HistoryIntervalSeconds(ini.Int("General", "DynamicStatisticsInterval").value_or(5),
                                                               ini.Int("General", "DynamicStatisticsIntervalUnit").value_or(0));
        int32_t sample = 0;
        if (ini.ini != nullptr) ini.ini->ReadBool("General", "DynamicStatisticsSample", &sample);
        o.sample = sample != 0;
        o.reportPath = reportPath;
        statistics_ = std::make_unique<WindowStatistics>(std::move(o), guard_.GetHandle());
        SetLiveStatistics(statistics_.get());
        chart_->StartTimer();
    }
    if (!StartThreads()) return;
    startTime_ = std::time(nullptr);
    ShowTitle();
}

void CDynamicStatistics::StopCapture() {
    chart_->StopTimer();
    Stop();
}

bool CDynamicStatistics::ReportExists() const {
    std::error_code ec;
    return !reportPath.empty() && fs::is_regular_file(reportPath, ec) && fs::file_size(reportPath, ec) > 0;
}

void CDynamicStatistics::OnParseResults(int32_t code) {
    if ((code == 0 || code == 1) && refresh_.OnResults(ReportExists())) RefreshView();
    if (code == 0 || code == 2) status1_->setText(QStringLiteral("New text dumped"));
}

void CDynamicStatistics::RefreshTick() {
    // The browser takes a new page whenever one comes: it is never busy for us.
    if (refresh_.OnTimer(ReportExists(), false)) RefreshView();
}

void CDynamicStatistics::RefreshView() {
    const std::optional<xml::Document> stylesheet = statistics::LoadStatisticsParser();
    if (!stylesheet) {
        view_->ShowHtml("<html><body>invalid xsl file.</body></html>", {});
        return;
    }
    const std::optional<std::string> page = statistics::RenderStatisticsReport(*stylesheet, reportPath);
    if (page) view_->ShowHtml(*page, statistics::StatisticsParserPath().parent_path());
}

void CDynamicStatistics::FeedChart(const xml::Document& report) {
    const int index = chartItems_->currentIndex();
    if (index < 0 || static_cast<size_t>(index) >= chartItemData_.size()) return;
    const xml::Document* settings = settings_ ? &*settings_ : nullptr;
    for (const statistics::ChartSample& s :
         statistics::ChartSamples(report, chartItemData_[index].data, settings, filterAddress, filterPort))
        chart_->AddSample(s.value, s.duration, s.series);
}

void CDynamicStatistics::BuildChartItemList() {
    chartItemData_ = statistics::BuildChartItems(settings_ ? &*settings_ : nullptr);
    chartItems_->clear();
    for (const statistics::ChartItem& item : chartItemData_) chartItems_->addItem(QString::fromStdString(item.text));
    const std::string saved = QuietIni().Text("General", "StatisticsHitogramItem").value_or(std::string());
    const auto chosen = static_cast<int>(statistics::ChooseChartItem(chartItemData_, saved));
    chartItems_->setCurrentIndex(chosen);
    ChooseChartItem(chosen);
}

void CDynamicStatistics::SetMaximumRate(double rate) {
    chart_->SetRange(0, rate);
    maxRate_->setText(QString::fromStdString("Max Rate: " + statistics::RateText(rate)));
    slider_->SetRange(0, 2 * rate);
    slider_->SetValue(rate);
}

void CDynamicStatistics::ChooseChartItem(int index) {
    if (index < 0 || static_cast<size_t>(index) >= chartItemData_.size()) return;
    const statistics::ChartItem& item = chartItemData_[index];
    double rate = 0;
    if (const char* key = TrafficRateKey(item.data)) {
        rate = statistics::ReadRate(QuietIni().Text("General", key).value_or(std::string()));
    } else if (settings_) {
        const xml::Node speed = statistics::ChartItemMaxSpeed(*settings_, item.data);
        if (speed) rate = statistics::ReadRate(speed.Text());
    }
    if (rate > 0) SetMaximumRate(rate);
    chart_->Reset();
    if (CIniStore* ini = CIniStore::GetInstance()) ini->WriteString("General", "StatisticsHitogramItem", item.text);
}

void CDynamicStatistics::SliderReleased() {
    const double value = slider_->GetValue();
    if (value < 0.1) return;
    const int index = chartItems_->currentIndex();
    SetMaximumRate(value);
    chart_->Reset();
    if (index < 0 || static_cast<size_t>(index) >= chartItemData_.size()) return;
    const int32_t data = chartItemData_[index].data;
    const std::string text = statistics::RateText(value);
    if (const char* key = TrafficRateKey(data)) {
        if (CIniStore* ini = CIniStore::GetInstance()) ini->WriteString("General", key, text);
        return;
    }
    if (!settings_) return;
    xml::Node speed = statistics::ChartItemMaxSpeed(*settings_, data);
    if (!speed) return;
    speed.SetText(text);
    try {
        statistics::SaveStatisticsSettings(*settings_, options_.folders);
    } catch (const xml::DomError& e) {
        appframe::ShowError(QStringLiteral("The statistics settings cannot be saved: %1").arg(QString::fromUtf8(e.what())));
    }
}

void CDynamicStatistics::SaveTo() {
    if (!ReportExists()) {
        appframe::ShowError(QStringLiteral("The statistics report does not exist"));
        return;
    }
    const fs::path stylesheet = statistics::StatisticsParserPath();
    std::error_code ec;
    if (stylesheet.empty() || !fs::exists(stylesheet, ec)) {
        appframe::ShowError(QStringLiteral("The statistics report parser does not exist"));
        return;
    }
    appframe::FileDialogOptions options;
    options.open = false;
    options.title = QStringLiteral("Save As");
    options.defaultExtension = QStringLiteral("html");
    options.filter = QStringLiteral("html file(*.html)|*.html|all files(*.*)|*.*|");
    const QString current = QDir::currentPath();
    const std::optional<QString> chosen = appframe::GetFileName(this, options);
    QDir::setCurrent(current);
    if (!chosen) return;
    const std::optional<xml::Document> parser = statistics::LoadStatisticsParser();
    xml::Document source;
    if (!parser || !source.Load(reportPath)) return;
    const std::optional<std::string> page = statistics::RenderStatisticsReport(*parser, reportPath);
    if (!page || page->empty()) {
        appframe::ShowError(QStringLiteral("The statistics report cannot be transformed"));
        return;
    }
    // The transform's own bytes, written beside the target and renamed over it.
    QSaveFile file(*chosen);
    if (!file.open(QIODevice::WriteOnly) || file.write(page->data(), static_cast<qint64>(page->size())) !=
                                                static_cast<qint64>(page->size()) ||
        !file.commit()) {
        file.cancelWriting();
        appframe::ShowError(QStringLiteral("The file cannot be created"));
    }
}

void CDynamicStatistics::ViewDumpedTextFiles() {
    const std::string folder = ExistingFolder("DumpText", "DumpToFolder");
    if (folder.empty()) {
        appframe::ShowError(QStringLiteral("Dump To Folder is not valid, please set at Text Dump Setting"));
        return;
    }
    appframe::FileDialogOptions options;
    options.title = QStringLiteral("Open");
    options.directory = QString::fromStdString(folder);
    options.defaultExtension = QStringLiteral("txt");
    options.filter = QStringLiteral("Text file(log??.txt)|log??.txt|all files(*.*)|*.*|");
    const QString current = QDir::currentPath();
    const std::optional<QString> chosen = appframe::GetFileName(this, options);
    QDir::setCurrent(current);
    if (!chosen) return;
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(*chosen)))
        appframe::ShowError(QStringLiteral("No program could be started to show %1").arg(*chosen));
}

void CDynamicStatistics::TextDumpSetting() {
    CDumpTextSettingDlg dialog(this);
    if (dialog.exec() == QDialog::Accepted) AfterTextDumpSetting();
}

void CDynamicStatistics::StatisticsSetting() {
    CStatisticsSettingDlg dialog(this, options_.folders);
    if (dialog.exec() == QDialog::Accepted) AfterStatisticsSetting();
}

void CDynamicStatistics::History() {
    CStatisticsHistoryDlg dialog(this);
    dialog.exec();
}

void CDynamicStatistics::AfterTextDumpSetting() { logList_->SetMaximum(ReadMaxChars()); }

void CDynamicStatistics::AfterStatisticsSetting() {
    settings_.reset();
    if (!LoadSettings()) {
        appframe::ShowError(QStringLiteral("Not valid statistics setting file"));
        return;
    }
    BuildChartItemList();
    StartRefreshTimer();
}

void CDynamicStatistics::RotateAdapterLines() {
    if (statistics::AdvanceAdapterLines(adapterLines.size(), adapterLineIndex)) {
        std::string guid = interfaceName;
        const size_t open = guid.find('{');
        const size_t close = guid.find('}', open == std::string::npos ? 0 : open);
        guid = open != std::string::npos && close != std::string::npos ? guid.substr(open, close - open + 1) : std::string();
        GetAdapterInfo(interfaceAddress, adapterLines, guid);
    }
    ShowInterfaceInfo();
}

void CDynamicStatistics::ShowTitle() {
    setWindowTitle(QString::fromStdString(statistics::DynamicStatisticsTitle(IsCapturing() || IsParsing(), jobType,
                                                                             startTime_, std::time(nullptr))));
}

void CDynamicStatistics::CheckParser() {
    const std::vector<std::string> lines = CheckParserHealth();
    if (lines.empty()) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[16] = {};
    std::strftime(stamp, sizeof stamp, "%H:%M:%S ", &local);
    status2_->setText(QString::fromStdString(stamp + lines.back()));
}

void CDynamicStatistics::closeEvent(QCloseEvent* event) {
    if (!idle_ || IsCapturing() || IsParsing()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CDynamicStatistics::reject() {
    if (!idle_ || IsCapturing() || IsParsing()) return;
    QDialog::reject();
}

}  // namespace sondrel
