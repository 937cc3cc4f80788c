/*
 * Runs the two-page wizard that reads a capture file and lets the user pick TCP connections from
 * it. Page 1 checks the file whenever its path changes, and Next reads it through an EngineJob
 * into the connection array. Page 2 lists that array in slices, and Finish stores the selected row
 * numbers. The pages work on the caller's array, selection and time format through references held
 * by the wizard, so no result has to be copied back. Going back frees the connections, so that
 * Next reads into an empty array.
 */
#include "analyser/app/CWizParseFile.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QAbstractTableModel>
#include <QTableView>
#include <QStyle>
#include <QTimer>
#include <QFontMetrics>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_map>

#include "analyser/app/CKelvoZeptDoc.h"
#include "analyser/app/EngineJob.h"
#include "analyser/app/PortNames.h"
#include "analyser/app/SelectedRowsModel.h"
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/FileContent.h"
#include "core/ExpandEnvironmentPath.h"
#include "appframe/Boxes.h"
#include "appframe/DropFileEdit.h"
#include "appframe/FileDialogs.h"
#include "appframe/ModalRegistry.h"
#include "appframe/PathBytes.h"
#include "appframe/WaitCursor.h"
#include "core/CIniStore.h"
#include "core/DcmDiagnostics.h"

namespace sondrel {

// The index is the stored setting, and index 0 has a meaning of its own: OnWizardNext passes the
// reader a flag for it, and kCaptureDnmc files are held to it.
const char* const kTimeFormatNames[3] = {"Sec.since beginning of capture", "YYYY-MM-DD HH:MM:SS.M",
                                         "Sec. since Epoch(1970-01-01)"};

namespace {

// Without an ini store the value is dropped silently; the wizard works on without remembered
// settings.
void WriteGeneralInt(const char* key, int32_t value) {
    if (CIniStore* ini = CIniStore::GetInstance()) ini->WriteInt("General", key, value);
}

// The port name column: "%d (%s)" with the name from [General] PortNameFile.
QString PortCell(uint16_t port) {
    // The setting is read and its environment references expanded on each call, so code that shows
    // many rows should go through ConnectionRows::PortText.
    std::string services;
    if (CIniStore* ini = CIniStore::GetInstance()) ini->ReadString("General", "PortNameFile", &services);
    ExpandEnvironmentPath(services);
    return QString::fromStdString(FormatPortCell(port, LookupPortName(services, port)));
}

}  // namespace

QString DottedAddress(const Ipv4Address& a) { return QString::fromStdString(a.Text()); }

// ---- page 1 ----

CPgParseFile_SelFileAndDir::CPgParseFile_SelFileAndDir(CWizParseFile& wizard)
    : PropertyPage(QStringLiteral("Please select file")), wizard_(wizard) {
    setObjectName(QStringLiteral("CPgParseFile_SelFileAndDir"));
    auto* form = new QFormLayout(this);
    auto* row = new QHBoxLayout;
    path_ = new appframe::CDropFileEdit(this);
    path_->setObjectName(QStringLiteral("edit11000"));
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    browse->setObjectName(QStringLiteral("button11001"));
    row->addWidget(path_);
    row->addWidget(browse);
    form->addRow(QStringLiteral("Capture file:"), row);
    auto numbers = [this](const char* name) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString::fromLatin1(name));
        edit->setInputMask(QString());
        edit->setValidator(nullptr);
        return edit;
    };
    first_ = numbers("edit1038");
    last_ = numbers("edit1040");
    auto* range = new QHBoxLayout;
    range->addWidget(first_);
    range->addWidget(new QLabel(QStringLiteral("to"), this));
    range->addWidget(last_);
    form->addRow(QStringLiteral("Packets:"), range);
    keep_ = new QCheckBox(QStringLiteral("Keep disordered and duplicated packets"), this);
    openDirectly_ = new QCheckBox(QStringLiteral("Open directly if only one connection"), this);
    skipErrors_ = new QCheckBox(QStringLiteral("Skip error message"), this);
    // Defaults for a first run; the stored settings below may replace all but this one, which is
    // not saved and starts ticked each time.
    keep_->setChecked(true);
    openDirectly_->setChecked(true);
    form->addRow(keep_);
    form->addRow(openDirectly_);
    form->addRow(skipErrors_);
    timeFormat_ = new QComboBox(this);
    for (const char* name : kTimeFormatNames) timeFormat_->addItem(QString::fromLatin1(name));
    form->addRow(QStringLiteral("Time format:"), timeFormat_);

    // The settings of the last run.
    const int32_t openDirectly = ReadGeneralInt("OpenOneConnectionDirectly", -1);
    // -1 stands for a setting that is not there and leaves the default tick; 0 clears the box and
    // other values set it.
    if (openDirectly != -1) openDirectly_->setChecked(openDirectly != 0);
    const int32_t skip = ReadGeneralInt("SkipErrorMessage", -1);
    if (skip != -1) skipErrors_->setChecked(skip != 0);
    int32_t format = ReadGeneralInt("TimeFormat", 0);
    if (format < 0 || format > 2) format = 0;
    timeFormat_->setCurrentIndex(format);

    // Typing sends both textEdited and textChanged, while setText sends only textChanged and
    // leaves the field unmodified. The test in the second handler therefore makes each change read
    // the file once, not twice.
    connect(path_, &QLineEdit::textEdited, this, [this] { RetrieveFileInfo(); });
    connect(path_, &QLineEdit::textChanged, this, [this] {
        if (!path_->isModified()) RetrieveFileInfo();  // a drop or SetPath
    });
    connect(browse, &QPushButton::clicked, this, [this] { Browse(); });
}

