/*
 * Runs a dialog that edits two stores at once: the statistics settings document, held by editor_,
 * and the [General] keys, held by general_. The constructor creates the controls, loads both
 * stores and fills the tree. Changes to the document go through TakeInputs and OnButton into
 * editor_, and FillTree and FillLists then redraw from it. The [General] fields pass through
 * DoDataExchange instead, and OnOK writes both stores. Button and Edit find controls by object
 * names made of a kind and a number, such as edit1226, so these names must stay unique.
 */
#include "analyser/app/CStatisticsSettingDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <limits>
#include <string>
#include <vector>

#include "analyser/statistics/DynamicStatisticsRules.h"
#include "appframe/Boxes.h"
#include "analyser/app/ScrolledDialog.h"
#include "appframe/CompletionHook.h"
#include "appframe/FolderPickerDlg.h"
#include "core/CDcmDictionary.h"
#include "xml/DomError.h"

namespace sondrel {

namespace {

constexpr const char* kTagTip = "Type in DICOM element tag or name, the filtered elements would be listed.";

QString Q(const std::string& text) { return QString::fromStdString(text); }

QTreeWidget* ReportList(QWidget* parent, int32_t id, const QStringList& headers, const std::vector<int>& widths) {
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QStringLiteral("list%1").arg(id));
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setAllColumnsShowFocus(true);
    list->setHeaderLabels(headers);
    for (size_t i = 0; i < widths.size(); ++i) list->setColumnWidth(static_cast<int>(i), widths[i]);
    list->setStyleSheet(QStringLiteral("QTreeView::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"));
    return list;
}

QLineEdit* Field(QWidget* parent, int32_t id) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QStringLiteral("edit%1").arg(id));
    return edit;
}

QPushButton* Push(QWidget* parent, int32_t id, const char* text) {
    auto* button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QStringLiteral("button%1").arg(id));
    // Buttons in a QDialog are auto-default, so without this Enter in a field could press an edit
    // button instead of OK.
    button->setAutoDefault(false);
    return button;
}

QComboBox* TagBox(QWidget* parent, int32_t id) {
    auto* box = new QComboBox(parent);
    box->setObjectName(QStringLiteral("combo%1").arg(id));
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setMinimumWidth(220);
    box->setToolTip(QString::fromLatin1(kTagTip));
    return box;
}

// A decimal number as the rate fields take it.
bool ParseNumber(const QString& text, double& value) {
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (ok) value = v;
    return ok;
}

// Fifteen significant digits keep a double's rounding noise out of the field: 0.1 stays 0.1, where
// 17 digits would give 0.10000000000000001. From 1e15 on the text takes the form 1e+15, which
// ParseNumber reads as well.
QString NumberText(double value) { return QString::number(value, 'g', 15); }

}  // namespace

