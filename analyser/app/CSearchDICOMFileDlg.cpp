/*
 * Runs a file search on a worker thread and lists the hits with one column per chosen tag, from
 * where files can be opened or copied as text. OnSearch copies the controls into a settings object
 * and starts the worker; Events posts its reports back to the window thread. Hits queue in
 * waitingRows_ and AddWaitingRows moves them into the list in batches. A search is over only when
 * the end event has come and the queue is empty; FinishSearch then unlocks the dialog. Criteria,
 * columns and flags are kept in the settings store between uses.
 */
#include "analyser/app/CSearchDICOMFileDlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStyleOptionViewItem>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <ctime>
#include <string>

#include "analyser/app/CColMarkList.h"
#include "analyser/app/CSortArrowHeader.h"
#include "analyser/app/ColumnFit.h"
#include "analyser/app/ScrolledDialog.h"
#include "analyser/app/ViewerActions.h"
#include "criteria/CriteriaMatcher.h"
#include "appframe/Boxes.h"
#include "appframe/CompletionHook.h"
#include "appframe/FolderPickerDlg.h"
#include "appframe/PathBytes.h"
#include "appframe/TagText.h"
#include "appframe/WaitCursor.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"

namespace sondrel {

namespace {

// Caps one press of Open, Open Image or Open SR. The text of ShowTenFileMessage spells out the 10,
// so it has to change with this value.
constexpr int kMaxOpen = 10;
// Hits put into the list per turn of the event loop: a few milliseconds of work.
constexpr size_t kRowsPerTurn = 400;
// Hits the search may have found and handed over before the list has taken them: the memory of
// a search of many files stays bounded, and what is left to list after Cancel is a few turns.
constexpr size_t kRowsAhead = 1024;
constexpr const char* kGeneral = "General";

// The controls switched during a search, by their ids, in the order the dialog lists them.
constexpr int kSwitched[] = {1022, 1024, 1023, 1115, 1116, 1026, 1030, 1028, 1,    2,    1032, 1132,
                             1130, 1133, 1134, 1136, 1022, 1023, 1142, 1135, 1129, 1131, 1137};

// Reads a text as "%x" would: an optional "0x", then hexadecimal digits up to the first other
// character; 0 when there are none.
uint32_t ScanHex(const QString& text) {
    // Surrounding blanks and one "0x" are dropped, so "0x00181200" and " 00181200 " both give
    // 0x00181200.
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) t = t.mid(2);
    uint32_t value = 0;
    for (QChar c : t) {
        const int digit = c.isDigit() ? c.unicode() - '0'
                          : (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f')) ? c.toLower().unicode() - 'a' + 10
                                                                                                   : -1;
        if (digit < 0) break;
        // A value above 0x0FFFFFFF has no room for another digit, so it sticks at 0xFFFFFFFF
        // instead of losing its top bits. "123456789" ends there, while "000100020" still gives
        // 0x00100020 because its leading zeros take no room.
        value = value > 0x0FFFFFFFu ? 0xFFFFFFFFu : (value << 4) | static_cast<uint32_t>(digit);
    }
    return value;
}

// The text of a tag box with a tag typed as "gggg,eeee" or "(gggg,eeee)" read as "ggggeeee".
QString TypedTag(const QComboBox* combo) {
    return QString::fromStdString(appframe::TagTextOfTyped(combo->currentText().toStdString()));
}

// Missing keys are ordinary here: they are read without a report.
struct QuietReads {
    // The setter returns the value it replaces, and the destructor puts that back. Tying it to a
    // scope restores the thread's setting on every way out of the loading methods.
    QuietReads() : previous(CIniStore::SetThreadShowErrors(0)) {}
    ~QuietReads() { CIniStore::SetThreadShowErrors(previous); }
    int32_t previous;
};

// Numbered sections hold one list entry each: ("FindFileCriteria", 2) gives "FindFileCriteria_2".
std::string Section(const char* name, int index) { return std::string(name) + "_" + std::to_string(index); }

QString Warning(QWidget* owner, const QString& text, uint32_t type = DcmMbOk | DcmMbIconWarning) {
    appframe::ShowBox(appframe::WarningCaption(), text, type, owner);
    return text;
}
void Error(QWidget* owner, const QString& text) { appframe::ShowBox(appframe::ErrorCaption(), text, DcmMbOk | DcmMbIconError, owner); }

}  // namespace

// The job's events as queued calls to the dialog; every argument is a copy. Hits wait for room
// in the bound before they go.
class CSearchDICOMFileDlg::Events : public FileSearchEvents {
public:
    // The bound is shared with the dialog: Rows takes room from it on the worker, and
    // AddWaitingRows gives the room back on the window thread. The stop token belongs to the same
    // search.
    Events(appframe::GuardedReceiver::Handle dialog, std::shared_ptr<RowsAheadBound> rowsAhead, std::stop_token stop)
        : dialog_(std::move(dialog)), rowsAhead_(std::move(rowsAhead)), stop_(std::move(stop)) {}
    void Status(std::string text) override {
        dialog_.Post([text = QString::fromStdString(text)](QObject* d) { static_cast<CSearchDICOMFileDlg*>(d)->status_->setText(text); });
    }
    void Progress(uint64_t done, uint64_t total) override {
        dialog_.Post([done, total](QObject* d) { static_cast<CSearchDICOMFileDlg*>(d)->OnProgress(done, total); });
    }
    // Runs on the worker and may wait there for room. The result of Take is ignored, so hits in
    // hand when the search is stopped are still posted and listed.
    void Rows(std::vector<FileSearchRow> rows) override {
        (void)rowsAhead_->Take(rows.size(), stop_);
        dialog_.Post([rows = std::move(rows)](QObject* d) mutable { static_cast<CSearchDICOMFileDlg*>(d)->OnRows(std::move(rows)); });
    }
    // Posted instead of called directly because OnSearchEnded joins the worker, which a thread
    // cannot do to itself. The job result is not passed on.
    void Results(capture::JobResult) override {
        dialog_.Post([](QObject* d) { static_cast<CSearchDICOMFileDlg*>(d)->OnSearchEnded(); });
    }

private:
    appframe::GuardedReceiver::Handle dialog_;
    std::shared_ptr<RowsAheadBound> rowsAhead_;
    std::stop_token stop_;
};

// The order of the setup matters: the result columns are built before anything uses resultTags_,
// the tag boxes are filled before completion is attached, and LoadCriteria runs before the check
// boxes take over its flags.
CSearchDICOMFileDlg::CSearchDICOMFileDlg(QWidget* parent, std::function<void(const QString&)> open)
    : QDialog(parent), open_(std::move(open)) {
    setObjectName(QStringLiteral("CSearchDICOMFileDlg"));
    setWindowTitle(QStringLiteral("Search DICOM files"));
    setModal(false);

    // Gives the widget its object name, such as "c1131", and records it in controls_, the table
    // that Control and SetControlsEnabled look in. A control left out of it is not switched during
    // a search.
    auto named = [this](QWidget* w, int id) {
        w->setObjectName(QStringLiteral("c%1").arg(id));
        controls_.emplace_back(id, w);
        return w;
    };
    lookIn_ = new QLineEdit(this);
    named(lookIn_, 1131);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    named(browse, 1132);
    search_ = new QPushButton(QStringLiteral("Search"), this);
    named(search_, 1);
    search_->setDefault(true);
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    named(cancel_, 1135);
    auto* close = new QPushButton(QStringLiteral("Close"), this);
    named(close, 2);
    matchCase_ = new QCheckBox(QStringLiteral("Match &case"), this);
    named(matchCase_, 1115);
    wholeWord_ = new QCheckBox(QStringLiteral("Match &whole word"), this);
    named(wholeWord_, 1116);
    criteriaTag_ = new QComboBox(this);
    named(criteriaTag_, 1129);
    value_ = new QLineEdit(this);
    named(value_, 1024);
    auto* add = new QPushButton(QStringLiteral("Add"), this);
    named(add, 1026);
    auto* update = new QPushButton(QStringLiteral("Update"), this);
    named(update, 1030);
    auto* remove = new QPushButton(QStringLiteral("Delete"), this);
    named(remove, 1028);
    criteria_ = new QTreeWidget(this);
    named(criteria_, 1022);
    results_ = new CColMarkList(this);
    named(results_, 1023);
    resultTag_ = new QComboBox(this);
    named(resultTag_, 1137);
    auto* addColumn = new QPushButton(QStringLiteral("Add Column"), this);
    named(addColumn, 1032);
    auto* deleteColumn = new QPushButton(QStringLiteral("Delete Column"), this);
    named(deleteColumn, 1130);
    auto* openFiles = new QPushButton(QStringLiteral("Open"), this);
    named(openFiles, 1133);
    auto* openImage = new QPushButton(QStringLiteral("Open Image"), this);
    named(openImage, 1134);
    auto* openSr = new QPushButton(QStringLiteral("Open SR"), this);
    named(openSr, 1136);
    auto* clipboard = new QPushButton(QStringLiteral("To Clipboard"), this);
    named(clipboard, 1142);
    status_ = new QLabel(QStringLiteral("Ready..."), this);
    status_->setObjectName(QStringLiteral("c1138"));
    status_->setMinimumWidth(100);
    // The status line shows whole file paths; with its own width ignored, a long path cannot force
    // the dialog wider.
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    counts_ = new QLabel(QStringLiteral("0 of 0"), this);
    counts_->setObjectName(QStringLiteral("c1144"));
    // Room for large counts from the start: the line never shows a count cut short.
    counts_->setMinimumWidth(counts_->fontMetrics().horizontalAdvance(QStringLiteral("0000000 of 0000000")));
    time_ = new QLabel(QStringLiteral("in 0s"), this);
    time_->setObjectName(QStringLiteral("c1143"));
    auto* tagLabel = new QLabel(QStringLiteral("Tag"), this);
    auto* resultTagLabel = new QLabel(QStringLiteral("Tag"), this);
    auto* valueLabel = new QLabel(QStringLiteral("Value"), this);
    auto* help = new QLabel(QStringLiteral("Use \\ to seperate mutiple criteria, ~ to specify range. e.g. 20070225~20080225\\20080506 for "
                                           "(0018,1200) Date of Last Calibration that has VR of DA and Value Multiplicity of 1-n."),
                            this);
    help->setWordWrap(true);
    auto* wildcard = new QLabel(QStringLiteral("User wildcard (*,?) to filter out non-DICOM files, non-DICOM files may cause unexpected result."), this);
    wildcard->setWordWrap(true);

    for (QComboBox* combo : {criteriaTag_, resultTag_}) {
        combo->setEditable(true);
        // Typed text stays in the edit field; without this, Enter would add it to the dictionary's
        // entries.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setMinimumWidth(260);
    }

    // The criteria and the results scroll where the screen is too small for the dialog; its
    // buttons and status line stay in view below them.
    auto* page = new QWidget(this);
    auto* grid = new QGridLayout(page);
    grid->addWidget(new QLabel(QStringLiteral("Look in:"), this), 0, 0);
    grid->addWidget(lookIn_, 0, 1, 1, 4);
    grid->addWidget(browse, 0, 5);
    grid->addWidget(wildcard, 1, 0, 1, 6);
    grid->addWidget(tagLabel, 2, 0);
    grid->addWidget(criteriaTag_, 2, 1, 1, 2);
    grid->addWidget(valueLabel, 2, 3);
    grid->addWidget(value_, 2, 4, 1, 2);
    grid->addWidget(help, 3, 0, 1, 6);
    auto* criteriaButtons = new QHBoxLayout;
    for (QWidget* w : {static_cast<QWidget*>(matchCase_), static_cast<QWidget*>(wholeWord_)}) criteriaButtons->addWidget(w);
    criteriaButtons->addStretch();
    for (QWidget* w : {add, update, remove}) criteriaButtons->addWidget(w);
    grid->addLayout(criteriaButtons, 4, 0, 1, 6);
    grid->addWidget(criteria_, 5, 0, 1, 6);
    grid->addWidget(resultTagLabel, 6, 0);
    grid->addWidget(resultTag_, 6, 1, 1, 2);
    grid->addWidget(addColumn, 6, 3);
    grid->addWidget(deleteColumn, 6, 4);
    grid->addWidget(results_, 7, 0, 1, 6);
    auto* footer = new QWidget(this);
    auto* footerRows = new QVBoxLayout(footer);
    footerRows->setContentsMargins(0, 0, 0, 0);
    auto* bottom = new QHBoxLayout;
    for (QWidget* w : {search_, cancel_, openFiles, openImage, openSr, clipboard, close}) bottom->addWidget(w);
    footerRows->addLayout(bottom);
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(status_, 1);
    statusRow->addWidget(counts_);
    statusRow->addWidget(time_);
    footerRows->addLayout(statusRow);
    LayOutScrolled(this, page, footer);
    // Spare height is shared one to three between the criteria list in row 5 and the results in
    // row 7.
    grid->setRowStretch(5, 1);
    grid->setRowStretch(7, 3);

    // Tab goes through the controls as they stand, top to bottom, the buttons at the bottom last.
    const QList<QWidget*> tabOrder = {lookIn_, browse, criteriaTag_, value_, matchCase_, wholeWord_, add, update, remove, criteria_,
                                      resultTag_, addColumn, deleteColumn, results_, search_, cancel_, openFiles, openImage,
                                      openSr, clipboard, close};
    for (qsizetype i = 1; i < tabOrder.size(); ++i) setTabOrder(tabOrder[i - 1], tabOrder[i]);

    // The criteria list: full-row select, "Name", "Tag", "Value".
    criteria_->setColumnCount(3);
    criteria_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Tag"), QStringLiteral("Value")});
    criteria_->setRootIsDecorated(false);
    criteria_->setAllColumnsShowFocus(true);
    criteria_->setSelectionMode(QAbstractItemView::SingleSelection);
    criteria_->header()->resizeSection(0, 80);
    criteria_->header()->resizeSection(1, 80);
    criteria_->header()->resizeSection(2, 180);
    LoadResultColumns();

    // Both tag boxes complete from the dictionary's element lines, in the dictionary's order.
    criteriaCompletion_ = new appframe::CompletionHook(this);
    resultCompletion_ = new appframe::CompletionHook(this);
    std::vector<std::string> lines;
    // Without a dictionary the candidates stay empty, and tags can still be typed by number.
    if (const CDcmDictionary* dictionary = CDcmDictionary::GetInstance()) (void)dictionary->ListTextElements(lines);
    QStringList candidates;
    candidates.reserve(static_cast<qsizetype>(lines.size()));
    for (const std::string& line : lines) candidates << QString::fromStdString(line);
    for (auto [hook, combo] : {std::pair{criteriaCompletion_, criteriaTag_}, std::pair{resultCompletion_, resultTag_}}) {
        hook->candidates = candidates;
        combo->addItems(candidates);
        // Adding items to an empty combo box selects the first one; -1 undoes that, so the box
        // starts without a tag.
        combo->setCurrentIndex(-1);
        hook->Attach(combo);
    }

    LoadCriteria();
    // LoadCriteria has just filled the flags from the store. They keep their initial values where
    // a key was missing.
    matchCase_->setChecked(matchCaseFlag_ != 0);
    wholeWord_->setChecked(wholeWordFlag_ != 0);

    const QString tagTip = QStringLiteral("Type in DICOM element tag or name, the filtered elements would be listed.");
    for (QWidget* w : {static_cast<QWidget*>(criteriaTag_), static_cast<QWidget*>(resultTag_), static_cast<QWidget*>(tagLabel),
                       static_cast<QWidget*>(resultTagLabel)})
        w->setToolTip(tagTip);
    const QString valueTip = QStringLiteral(
        "Range matching applies to DS, DT, FL, FD, IS, SL, SS, TM, UL and US. Suggest range matching for FL and FD. ~x means <= x, x~ "
        "means >=x, x~y means between x and y. String match applies to DS and IS when no ~ in the criteria. Format for AT is ggggeeee.");
    valueLabel->setToolTip(valueTip);
    help->setToolTip(valueTip);

    connect(search_, &QPushButton::clicked, this, &CSearchDICOMFileDlg::OnSearch);
    connect(cancel_, &QPushButton::clicked, this, &CSearchDICOMFileDlg::OnCancelSearch);
    // Close goes through reject, which does nothing while a search runs.
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, &CSearchDICOMFileDlg::OnBrowseFolder);
    connect(add, &QPushButton::clicked, this, &CSearchDICOMFileDlg::OnAddCriterion);
    connect(update, &QPushButton::clicked, this, &CSearchDICOMFileDlg::OnUpdateCriterion);
    connect(remove, &QPushButton::clicked, this, &CSearchDICOMFileDlg::OnDeleteCriterion);
    connect(criteria_, &QTreeWidget::itemClicked, this, [this] { OnCriteriaClick(); });
    connect(addColumn, &QPushButton::clicked, this, &CSearchDICOMFileDlg::OnAddColumn);
    connect(deleteColumn, &QPushButton::clicked, this, &CSearchDICOMFileDlg::OnDeleteColumn);
    connect(openFiles, &QPushButton::clicked, this, &CSearchDICOMFileDlg::OnOpenFiles);
    connect(openImage, &QPushButton::clicked, this, &CSearchDICOMFileDlg::OnOpenImage);
    connect(openSr, &QPushButton::clicked, this, &CSearchDICOMFileDlg::OnOpenSR);
    connect(clipboard, &QPushButton::clicked, this, &CSearchDICOMFileDlg::OnToClipboard);
    connect(results_, &QAbstractItemView::clicked, this, [this] { ShowSelectionCount(); });
    connect(results_, &QAbstractItemView::doubleClicked, this, &CSearchDICOMFileDlg::OnResultDoubleClick);
    ResizeScrolled(this, QSize(760, 640));
}