// Detects the format and counts the packets, then sets the range to the whole file: 250 packets
// give "1" and "250". The format and count are taken over even on failure, and the range is then
// emptied. A recognised file with no packets also returns false, which RetrieveFailureText words
// separately.
bool CPgParseFile_SelFileAndDir::RetrieveFileInfo() {
    DcmDiagText text;
    int64_t count = -1;
    // Detection starts from the format of the previous call and may replace it.
    CaptureFormat format = format_;
    const int ok = CCaptureReader::DetectAndCount(appframe::PathBytes(path_->text()), format, count, text, true);
    format_ = format;
    count_ = count;
    if (ok == 1 && count > 0) {
        first_->setText(QStringLiteral("1"));
        last_->setText(QString::number(count));
    } else {
        first_->clear();
        last_->clear();
    }
    // Such files support only the first time format; OnWizardNext checks again in case the user
    // changes it afterwards.
    if (format_ == kCaptureDnmc) timeFormat_->setCurrentIndex(0);
    return ok == 1 && count > 0;
}

// Looks at the file again to find out why RetrieveFileInfo failed. An empty path, something other
// than a regular file or an unreadable file gets the bare message, since there is no content to
// identify; otherwise the kind of content decides the added line.
QString CPgParseFile_SelFileAndDir::RetrieveFailureText() const {
    QString text = QStringLiteral("Retrieve file info error!");
    const QString path = path_->text();
    const std::string bytes = appframe::PathBytes(path);
    std::error_code error;
    // The overload with an error code reports a failed lookup as false instead of throwing.
    if (path.isEmpty() || !std::filesystem::is_regular_file(bytes, error) || ::access(bytes.c_str(), R_OK) != 0) return text;
    const FileContent content = IdentifyFileContent(bytes);
    switch (content.kind) {
        case FileContentKind::Dicom:
            return text + QStringLiteral("\n%1 is a DICOM file, not a capture file.").arg(path);
        case FileContentKind::Neither:
            if (!content.text.empty()) text += QLatin1Char('\n') + QString::fromStdString(content.text);
            return text + QStringLiteral("\n%1 is %2.").arg(path, QString::fromLatin1(kNeitherCaptureNorDicomText));
        // Leaves the switch for the last return: the format is known, so what failed was finding
        // packets.
        case FileContentKind::Capture:
            break;
    }
    return text + QStringLiteral("\n%1 is a capture file without any packet that can be read.").arg(path);
}

