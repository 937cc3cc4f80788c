/*
 * Edits the pixel rules, each a name with a table of criteria and a table of regions. The tables
 * hold one rule's rows at a time, and remembered_ says whose: on a change of selection
 * OnRuleSelected() saves them under that rule, clears the page and loads the new one. Code that
 * moves the selection itself blocks the list's signals and sets remembered_, since a stray signal
 * would save or clear rows at the wrong moment. Entry fields reach a table through
 * CriteriaFromEntry() and RegionFromEntry(), which return nothing when the input is refused.
 */
#include "deidentify/app/CPagePixel.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "appframe/Boxes.h"
#include "appframe/CompletionHook.h"
#include "appframe/TagText.h"
#include "core/CDcmDictionary.h"
#include "deidentify/app/CCheckListComboBox.h"
#include "deidentify/app/PathPageSettings.h"
#include "deidentify/engine/stores/AnonymizationMap.h"

namespace {

constexpr const char* kNeedRule = "Must creat a rule and select it to make it work";

QString Q(const std::string& text) { return QString::fromStdString(text); }
std::string S(const QString& text) { return text.toStdString(); }

// The one chooser shared by all pages, replaceable through SetColorChooser(). The default turns
// the invalid colour that QColorDialog gives on cancel into nullopt.
CPagePixel::ColorChooser& Chooser() {
    static CPagePixel::ColorChooser chooser = [](const QColor& initial, QWidget* parent) -> std::optional<QColor> {
        const QColor chosen = QColorDialog::getColor(initial, parent);
        if (!chosen.isValid()) return std::nullopt;
        return chosen;
    };
    return chooser;
}

QTreeWidget* MakeList(QWidget* parent, const QStringList& headings, const std::vector<int>& widths) {
    auto* list = new QTreeWidget(parent);
    list->setRootIsDecorated(false);
    // Several rows can be selected at once: Delete takes all of them, while Update and the click
    // handlers work on the topmost.
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setHeaderLabels(headings);
    for (size_t i = 0; i < widths.size(); ++i) list->setColumnWidth(static_cast<int>(i), widths[i]);
    return list;
}

// A list's height for its header and rows of text.
int ListHeightForRows(const QTreeWidget* list, int rows) {
    // The 6 pixels are room around the text. With a font height of 16, five rows take 5 * 22 = 110
    // pixels, to which the header and both frame edges are added.
    const int row = list->fontMetrics().height() + 6;
    return list->header()->sizeHint().height() + rows * row + 2 * list->frameWidth();
}

// Overwrites the row at index, or appends one when there is none: a tree item built with the list
// as its parent goes to the end. In a list of three rows, index 3 adds the fourth.
template <size_t N>
void SetItem(QTreeWidget* list, int index, const std::array<std::string, N>& row) {
    QTreeWidgetItem* item = list->topLevelItem(index);
    if (item == nullptr) item = new QTreeWidgetItem(list);
    for (size_t i = 0; i < N; ++i) item->setText(static_cast<int>(i), Q(row[i]));
}

// The reverse of SetItem(): reads rows from top to bottom with cells in column order, so N has to
// match the number of columns of the list.
template <size_t N>
std::vector<std::array<std::string, N>> ItemsOf(const QTreeWidget* list) {
    std::vector<std::array<std::string, N>> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        std::array<std::string, N> row;
        for (size_t c = 0; c < N; ++c) row[c] = S(list->topLevelItem(i)->text(static_cast<int>(c)));
        rows.push_back(row);
    }
    return rows;
}

// The first selected row, -1 when none.
int FirstSelected(const QTreeWidget* list) {
    // Goes by position and not by the order of clicking: with rows 4 and 2 selected the answer is
    // 2.
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->isSelected()) return i;
    }
    return -1;
}

void DeleteSelected(QTreeWidget* list, QWidget* owner) {
    std::vector<int> rows;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->isSelected()) rows.push_back(i);
    }
    if (rows.empty()) {
        appframe::ShowBox(QStringLiteral("Warning"), QStringLiteral("No item selected."), DcmMbOk, owner);
        return;
    }
    // Sorting through reverse iterators puts the highest row first. Of rows 1 and 3, row 3 goes
    // first; the other way round, removing row 1 would turn row 3 into row 2 and the wrong item
    // would go.
    std::sort(rows.rbegin(), rows.rend());
    // takeTopLevelItem() hands the item over to the caller, so it has to be deleted here.
    for (const int row : rows) delete list->takeTopLevelItem(row);
}

}  // namespace