// The worker uses events_ through a plain pointer, so it must have ended before the members are
// destroyed. The stop request comes first to keep the join short; the token given to Take is from
// the same source, so a worker waiting for room gets the request too.
CSearchDICOMFileDlg::~CSearchDICOMFileDlg() {
    stop_.request_stop();
    if (worker_.joinable()) worker_.join();
}

// Returns null for an id that was not registered through the constructor's helper, so callers test
// the result.
QWidget* CSearchDICOMFileDlg::Control(int id) const {
    for (const auto& [controlId, w] : controls_) {
        if (controlId == id) return w;
    }
    return nullptr;
}

// The upper half of the number is the group and the lower half the element: "00181200" looks up
// group 0x0018, element 0x1200. A failed lookup gives an empty string, which the column code
// replaces by the tag text.
QString CSearchDICOMFileDlg::TagName(const QString& tagText) {
    const uint32_t tag = ScanHex(tagText);
    uint16_t vr = 0;
    char name[64] = {};
    if (DcmDictGetVRAndName(static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag & 0xFFFFu), &vr, name, sizeof name) != 0) {
        return QString();
    }
    return QString::fromLatin1(name);
}

void CSearchDICOMFileDlg::LoadCriteria() {
    CIniStore* ini = CIniStore::GetInstance();
    if (ini == nullptr) return;
    QuietReads quiet;
    int32_t flag = 0;
    // A flag is taken over only when the read reports 1, so a missing key leaves the member as it
    // was.
    if (ini->ReadBool(kGeneral, "FindFileMatchCase", &flag) == 1) matchCaseFlag_ = flag;
    if (ini->ReadBool(kGeneral, "FindFileMatchWholeWord", &flag) == 1) wholeWordFlag_ = flag;
    // Stays -1 when the key is missing, and the loop below then adds no rows.
    int32_t count = -1;
    (void)ini->ReadInt(kGeneral, "FindFileCriteriaCount", &count);
    for (int32_t i = 0; i < count; ++i) {
        std::string tag, value;
        (void)ini->ReadString(Section("FindFileCriteria", i), "FindFileCriteriaTag", &tag);
        (void)ini->ReadString(Section("FindFileCriteria", i), "FindFileCriteriaValue", &value);
        const QString tagText = QString::fromStdString(tag);
        // Passing the tree as parent both appends the row and makes the tree its owner. The name
        // is looked up again on each load; only tag and value are stored.
        new QTreeWidgetItem(criteria_, {TagName(tagText), tagText, QString::fromStdString(value)});
    }
    std::string path;
    if (ini->ReadString(kGeneral, "FindFilePath", &path) == 1) lookIn_->setText(QString::fromStdString(path));
}