CStatisticsSettingDlg::CStatisticsSettingDlg(QWidget* parent, statistics::StatisticsFolders folders)
    : DxDialog(parent), folders_(std::move(folders)) {
    setObjectName(QStringLiteral("CStatisticsSettingDlg"));
    setWindowTitle(QStringLiteral("Statistics Setting"));
    auto* page = new QWidget(this);
    auto* top = new QGridLayout(page);

    // The tree and the name field with its buttons.
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("tree1213"));
    tree_->setHeaderHidden(true);
    tree_->setMinimumWidth(180);
    top->addWidget(tree_, 0, 0, 2, 1);
    auto* nameRow = new QGridLayout;
    name_ = Field(this, 1225);
    nameRow->addWidget(name_, 0, 0, 1, 2);
    nameRow->addWidget(Push(this, 9, "Update"), 1, 0);
    nameRow->addWidget(Push(this, 10, "Delete"), 1, 1);
    nameRow->addWidget(Push(this, 11, "Add Service"), 2, 0);
    nameRow->addWidget(Push(this, 12, "Add Category"), 2, 1);
    top->addLayout(nameRow, 2, 0);

    // "Properties".
    auto* propertyGroup = new QGroupBox(QStringLiteral("Properties"), this);
    propertyGroup->setObjectName(QStringLiteral("static1219"));
    auto* pg = new QGridLayout(propertyGroup);
    properties_ = ReportList(propertyGroup, 1211, {QStringLiteral("Name"), QStringLiteral("Tag"), QStringLiteral("Value")}, {80, 72, 160});
    pg->addWidget(properties_, 0, 0, 1, 4);
    auto* propertyTagStatic = new QLabel(QStringLiteral("Tag"), propertyGroup);
    propertyTagStatic->setObjectName(QStringLiteral("static1222"));
    propertyTagStatic->setToolTip(QString::fromLatin1(kTagTip));
    propertyTag_ = TagBox(propertyGroup, 1214);
    valueStatic_ = new QLabel(QStringLiteral("Value"), propertyGroup);
    valueStatic_->setObjectName(QStringLiteral("static1220"));
    propertyValue_ = Field(propertyGroup, 1216);
    pg->addWidget(propertyTagStatic, 1, 0);
    pg->addWidget(propertyTag_, 1, 1, 1, 3);
    pg->addWidget(valueStatic_, 2, 0);
    pg->addWidget(propertyValue_, 2, 1, 1, 3);
    pg->addWidget(Push(propertyGroup, 3, "Add"), 3, 1);
    pg->addWidget(Push(propertyGroup, 4, "Update"), 3, 2);
    pg->addWidget(Push(propertyGroup, 5, "Delete"), 3, 3);
    top->addWidget(propertyGroup, 0, 1);

    // "Statistics Items".
    auto* statisticsGroup = new QGroupBox(QStringLiteral("Statistics Items"), this);
    statisticsGroup->setObjectName(QStringLiteral("static1218"));
    auto* sg = new QGridLayout(statisticsGroup);
    statistics_ = ReportList(statisticsGroup, 1212,
                             {QStringLiteral("Name"), QStringLiteral("Tag"), QStringLiteral("Label"), QStringLiteral("Action"),
                              QStringLiteral("Max. Rate(/sec)")},
                             {80, 72, 80, 80, 100});
    sg->addWidget(statistics_, 0, 0, 1, 4);
    auto* statisticsTagStatic = new QLabel(QStringLiteral("Tag"), statisticsGroup);
    statisticsTagStatic->setObjectName(QStringLiteral("static1221"));
    statisticsTagStatic->setToolTip(QString::fromLatin1(kTagTip));
    statisticsTag_ = TagBox(statisticsGroup, 1215);
    label_ = Field(statisticsGroup, 1224);
    action_ = new QComboBox(statisticsGroup);
    action_->setObjectName(QStringLiteral("combo1217"));
    // TakeInputs hands the editor the index of the chosen entry, not its text, so the box must
    // keep the order of StatisticsActionNames.
    for (const std::string& name : statistics::StatisticsActionNames()) action_->addItem(Q(name));
    rate_ = Field(statisticsGroup, 1232);
    sg->addWidget(statisticsTagStatic, 1, 0);
    sg->addWidget(statisticsTag_, 1, 1, 1, 3);
    sg->addWidget(new QLabel(QStringLiteral("Label"), statisticsGroup), 2, 0);
    sg->addWidget(label_, 2, 1, 1, 3);
    sg->addWidget(new QLabel(QStringLiteral("Statistics Action"), statisticsGroup), 3, 0);
    sg->addWidget(action_, 3, 1);
    sg->addWidget(new QLabel(QStringLiteral("Max. Rate(/sec)"), statisticsGroup), 3, 2);
    sg->addWidget(rate_, 3, 3);
    sg->addWidget(Push(statisticsGroup, 6, "Add"), 4, 1);
    sg->addWidget(Push(statisticsGroup, 7, "Update"), 4, 2);
    sg->addWidget(Push(statisticsGroup, 8, "Delete"), 4, 3);
    top->addWidget(statisticsGroup, 1, 1);

    // The [General] keys.
    auto* general = new QGridLayout;
    unit_ = new QComboBox(this);
    unit_->setObjectName(QStringLiteral("combo1223"));
    // The position is the stored value: intervalUnit 0 is Min and 1 is Sec, so reordering would
    // change the meaning of keys already written.
    unit_->addItems({QStringLiteral("Min"), QStringLiteral("Sec")});
    general->addWidget(new QLabel(QStringLiteral("Dynamic statistics sum every"), this), 0, 0);
    general->addWidget(Field(this, 1226), 0, 1);
    general->addWidget(unit_, 0, 2);
    general->addWidget(new QLabel(QStringLiteral("Statistics History folder"), this), 1, 0);
    general->addWidget(Field(this, 1231), 1, 1, 1, 2);
    general->addWidget(Push(this, 1230, "..."), 1, 3);
    general->addWidget(new QLabel(QStringLiteral("Refresh Statistics Screen every"), this), 2, 0);
    general->addWidget(Field(this, 1263), 2, 1);
    general->addWidget(new QLabel(QStringLiteral("Sec."), this), 2, 2);
    general->addWidget(new QLabel(QStringLiteral("Max. TCP/IP Rate(bytes/sec)"), this), 3, 0);
    general->addWidget(Field(this, 1234), 3, 1);
    general->addWidget(new QLabel(QStringLiteral("Max. TCP/IP(In) Rate(bytes/sec)"), this), 4, 0);
    general->addWidget(Field(this, 1268), 4, 1);
    general->addWidget(new QLabel(QStringLiteral("Max. TCP/IP(Out) Rate(bytes/sec)"), this), 5, 0);
    general->addWidget(Field(this, 1267), 5, 1);
    top->addLayout(general, 2, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    LayOutScrolled(this, page, buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &CStatisticsSettingDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // One handler serves the ten edit buttons; id is captured by value so that each connection
    // keeps its own number.
    for (int32_t id = 3; id <= 12; ++id) {
        connect(Button(id), &QPushButton::clicked, this, [this, id] { OnButton(id); });
    }
    connect(Button(1230), &QPushButton::clicked, this, &CStatisticsSettingDlg::OnBrowseHistory);
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { OnTreeSelection(); });
    // itemClicked comes from the mouse only, so FillLists can restore the current row without
    // overwriting what is typed in the fields below the list.
    connect(properties_, &QTreeWidget::itemClicked, this, [this] { OnPropertyClicked(); });
    connect(statistics_, &QTreeWidget::itemClicked, this, [this] { OnStatisticsClicked(); });

    // The element pick list, in the dictionary's order for the completion, sorted in the boxes.
    propertyHook_ = new appframe::CompletionHook(this);
    statisticsHook_ = new appframe::CompletionHook(this);
    std::vector<std::string> lines;
    if (const CDcmDictionary* dictionary = CDcmDictionary::GetInstance()) (void)dictionary->ListTextElements(lines);
    QStringList pickList;
    for (const std::string& line : lines) pickList << Q(line);
    propertyHook_->candidates = pickList;
    statisticsHook_->candidates = pickList;
    pickList.sort();
    for (QComboBox* box : {propertyTag_, statisticsTag_}) {
        box->addItems(pickList);
        // Adding entries to an empty box makes the first one current; -1 leaves the box without a
        // choice.
        box->setCurrentIndex(-1);
    }
    propertyHook_->Attach(propertyTag_);
    statisticsHook_->Attach(statisticsTag_);

    general_ = statistics::ReadStatisticsGeneralSettings();
    historyText_ = Q(general_.historyFolder);
    unitIndex_ = general_.intervalUnit;
    // DoDataExchange does not fill the rate when it loads the controls, yet both it and TakeInputs
    // refuse an empty one, so it starts at 0.
    rate_->setText(NumberText(0));

    std::optional<xml::Document> settings = statistics::LoadStatisticsSettings(folders_);
    if (!settings) {
        appframe::ShowBox(appframe::ErrorCaption(), QStringLiteral("Not valid statistics setting file"), DcmMbOk | DcmMbIconError, parent);
        // Without a document there is nothing to edit or save; OK writes the keys only.
        for (int32_t id = 3; id <= 12; ++id) Button(id)->setEnabled(false);
    } else {
        editor_ = std::make_unique<statistics::StatisticsSettingEditor>(std::move(*settings));
        FillTree();  // the first class is selected
        // FillTree holds back the selection signal, so this call has to fill the name field and
        // the two lists.
        OnTreeSelection();
    }
    UpdateData(false);
    ResizeScrolled(this, QSize(900, 640));
}