// Takes effect for every page, existing ones included. An empty function makes Pick Color act as
// if cancelled.
void CPagePixel::SetColorChooser(ColorChooser chooser) { Chooser() = std::move(chooser); }

// Builds the three boxes, sets the entry controls to their starting values, fills the tag list,
// and connects the signals at the very end.
CPagePixel::CPagePixel(QWidget* parent) : appframe::PropertyPage(QStringLiteral("Pixel Anonymization setting"), parent) {
    auto* layout = new QHBoxLayout(this);

    auto* rulesBox = new QGroupBox(QStringLiteral("Rules"), this);
    auto* rulesLayout = new QVBoxLayout(rulesBox);
    rules = new QListWidget(rulesBox);
    ruleName = new QLineEdit(rulesBox);
    addRule = new QPushButton(QStringLiteral("Add"), rulesBox);
    updateRule = new QPushButton(QStringLiteral("Update"), rulesBox);
    deleteRule = new QPushButton(QStringLiteral("Delete"), rulesBox);
    rulesLayout->addWidget(rules, 1);
    rulesLayout->addWidget(ruleName);
    auto* ruleButtons = new QHBoxLayout;
    ruleButtons->addWidget(addRule);
    ruleButtons->addWidget(updateRule);
    ruleButtons->addWidget(deleteRule);
    rulesLayout->addLayout(ruleButtons);
    layout->addWidget(rulesBox, 2);

    // Rules, criteria and regions stand side by side: stacked, the two lower boxes would not
    // get the height their fields need at the sheet's size.
    auto* criteriaBox = new QGroupBox(QStringLiteral("Criteria"), this);
    auto* criteriaGrid = new QGridLayout(criteriaBox);
    criteria = MakeList(criteriaBox,
                        {QStringLiteral("Name"), QStringLiteral("Tag"), QStringLiteral("Value"), QStringLiteral("Sibling to pixel"),
                         QStringLiteral("Math case"), QStringLiteral("Match whole word")},
                        {80, 60, 160, 80, 80, 80});
    criteriaGrid->addWidget(criteria, 0, 0, 1, 6);
    tag = new QComboBox(criteriaBox);
    tag->setEditable(true);
    // Stops Enter from adding the typed text to the list of dictionary elements.
    tag->setInsertPolicy(QComboBox::NoInsert);
    // Sized for a tag or a name, not for the longest dictionary entry in its list.
    tag->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    tag->setMinimumContentsLength(16);
    const QString tagTip = QStringLiteral("Type in DICOM element tag or name, the filtered elements would be listed.");
    tag->setToolTip(tagTip);
    auto* tagLabel = new QLabel(QStringLiteral("Tag"), criteriaBox);
    tagLabel->setToolTip(tagTip);
    sibling = new QComboBox(criteriaBox);
    sibling->addItems({QStringLiteral("Y"), QStringLiteral("N")});
    criteriaValue = new QLineEdit(criteriaBox);
    const QString valueTip = QStringLiteral(
        "Range matching applies to DS, DT, FL, FD, IS, SL, SS, TM, UL and US. Suggest range matching for FL and FD. "
        "~x means <= x, x~ means >=x, x~y means between x and y. String match applies to DS and IS when no ~ in the "
        "criteria. Format for AT is ggggeeee.");
    auto* valueLabel = new QLabel(QStringLiteral("Value"), criteriaBox);
    valueLabel->setToolTip(valueTip);
    matchCase = new QCheckBox(QStringLiteral("Match case"), criteriaBox);
    matchWholeWord = new QCheckBox(QStringLiteral("Match whole word"), criteriaBox);
    auto* criteriaHint = new QLabel(
        QStringLiteral("Use \\ to seperate mutiple criteria, ~ to specify range. e.g. 20070225~20080225\\20080506 for "
                       "(0018,1200) Date of Last Calibration that has VR of DA and Value Multiplicity of 1-n."),
        criteriaBox);
    criteriaHint->setWordWrap(true);
    criteriaHint->setToolTip(valueTip);
    addCriteria = new QPushButton(QStringLiteral("Add"), criteriaBox);
    updateCriteria = new QPushButton(QStringLiteral("Update"), criteriaBox);
    deleteCriteria = new QPushButton(QStringLiteral("Delete"), criteriaBox);
    auto* tagFormat = new QLabel(QStringLiteral("Tag format: ggggeeee. e.g. 00100010. x is wildcard."), criteriaBox);
    tagFormat->setWordWrap(true);
    criteriaGrid->addWidget(tagLabel, 1, 0);
    criteriaGrid->addWidget(tag, 1, 1, 1, 5);
    criteriaGrid->addWidget(tagFormat, 2, 1, 1, 5);
    criteriaGrid->addWidget(new QLabel(QStringLiteral("Sibling to pixel element"), criteriaBox), 3, 0);
    criteriaGrid->addWidget(sibling, 3, 1);
    // The two match boxes on a line of their own: beside the sibling choice they would make the
    // page wider than a laptop screen.
    auto* matchRow = new QHBoxLayout;
    matchRow->addWidget(matchCase);
    matchRow->addWidget(matchWholeWord);
    matchRow->addStretch();
    criteriaGrid->addLayout(matchRow, 4, 0, 1, 6);
    criteriaGrid->addWidget(valueLabel, 5, 0);
    criteriaGrid->addWidget(criteriaValue, 5, 1, 1, 5);
    criteriaGrid->addWidget(criteriaHint, 6, 0, 1, 6);
    auto* criteriaButtons = new QHBoxLayout;
    criteriaButtons->addStretch();
    criteriaButtons->addWidget(addCriteria);
    criteriaButtons->addWidget(updateCriteria);
    criteriaButtons->addWidget(deleteCriteria);
    criteriaGrid->addLayout(criteriaButtons, 7, 0, 1, 6);
    criteriaGrid->setRowStretch(0, 1);
    criteria->setMinimumHeight(ListHeightForRows(criteria, 5));
    layout->addWidget(criteriaBox, 3);

    auto* regionsBox = new QGroupBox(QStringLiteral("Anonymization regions"), this);
    auto* regionsGrid = new QGridLayout(regionsBox);
    regions = MakeList(regionsBox,
                       {QStringLiteral("Left"), QStringLiteral("Top"), QStringLiteral("Right"), QStringLiteral("Bottom"),
                        QStringLiteral("Pixel value"), QStringLiteral("Color space"), QStringLiteral("Overlay & Pixel"),
                        QStringLiteral("Overlay group")},
                       {60, 60, 60, 60, 80, 60, 80, 180});
    regionsGrid->addWidget(regions, 0, 0, 1, 8);
    auto* bounds = new QGroupBox(QStringLiteral("Region(In pixel)"), regionsBox);
    auto* boundsRow = new QHBoxLayout(bounds);
    // One validator, owned by the page, serves all four fields. It does not stop a field from
    // being left empty, so RegionFromEntry() still checks the bounds.
    auto* digits = new QIntValidator(0, 2147483647, this);
    // Each pair holds the address of a member pointer, so the loop creates the field and stores it
    // in the page in one go.
    for (auto [edit, label] : {std::pair{&left, "Left"}, {&top, "Top"}, {&right, "Right"}, {&bottom, "Bottom"}}) {
        *edit = new QLineEdit(bounds);
        (*edit)->setValidator(digits);
        boundsRow->addWidget(new QLabel(QString::fromLatin1(label), bounds));
        boundsRow->addWidget(*edit);
    }
    regionsGrid->addWidget(bounds, 1, 0, 1, 8);
    kind = new QComboBox(regionsBox);
    for (const char* k : kPixelKinds) kind->addItem(QString::fromLatin1(k));
    groups = new CCheckListComboBox(regionsBox);
    for (const std::string& g : OverlayGroupNames()) groups->AddItem(Q(g));
    fill = new QComboBox(regionsBox);
    // The order matters: index 3 is Manual, and RegionFromEntry(), OnFillChange() and
    // OnRegionClick() test for that number.
    fill->addItems({QStringLiteral("Min"), QStringLiteral("Mid"), QStringLiteral("Max"), QStringLiteral("Manual")});
    manual = new QLineEdit(regionsBox);
    manual->setToolTip(QStringLiteral("Multi-value e.g. 2\\131\\5"));
    pickColor = new QPushButton(QStringLiteral("Pick Color..."), regionsBox);
    // Both radio buttons have the same parent, so Qt makes them exclusive and checking one clears
    // the other.
    photometric = new QRadioButton(QStringLiteral("Color value follow Photometric Interpretation"), regionsBox);
    rgb = new QRadioButton(QStringLiteral("R\\G\\B for color value, e.g. 213\\15\\133"), regionsBox);
    addRegion = new QPushButton(QStringLiteral("Add"), regionsBox);
    updateRegion = new QPushButton(QStringLiteral("Update"), regionsBox);
    deleteRegion = new QPushButton(QStringLiteral("Delete"), regionsBox);
    // A label with a buddy reads "&&" as one "&".
    auto* kindLabel = new QLabel(QStringLiteral("Overlay&&Pixel"), regionsBox);
    kindLabel->setBuddy(kind);
    // The overlay group on a line of its own, under the kind: side by side the two would make
    // the page wider than a laptop screen.
    regionsGrid->addWidget(kindLabel, 2, 0);
    regionsGrid->addWidget(kind, 2, 1, 1, 7);
    regionsGrid->addWidget(new QLabel(QStringLiteral("Overlay Group"), regionsBox), 3, 0);
    regionsGrid->addWidget(groups, 3, 1, 1, 7);
    regionsGrid->addWidget(new QLabel(QStringLiteral("Anonymize with pixel value"), regionsBox), 4, 0);
    regionsGrid->addWidget(fill, 4, 1, 1, 2);
    regionsGrid->addWidget(manual, 4, 3, 1, 3);
    regionsGrid->addWidget(pickColor, 4, 6, 1, 2);
    regionsGrid->addWidget(photometric, 5, 0, 1, 8);
    regionsGrid->addWidget(rgb, 6, 0, 1, 8);
    auto* regionButtons = new QHBoxLayout;
    regionButtons->addStretch();
    regionButtons->addWidget(addRegion);
    regionButtons->addWidget(updateRegion);
    regionButtons->addWidget(deleteRegion);
    regionsGrid->addLayout(regionButtons, 7, 0, 1, 8);
    regionsGrid->setRowStretch(0, 1);
    regions->setMinimumHeight(ListHeightForRows(regions, 5));
    layout->addWidget(regionsBox, 3);

    // Initial choices of the entry controls.
    rgb->setChecked(true);
    kind->setCurrentIndex(0);
    sibling->setCurrentIndex(1);
    fill->setCurrentIndex(0);
    // Set by hand because OnFillChange() is not connected yet.
    SetManual(false);

    completion = new appframe::CompletionHook(this);
    completion->Attach(tag);
    std::vector<std::string> lines;
    // Without a dictionary the list and the completion stay empty, but a tag can still be typed.
    if (const CDcmDictionary* dict = CDcmDictionary::GetInstance(); dict != nullptr) dict->ListTextElements(lines);
    QStringList items;
    for (const std::string& line : lines) items << Q(line);
    items.sort();
    completion->candidates = items;
    tag->addItems(items);
    // Adding items to an empty combo box makes the first one current, and its text would stand in
    // the field as if entered.
    tag->setEditText(QString());

    // Connected after the controls are filled, so that none of the settings above calls a handler.
    connect(addRule, &QPushButton::clicked, this, &CPagePixel::OnAddRule);
    connect(updateRule, &QPushButton::clicked, this, &CPagePixel::OnUpdateRule);
    connect(deleteRule, &QPushButton::clicked, this, &CPagePixel::OnDeleteRule);
    connect(rules, &QListWidget::currentRowChanged, this, &CPagePixel::OnRuleSelected);
    connect(addCriteria, &QPushButton::clicked, this, &CPagePixel::OnAddCriteria);
    connect(updateCriteria, &QPushButton::clicked, this, &CPagePixel::OnUpdateCriteria);
    connect(deleteCriteria, &QPushButton::clicked, this, &CPagePixel::OnDeleteCriteria);
    // itemClicked comes from the user's clicks only, so filling a table from code leaves the entry
    // fields alone.
    connect(criteria, &QTreeWidget::itemClicked, this, &CPagePixel::OnCriteriaClick);
    connect(addRegion, &QPushButton::clicked, this, &CPagePixel::OnAddRegion);
    connect(updateRegion, &QPushButton::clicked, this, &CPagePixel::OnUpdateRegion);
    connect(deleteRegion, &QPushButton::clicked, this, &CPagePixel::OnDeleteRegion);
    connect(regions, &QTreeWidget::itemClicked, this, &CPagePixel::OnRegionClick);
    connect(fill, &QComboBox::currentIndexChanged, this, &CPagePixel::OnFillChange);
    connect(pickColor, &QPushButton::clicked, this, &CPagePixel::OnPickColor);
}