// Rebuilds the columns so that column 0 is the file path and column i + 1 shows resultTags_[i].
// OnAddColumn, OnDeleteColumn and SaveSettings rely on this offset of one.
void CSearchDICOMFileDlg::LoadResultColumns() {
    while (results_->ColumnCount() > 0) results_->DeleteColumn(results_->ColumnCount() - 1);
    results_->InsertColumn(0, QStringLiteral("File"), Qt::AlignLeft, 80);
    resultTags_.clear();
    CIniStore* ini = CIniStore::GetInstance();
    if (ini == nullptr) return;
    QuietReads quiet;
    int32_t count = -1, width = -1;
    (void)ini->ReadInt(kGeneral, "FindFileResultCount", &count);
    // The stored width replaces the default of 80 only if it was read and is not negative.
    if (ini->ReadInt(kGeneral, "FindFileResultFileWidth", &width) == 1 && width >= 0) results_->header()->resizeSection(0, width);
    for (int32_t i = 0; i < count; ++i) {
        std::string tagText;
        (void)ini->ReadString(Section("FindFileResult", i), "FindFileResultTag", &tagText);
        const uint32_t tag = ScanHex(QString::fromStdString(tagText));
        resultTags_.push_back(tag);
        QString title = TagName(QString::fromStdString(tagText));
        // A tag without a name in the dictionary is titled with its stored text, so the column can
        // still be told apart.
        if (title.isEmpty()) title = QString::fromStdString(tagText);
        // Reset for each column; otherwise one without a stored width would inherit that of the
        // column before it.
        width = -1;
        (void)ini->ReadInt(Section("FindFileResult", i), "FindFileResultWidth", &width);
        results_->InsertColumn(i + 1, title, Qt::AlignLeft, width);
    }
}