CStatisticsSettingDlg::~CStatisticsSettingDlg() = default;

// The search covers all descendants, because the buttons sit in group boxes and on the page. An
// unknown id gives null, and the constructor uses the result at once, so 3 to 12 and 1230 must all
// exist.
QPushButton* CStatisticsSettingDlg::Button(int32_t id) const {
    return findChild<QPushButton*>(QStringLiteral("button%1").arg(id));
}

QLineEdit* CStatisticsSettingDlg::Edit(int32_t id) const { return findChild<QLineEdit*>(QStringLiteral("edit%1").arg(id)); }

// When not saving, shows the members in the controls; when saving, reads the controls back and
// checks them.
void CStatisticsSettingDlg::DoDataExchange(appframe::DataExchange& dx) {
    constexpr int32_t kMost = std::numeric_limits<int32_t>::max();
    if (!dx.Saving()) {
        Edit(1226)->setText(QString::number(general_.interval));
        unit_->setCurrentIndex(unitIndex_);
        Edit(1231)->setText(historyText_);
        Edit(1263)->setText(QString::number(general_.refreshRate));
        Edit(1234)->setText(NumberText(general_.maxRate));
        Edit(1268)->setText(NumberText(general_.maxRateIn));
        Edit(1267)->setText(NumberText(general_.maxRateOut));
        return;
    }
    // The values are taken into a copy, so one rejected field leaves all of general_ unchanged.
    // historyText_ is handed over directly and stands outside this.
    statistics::StatisticsGeneralSettings taken = general_;
    dx.IntRange(Edit(1226), taken.interval, 0, kMost);
    dx.Text(Edit(1231), historyText_);
    dx.Int(Edit(1263), taken.refreshRate);
    // 1232 is the rate of a statistics item and no [General] key: it is checked with the others,
    // but its null target means nothing is stored. The cast gives all four pairs the same type,
    // which the list needs.
    for (auto [id, value] : {std::pair{1232, static_cast<double*>(nullptr)}, std::pair{1234, &taken.maxRate},
                             std::pair{1268, &taken.maxRateIn}, std::pair{1267, &taken.maxRateOut}}) {
        // value points into the local taken, so the check has to run before this method returns.
        dx.Custom(Edit(id), [this, id = id, value = value] {
            double number = 0;
            if (!ParseNumber(Edit(id)->text(), number)) return QStringLiteral("Please enter a number.");
            if (value != nullptr) *value = number;
            return QString();
        });
    }
    if (dx.Failed()) return;
    taken.intervalUnit = unit_->currentIndex();
    taken.historyFolder = historyText_.toStdString();
    general_ = taken;
    unitIndex_ = taken.intervalUnit;
}

