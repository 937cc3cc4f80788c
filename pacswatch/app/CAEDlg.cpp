/*
 * Edits one entity's address, titles and probe settings, and can try them out with a single ping
 * or verification. Values live in the dialog's members: ToControls shows them, and FromControls
 * validates the controls and stores them back, which accepting and both benchmarks do first. A
 * benchmark job reports through a posted callback to the matching result method, which puts the
 * measured average into the perfect response field. While a job is pending, OK, Cancel and closing
 * the window are refused. Accepting also saves each combo box's history under its own settings
 * name.
 */
#include "pacswatch/app/CAEDlg.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "appframe/Boxes.h"
#include "pacswatch/app/OrlinthSettings.h"

namespace {

// The names serve as object names and as settings keys for the histories; a changed spelling would
// no longer find what was saved. All these arrays share one index order with the echo and ping
// values.
const char* const kEchoNames[6] = {"EchoProbInterval", "EchoRetryTimes", "EchoRetryInterval",
                                   "EchoTimeout", "EchoPerfectResponseTime", "EchoWorstResponseTime"};
const char* const kPingNames[6] = {"PingProbInterval", "PingRetryTimes", "PingRetryInterval",
                                   "PingTimeout", "PingPerfectResponseTime", "PingWorstResponseTime"};
const char* const kLabels[6] = {"Probe Interval", "Retry times", "Retry Interval", "Time out", "Perfect Response Time",
                                "Worst Response Time"};
const char* const kUnits[6] = {"sec", "", "ms", "sec", "ms", "ms"};

}  // namespace

// The number at the start of a free text, limited to the 32-bit range: "30 sec" gives 30, and an
// empty text or one starting with a letter gives 0.
int32_t LeadingInteger(const QString& text) {
    int32_t value = 0;
    const std::string s = text.trimmed().toStdString();
    size_t at = 0;
    bool negative = false;
    if (at < s.size() && (s[at] == '-' || s[at] == '+')) negative = s[at++] == '-';
    int64_t number = 0;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9' && number < (int64_t{1} << 40)) number = number * 10 + (s[at++] - '0');
    number = negative ? -number : number;
    value = static_cast<int32_t>(std::clamp<int64_t>(number, INT32_MIN, INT32_MAX));
    return value;
}

CProfileComboBox::CProfileComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    // Text confirmed with Enter stays out of the list; SaveHistory adds it to the stored text
    // instead.
    setInsertPolicy(QComboBox::NoInsert);
}

void CProfileComboBox::LoadHistory() {
    const QString stored = OrlinthSettings::Instance().Profile().GetString("Orlinth", registryValue, "");
    QStringList entries;
    // Empty pieces, such as the one after the final semicolon, and repeats are dropped: "5;10;5;"
    // leaves "5" and "10". The sort below compares text, so "10" comes before "5".
    for (const QString& piece : stored.split(';')) {
        if (!piece.isEmpty() && !entries.contains(piece)) entries << piece;
    }
    entries.sort();
    // Clearing and refilling the list changes the edit text, so it is kept here and put back
    // afterwards.
    const QString text = currentText();
    clear();
    addItems(entries);
    setEditText(text);
}

// Puts the current text in front unless the list has it in any letter case: "20" with the entries
// "10" and "5" gives "20;10;5;". An empty current text adds a lone semicolon, which loading drops.
QString CProfileComboBox::HistoryText(const QString& current, const QStringList& entries) {
    QString value;
    if (!entries.contains(current, Qt::CaseInsensitive)) value = current + ";";
    for (const QString& entry : entries) value += entry + ";";
    return value;
}

void CProfileComboBox::SaveHistory() {
    QStringList entries;
    for (int i = 0; i < count(); ++i) entries << itemText(i);
    OrlinthSettings::Instance().Profile().WriteString("Orlinth", registryValue, HistoryText(currentText(), entries));
}