// Writes the counts and one numbered section per entry. Sections left from a longer list stay in
// the store but are not loaded, because loading stops at the count. The case and word settings
// come from the flags, not the check boxes, so OnSearch copies the boxes into the flags first.
void CSearchDICOMFileDlg::SaveSettings() {
    CIniStore* ini = CIniStore::GetInstance();
    if (ini == nullptr) return;
    const int32_t rows = criteria_->topLevelItemCount();
    (void)ini->WriteInt(kGeneral, "FindFileCriteriaCount", rows);
    (void)ini->WriteBool(kGeneral, "FindFileMatchCase", matchCaseFlag_);
    (void)ini->WriteBool(kGeneral, "FindFileMatchWholeWord", wholeWordFlag_);
    for (int32_t i = 0; i < rows; ++i) {
        const QTreeWidgetItem* item = criteria_->topLevelItem(i);
        (void)ini->WriteString(Section("FindFileCriteria", i), "FindFileCriteriaTag", item->text(1).toStdString());
        (void)ini->WriteString(Section("FindFileCriteria", i), "FindFileCriteriaValue", item->text(2).toStdString());
    }
    (void)ini->WriteInt(kGeneral, "FindFileResultCount", static_cast<int32_t>(resultTags_.size()));
    (void)ini->WriteInt(kGeneral, "FindFileResultFileWidth", results_->header()->sectionSize(0));
    for (size_t i = 0; i < resultTags_.size(); ++i) {
        char tag[16];
        // Eight digits with leading zeros, for example 0x00181200 as "00181200", which ScanHex
        // reads back to the same number.
        std::snprintf(tag, sizeof tag, "%08x", resultTags_[i]);
        const std::string section = Section("FindFileResult", static_cast<int>(i));
        (void)ini->WriteString(section, "FindFileResultTag", tag);
        (void)ini->WriteInt(section, "FindFileResultWidth", results_->header()->sectionSize(static_cast<int>(i) + 1));
    }
}