// general_ has to hold the checked values by now, because nothing is read from the controls here.
// The document goes first and the keys second; if the second step fails, the document is already
// written and the dialog stays open.
bool CStatisticsSettingDlg::OnOK() {
    if (editor_) {
        try {
            statistics::SaveStatisticsSettings(editor_->Settings(), folders_);
        } catch (const xml::DomError& e) {
            appframe::ShowBox(appframe::ErrorCaption(),
                              QStringLiteral("The statistics settings could not be saved: %1").arg(QString::fromUtf8(e.what())),
                              DcmMbOk | DcmMbIconError, this);
            return false;
        }
    }
    if (!statistics::WriteStatisticsGeneralSettings(general_)) {
        appframe::ShowBox(appframe::ErrorCaption(), QStringLiteral("The statistics settings could not be written."),
                          DcmMbOk | DcmMbIconError, this);
        return false;
    }
    return true;
}

void CStatisticsSettingDlg::FillTree() {
    // setCurrentItem changes the current item, and the connected OnTreeSelection would hand that
    // to editor_->Select in the middle of the rebuild. The flag must be up before the first change
    // and down after the last. editor_ must be set when this method is called.
    filling_ = true;
    tree_->clear();
    QTreeWidgetItem* current = nullptr;
    const std::optional<uint32_t> selected = editor_->Selected();
    for (const statistics::SettingTreeItem& c : editor_->Tree()) {
        auto* item = new QTreeWidgetItem(tree_, {Q(c.text)});
        // The number, not the text, identifies an item: OnTreeSelection reads it back and passes
        // it to Select.
        item->setData(0, Qt::UserRole, c.data);
        if (selected == c.data) current = item;
        for (const statistics::SettingTreeItem& k : c.children) {
            auto* child = new QTreeWidgetItem(item, {Q(k.text)});
            child->setData(0, Qt::UserRole, k.data);
            if (selected == k.data) current = child;
        }
        item->setExpanded(true);
    }
    tree_->setCurrentItem(current);
    filling_ = false;
}