// Also runs on the way back from page 2, so the packet range returns to the whole file. An empty
// path is no error here, because the user has not chosen a file yet.
void CPgParseFile_SelFileAndDir::OnSetActive() {
    if (wizard_.FinishButton() != nullptr) wizard_.FinishButton()->setVisible(false);
    if (wizard_.BackButton() != nullptr) wizard_.BackButton()->setVisible(false);
    if (!RetrieveFileInfo() && !path_->text().isEmpty()) appframe::ShowError(RetrieveFailureText());
}

void CPgParseFile_SelFileAndDir::Browse() {
    appframe::FileDialogOptions options;
    options.title = QStringLiteral("Open");
    options.defaultExtension = QStringLiteral("Cap");
    options.initialName = path_->text();
    options.filter = QStringLiteral(
        "Sniffer file(*.Cap;*.pcap;*.pcapng;*.gz;*.dnm;*.5vw;*.enc;*.trc;*.fdc;*.syc)|*.Cap;*.pcap;*.pcapng;*.gz;*.dnm;*.5vw;*.enc;*.trc;*.fdc;*.syc|all files(*.*)|*.*|");
    const std::optional<QString> chosen = appframe::GetFileName(this, options);
    if (!chosen) return;
    {
        // Setting the text would start RetrieveFileInfo through textChanged; with signals blocked
        // it runs once below, where its result decides about the error box.
        const QSignalBlocker block(path_);
        path_->setText(*chosen);
    }
    if (!RetrieveFileInfo()) appframe::ShowError(RetrieveFailureText());
}

// Saves the options, reads the file and decides where the wizard goes: true leads to page 2, false
// stays here or follows a wizard that was already closed.
bool CPgParseFile_SelFileAndDir::OnWizardNext() {
    // Next again while the file is being read (the read waits in an event loop) would read it
    // a second time into the same connections, on a second worker, at once.
    if (reading_) return false;
    if (format_ == kCaptureDnmc && timeFormat_->currentIndex() != 0) {
        appframe::ShowWarning(QStringLiteral("Only support time format: %1 for MergeDPM file, change to it automatically")
                                  .arg(QString::fromLatin1(kTimeFormatNames[0])));
        timeFormat_->setCurrentIndex(0);
    }
    const int32_t timeFormat = timeFormat_->currentIndex();
    // Stored before the read, so the options are remembered even when the file fails.
    WriteGeneralInt("OpenOneConnectionDirectly", openDirectly_->isChecked() ? 1 : 0);
    WriteGeneralInt("SkipErrorMessage", skipErrors_->isChecked() ? 1 : 0);
    WriteGeneralInt("TimeFormat", timeFormat);
    wizard_.timeFormat_ = timeFormat;
    bool ok = false;
    // An empty field is passed on as -1, not as packet 0.
    const int64_t first = first_->text().isEmpty() ? -1 : first_->text().toLongLong(&ok);
    const int64_t last = last_->text().isEmpty() ? -1 : last_->text().toLongLong(&ok);
    DcmDiagText text;
    int read = 0;
    {
        // The block ends before a message is shown, so the wait cursor and the job are gone by
        // then.
        appframe::WaitCursor wait;
        // The widget values are copied on the window thread, because the worker must not touch
        // widgets. The job may refer to these locals since Run does not return until the read has
        // finished.
        const std::string path = appframe::PathBytes(path_->text());
        const CaptureFormat format = format_;
        const bool keep = keep_->isChecked();
        TcpConnectionArray& connections = wizard_.connections_;
        EngineJob job;
        reading_ = true;
        job.Run([&](const capture::JobControl& control) {
            // The reader learns only whether format 0 was chosen; formats 1 and 2 look the same to
            // it.
            read = CCaptureReader::ReadCaptureFile(path, format, first, last, keep, timeFormat == 0, connections, text,
                                                   control);
        });
        reading_ = false;
    }
    // One box: a read that failed says so with the reader's text (a file gone since it was
    // chosen: "Can not read file: ..."); the text of a read that succeeded stands alone.
    if (read != 1) {
        QString failed = QStringLiteral("Parsing file error!");
        if (!text.empty()) failed += QLatin1Char('\n') + QString::fromStdString(text.str());
        appframe::ShowError(failed);
        return false;
    }
    if (!text.empty()) appframe::ShowError(QString::fromStdString(text.str()));
    if (wizard_.connections_.empty()) {
        // Not one TCP connection, so no association either: the page stays for another file.
        appframe::ShowError(QString::fromLatin1(kNoAssociationText));
        return false;
    }
    // With a single connection there is nothing to choose: index 0 is selected and the wizard
    // ends. The qualified call goes straight to QDialog's done, past overrides in the sheet, and
    // returning false keeps the wizard from turning to page 2.
    if (openDirectly_->isChecked() && wizard_.connections_.size() == 1) {
        wizard_.selection_.push_back(0);
        wizard_.QDialog::done(QDialog::Accepted);
        return false;
    }
    return true;
}