// Goes through kSwitched by id. An id that occurs twice there is just set twice, and an unknown
// one is skipped.
void CSearchDICOMFileDlg::SetControlsEnabled(bool enabled) {
    for (int id : kSwitched) {
        if (QWidget* w = Control(id)) w->setEnabled(enabled);
    }
    // Cancel is in the list too and has just been disabled with the rest, yet it is the one button
    // a running search needs.
    if (!enabled) cancel_->setEnabled(true);
}

// Starts one search at a time. Everything the worker needs is copied into the settings first, so
// it does not touch the widgets. The previous worker, stop source and bound are replaced before
// the new thread starts, because the new Events object takes its handles from them.
void CSearchDICOMFileDlg::OnSearch() {
    if (running_) return;
    running_ = true;
    cancelled_ = false;
    closePending_ = false;
    const QString lookIn = lookIn_->text().trimmed();
    // Nothing to search in: running_ is taken back, and the old results, the stored settings and
    // the controls stay untouched.
    if (lookIn.isEmpty()) {
        running_ = false;
        return;
    }
    SetControlsEnabled(false);
    // Must precede SaveSettings and the filling of the settings object, since both read the flags.
    matchCaseFlag_ = matchCase_->isChecked() ? 1 : 0;
    wholeWordFlag_ = wholeWord_->isChecked() ? 1 : 0;
    SaveSettings();

    FileSearchSettings settings;
    for (int i = 0; i < criteria_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = criteria_->topLevelItem(i);
        settings.criteria.push_back({item->text(1).toStdString(), item->text(2).toStdString()});
    }
    // The list of columns cannot change under the search, because Add Column and Delete Column are
    // disabled until FinishSearch.
    settings.resultTags = resultTags_;
    settings.matchCase = matchCaseFlag_;
    settings.wholeWord = wholeWordFlag_;
    results_->Model().removeRows(0, results_->Model().rowCount());
    waitingRows_.clear();
    endReceived_ = false;
    // The text widths measured for the last search no longer apply; starting from 0, the first
    // rows of this one are measured afresh.
    widestText_.assign(static_cast<size_t>(results_->ColumnCount()), 0);
    if (CIniStore* ini = CIniStore::GetInstance()) (void)ini->WriteString(kGeneral, "FindFilePath", lookIn_->text().toStdString());
    // Divides the trimmed text into the folder and the file name pattern. The line before stored
    // the text exactly as typed.
    SplitLookIn(lookIn.toStdString(), settings.folder, settings.pattern);

    // Assigning to a std::thread that is still joinable would end the program, so an earlier
    // worker is joined first.
    if (worker_.joinable()) worker_.join();
    // A stop request cannot be withdrawn. After a Cancel the old source would stop the new search
    // at once.
    stop_ = std::stop_source();
    rowsAhead_ = std::make_shared<RowsAheadBound>(kRowsAhead);
    events_ = std::make_unique<Events>(guard_.GetHandle(), rowsAhead_, stop_.get_token());
    startTime_ = static_cast<int64_t>(std::time(nullptr));
    counts_->setText(QStringLiteral("0 of 0"));
    time_->setText(QString::fromStdString(FormatSearchTime(0)));
    // The thread owns its settings but borrows events_ by plain pointer. OnSearchEnded and the
    // destructor therefore join the worker before that object goes.
    worker_ = std::thread([settings = std::move(settings), events = events_.get(), token = stop_.get_token()] {
        (void)RunFileSearch(settings, events, token);
    });
}

// Asks the worker to stop and returns at once. The controls stay locked until the end event has
// arrived and the hits already handed over are listed. cancelled_ is set only during a search, so
// that FinishSearch can mark the count.
void CSearchDICOMFileDlg::OnCancelSearch() {
    if (running_) cancelled_ = true;
    stop_.request_stop();
}

// Reached by the Close button and the Escape key. Both are ignored during a search, as the worker
// still reports to this dialog.
void CSearchDICOMFileDlg::reject() {
    if (running_) return;
    QDialog::reject();
}

// Stops the search on behalf of a main window that wants to close. closePending_ makes
// FinishSearch repeat that request, since the stop itself takes effect later.
void CSearchDICOMFileDlg::StopSearch() {
    OnCancelSearch();
    closePending_ = true;
}