// Turning the manual value off also erases it. A caller that wants to show a value must therefore
// enable the field first and set the text afterwards.
void CPagePixel::SetManual(bool enabled) {
    if (!enabled) manual->clear();
    manual->setEnabled(enabled);
    pickColor->setEnabled(enabled);
}

// Empties both tables without saving them, so a caller that wants to keep the rows has to save
// them first. The rule name, the two match boxes and the colour space choice keep their state.
void CPagePixel::ClearRuleFields() {
    criteria->clear();
    regions->clear();
    tag->setEditText(QString());
    criteriaValue->clear();
    for (QLineEdit* e : {left, top, right, bottom}) e->clear();
    groups->SetChecksFromText(QString());
    sibling->setCurrentIndex(1);
    kind->setCurrentIndex(0);
    {
        // The handler is not needed here, as SetManual(false) follows directly.
        const QSignalBlocker block(fill);
        fill->setCurrentIndex(0);
    }
    SetManual(false);
}

// Needs empty tables: rows are written by index and surplus ones are not removed. Two stored rows
// loaded over five shown would leave three of the old ones at the end.
void CPagePixel::LoadRuleLists(const std::string& name) {
    const PixelRuleRows rows = LoadPixelRuleRows(name);
    for (size_t i = 0; i < rows.criteria.size(); ++i) SetItem(criteria, static_cast<int>(i), rows.criteria[i]);
    for (size_t i = 0; i < rows.regions.size(); ++i) SetItem(regions, static_cast<int>(i), rows.regions[i]);
}