// Carries the choice from the tree to the editor, then shows what belongs to it. Select must come
// before FillLists, which asks the editor for the rows of its selection.
void CStatisticsSettingDlg::OnTreeSelection() {
    if (filling_ || !editor_) return;
    QTreeWidgetItem* item = tree_->currentItem();
    editor_->Select(item == nullptr ? std::nullopt : std::optional<uint32_t>(item->data(0, Qt::UserRole).toUInt()));
    name_->setText(item == nullptr ? QString() : item->text(0));
    FillLists();
}

// Redraws both lists from the editor's selection. The third property column and the caption of its
// field change together: Value for a class, Label for a category. With no selection or no editor
// the caption is Value too.
void CStatisticsSettingDlg::FillLists() {
    const bool isClass = !editor_ || !editor_->Selected() || editor_->ClassSelected();
    const QString third = isClass ? QStringLiteral("Value") : QStringLiteral("Label");
    properties_->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Tag"), third});
    properties_->setColumnWidth(2, 160);
    valueStatic_->setText(third);
    properties_->clear();
    statistics_->clear();
    if (!editor_) return;
    for (const statistics::PropertyRow& row : editor_->Properties()) {
        new QTreeWidgetItem(properties_, {Q(statistics::DictionaryNameOfTag(row.tag)), Q(row.tag), Q(row.third)});
    }
    for (const statistics::StatisticsRow& row : editor_->Statistics()) {
        new QTreeWidgetItem(statistics_, {Q(statistics::DictionaryNameOfTag(row.tag)), Q(row.tag), Q(row.label), Q(row.action),
                                          Q(row.rate)});
    }
    // The rows were created anew above, so the current one is restored by its index; -1 stands for
    // no row.
    if (editor_->propertyRow >= 0) properties_->setCurrentItem(properties_->topLevelItem(editor_->propertyRow));
    if (editor_->statisticsRow >= 0) statistics_->setCurrentItem(statistics_->topLevelItem(editor_->statisticsRow));
}

void CStatisticsSettingDlg::PutTag(QComboBox* box, const QString& tag) {
    for (int i = 0; i < box->count(); ++i) {
        // Only the first eight characters of an entry count, the length of a tag in hex digits:
        // for 0020000d, an entry beginning with 0020000D is chosen.
        if (box->itemText(i).left(8).compare(tag, Qt::CaseInsensitive) == 0) {
            box->setCurrentIndex(i);
            return;
        }
    }
    // The index is reset first, since -1 clears the edit text and would wipe the tag if it came
    // second.
    box->setCurrentIndex(-1);
    box->setEditText(tag);
}

// Copies the clicked row into the fields, so that an update can start from its values. Column 1 is
// the tag and column 2 the value or label; the name in column 0 is looked up from the tag and is
// not taken.
void CStatisticsSettingDlg::OnPropertyClicked() {
    QTreeWidgetItem* row = properties_->currentItem();
    if (row == nullptr) return;
    PutTag(propertyTag_, row->text(1));
    propertyValue_->setText(row->text(2));
}

