/*
 * Builds a settings form from two tables of rows and keeps its data in `values_`, which stands
 * between the ini store and the controls. The constructor creates the controls and then fills
 * `values_` from the store; DoDataExchange ties each control to its field; OnOK writes `values_`
 * back, runs the caller's callback and reloads the dictionary. Numeric ids join these parts: a
 * control is named after its id and looked up by that name, so an id changed in a table must
 * change in DoDataExchange too.
 */
#include "analyser/app/COptionSettingDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "analyser/app/AppStartup.h"
#include "analyser/app/CStatisticsSettingDlg.h"
#include "analyser/app/ScrolledDialog.h"
#include "appframe/Boxes.h"
#include "appframe/FileDialogs.h"
#include "core/CIniStore.h"

namespace sondrel {

namespace {

constexpr int kMaxPath = 256;
const char* kGeneral = "General";
const char* kReceive = "Receive Default Setting";
const char* kWinpcap = "Winpcap Capture";

// `edit` and `browse` become object names through ObjectName, so they must be unique within the
// dialog.
struct EditRow {
    int32_t edit;
    int32_t browse;  // 0: none
    const char* label;
    bool hidden;
    bool save;       // "Save to ..." instead of "Read from ..."
};

// Hidden rows still get their controls, because DoDataExchange looks up every path edit by id and
// would otherwise pass on a null pointer.
const EditRow kPathRows[] = {
    {1039, 1072, "Default Database:", true, false},
    {1062, 1074, "DICOM Dictionary:", false, false},
    {1042, 1073, "Port Name Dictionary:", false, false},
    {1045, 1075, "SCU Save As:", true, true},
    {1050, 1076, "SCP Save As:", true, true},
    {1044, 1077, "DICOM Image Viewer:", false, false},
    {1046, 1078, "DICOM SR Viewer:", false, false},
    {1047, 1079, "DVT SOP Definition:", false, false},
};

// Only `edit` and `label` are read from these rows; the limits on the numbers are set in
// DoDataExchange.
const EditRow kNumberRows[] = {
    {1058, 0, "SCU time out:", false, false},
    {1060, 0, "SCP time out:", false, false},
    {1052, 0, "SCP Default Port:", false, false},
    {1068, 0, "General Estimated Reaction Time:", false, false},
    {1264, 0, "Capture Buffer Size", false, false},
};

// Gives an empty string when there is no store or when the read leaves `v` untouched; the result
// of ReadString is not checked.
QString ReadPath(CIniStore* store, const char* section, const char* key) {
    std::string v;
    if (store != nullptr) store->ReadString(section, key, &v, 1);
    return QString::fromStdString(v);
}

// `value` is overwritten only when ReadInt returns 1, so without a store or a readable entry the
// field keeps what it held before the call.
void ReadNumber(CIniStore* store, const char* section, const char* key, int32_t& value) {
    int32_t v = 0;
    if (store != nullptr && store->ReadInt(section, key, &v) == 1) value = v;
}

// Follows the same rule as ReadNumber; any nonzero stored number counts as true, so 2 reads as
// set.
void ReadFlag(CIniStore* store, const char* section, const char* key, bool& value) {
    int32_t v = 0;
    if (store != nullptr && store->ReadBool(section, key, &v) == 1) value = v != 0;
}

// Id 1039 gives "id1039", the name that Edit, Button and Check search for.
QString ObjectName(int32_t id) { return QStringLiteral("id%1").arg(id); }

}  // namespace

COptionSettingDlg::COptionSettingDlg(std::function<void()> reopenSettings, QWidget* parent)
    : DxDialog(parent), reopen_(std::move(reopenSettings)) {
    setWindowTitle(QStringLiteral("Option setting"));
    auto* page = new QWidget(this);
    auto* grid = new QGridLayout(page);
    int row = 0;
    for (const EditRow& r : kPathRows) {
        // The controls start as children of the dialog, but adding them to the grid moves them
        // under `page`. The lookups still work because findChild searches nested children as well.
        auto* label = new QLabel(QString::fromLatin1(r.label), this);
        auto* edit = new QLineEdit(this);
        edit->setObjectName(ObjectName(r.edit));
        edit->setMinimumWidth(320);
        auto* browse = new QPushButton(QStringLiteral("..."), this);
        browse->setObjectName(ObjectName(r.browse));
        // Push buttons in a QDialog are auto-default unless told otherwise, and Return could then
        // open a file dialog instead of pressing OK.
        browse->setAutoDefault(false);
        const int32_t id = r.browse;
        connect(browse, &QPushButton::clicked, this, [this, id] { Browse(id); });
        grid->addWidget(label, row, 0);
        grid->addWidget(edit, row, 1);
        grid->addWidget(browse, row, 2);
        // The casts give the braced list a single element type, without which the loop would not
        // compile.
        for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(edit), static_cast<QWidget*>(browse)}) w->setVisible(!r.hidden);
        // A hidden row does not advance `row`, so the next one reuses its grid cells and no gap
        // shows: "Default Database:" and "DICOM Dictionary:" both sit in row 0. The eight path
        // rows therefore take up five, and the numbers start at row 5.
        if (!r.hidden) ++row;
    }
    for (const EditRow& r : kNumberRows) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(ObjectName(r.edit));
        grid->addWidget(new QLabel(QString::fromLatin1(r.label), this), row, 0);
        grid->addWidget(edit, row++, 1);
    }
    auto* verify = new QCheckBox(QStringLiteral("Verify DICOM Tag, VR, VM and Value Length"), this);
    verify->setObjectName(ObjectName(1123));
    auto* autoEncoding = new QCheckBox(QStringLiteral("Auto Encoding"), this);
    autoEncoding->setObjectName(ObjectName(1124));
    grid->addWidget(verify, row++, 0, 1, 3);
    grid->addWidget(autoEncoding, row++, 0, 1, 3);
    auto* statistics = new QPushButton(QStringLiteral("Statistics Setting..."), this);
    statistics->setObjectName(ObjectName(1228));
    statistics->setAutoDefault(false);
    connect(statistics, &QPushButton::clicked, this, [this] {
        // exec() returns only once the dialog is closed, so it can live on the stack.
        CStatisticsSettingDlg dialog(this);
        dialog.exec();
    });
    grid->addWidget(statistics, row++, 0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &COptionSettingDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &COptionSettingDlg::reject);
    LayOutScrolled(this, page, buttons);
    // Fills `values_` only and touches no control.
    ReadSettings();
}

