/*
 * Edits the element rules of the de-identifier: switches for overlay and private groups, a rule
 * for PN elements, and a list of rules per tag. The list widget itself holds the rules while the
 * page is open: LoadSettings fills it, the buttons change it, and SaveSettings reads it back
 * through Rows. The entry fields below the list are a scratch area; a click on a row copies it
 * there, and Add or Update writes the fields back as a row.
 */
#include "deidentify/app/CDialogConfig.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "appframe/Boxes.h"
#include "appframe/CompletionHook.h"
#include "appframe/TagCombo.h"
#include "appframe/TagText.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/CUidGenerator.h"
#include "deidentify/app/CMainSheet.h"
#include "deidentify/engine/stores/AnonymizationMap.h"
#include "deidentify/engine/passes/ElementRule.h"

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// The widths the rule list's columns start at.
constexpr int kRuleColumnWidths[] = {180, 80, 60, 80, 180};

}  // namespace

CDialogConfig::CDialogConfig(QWidget* parent)
    : appframe::PropertyPage(QStringLiteral("Element Anonymization setting"), parent) {
    auto* layout = new QVBoxLayout(this);

    auto* implicit = new QGroupBox(QStringLiteral("Elements rules"), this);
    auto* implicitGrid = new QGridLayout(implicit);
    removeOverlay = new QCheckBox(QStringLiteral("Remove overlay groups"), implicit);
    removePrivate = new QCheckBox(QStringLiteral("Remove private groups"), implicit);
    pnRule = new QComboBox(implicit);
    for (const char* name : kPNRuleNames) pnRule->addItem(QString::fromLatin1(name));
    // The fifth of kPNRuleNames, shown until LoadSettings sets the stored rule.
    pnRule->setCurrentIndex(4);
    pnValue = new QLineEdit(implicit);
    implicitGrid->addWidget(removeOverlay, 0, 0);
    implicitGrid->addWidget(removePrivate, 0, 1);
    implicitGrid->addWidget(new QLabel(QStringLiteral("PN Elements with value"), implicit), 1, 0);
    implicitGrid->addWidget(pnRule, 1, 1);
    implicitGrid->addWidget(pnValue, 1, 2);
    layout->addWidget(implicit);

    auto* rules = new QGroupBox(QStringLiteral("Element map rules"), this);
    auto* rulesLayout = new QGridLayout(rules);
    list = new QTreeWidget(rules);
    list->setRootIsDecorated(false);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Tag"), QStringLiteral("VR"), QStringLiteral("Action"),
                           QStringLiteral("Value")});
    for (int i = 0; i < 5; ++i) list->setColumnWidth(i, kRuleColumnWidths[i]);
    rulesLayout->addWidget(list, 0, 0, 1, 6);

    tag = new QComboBox(rules);
    tag->setEditable(true);
    // Text typed and confirmed with Enter is not added to the drop-down, which keeps holding the
    // dictionary's entries only.
    tag->setInsertPolicy(QComboBox::NoInsert);
    // Sized for a tag or a name, not for the longest dictionary entry in its list.
    tag->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    tag->setMinimumContentsLength(16);
    tag->setToolTip(QStringLiteral("Type in DICOM element tag or name, the filtered elements would be listed."));
    vr = new QComboBox(rules);
    vr->setEditable(true);
    vr->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& name : ElementVrNames()) vr->addItem(Q(name));
    // The first item added became the shown text; the field is to start empty.
    vr->setEditText(QString());
    value = new QLineEdit(rules);
    action = new QComboBox(rules);
    // Filled in the order of kAnonActionNames, because the combo's index is used as the action
    // number by AnonAnonymize, ActionHint and MakeElementRow.
    for (const char* name : kAnonActionNames) action->addItem(QString::fromLatin1(name));
    action->setCurrentIndex(AnonAnonymize);
    getUid = new QPushButton(QStringLiteral("Get UID"), rules);
    add = new QPushButton(QStringLiteral("Add"), rules);
    update = new QPushButton(QStringLiteral("Update"), rules);
    remove = new QPushButton(QStringLiteral("Delete"), rules);
    hint = new QLabel(rules);
    hint->setWordWrap(true);
    rulesLayout->addWidget(new QLabel(QStringLiteral("Tag:"), rules), 1, 0);
    rulesLayout->addWidget(tag, 1, 1, 1, 3);
    rulesLayout->addWidget(new QLabel(QStringLiteral("format: ggggeeee. e.g. 00100010"), rules), 1, 4, 1, 2);
    rulesLayout->addWidget(new QLabel(QStringLiteral("VR"), rules), 2, 0);
    rulesLayout->addWidget(vr, 2, 1);
    rulesLayout->addWidget(new QLabel(QStringLiteral("Action"), rules), 2, 2);
    rulesLayout->addWidget(action, 2, 3);
    rulesLayout->addWidget(new QLabel(QStringLiteral("Value"), rules), 3, 0);
    rulesLayout->addWidget(value, 3, 1, 1, 3);
    rulesLayout->addWidget(getUid, 3, 4);
    rulesLayout->addWidget(hint, 4, 0, 1, 6);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(add);
    buttons->addWidget(update);
    buttons->addWidget(remove);
    rulesLayout->addLayout(buttons, 5, 0, 1, 6);
    layout->addWidget(rules, 1);

    completion = new appframe::CompletionHook(this);
    completion->Attach(tag);
    std::vector<std::string> lines;
    // Without a dictionary the list stays empty, and a tag can still be typed.
    if (const CDcmDictionary* dict = CDcmDictionary::GetInstance(); dict != nullptr) dict->ListTextElements(lines);
    QStringList items;
    items.reserve(static_cast<qsizetype>(lines.size()));
    for (const std::string& line : lines) items << Q(line);
    // The drop-down and the completion offer the same lines.
    completion->candidates = items;
    tag->addItems(items);
    tag->setEditText(QString());
    appframe::ConnectTagCombo(tag, vr);

    connect(add, &QPushButton::clicked, this, &CDialogConfig::OnAdd);
    connect(update, &QPushButton::clicked, this, &CDialogConfig::OnUpdate);
    connect(remove, &QPushButton::clicked, this, &CDialogConfig::OnDelete);
    connect(getUid, &QPushButton::clicked, this, &CDialogConfig::OnGetUid);
    connect(action, &QComboBox::currentIndexChanged, this, &CDialogConfig::OnActionChange);
    connect(list, &QTreeWidget::itemClicked, this, &CDialogConfig::OnListClick);
    // The starting action was chosen before the signal was connected, so the first hint has to be
    // set by a direct call.
    OnActionChange();
}