// ---- page 2 ----

namespace {
// Least widths, one for each column of ConnectionRows; FillRows makes columns wider but not
// narrower than these.
constexpr int kColumnWidths[] = {96, 102, 44, 96, 102};
}  // namespace

// The connections of page 2 as a table model: each row its endpoints (set as the page fills it),
// its cells' texts made when the view asks for them, so that a capture of hundreds of thousands of
// connections costs a few values per row and no item objects or texts.
class ConnectionRows : public QAbstractTableModel {
public:
    // A row stays unset until FillRows reaches it, and remains so when its connection cannot be
    // had; CellText shows it blank.
    struct Row {
        Ipv4Address requestor{};
        Ipv4Address acceptor{};
        uint16_t requestorPort = 0;
        uint16_t acceptorPort = 0;
        bool set = false;
    };
    explicit ConnectionRows(QObject* parent) : QAbstractTableModel(parent) {}

    // Sizes the table at once with blank rows. The model reset makes the view drop its selection,
    // so rows must be selected after this call.
    void Reset(size_t count) {
        beginResetModel();
        rows_.assign(count, Row{});
        endResetModel();
    }
    // Sends no signal; the caller reports a whole slice with Changed, which costs the view one
    // update instead of one per row.
    void Set(size_t row, const TcpConnection& c) {
        rows_[row] = Row{c.requestorIp, c.acceptorIp, c.requestorPort, c.acceptorPort, true};
    }
    // The test covers an empty slice: with no connections FillRows passes 0 and -1.
    void Changed(int first, int last) {
        if (first <= last) emit dataChanged(index(first, 0), index(last, 4));
    }
    // Serves both the view and the width measuring in FillRows. A row out of range or not yet set
    // gives an empty text.
    QString CellText(int row, int column) const {
        if (row < 0 || static_cast<size_t>(row) >= rows_.size() || !rows_[static_cast<size_t>(row)].set) return QString();
        const Row& r = rows_[static_cast<size_t>(row)];
        switch (column) {
        case 0: return sondrel::DottedAddress(r.requestor);
        case 1: return PortText(r.requestorPort);
        case 2: return QStringLiteral("<--->");
        case 3: return sondrel::DottedAddress(r.acceptor);
        case 4: return PortText(r.acceptorPort);
        default: return QString();
        }
    }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // A flat table has no children, hence 0 under a valid parent. The cap keeps the count
        // within the int that Qt's models use.
        return parent.isValid() ? 0 : static_cast<int>(std::min<size_t>(rows_.size(), INT32_MAX));
    }
    int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 5; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return QVariant();
        if (role == Qt::DisplayRole) return CellText(index.row(), index.column());
        if (role == Qt::TextAlignmentRole && index.column() == 2) return QVariant(Qt::AlignCenter);
        return QVariant();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        static const char* const kHeaders[] = {"SCU IP", "Source port", "...", "SCP IP", "Target port"};
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= 5) {
            return QAbstractTableModel::headerData(section, orientation, role);
        }
        return QString::fromLatin1(kHeaders[section]);
    }