// The elapsed time is renewed with each progress report, not by a timer, so it stands still
// between reports.
void CSearchDICOMFileDlg::OnProgress(uint64_t matched, uint64_t examined) {
    counts_->setText(QStringLiteral("%1 of %2").arg(matched).arg(examined));
    time_->setText(QString::fromStdString(FormatSearchTime(static_cast<int64_t>(std::time(nullptr)) - startTime_)));
}

// With a turn already scheduled the hits are only queued, which leaves a single chain of turns
// emptying the queue in the order of arrival.
void CSearchDICOMFileDlg::OnRows(std::vector<FileSearchRow> rows) {
    for (FileSearchRow& row : rows) waitingRows_.push_back(std::move(row));
    if (!addScheduled_) AddWaitingRows();
}

// Moves at most kRowsPerTurn hits into the model: 1000 waiting hits take turns of 400, 400 and
// 200. On return either the queue is empty or another turn is scheduled, and OnRows and
// OnSearchEnded count on that.
void CSearchDICOMFileDlg::AddWaitingRows() {
    addScheduled_ = false;
    QStandardItemModel& model = results_->Model();
    const int first = model.rowCount();
    const int columns = results_->ColumnCount();
    size_t n = 0;
    for (; n < kRowsPerTurn && !waitingRows_.empty(); ++n) {
        const FileSearchRow& row = waitingRows_.front();
        QList<QStandardItem*> cells;
        cells.reserve(std::max<qsizetype>(columns, 1));
        cells << new QStandardItem(appframe::PathFromBytes(row.path));
        // Values go into the columns by position after the path, and the loop below pads a short
        // row with empty cells so that it covers every column.
        for (const std::string& value : row.values) cells << new QStandardItem(QString::fromLocal8Bit(value.data(), static_cast<qsizetype>(value.size())));
        while (cells.size() < columns) cells << new QStandardItem;
        model.appendRow(cells);
        // Must stay last in the loop, because row refers to the front element and is invalid once
        // that is popped.
        waitingRows_.pop_front();
    }
    // Room is returned only for hits now in the model, so the waiting ones still count against the
    // limit and hold the worker back.
    if (rowsAhead_) rowsAhead_->Give(n);
    // Only the rows added in this turn are measured; earlier ones are already covered by
    // widestText_.
    WidenColumnsFor(first, model.rowCount());
    if (!waitingRows_.empty()) {
        // The rest after the window has had its turn: input, painting, Cancel.
        addScheduled_ = true;
        QTimer::singleShot(0, this, [this] { AddWaitingRows(); });
    } else if (endReceived_) {
        // The end event came while hits were still queued, so the last turn finishes the search in
        // its place.
        FinishSearch();
    }
}

// Widens columns for the rows from first up to, but not including, end. widestText_ remembers the
// widest text per column in pixels, so each turn costs one text measurement per new cell and at
// most one full size hint per column.
void CSearchDICOMFileDlg::WidenColumnsFor(int first, int end) {
    const QStandardItemModel& model = results_->Model();
    const int columns = results_->ColumnCount();
    if (widestText_.size() < static_cast<size_t>(columns)) widestText_.resize(static_cast<size_t>(columns), 0);
    const QFontMetrics metrics = results_->fontMetrics();
    QHeaderView* header = results_->header();
    QStyleOptionViewItem option;
    option.initFrom(results_);
    option.widget = results_;
    for (int c = 0; c < columns; ++c) {
        int widest = widestText_[static_cast<size_t>(c)];
        // Stays -1 unless a new text beats the record. With a record of 120 and new texts of 90,
        // 150 and 130, only the row of the 150 is kept and sized.
        int row = -1;
        for (int r = first; r < end; ++r) {
            const int text = metrics.horizontalAdvance(model.index(r, c).data().toString());
            if (text > widest) {
                widest = text;
                row = r;
            }
        }
        if (row < 0) continue;
        widestText_[static_cast<size_t>(c)] = widest;
        // The cell as the view would size it: its text with the style's margins.
        const QModelIndex index = model.index(row, c);
        const int cell = results_->itemDelegateForIndex(index)->sizeHint(option, index).width();
        // Wide enough for both cell and heading, but capped so that one long value cannot take
        // over the list.
        const int wanted = std::min(std::max(cell, header->sectionSizeHint(c)), kMaxFittedColumnWidth);
        // Columns only grow here, so a width the user has enlarged is not taken back.
        if (wanted > header->sectionSize(c)) header->resizeSection(c, wanted);
    }
}

// The join comes before events_ is released, because the worker may still be returning from a call
// on that object. With hits still queued, endReceived_ leaves the finishing to AddWaitingRows.
void CSearchDICOMFileDlg::OnSearchEnded() {
    if (worker_.joinable()) worker_.join();
    events_.reset();
    endReceived_ = true;
    if (waitingRows_.empty()) FinishSearch();
}