PixelRuleRows CPagePixel::ShownRows() const {
    PixelRuleRows rows;
    rows.criteria = ItemsOf<6>(criteria);
    rows.regions = ItemsOf<8>(regions);
    return rows;
}

void CPagePixel::SaveRuleLists(const std::string& name) { SavePixelRuleRows(name, ShownRows()); }

// Moves the selection without running OnRuleSelected(). The tables are not reloaded, and whatever
// they hold counts as the rows of this rule from here on.
void CPagePixel::SelectRule(int index) {
    const QSignalBlocker block(rules);
    rules->setCurrentRow(index);
    remembered_ = index;
}

// Starts again from the stored rules and drops unsaved rows on the page. The first rule, if there
// is one, is selected and shown.
void CPagePixel::LoadRules() {
    const std::vector<std::string> names = LoadPixelRuleNames();
    {
        // Clearing the list changes its current row; unblocked, that would run OnRuleSelected() in
        // the middle of the refill and save the old tables.
        const QSignalBlocker block(rules);
        rules->clear();
        for (const std::string& name : names) rules->addItem(Q(name));
    }
    // Reset before anything is selected, since an index into the old list would name a different
    // rule in the new one.
    remembered_ = -1;
    ClearRuleFields();
    if (rules->count() > 0) {
        SelectRule(0);
        LoadRuleLists(S(rules->item(0)->text()));
    }
}