void CStatisticsSettingDlg::OnStatisticsClicked() {
    QTreeWidgetItem* row = statistics_->currentItem();
    if (row == nullptr) return;
    PutTag(statisticsTag_, row->text(1));
    for (int i = 0; i < action_->count(); ++i) {
        // An action that matches no entry leaves the box on its former choice.
        if (action_->itemText(i).compare(row->text(3), Qt::CaseInsensitive) == 0) action_->setCurrentIndex(i);
    }
    label_->setText(row->text(2));
    rate_->setText(NumberText(statistics::ReadRate(row->text(4).toStdString())));
}

// Collects the inputs for all ten buttons, so the rate must be a number even when the pressed
// button does not use it. On failure the rate field gets the focus with its text selected, ready
// to be overtyped.
std::optional<statistics::SettingInputs> CStatisticsSettingDlg::TakeInputs() {
    statistics::SettingInputs in;
    in.propertyTag = propertyTag_->currentText().toStdString();
    in.propertyValue = propertyValue_->text().toStdString();
    in.statisticsTag = statisticsTag_->currentText().toStdString();
    in.label = label_->text().toStdString();
    in.action = action_->currentIndex();
    in.name = name_->text().toStdString();
    if (!ParseNumber(rate_->text(), in.rate)) {
        appframe::ShowBox(QString(), QStringLiteral("Please enter a number."), DcmMbOk | DcmMbIconWarning, this);
        rate_->setFocus();
        rate_->selectAll();
        return std::nullopt;
    }
    return in;
}

void CStatisticsSettingDlg::OnButton(int32_t id) {
    if (!editor_) return;
    const std::optional<statistics::SettingInputs> in = TakeInputs();
    if (!in) return;
    const QTreeWidgetItem* propertyRow = properties_->currentItem();
    const QTreeWidgetItem* statisticsRow = statistics_->currentItem();
    // Positions are noted before the edit because FillLists deletes the row items afterwards. The
    // cast is there because indexOfTopLevelItem takes a non-const pointer.
    editor_->propertyRow = propertyRow == nullptr ? -1 : properties_->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(propertyRow));
    editor_->statisticsRow =
        statisticsRow == nullptr ? -1 : statistics_->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(statisticsRow));
    // Lets the editor put a question to the user during an update; only OK gives true.
    const auto confirm = [this](const std::string& question) {
        return appframe::ShowBox(appframe::WarningCaption(), Q(question), DcmMbOkCancel | DcmMbIconWarning, this) == DcmIdOk;
    };
    statistics::EditMessage message;
    bool treeChanged = false;
    switch (id) {
        case 3: message = editor_->AddProperty(*in); break;
        case 4: message = editor_->UpdateProperty(*in, confirm); break;
        case 5: message = editor_->DeleteProperty(); break;
        case 6: message = editor_->AddStatistics(*in); break;
        case 7: message = editor_->UpdateStatistics(*in, confirm); break;
        case 8: message = editor_->DeleteStatistics(); break;
        case 9: message = editor_->Rename(*in); treeChanged = true; break;
        case 10: message = editor_->DeleteTreeItem(); treeChanged = true; break;
        case 11: message = editor_->AddService(*in); treeChanged = true; break;
        case 12: message = editor_->AddCategory(*in); treeChanged = true; break;
        default: return;
    }
    // A message ends the method without a redraw, so the lists and the typed inputs stay as they
    // are.
    if (!message.text.empty()) {
        appframe::ShowBox(message.warning ? appframe::WarningCaption() : appframe::ErrorCaption(), Q(message.text),
                          DcmMbOk | (message.warning ? DcmMbIconWarning : DcmMbIconError), this);
        return;
    }
    if (treeChanged) {
        // The rebuild sends no selection signal, so the name field keeps its text after an add or
        // a rename. After a delete that text would name an item that is gone, so it is cleared.
        FillTree();
        if (id == 10) name_->clear();
    }
    FillLists();
}

void CStatisticsSettingDlg::OnBrowseHistory() {
    const std::optional<QString> chosen = appframe::FolderPickerDlg::PickFolder(historyText_, window());
    if (!chosen) return;
    // The member is the picker's next starting folder and the field is what the saving exchange
    // reads, so both take the choice.
    historyText_ = *chosen;
    Edit(1231)->setText(historyText_);
}

}  // namespace sondrel