// Called once the worker has been joined and the queue is empty, either from OnSearchEnded or from
// the last AddWaitingRows turn.
void CSearchDICOMFileDlg::FinishSearch() {
    endReceived_ = false;
    if (results_->Model().rowCount() > 0) {
        const QModelIndex first = results_->Model().index(0, 0);
        results_->selectionModel()->select(first, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        results_->setCurrentIndex(first);
        results_->setFocus();
    }
    ShowSelectionCount();
    // A search cut short must not read like one that looked at every file.
    if (cancelled_) counts_->setText(counts_->text() + QStringLiteral(" (cancelled)"));
    // Cleared before the main window is asked again, because closeEvent and reject refuse while it
    // is set.
    running_ = false;
    SetControlsEnabled(true);
    if (closePending_) {
        // The shutdown or exit that waited for the search asks again, once this call has returned.
        if (auto* frame = qobject_cast<CMainFrame*>(parentWidget())) {
            // The frame is the timer's context object, so the call is dropped if the frame is
            // destroyed first. The lambda uses nothing of this dialog, which may be gone by then.
            QTimer::singleShot(0, frame, [frame] {
                if (frame->ClosePending()) {
                    frame->ShutDown();
                } else {
                    frame->close();
                }
            });
        }
    }
}

void CSearchDICOMFileDlg::closeEvent(QCloseEvent* event) {
    // While the worker runs the dialog stays; Cancel ends the search.
    if (running_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CSearchDICOMFileDlg::OnBrowseFolder() {
    const std::optional<QString> folder = appframe::FolderPickerDlg::PickFolder(lookIn_->text(), parentWidget() ? parentWidget() : this);
    // The choice replaces the whole text, including any wildcard typed there; a dismissed picker
    // leaves it alone.
    if (folder) lookIn_->setText(*folder);
}

// The first 8 characters of the box are the tag, whether it was typed or picked from the
// dictionary lines. "(0018,1200)" is first turned into "00181200". Length and validity are checked
// before the list is touched.
void CSearchDICOMFileDlg::OnAddCriterion() {
    const QString text = TypedTag(criteriaTag_);
    const QString tag = text.left(8);
    if (text.size() < 8 || IsValidTagText(tag.toStdString(), 0) == 0) {
        Error(this, QStringLiteral("Invalidate tag."));
        return;
    }
    for (int i = 0; i < criteria_->topLevelItemCount(); ++i) {
        // One criterion per tag. Case is ignored because the same hexadecimal tag can be typed
        // with upper or lower case letters.
        if (criteria_->topLevelItem(i)->text(1).compare(tag, Qt::CaseInsensitive) == 0) {
            Error(this, QStringLiteral("Field exists in list."));
            return;
        }
    }
    new QTreeWidgetItem(criteria_, {TagName(tag), tag, value_->text()});
}

void CSearchDICOMFileDlg::OnUpdateCriterion() {
    QTreeWidgetItem* item = criteria_->selectedItems().isEmpty() ? nullptr : criteria_->selectedItems().first();
    if (item == nullptr) {
        Warning(this, QStringLiteral("No item selected."));
        return;
    }
    const QString text = TypedTag(criteriaTag_);
    const QString tag = text.left(8);
    if (text.size() < 8 || IsValidTagText(tag.toStdString(), 0) == 0) {
        Error(this, QStringLiteral("Invalidate tag."));
        return;
    }
    // Changing only the value needs no question; a different tag does. "0018100a" and "0018100A"
    // count as the same tag.
    if (tag.compare(item->text(1), Qt::CaseInsensitive) != 0 &&
        appframe::ShowBox(appframe::WarningCaption(), QStringLiteral("Do you want change existing field tag?"),
                          DcmMbOkCancel | DcmMbIconWarning, this) != DcmIdOk) {
        return;
    }
    item->setText(0, TagName(tag));
    item->setText(1, tag);
    item->setText(2, value_->text());
}

void CSearchDICOMFileDlg::OnDeleteCriterion() {
    const QList<QTreeWidgetItem*> selected = criteria_->selectedItems();
    if (selected.isEmpty()) {
        Warning(this, QStringLiteral("No item selected."));
        return;
    }
    // Deleting an item also takes it out of its tree, so no separate removal is needed.
    delete selected.first();
}

// Copies the clicked criterion back into the input fields, ready for Update. The matching
// dictionary line is selected if there is one; otherwise the bare tag is put in. Either way the
// first 8 characters are the tag that OnUpdateCriterion reads.
void CSearchDICOMFileDlg::OnCriteriaClick() {
    const QList<QTreeWidgetItem*> selected = criteria_->selectedItems();
    if (selected.isEmpty()) return;
    const QString tag = selected.first()->text(1);
    int found = -1;
    for (int i = 0; i < criteriaTag_->count() && found < 0; ++i) {
        if (criteriaTag_->itemText(i).left(8).compare(tag, Qt::CaseInsensitive) == 0) found = i;
    }
    if (found >= 0) {
        criteriaTag_->setCurrentIndex(found);
    } else {
        criteriaTag_->setEditText(tag);
    }
    value_->setText(selected.first()->text(2));
}

void CSearchDICOMFileDlg::OnAddColumn() {
    const QString text = TypedTag(resultTag_);
    const QString tagText = text.left(8);
    if (text.size() < 8 || IsValidTagText(tagText.toStdString(), 1) == 0) {
        Error(this, QStringLiteral("Invalidate tag."));
        return;
    }
    const uint32_t tag = ScanHex(tagText);
    // Compared as numbers, so the case of the typed digits does not matter.
    if (std::find(resultTags_.begin(), resultTags_.end(), tag) != resultTags_.end()) {
        Error(this, QStringLiteral("Column exists in list."));
        return;
    }
    QString title = TagName(tagText);
    if (title.isEmpty()) title = tagText;
    // The new column goes to the right of the marked one. With column 2 marked it becomes column 3
    // and its tag goes to index 2 of resultTags_, which keeps the offset of one.
    const int32_t column = results_->MarkedColumn() + 1;
    results_->InsertColumn(column, title, Qt::AlignLeft, 80);
    resultTags_.insert(resultTags_.begin() + (column - 1), tag);
}

void CSearchDICOMFileDlg::OnDeleteColumn() {
    const int32_t column = results_->MarkedColumn();
    // Column 0 holds the file path that RowPath reads when opening files, so it has to stay.
    if (column <= 0) {
        Warning(this, QStringLiteral("Deteting the first column is not allowed"));
        return;
    }
    // The tag goes together with its column: for column 3 that is index 2. Removing just one of
    // them would shift the tags against the headings.
    if (static_cast<size_t>(column - 1) < resultTags_.size()) resultTags_.erase(resultTags_.begin() + (column - 1));
    results_->DeleteColumn(column);
}

// Sorted into list order because a selection may come in the order of the clicks. "The first 10"
// then means the topmost 10.
std::vector<int> CSearchDICOMFileDlg::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : results_->selectionModel()->selectedRows()) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

QString CSearchDICOMFileDlg::RowPath(int row) const { return results_->Model().index(row, 0).data().toString(); }

void CSearchDICOMFileDlg::ShowSelectionCount() {
    status_->setText(QStringLiteral("%1 file(s) is(are) selected now.").arg(SelectedRows().size()));
}

void CSearchDICOMFileDlg::ShowTenFileMessage(int selected) {
    appframe::ShowBox(appframe::AppTitle(),
                      QStringLiteral("System is limited to open 10 files once.\nYou selected %1 files, first 10 selected files are openned\n"
                                     "please re-select the rest and open.")
                          .arg(selected),
                      DcmMbOk, this);
}

// Opens the selected files in list order through the callback given to the constructor, up to
// kMaxOpen. Further ones are left alone, and the user is told so afterwards.
void CSearchDICOMFileDlg::OnOpenFiles() {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) {
        Warning(this, QStringLiteral("No item is selected."));
        return;
    }
    {
        // The inner block ends the wait cursor before the message box below can appear.
        appframe::WaitCursor wait;
        for (size_t i = 0; i < rows.size() && i < static_cast<size_t>(kMaxOpen); ++i) {
            const QString path = RowPath(rows[i]);
            status_->setText(QStringLiteral("Openning ") + path);
            // The loop does not return to the event loop between files, so the label is painted
            // right away to show which file is being opened.
            status_->repaint();
            // Calling an empty std::function would throw, so a dialog created without a callback
            // skips this step.
            if (open_) open_(path);
        }
    }
    ShowSelectionCount();
    if (rows.size() > static_cast<size_t>(kMaxOpen)) ShowTenFileMessage(static_cast<int>(rows.size()));
}

void CSearchDICOMFileDlg::OnOpenImage() { OpenInViewer(true); }
void CSearchDICOMFileDlg::OnOpenSR() { OpenInViewer(false); }

// Starts one viewer process per selected file, up to kMaxOpen. The flag picks the picture viewer
// or the SR viewer.
void CSearchDICOMFileDlg::OpenInViewer(bool picture) {
    const std::vector<int> rows = SelectedRows();
    if (rows.empty()) {
        Warning(this, QStringLiteral("No item is selected."));
        return;
    }
    const QString viewer = ViewerPath(picture ? "Picture Viewer" : "SR Viewer");
    // Checked once before the loop, so a missing viewer gives one message and not one per file.
    if (viewer.isEmpty() || !QFileInfo(viewer).isFile()) {
        Error(this, picture ? QStringLiteral("the image viewer is not available") : QStringLiteral("the SR viewer is not available"));
        return;
    }
    {
        appframe::WaitCursor wait;
        for (size_t i = 0; i < rows.size() && i < static_cast<size_t>(kMaxOpen); ++i) {
            const QString path = RowPath(rows[i]);
            // The path goes to the viewer as one argument, never through a shell.
            const QString shown = path.contains(QLatin1Char(' ')) ? QStringLiteral("\"%1\"").arg(path) : path;
            status_->setText(QStringLiteral("Openning ") + shown);
            status_->repaint();
            // The plain path is passed; the quoted form is for the status line only. A failed
            // start is reported and the loop goes on with the next file. Started detached, a
            // viewer keeps running after this program ends.
            if (!QProcess::startDetached(viewer, {path})) Error(this, QStringLiteral("%1 could not be started.").arg(viewer));
        }
    }
    ShowSelectionCount();
    if (rows.size() > static_cast<size_t>(kMaxOpen)) ShowTenFileMessage(static_cast<int>(rows.size()));
}

// Opens just the row under the pointer, whatever else is selected, so the limit of 10 does not
// come into play.
void CSearchDICOMFileDlg::OnResultDoubleClick(const QModelIndex& index) {
    if (!index.isValid()) return;
    appframe::WaitCursor wait;
    if (open_) open_(RowPath(index.row()));
}

// Copies rows as tab-separated text with a heading line, one CRLF-ended line per row, which
// spreadsheets can paste into cells.
void CSearchDICOMFileDlg::OnToClipboard() {
    appframe::WaitCursor wait;
    QHeaderView* header = results_->header();
    if (header == nullptr) {
        Error(this, QStringLiteral("No result list header"));
        return;
    }
    std::vector<int> rows = SelectedRows();
    // No selection means the whole list.
    if (rows.empty()) {
        for (int r = 0; r < results_->Model().rowCount(); ++r) rows.push_back(r);
    }
    const int columns = results_->ColumnCount();
    QString body;
    for (int r : rows) {
        QStringList cells;
        for (int c = 0; c < columns; ++c) cells << results_->Model().index(r, c).data().toString();
        body += cells.join(QLatin1Char('\t')) + QStringLiteral("\r\n");
    }
    // Each row adds at least its line end, so an empty body means the list has no rows. The
    // clipboard then keeps its old content.
    if (body.isEmpty()) {
        appframe::ShowBox(appframe::AppTitle(), QStringLiteral("Nothing to copy"), DcmMbOk, this);
        return;
    }
    QStringList titles;
    for (int c = 0; c < columns; ++c) {
        const QVariant title = results_->Model().headerData(c, Qt::Horizontal);
        // Headings are cut to 255 characters, and a column without one gets "____" so that the
        // headings stay in line with the values.
        titles << (title.isValid() ? title.toString().left(255) : QStringLiteral("____"));
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        Error(this, QStringLiteral("Cannot open clipboard"));
        return;
    }
    clipboard->setText(titles.join(QLatin1Char('\t')) + QStringLiteral("\r\n") + body);
}

}  // namespace sondrel