void CDialogConfig::FitRuleColumns() {
    // Every column but the last (which takes the rest) as wide as its longest text, so that no
    // name ("Patient's Telephone Numbers") is cut; never narrower than it starts.
    for (int i = 0; i + 1 < list->columnCount(); ++i) {
        // Fitting can also shrink a column, which the next line undoes: a Name column fitted to
        // 120 goes back to 180, one fitted to 240 stays at 240.
        list->resizeColumnToContents(i);
        list->setColumnWidth(i, std::max(kRuleColumnWidths[i], list->columnWidth(i)));
    }
}

// Overwrites the row at index, or appends one when there is none, since topLevelItem returns null
// past the end. Appending ignores the number, so a new row must come with index equal to the row
// count, as OnAdd and LoadSettings pass it.
void CDialogConfig::SetRow(int index, const ElementRow& row) {
    QTreeWidgetItem* item = list->topLevelItem(index);
    if (item == nullptr) item = new QTreeWidgetItem(list);
    // The column order is shared with Rows, which builds each ElementRow by position, and with the
    // header labels. OnUpdate and OnListClick also read the columns by number, the tag from column
    // 1.
    item->setText(0, Q(row.name));
    item->setText(1, Q(row.tag));
    item->setText(2, Q(row.vrColumn));
    item->setText(3, Q(row.action));
    item->setText(4, Q(row.value));
}

std::vector<ElementRow> CDialogConfig::Rows() const {
    std::vector<ElementRow> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        rows.push_back({S(item->text(0)), S(item->text(1)), S(item->text(2)), S(item->text(3)), S(item->text(4))});
    }
    return rows;
}

void CDialogConfig::LoadSettings() {
    ElementPageValues v;
    LoadElementPage(v);
    removeOverlay->setChecked(v.removeOverlayGroups != 0);
    removePrivate->setChecked(v.removePrivateGroups != 0);
    pnRule->setCurrentIndex(v.pnRule);
    pnValue->setText(Q(v.pnValue));
    // SetRow overwrites rows that exist, so without clearing, the surplus rows of a longer earlier
    // list would remain.
    list->clear();
    for (size_t i = 0; i < v.rows.size(); ++i) SetRow(static_cast<int>(i), v.rows[i]);
    FitRuleColumns();
}

int32_t CDialogConfig::SaveSettings() {
    ElementPageValues v;
    v.removeOverlayGroups = removeOverlay->isChecked() ? 1 : 0;
    v.removePrivateGroups = removePrivate->isChecked() ? 1 : 0;
    // The rule travels as its position in kPNRuleNames, here and in LoadSettings, so the order of
    // those names matters.
    v.pnRule = pnRule->currentIndex();
    v.pnValue = S(pnValue->text());
    v.rows = Rows();
    return SaveElementPage(v);
}

// Takes the tag from the caller, which has already checked it and cut it to eight characters, and
// the rest from the entry fields.
ElementRow CDialogConfig::RowFromEntry(const std::string& tagText) const {
    return MakeElementRow(tagText, S(vr->currentText()), action->currentIndex(), S(value->text()));
}