// Writes all the names but the rows of the selected rule only, because OnRuleSelected() stored the
// others when the selection left them. With A, B and C listed and B shown, three names and the
// rows of B are written. The result is 0 in every case.
int32_t CPagePixel::SaveRules() {
    std::vector<std::string> names;
    for (int i = 0; i < rules->count(); ++i) names.push_back(S(rules->item(i)->text()));
    SavePixelRuleNames(names);
    const int selected = rules->currentRow();
    if (selected >= 0 && selected < rules->count()) SaveRuleLists(names[static_cast<size_t>(selected)]);
    return 0;
}

// Ignores case, so "Head" and "HEAD" count as the same rule.
bool CPagePixel::HasRule(const QString& name) const {
    for (int i = 0; i < rules->count(); ++i) {
        if (rules->item(i)->text().compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

void CPagePixel::OnAddRule() {
    const QString name = ruleName->text();
    // An empty name is no error: nothing is added, and the selection step below still runs.
    if (!name.isEmpty()) {
        if (!IsValidPixelRuleName(S(name))) {
            appframe::ShowBox(QStringLiteral("Error"), QStringLiteral("A rule name may not hold \"[\", \"]\" or a line break."),
                              DcmMbOk, this);
            return;
        }
        if (HasRule(name)) {
            appframe::ShowBox(QStringLiteral("Error"), QStringLiteral("The rule %1 exists.").arg(name), DcmMbOk, this);
            return;
        }
        // Should the insertion change the current row, OnRuleSelected() must not hear of it, as it
        // would clear the tables.
        const QSignalBlocker block(rules);
        rules->addItem(name);
    }
    // Rows entered before any rule existed now belong to the first rule.
    if (rules->count() > 0 && rules->currentRow() < 0) SelectRule(0);
}

// Renames the selected rule. Its rows stay in the tables and are stored under the new name at the
// next save.
void CPagePixel::OnUpdateRule() {
    const int selected = rules->currentRow();
    const QString name = ruleName->text();
    if (selected < 0 || name.isEmpty()) return;
    if (!IsValidPixelRuleName(S(name))) {
        appframe::ShowBox(QStringLiteral("Error"), QStringLiteral("A rule name may not hold \"[\", \"]\" or a line break."),
                          DcmMbOk, this);
        return;
    }
    // The search includes the selected rule itself, so changing "head" to "HEAD" is answered as an
    // existing name.
    if (HasRule(name)) {
        appframe::ShowBox(QStringLiteral("Error"), QStringLiteral("The rule %1 exists.").arg(name), DcmMbOk, this);
        return;
    }
    // Has to come before setText(), because the old name, whose stored counts are zeroed, is read
    // from the item.
    ZeroPixelRuleCounts(S(rules->item(selected)->text()));
    {
        const QSignalBlocker block(rules);
        rules->item(selected)->setText(name);
    }
    SelectRule(selected);
}

void CPagePixel::OnDeleteRule() {
    const int selected = rules->currentRow();
    if (selected < 0) return;
    // The name is read while the item still exists; it is deleted further down.
    ZeroPixelRuleCounts(S(rules->item(selected)->text()));
    ClearRuleFields();
    {
        const QSignalBlocker block(rules);
        delete rules->takeItem(selected);
        // Taking an item out can make a neighbour current. Setting -1 leaves no rule selected,
        // which matches the cleared tables.
        rules->setCurrentRow(-1);
    }
    // With -1 the next selection saves nothing, so the empty tables are not written to another
    // rule.
    remembered_ = -1;
}

// By now the list is already at the new row, so the old rule is known from remembered_ alone.
// Going from row 0 to row 2 saves the tables under the name in row 0, clears them and loads the
// rule in row 2; saving after the clearing would store empty tables.
void CPagePixel::OnRuleSelected() {
    if (remembered_ >= 0 && remembered_ < rules->count()) SaveRuleLists(S(rules->item(remembered_)->text()));
    ClearRuleFields();
    const int selected = rules->currentRow();
    remembered_ = selected;
    if (selected < 0) return;
    LoadRuleLists(S(rules->item(selected)->text()));
    ruleName->setText(rules->item(selected)->text());
}

// A reminder only. It is called once the row is in the table, and the row stays there whatever the
// state of the rules.
void CPagePixel::NeedRule() {
    if (rules->count() == 0 || rules->currentRow() < 0) {
        appframe::ShowBox(QString(), QString::fromLatin1(kNeedRule), DcmMbOk, this);
    }
}

std::optional<CriteriaRow> CPagePixel::CriteriaFromEntry() {
    const std::string text = S(tag->currentText());
    // The tag is the first 8 characters of the text, which fits a bare tag and a dictionary entry
    // chosen from the list. The length is tested first, so "0010001" with its 7 characters is
    // refused before it is cut.
    if (text.size() < 8 || appframe::CheckTagText(text.substr(0, 8)) == 0) {
        appframe::ShowBox(QStringLiteral("Error"), QStringLiteral("Invalid tag."), DcmMbOk, this);
        return std::nullopt;
    }
    const std::string tagText = text.substr(0, 8);
    // The values follow the column order of the criteria table. The name is looked up from the tag
    // and not taken from the typed text.
    return CriteriaRow{CriteriaTagName(tagText),
                       tagText,
                       S(criteriaValue->text()),
                       S(sibling->currentText()),
                       matchCase->isChecked() ? "Y" : "N",
                       matchWholeWord->isChecked() ? "Y" : "N"};
}

void CPagePixel::OnAddCriteria() {
    const std::optional<CriteriaRow> row = CriteriaFromEntry();
    if (!row) return;
    for (int i = 0; i < criteria->topLevelItemCount(); ++i) {
        // A tag can be added once per rule. Case is ignored because hex digits and the wildcard
        // may be typed either way: 0010001x and 0010001X are the same.
        if (criteria->topLevelItem(i)->text(1).compare(Q((*row)[1]), Qt::CaseInsensitive) == 0) {
            appframe::ShowBox(QStringLiteral("Error"), QStringLiteral("Field exists in list."), DcmMbOk, this);
            return;
        }
    }
    // The row count is one past the last index, which makes SetItem() append.
    SetItem(criteria, criteria->topLevelItemCount(), *row);
    NeedRule();
}

void CPagePixel::OnUpdateCriteria() {
    const int selected = FirstSelected(criteria);
    if (selected < 0) {
        appframe::ShowBox(QStringLiteral("Warning"), QStringLiteral("No item selected."), DcmMbOk, this);
        return;
    }
    const std::optional<CriteriaRow> row = CriteriaFromEntry();
    if (!row) return;
    // The question comes only when the tag differs. Changing the value of 00100010 goes straight
    // through, while turning it into 00100020 asks first, and any answer but OK leaves the row as
    // it was.
    if (criteria->topLevelItem(selected)->text(1).compare(Q((*row)[1]), Qt::CaseInsensitive) != 0 &&
        appframe::ShowBox(QStringLiteral("Warning"), QStringLiteral("Do you want change existing field tag?"),
                          DcmMbOkCancel, this) != DcmIdOk) {
        return;
    }
    SetItem(criteria, selected, *row);
}

void CPagePixel::OnDeleteCriteria() { DeleteSelected(criteria, this); }

void CPagePixel::OnCriteriaClick() {
    const int selected = FirstSelected(criteria);
    if (selected < 0) return;
    const QTreeWidgetItem* row = criteria->topLevelItem(selected);
    const QString rowTag = row->text(1);
    int found = -1;
    // Looks for the dictionary entry that starts with the row's tag and stops at the first. A tag
    // with wildcards that has no entry is shown as it stands in the row.
    for (int i = 0; i < tag->count() && found < 0; ++i) {
        if (tag->itemText(i).left(8).compare(rowTag, Qt::CaseInsensitive) == 0) found = i;
    }
    {
        // Shown, not typed: no completion list for it.
        const QSignalBlocker block(tag->lineEdit());
        tag->setEditText(found >= 0 ? tag->itemText(found) : rowTag);
    }
    criteriaValue->setText(row->text(2));
    // Everything other than "Y" selects N, the second item.
    sibling->setCurrentIndex(row->text(3) == QStringLiteral("Y") ? 0 : 1);
    matchCase->setChecked(row->text(4) == QStringLiteral("Y"));
    matchWholeWord->setChecked(row->text(5) == QStringLiteral("Y"));
}

// Checks the manual colour first and the bounds second, shows one message at the first refusal,
// and changes no table itself.
std::optional<RegionRow> CPagePixel::RegionFromEntry() {
    const bool isManual = fill->currentIndex() == 3;
    if (isManual && ValidateColorValue(S(manual->text())) == 0) {
        appframe::ShowBox(QString(), QString::fromLatin1(kInvalidColorValue), DcmMbOk, this);
        return std::nullopt;
    }
    const int32_t l = LeadingInteger(S(left->text()));
    const int32_t t = LeadingInteger(S(top->text()));
    const int32_t r = LeadingInteger(S(right->text()));
    const int32_t b = LeadingInteger(S(bottom->text()));
    if (const std::string refusal = CheckRegionBounds(l, t, r, b); !refusal.empty()) {
        appframe::ShowBox(QStringLiteral("Error"), Q(refusal), DcmMbOk, this);
        return std::nullopt;
    }
    // A fixed choice is stored as its word, such as Min or Max. For Manual the typed value itself
    // is stored and not the word, and an empty one that passed the check becomes 0.
    std::string value = S(fill->currentText());
    if (isManual) value = manual->text().isEmpty() ? std::string("0") : S(manual->text());
    // The bounds are written from the parsed numbers and not from the text, so 007 is stored as 7.
    // The order is that of the table columns.
    return RegionRow{std::to_string(l),
                     std::to_string(t),
                     std::to_string(r),
                     std::to_string(b),
                     value,
                     ColorSpaceText(photometric->isChecked() && !rgb->isChecked()),
                     S(kind->currentText()),
                     S(groups->DisplayText())};
}

// Unlike criteria, regions are not compared with the rows already there, so equal ones can be
// added.
void CPagePixel::OnAddRegion() {
    const std::optional<RegionRow> row = RegionFromEntry();
    if (!row) return;
    SetItem(regions, regions->topLevelItemCount(), *row);
    NeedRule();
}

// The entry is checked before the selection, so a bad value is reported even when no row is
// selected.
void CPagePixel::OnUpdateRegion() {
    const std::optional<RegionRow> row = RegionFromEntry();
    if (!row) return;
    const int selected = FirstSelected(regions);
    if (selected < 0) {
        appframe::ShowBox(QStringLiteral("Warning"), QStringLiteral("No item selected."), DcmMbOk, this);
        return;
    }
    SetItem(regions, selected, *row);
}

void CPagePixel::OnDeleteRegion() { DeleteSelected(regions, this); }

void CPagePixel::OnRegionClick() {
    const int selected = FirstSelected(regions);
    if (selected < 0) return;
    const QTreeWidgetItem* row = regions->topLevelItem(selected);
    left->setText(row->text(0));
    top->setText(row->text(1));
    right->setText(row->text(2));
    bottom->setText(row->text(3));
    // Clears what an earlier row left in the manual field; it is filled again below only for a
    // manual value.
    SetManual(false);
    const int fillIndex = FillIndexOf(S(row->text(4)));
    {
        // Keeps OnFillChange() out, as the manual field is set explicitly around this change.
        const QSignalBlocker block(fill);
        fill->setCurrentIndex(fillIndex);
    }
    if (fillIndex == 3) {
        // Enabling comes before the text. For a row holding 2\131\5 the field is opened and then
        // shows that value.
        SetManual(true);
        manual->setText(row->text(4));
    }
    const bool isPhotometric = row->text(5) == QString::fromLatin1(kPhotometricSpace);
    photometric->setChecked(isPhotometric);
    rgb->setChecked(!isPhotometric);
    // A kind that is not in the list gives a negative index and leaves the current choice
    // standing.
    if (const int k = KindIndexOf(S(row->text(6))); k >= 0) kind->setCurrentIndex(k);
    groups->SetChecksFromText(row->text(7));
}

// Leaving Manual also erases the typed value, so coming back to it starts with an empty field.
void CPagePixel::OnFillChange() { SetManual(fill->currentIndex() == 3); }

// Opens with the colour of the present manual value, or white when the field is empty. The button
// is enabled together with the manual field, so the result lands in an open field.
void CPagePixel::OnPickColor() {
    QColor initial = Qt::white;
    if (!manual->text().isEmpty()) {
        const auto rgbValue = ColorOfManualValue(S(manual->text()));
        initial = QColor(static_cast<int>(rgbValue[0]), static_cast<int>(rgbValue[1]), static_cast<int>(rgbValue[2]));
    }
    const std::optional<QColor> chosen = Chooser() ? Chooser()(initial, this) : std::nullopt;
    if (!chosen) return;  // cancelled: the manual value stays as it was
    manual->setText(Q(ManualValueOfColor(static_cast<uint32_t>(chosen->red()), static_cast<uint32_t>(chosen->green()),
                                         static_cast<uint32_t>(chosen->blue()))));
}