// The three lookups give null for an id that no control of that type carries.
QLineEdit* COptionSettingDlg::Edit(int32_t id) const { return findChild<QLineEdit*>(ObjectName(id)); }
QPushButton* COptionSettingDlg::Button(int32_t id) const { return findChild<QPushButton*>(ObjectName(id)); }
QCheckBox* COptionSettingDlg::Check(int32_t id) const { return findChild<QCheckBox*>(ObjectName(id)); }

// A missing path becomes empty, while a missing number or flag keeps the initial value of its
// field.
void COptionSettingDlg::ReadSettings() {
    CIniStore* store = CIniStore::GetInstance();
    Values& v = values_;
    v.dataBaseFileName = ReadPath(store, kGeneral, "DataBaseFileName");
    v.dataBaseTextFileName = ReadPath(store, kGeneral, "DataBaseTextFileName");
    v.portNameFile = ReadPath(store, kGeneral, "PortNameFile");
    v.scuSaveAs = ReadPath(store, kReceive, "SCUSaveAs");
    v.scpSaveAs = ReadPath(store, kReceive, "SCPSaveAs");
    v.pictureViewer = ReadPath(store, kGeneral, "Picture Viewer");
    v.srViewer = ReadPath(store, kGeneral, "SR Viewer");
    v.dvtSopDef = ReadPath(store, kGeneral, "DVTSOPDef");
    ReadNumber(store, kReceive, "SCUTimeOut", v.scuTimeOut);
    ReadNumber(store, kReceive, "SCPTimeOut", v.scpTimeOut);
    ReadNumber(store, kReceive, "SCPPort", v.scpPort);
    ReadNumber(store, kReceive, "SendWaitTime", v.sendWaitTime);
    ReadFlag(store, kGeneral, "VerifyDICOM", v.verify);
    ReadFlag(store, kGeneral, "AutoEncoding", v.autoEncoding);
    ReadNumber(store, kWinpcap, "CaptureBuffer", v.captureBuffer);
}