CAEDlg::CAEDlg(CEchoJobList& echoJobs, CPingJobList& pingJobs, QWidget* parent)
    : QDialog(parent), echoJobs_(echoJobs), pingJobs_(pingJobs) {
    setWindowTitle("DICOM AE");
    // Set before ToControls runs below, so the local title appears as the suggested calling title.
    callingAETitle = OrlinthSettings::Instance().LocalAETitle();

    auto* layout = new QVBoxLayout(this);
    auto* top = new QGridLayout;
    ipEdit = new QLineEdit;
    ipEdit->setObjectName("ip");
    portEdit = new QLineEdit;
    portEdit->setObjectName("port");
    aeEdit = new QLineEdit;
    aeEdit->setObjectName("aeTitle");
    callingEdit = new QLineEdit;
    callingEdit->setObjectName("callingAETitle");
    top->addWidget(new QLabel("IP"), 0, 0);
    top->addWidget(ipEdit, 0, 1);
    top->addWidget(new QLabel("Port"), 0, 2);
    top->addWidget(portEdit, 0, 3);
    top->addWidget(new QLabel("AE Title"), 1, 0);
    top->addWidget(aeEdit, 1, 1);
    top->addWidget(new QLabel("Calling AE Title"), 1, 2);
    top->addWidget(callingEdit, 1, 3);
    layout->addLayout(top);

    auto group = [&](const QString& title, std::array<CProfileComboBox*, 6>& combos, const char* const names[6],
                     QPushButton*& benchmark) {
        auto* box = new QGroupBox(title);
        auto* grid = new QGridLayout(box);
        for (int i = 0; i < 6; ++i) {
            combos[i] = new CProfileComboBox;
            combos[i]->setObjectName(names[i]);
            // Two settings per row, each taking a label, a box and a unit, with the fourth column
            // left between them. Setting 3 goes to row 1 from column 4; the button takes the free
            // cell at row 2, column 3.
            const int row = i / 2;
            const int col = (i % 2) * 4;
            grid->addWidget(new QLabel(kLabels[i]), row, col);
            grid->addWidget(combos[i], row, col + 1);
            grid->addWidget(new QLabel(kUnits[i]), row, col + 2);
        }
        benchmark = new QPushButton("Benchmark");
        grid->addWidget(benchmark, 2, 3);
        layout->addWidget(box);
    };
    group("Ping", pingCombos, kPingNames, benchmarkPing);
    group("DICOM Verification", echoCombos, kEchoNames, benchmarkEcho);
    benchmarkPing->setObjectName("benchmarkPing");
    benchmarkEcho->setObjectName("benchmarkEcho");

    auto* bottom = new QHBoxLayout;
    saveLogCheck = new QCheckBox("Save Log");
    auto* ok = new QPushButton("OK");
    auto* cancel = new QPushButton("Cancel");
    ok->setDefault(true);
    bottom->addWidget(saveLogCheck);
    bottom->addStretch();
    bottom->addWidget(ok);
    bottom->addWidget(cancel);
    layout->addLayout(bottom);
    connect(ok, &QPushButton::clicked, this, &CAEDlg::accept);
    connect(cancel, &QPushButton::clicked, this, &CAEDlg::reject);
    connect(benchmarkEcho, &QPushButton::clicked, this, &CAEDlg::OnBenchmarkEcho);
    connect(benchmarkPing, &QPushButton::clicked, this, &CAEDlg::OnBenchmarkPing);

    // The values are shown before the histories load, and LoadHistory keeps the text it finds.
    // Each registryValue must be set before its LoadHistory call, which uses it as the key.
    ToControls();
    for (int i = 0; i < 6; ++i) {
        echoCombos[i]->registryValue = kEchoNames[i];
        pingCombos[i]->registryValue = kPingNames[i];
        echoCombos[i]->LoadHistory();
        pingCombos[i]->LoadHistory();
    }
}