private:
    // Each port's name once: a capture of many associations repeats the acceptor's port, and
    // each lookup reads the services file.
    const QString& PortText(uint16_t port) const {
        // try_emplace looks up and inserts in one step; only a port seen for the first time is
        // formatted. The returned reference stays valid as the map grows, because unordered_map
        // does not move its elements.
        auto [at, added] = portCells_.try_emplace(port);
        if (added) at->second = PortCell(port);
        return at->second;
    }

    std::vector<Row> rows_;
    // Mutable because the const data() path fills it; it outlives a Reset, as port texts do not
    // depend on the file.
    mutable std::unordered_map<uint16_t, QString> portCells_;
};

CPgParseFile_SelFileGroup::CPgParseFile_SelFileGroup(CWizParseFile& wizard)
    : PropertyPage(QStringLiteral("Please select connections")), wizard_(wizard) {
    setObjectName(QStringLiteral("CPgParseFile_SelFileGroup"));
    auto* layout = new QVBoxLayout(this);
    list_ = new QTableView(this);
    list_->setObjectName(QStringLiteral("list11020"));
    rows_ = new ConnectionRows(list_);
    // The model comes before the widths, since the columns exist only once it is set.
    list_->setModel(rows_);
    for (int i = 0; i < 5; ++i) list_->setColumnWidth(i, kColumnWidths[i]);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setShowGrid(true);
    list_->setWordWrap(false);
    list_->verticalHeader()->hide();
    layout->addWidget(list_);
}

namespace {
// Rows whose cells one event-loop turn sets: a capture of thousands of connections lists them
// without keeping the window from answering.
constexpr int kRowsPerTurn = 250;
}  // namespace

void CPgParseFile_SelFileGroup::OnSetActive() {
    if (wizard_.BackButton() != nullptr) wizard_.BackButton()->setVisible(true);
    // Makes turns still queued from an earlier fill return without effect.
    ++fillGeneration_;
    filledRows_ = 0;
    rows_->Reset(wizard_.connections_.size());
    // Every row is selected at once; the cells follow.
    list_->selectAll();
    // The first slice is filled directly, so the page does not open with blank rows; the rest
    // follows by timer.
    FillRows(fillGeneration_);
}

QString CPgParseFile_SelFileGroup::CellText(int row, int column) const { return rows_->CellText(row, column); }

// True as well for an empty list, where there is nothing to fill.
bool CPgParseFile_SelFileGroup::Filled() const { return filledRows_ >= rows_->rowCount(); }