// One list of pairs links controls and fields, so a new setting needs a line here as well as in
// ReadSettings and WriteSettings. The time-outs are limited to 10 to 100000.
void COptionSettingDlg::DoDataExchange(appframe::DataExchange& dx) {
    Values& v = values_;
    dx.Text(Edit(1039), v.dataBaseFileName, kMaxPath);
    dx.Text(Edit(1062), v.dataBaseTextFileName, kMaxPath);
    dx.Text(Edit(1042), v.portNameFile, kMaxPath);
    dx.Text(Edit(1045), v.scuSaveAs, kMaxPath);
    dx.Text(Edit(1050), v.scpSaveAs, kMaxPath);
    dx.Text(Edit(1044), v.pictureViewer);
    dx.Text(Edit(1046), v.srViewer);
    dx.Text(Edit(1047), v.dvtSopDef);
    dx.IntRange(Edit(1058), v.scuTimeOut, 10, 100000);
    dx.IntRange(Edit(1060), v.scpTimeOut, 10, 100000);
    dx.IntRange(Edit(1052), v.scpPort, 1, 65535);  // every TCP port; DICOM's are 104 and 11112
    dx.Int(Edit(1068), v.sendWaitTime);
    dx.Check(Check(1123), v.verify);
    dx.Check(Check(1124), v.autoEncoding);
    dx.Int(Edit(1264), v.captureBuffer);
}

// Finds the row that owns the button, since the clicked signal carries only the button's id. The
// choice goes into the edit alone; `values_` is not changed here.
void COptionSettingDlg::Browse(int32_t buttonId) {
    const EditRow* row = nullptr;
    for (const EditRow& r : kPathRows) {
        if (r.browse == buttonId) row = &r;
    }
    if (row == nullptr) return;
    QLineEdit* edit = Edit(row->edit);
    QString text = edit->text().trimmed();
    while (text.endsWith(QLatin1Char('\\')) || (text.size() > 1 && text.endsWith(QLatin1Char('/')))) text.chop(1);
    appframe::FileDialogOptions options;
    options.open = !row->save;
    options.title = row->save ? QStringLiteral("Save to ...") : QStringLiteral("Read from ...");
    options.initialName = text;
    options.overwritePrompt = true;
    const std::optional<QString> chosen = appframe::GetFileName(this, options);
    // Cancelling puts the tidied text back, so spaces typed around a path are gone even then.
    edit->setText(chosen ? *chosen : text);
}

// Writes from `values_`, not from the controls, so the exchange must have run before. Without a
// store nothing is written and OnOK carries on.
void COptionSettingDlg::WriteSettings() {
    CIniStore* store = CIniStore::GetInstance();
    if (store == nullptr) return;
    const Values& v = values_;
    auto path = [store](const char* section, const char* key, const QString& value) {
        // toStdString gives UTF-8, which fromStdString in ReadPath turns back into the same text.
        store->WriteString(section, key, value.toStdString(), 1);
    };
    path(kGeneral, "DataBaseFileName", v.dataBaseFileName);
    path(kGeneral, "DataBaseTextFileName", v.dataBaseTextFileName);
    path(kGeneral, "PortNameFile", v.portNameFile);
    store->WriteInt(kReceive, "SCPPort", v.scpPort);
    store->WriteInt(kReceive, "SCUTimeOut", v.scuTimeOut);
    store->WriteInt(kReceive, "SCPTimeOut", v.scpTimeOut);
    store->WriteInt(kReceive, "SendWaitTime", v.sendWaitTime);
    path(kReceive, "SCPSaveAs", v.scpSaveAs);
    path(kReceive, "SCUSaveAs", v.scuSaveAs);
    path(kGeneral, "Picture Viewer", v.pictureViewer);
    path(kGeneral, "SR Viewer", v.srViewer);
    path(kGeneral, "DVTSOPDef", v.dvtSopDef);
    store->WriteBool(kGeneral, "VerifyDICOM", v.verify ? 1 : 0);
    store->WriteBool(kGeneral, "AutoEncoding", v.autoEncoding ? 1 : 0);
    store->WriteInt(kWinpcap, "CaptureBuffer", v.captureBuffer);
}

bool COptionSettingDlg::OnOK() {
    // Saving comes first so that whatever the callback reads from the store is already the new
    // setting.
    WriteSettings();
    // The callback may be empty, and calling an empty std::function throws.
    if (reopen_) reopen_();
    // Reloaded as start-up loads it. Nothing named leaves the dictionary as it is.
    std::string path;
    // `path` starts empty and is filled by LoadDictionary. A failure that leaves it empty raises
    // no warning; one that names a file does. Either way OnOK returns true, and the settings
    // already written stay.
    if (!LoadDictionary(path) && !path.empty()) {
        // The old dictionary stays in force: say so rather than let the user believe otherwise.
        appframe::ShowWarning(QStringLiteral("The data dictionary %1 could not be loaded; the dictionary loaded before stays in use.")
                                  .arg(QString::fromStdString(path)));
    }
    return true;
}

}  // namespace sondrel