CAEDlg::~CAEDlg() = default;

void CAEDlg::ToControls() {
    // An address that could not be parsed is shown as it was written, so the user can correct it
    // instead of seeing a different number.
    ipEdit->setText(QString::fromStdString(invalidAddress ? *invalidAddress : FormatIp(address)));
    portEdit->setText(QString::number(port));
    aeEdit->setText(aeTitle);
    callingEdit->setText(callingAETitle);
    saveLogCheck->setChecked(saveLog == 1);
    for (int i = 0; i < 6; ++i) {
        echoCombos[i]->setEditText(echo[i]);
        pingCombos[i]->setEditText(ping[i]);
    }
}

// Checks the controls from top to bottom and stops at the first problem, moving the focus there
// even when messages are turned off. On success the members hold what the controls show.
bool CAEDlg::FromControls(bool showMessages) {
    auto fail = [&](const QString& text, QWidget* control) {
        if (showMessages) appframe::ShowBox(appframe::AppTitle(), text, DcmMbOk | DcmMbIconWarning);
        control->setFocus();
        return false;
    };
    const std::string ipText = ipEdit->text().trimmed().toStdString();
    const std::optional<uint32_t> ip = ParseIp(ipText);
    if (!ip) {
        return fail(QString::fromStdString(AddressProblem(ipText)) +
                        ". Please enter an IPv4 address as four numbers from 0 to 255 separated by \".\".",
                    ipEdit);
    }
    bool ok = false;
    // The conversion fails on empty text or on anything besides a number; 0 and 65536 are refused
    // by the range.
    const int value = portEdit->text().trimmed().toInt(&ok);
    if (!ok || value < 1 || value > 65535) return fail("Please enter a port from 1 to 65535.", portEdit);
    const std::string title = aeEdit->text().toStdString();
    if (const std::string why = CheckAETitle(title); !why.empty()) return fail("AE Title: " + QString::fromStdString(why), aeEdit);
    const std::string calling = callingEdit->text().toStdString();
    if (const std::string why = CheckAETitle(calling); !why.empty()) {
        return fail("Calling AE Title: " + QString::fromStdString(why), callingEdit);
    }
    address = *ip;
    // The address just parsed replaces any unreadable text; otherwise ToControls would go on
    // showing that text.
    invalidAddress.reset();
    port = value;
    aeTitle = aeEdit->text();
    callingAETitle = callingEdit->text();
    saveLog = saveLogCheck->isChecked() ? 1 : 0;
    for (int i = 0; i < 6; ++i) {
        echo[i] = echoCombos[i]->currentText();
        ping[i] = pingCombos[i]->currentText();
    }
    // Tests the leading number of the text just stored, so "10 s" passes as 10 and an empty box
    // counts as 0 and is refused.
    if (LeadingInteger(ping[FieldInterval]) < 1) return fail("The Ping Probe Interval must be at least 1 second.", pingCombos[FieldInterval]);
    return true;
}

// True when closing must wait, after telling the user how many jobs are still out. Both counts
// rise when a benchmark starts and fall when its result is handled.
bool CAEDlg::PendingRefusal() {
    if (pendingPings_.load() == 0 && pendingEchoes_.load() == 0) return false;
    appframe::ShowBox(appframe::AppTitle(),
                      QString("Please wait, there is/are %1 pending Ping(s) and %2 pending Verification")
                          .arg(pendingPings_.load())
                          .arg(pendingEchoes_.load()));
    return true;
}

void CAEDlg::accept() {
    // Pending jobs are checked before validation, and histories are saved only after it, so
    // refused input never enters them.
    if (PendingRefusal()) return;
    if (!FromControls()) return;
    for (int i = 0; i < 6; ++i) {
        echoCombos[i]->SaveHistory();
        pingCombos[i]->SaveHistory();
    }
    QDialog::accept();
}

void CAEDlg::reject() {
    if (PendingRefusal()) return;
    QDialog::reject();
}