// Fills one slice and queues the next until all rows are done: 600 connections take rows 0 to 249,
// 250 to 499 and 500 to 599. The generation tells a turn whether its fill is still the current
// one.
void CPgParseFile_SelFileGroup::FillRows(uint64_t generation) {
    if (generation != fillGeneration_) return;
    const TcpConnectionArray& connections = wizard_.connections_;
    // The array may have shrunk since the rows were made. When Back has freed it, a queued turn
    // finds size 0, touches no row and queues nothing more.
    const int rows = std::min(rows_->rowCount(), static_cast<int>(std::min<size_t>(connections.size(), INT32_MAX)));
    const int first = filledRows_;
    const int end = std::min(rows, first + kRowsPerTurn);
    const QFontMetrics metrics(list_->font());
    for (int row = first; row < end; ++row) {
        // A connection the read handed on is read back for its endpoints.
        const TcpConnection* c = connections[static_cast<size_t>(row)];
        // Declared outside the test so that a copy read back lives until its row is set.
        std::unique_ptr<TcpConnection> copy;
        if (c == nullptr) {
            copy = connections.CopyHandedOn(static_cast<size_t>(row));
            c = copy.get();
        }
        // The row is left unset and blank, but it counts as filled so that the fill can go on.
        if (c == nullptr) continue;
        rows_->Set(static_cast<size_t>(row), *c);
        // Rows after the first turn widen a column their cell would not fit.
        if (first > 0) {
            for (int col = 0; col < 5; ++col) {
                // Text width plus the focus margin on both sides and 4 pixels to spare. Measuring
                // only the new cells avoids going over the whole column each turn.
                const int needed = metrics.horizontalAdvance(rows_->CellText(row, col)) +
                                   2 * list_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 4;
                if (needed > list_->columnWidth(col)) list_->setColumnWidth(col, needed);
            }
        }
    }
    rows_->Changed(first, end - 1);
    filledRows_ = end;
    if (first == 0) {
        // Each column at least as wide as its longest cell ("47034 (Unknown)"), so that no port
        // name is cut while there is room.
        for (int col = 0; col < 5; ++col) {
            list_->resizeColumnToContents(col);
            // Fitting to the contents may also shrink a column, so the least width is applied
            // again.
            list_->setColumnWidth(col, std::max(kColumnWidths[col], list_->columnWidth(col)));
        }
    }
    // A zero delay lets waiting events run first, and with this as context the call is dropped if
    // the page is destroyed.
    if (end < rows) QTimer::singleShot(0, this, [this, generation] { FillRows(generation); });
}

bool CPgParseFile_SelFileGroup::OnWizardFinish() {
    // The rows stand in the order of the array, so a row number is also the index of its
    // connection; sorting the view's model would break this.
    const std::vector<int> rows = SelectedRowNumbers(*list_->selectionModel());
    if (rows.empty()) {
        appframe::ShowBox(QString(), QStringLiteral("Please select a item."));
        return false;
    }
    // The selection is this Finish's alone: a Finish handled again (Return pressed while the
    // first was still being handled) must not list the associations twice.
    wizard_.selection_.assign(rows.begin(), rows.end());
    ++fillGeneration_;  // the connections are taken from here on
    return true;
}

// ---- the sheet ----

CWizParseFile::CWizParseFile(TcpConnectionArray& connections, std::vector<size_t>& selection, int32_t& timeFormat,
                             QWidget* parent)
    : PropertySheet(QStringLiteral("Parse file"), parent, Mode::Wizard),
      connections_(connections),
      selection_(selection),
      timeFormat_(timeFormat) {
    setObjectName(QStringLiteral("CWizParseFile"));
    // The pages only keep the reference to the wizard while they are built; they read its results
    // later, when shown.
    page1_ = new CPgParseFile_SelFileAndDir(*this);
    page2_ = new CPgParseFile_SelFileGroup(*this);
    // The order of adding is the order in which Next and Back move.
    AddPage(page1_);
    AddPage(page2_);
    // Back to page 1 forgets what was read.
    connect(BackButton(), &QPushButton::clicked, this, [this] { FreeConnections(&connections_); });
    resize(560, 360);
}

// Frees no connections: the array belongs to the caller, who uses it after the wizard has closed.
CWizParseFile::~CWizParseFile() = default;

void CWizParseFile::SetPath(const QString& path) {
    const QSignalBlocker block(page1_->PathEdit());  // page 1 reads the file when it is shown
    page1_->PathEdit()->setText(path);
}

QString CWizParseFile::Path() const { return page1_->PathEdit()->text(); }

}  // namespace sondrel