void CDialogConfig::OnAdd() {
    const std::string text = S(tag->currentText());
    // The field may hold a whole dictionary line that begins with the tag, so only the first eight
    // characters count. The length is tested first, so a shorter text is refused without asking
    // CheckTagText.
    if (text.size() < 8 || appframe::CheckTagText(text.substr(0, 8)) == 0) {
        appframe::ShowBox(QStringLiteral("Error"), QStringLiteral("Invalid tag."), DcmMbOk, this);
        return;
    }
    const std::string tagText = text.substr(0, 8);
    if (IsTagListed(Rows(), tagText)) {
        appframe::ShowBox(QStringLiteral("Error"), QStringLiteral("Field exists in list."), DcmMbOk, this);
        return;
    }
    // An index equal to the row count makes SetRow append.
    SetRow(list->topLevelItemCount(), RowFromEntry(tagText));
    FitRuleColumns();
}

void CDialogConfig::OnUpdate() {
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty()) {
        appframe::ShowBox(QStringLiteral("Warning"), QStringLiteral("No item selected."), DcmMbOk, this);
        return;
    }
    // selectedItems promises no order, so the topmost selected row is searched for, starting from
    // a number above every index. With rows 5 and 2 selected, row 2 is updated and row 5 stays
    // unchanged.
    int first = list->topLevelItemCount();
    for (QTreeWidgetItem* item : selected) first = std::min(first, list->indexOfTopLevelItem(item));
    const std::string text = S(tag->currentText());
    if (text.size() < 8 || appframe::CheckTagText(text.substr(0, 8)) == 0) {
        appframe::ShowBox(QStringLiteral("Error"), QStringLiteral("Invalid tag."), DcmMbOk, this);
        return;
    }
    const std::string tagText = text.substr(0, 8);
    // Case is folded so that "7fe00010" over "7FE00010" does not count as a new tag. The question
    // comes only when the tag differs, and any answer but OK leaves the row as it was.
    if (FoldAsciiCase(tagText) != FoldAsciiCase(S(list->topLevelItem(first)->text(1))) &&
        appframe::ShowBox(QStringLiteral("Warning"), QStringLiteral("Do you want change existing field tag?"),
                          DcmMbOkCancel, this) != DcmIdOk) {
        return;
    }
    SetRow(first, RowFromEntry(tagText));
    FitRuleColumns();
}

void CDialogConfig::OnDelete() {
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    if (selected.isEmpty()) {
        appframe::ShowBox(QStringLiteral("Warning"), QStringLiteral("No item selected."), DcmMbOk, this);
        return;
    }
    std::vector<int> rows;
    for (QTreeWidgetItem* item : selected) rows.push_back(list->indexOfTopLevelItem(item));
    // Sorting through reverse iterators leaves the highest row first. Each removal moves the rows
    // below it up: for rows 1 and 3, taking 1 first would put the old row 4 at place 3.
    std::sort(rows.rbegin(), rows.rend());
    // takeTopLevelItem hands the item over to the caller, which has to delete it.
    for (const int row : rows) delete list->takeTopLevelItem(row);
}

void CDialogConfig::OnGetUid() {
    if (sheet_ == nullptr) return;
    // The root is read from the store and not from a page, so the pages are saved first to bring
    // the store up to date. Get UID therefore saves the settings of the whole sheet, not just this
    // page.
    sheet_->SaveAllPages();
    std::string root;
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->ReadString("General", "UIDRoot", &root, 0);
    CUidGenerator::SetRoot(root);
    value->setText(Q(CUidGenerator::Generate()));
}

void CDialogConfig::OnActionChange() { hint->setText(QString::fromLatin1(ActionHint(action->currentIndex()))); }

// Loads the first selected row in list order, which with several selected need not be the one
// clicked. OnUpdate picks its row the same way, so the fields show the row that Update will
// overwrite.
void CDialogConfig::OnListClick() {
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < list->topLevelItemCount() && row == nullptr; ++i) {
        if (list->topLevelItem(i)->isSelected()) row = list->topLevelItem(i);
    }
    if (row == nullptr) return;
    const QString rowTag = row->text(1);
    int found = -1;
    for (int i = 0; i < tag->count() && found < 0; ++i) {
        // Entries of the drop-down begin with their eight-character tag. The first match ends the
        // loop; a tag that no entry has is shown by itself.
        if (tag->itemText(i).left(8).compare(rowTag, Qt::CaseInsensitive) == 0) found = i;
    }
    {
        // Shown, not typed: no completion list for it.
        const QSignalBlocker block(tag->lineEdit());
        tag->setEditText(found >= 0 ? tag->itemText(found) : rowTag);
    }
    vr->setEditText(Q(DictionaryVrOf(S(row->text(2)))));
    const int index = ActionIndexOf(S(row->text(3)));
    // An action text that is not recognised leaves the combo at its present choice.
    if (index >= 0) action->setCurrentIndex(index);
    OnActionChange();
    value->setText(row->text(4));
}