void CAEDlg::closeEvent(QCloseEvent* event) {
    if (PendingRefusal()) {
        // Ignoring the event keeps the window open.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

// Built from the members, so FromControls must have succeeded first. The guid is not filled in, so
// benchmark jobs carry the default one of a new record.
CAERecord CAEDlg::TemporaryRecord() const {
    CAERecord r;
    r.ip = address;
    r.port = port;
    r.saveLog = saveLog;
    r.aeTitle = aeTitle.toStdString();
    r.callingAETitle = callingAETitle.toStdString();
    return r;
}

void CAEDlg::OnBenchmarkEcho() {
    if (!FromControls()) return;
    const CAERecord r = TemporaryRecord();
    auto job = std::make_unique<CEchoJob>();
    // One attempt without a retry pause, whatever the retry boxes say; only the timeout is taken
    // from the settings.
    job->attempts = 1;
    job->callingAETitle = r.callingAETitle;
    job->calledAETitle = r.aeTitle;
    job->address = FormatIp(r.ip);
    job->port = r.port;
    job->timeout = LeadingInteger(echo[FieldTimeout]);
    job->retryInterval = 0;
    job->entityGuid = r.guid;
    // The job holds a handle rather than a pointer to the dialog, and the result is moved into the
    // posted call. The cast requires that the receiver passes this dialog as its object.
    job->target = [handle = receiver_.GetHandle()](CProbeResult result) {
        handle.Post([result = std::move(result)](QObject* o) { static_cast<CAEDlg*>(o)->OnEchoResult(result); });
    };
    // Counted before the start, so the job is already pending when its result comes back. A
    // counter is used because the button stays enabled and several jobs can run at once.
    ++pendingEchoes_;
    job->Start();
    // Ownership passes to the job list, so the job must not be used here afterwards.
    echoJobs_.Register(std::move(job));
}

void CAEDlg::OnBenchmarkPing() {
    if (!FromControls()) return;
    const CAERecord r = TemporaryRecord();
    auto job = std::make_unique<CPingJob>();
    job->attempts = 1;
    job->host = FormatIp(r.ip);
    job->timeout = LeadingInteger(ping[FieldTimeout]);
    job->retryInterval = 0;
    job->entityGuid = r.guid;
    job->target = [handle = receiver_.GetHandle()](CProbeResult result) {
        handle.Post([result = std::move(result)](QObject* o) { static_cast<CAEDlg*>(o)->OnPingResult(result); });
    };
    // Pings have their own counter, so a ping and a verification can be pending together and are
    // reported separately.
    ++pendingPings_;
    job->Start();
    pingJobs_.Register(std::move(job));
}

void CAEDlg::OnEchoResult(const CProbeResult& result) {
    // Taken off the count before any box is shown, and for a failed probe too, since a job left in
    // the count would block closing for good.
    --pendingEchoes_;
    if (result.sent > 0 && result.received > 0) {
        // A negative average is stored as 0. The new time reaches the settings history only if the
        // dialog is accepted.
        echo[FieldPerfect] = QString::number(static_cast<uint32_t>(std::max(result.average, 0)));
        ToControls();
        appframe::ShowBox(appframe::AppTitle(), "DICOM Verification finished");
    } else {
        appframe::ShowBox(appframe::AppTitle(), "DICOM Verification failed");
    }
}

void CAEDlg::OnPingResult(const CProbeResult& result) {
    --pendingPings_;
    // Success needs at least one reply; with none the stored time stays as it was and only the
    // failure is shown.
    if (result.sent > 0 && result.received > 0) {
        ping[FieldPerfect] = QString::number(static_cast<uint32_t>(std::max(result.average, 0)));
        ToControls();
        appframe::ShowBox(appframe::AppTitle(), "Ping finished");
    } else {
        appframe::ShowBox(appframe::AppTitle(), "Ping failed");
    }
}
