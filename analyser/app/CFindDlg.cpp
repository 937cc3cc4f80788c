/*
 * Holds the search in two places, the controls and query_, and moves it between them: ReadFields
 * copies controls to query_, ShowFields copies query_ back. Choosing a kind of search clears the
 * other fields in query_ and then shows the result. Find Next reads and checks the fields, records
 * them and only then emits the signal, so a listener finds query_ already filled. The combo lists
 * hold the histories from LoadHistories in the constructor until SaveHistories in the destructor.
 */
#include "analyser/app/CFindDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

#include <array>
#include <utility>

#include "appframe/DataExchange.h"

namespace sondrel {

namespace {

// Bounds each list in RecordHistory and also the numbers in the settings keys, which run from 0 to
// 19.
constexpr int kHistoryEntries = 20;

QComboBox* MakeCombo(QWidget* parent, const char* name) {
    auto* combo = new QComboBox(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setEditable(true);
    // Pressing Enter in a combo must not add its text by itself; RecordHistory decides what enters
    // the list.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setDuplicatesEnabled(true);
    combo->setMinimumWidth(220);
    return combo;
}

// An empty text passes too, so TagCheck settles the length before it calls this.
bool AllHex(const QString& text) {
    for (QChar c : text) {
        if (!c.isDigit() && !(c >= QLatin1Char('a') && c <= QLatin1Char('f')) && !(c >= QLatin1Char('A') && c <= QLatin1Char('F')))
            return false;
    }
    return true;
}

// The message of a tag text that is not "ggggeeee" or "gggg,eeee", or an empty text.
QString TagCheck(const QString& tag) {
    // No tag is no error here: a search by name or by text leaves the field blank.
    if (tag.isEmpty()) return QString();
    const QString digits = QStringLiteral("Please input digit for Tag, format: ggggeeee or gggg,eeee");
    if (tag.size() == 8) return AllHex(tag) ? QString() : digits;
    // "0010,0010" has its comma at index 4 and is tested as "00100010"; "0010,00G0" gets the digit
    // message, while "0010-0010" or a seven-character tag falls through to the format message.
    if (tag.size() == 9 && tag[4] == QLatin1Char(',')) return AllHex(tag.left(4) + tag.mid(5)) ? QString() : digits;
    return QStringLiteral("Tag format: ggggeeee or gggg,eeee");
}

// QSettings cannot be copied; the returned temporary is built directly in the caller's variable,
// which C++17 guarantees.
QSettings FindSettings() { return QSettings(QStringLiteral("Palindor"), QStringLiteral("Sondrel")); }

}  // namespace

CFindDlg::CFindDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CFindDlg"));
    setWindowTitle(QStringLiteral("Find"));
    setModal(false);

    tag_ = MakeCombo(this, "tag1111");
    // Nine characters are just enough for "gggg,eeee". The line edit exists only because MakeCombo
    // made the combo editable.
    tag_->lineEdit()->setMaxLength(9);
    name_ = MakeCombo(this, "name1112");
    value_ = MakeCombo(this, "value1113");
    text_ = MakeCombo(this, "text1114");
    matchCase_ = new QCheckBox(QStringLiteral("Match &case"), this);
    wholeWord_ = new QCheckBox(QStringLiteral("Match &whole word"), this);
    byTag_ = new QRadioButton(QStringLiteral("By t&ag:"), this);
    byName_ = new QRadioButton(QStringLiteral("By &name: "), this);
    byText_ = new QRadioButton(QStringLiteral("By &text: "), this);
    findNext_ = new QPushButton(QStringLiteral("&Find Next"), this);
    findNext_->setDefault(true);
    close_ = new QPushButton(QStringLiteral("Close"), this);

    auto* element = new QGroupBox(QStringLiteral("Find Element"), this);
    auto* elementGrid = new QGridLayout(element);
    elementGrid->addWidget(byTag_, 0, 0);
    elementGrid->addWidget(tag_, 0, 1);
    elementGrid->addWidget(byName_, 1, 0);
    elementGrid->addWidget(name_, 1, 1);
    elementGrid->addWidget(new QLabel(QStringLiteral("Value: "), element), 2, 0, Qt::AlignRight);
    elementGrid->addWidget(value_, 2, 1);
    auto* any = new QGroupBox(QStringLiteral("Find Any Text"), this);
    auto* anyRow = new QHBoxLayout(any);
    anyRow->addWidget(byText_);
    anyRow->addWidget(text_, 1);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(findNext_);
    buttons->addWidget(close_);
    buttons->addStretch(1);
    auto* left = new QVBoxLayout;
    left->addWidget(element);
    left->addWidget(any);
    left->addWidget(matchCase_);
    left->addWidget(wholeWord_);
    auto* top = new QHBoxLayout(this);
    top->addLayout(left, 1);
    top->addLayout(buttons);

    connect(byTag_, &QRadioButton::clicked, this, &CFindDlg::OnByTag);
    connect(byName_, &QRadioButton::clicked, this, &CFindDlg::OnByName);
    connect(byText_, &QRadioButton::clicked, this, &CFindDlg::OnByText);
    connect(findNext_, &QPushButton::clicked, this, &CFindDlg::OnFindNext);
    connect(close_, &QPushButton::clicked, this, &QWidget::hide);

    // setChecked does not emit clicked, so OnByTag is called by hand to set the enabled fields. It
    // writes to every combo and check box, so all of them must exist by now.
    byTag_->setChecked(true);
    OnByTag();
    LoadHistories();
}

// The combos are still alive here: child widgets are deleted by the base class destructor, after
// this body has run.
CFindDlg::~CFindDlg() { SaveHistories(); }

// Overwrites every control, the two check boxes included, so anything typed or ticked since the
// last ReadFields is replaced by what query_ holds.
void CFindDlg::ShowFields() {
    tag_->setEditText(QString::fromStdString(query_.tag));
    name_->setEditText(QString::fromStdString(query_.name));
    value_->setEditText(QString::fromStdString(query_.value));
    text_->setEditText(QString::fromStdString(query_.text));
    matchCase_->setChecked(query_.matchCase != 0);
    wholeWord_->setChecked(query_.wholeWord != 0);
}

// Value is cleared although it stays enabled, since it belonged to the previous search. The tag
// shown afterwards is the one query_ kept from the last ReadFields.
void CFindDlg::OnByTag() {
    tag_->setEnabled(true);
    value_->setEnabled(true);
    name_->setEnabled(false);
    text_->setEnabled(false);
    query_.name.clear();
    query_.value.clear();
    query_.text.clear();
    ShowFields();
}

void CFindDlg::OnByName() {
    name_->setEnabled(true);
    value_->setEnabled(true);
    tag_->setEnabled(false);
    text_->setEnabled(false);
    query_.tag.clear();
    query_.value.clear();
    query_.text.clear();
    ShowFields();
}

void CFindDlg::OnByText() {
    text_->setEnabled(true);
    tag_->setEnabled(false);
    name_->setEnabled(false);
    value_->setEnabled(false);
    query_.tag.clear();
    query_.name.clear();
    query_.value.clear();
    ShowFields();
}

// Fills query_ before checking anything, so after a false return it holds the rejected input and
// the histories are unchanged.
bool CFindDlg::ReadFields() {
    const QString tag = tag_->currentText();
    query_.tag = tag.toStdString();
    query_.name = name_->currentText().toStdString();
    query_.value = value_->currentText().toStdString();
    query_.text = text_->currentText().toStdString();
    query_.matchCase = matchCase_->isChecked() ? 1 : 0;
    query_.wholeWord = wholeWord_->isChecked() ? 1 : 0;
    appframe::DataExchange dx(true);
    dx.Custom(tag_, [&] { return TagCheck(tag); });
    // Stops at the first failure, so that one press reports one problem.
    if (dx.Failed()) return false;
    dx.Custom(value_, [&] {
        // A value narrows a search by tag or name and cannot stand alone. In a search by text it
        // was cleared and disabled, so this check passes.
        return !query_.value.empty() && query_.tag.empty() && query_.name.empty() ? QStringLiteral("Tag or Name should not be null")
                                                                               : QString();
    });
    return !dx.Failed();
}

void CFindDlg::RecordHistory(QComboBox* combo, const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return;
    // With "CT" as the only entry, " ct " is trimmed to "ct" and found at 0, but the exact
    // comparison differs, so "ct" goes in above it. Entering "CT" instead adds nothing and leaves
    // the order as it is.
    const int at = combo->findText(trimmed, Qt::MatchFixedString);  // case ignored
    if (at < 0 || combo->itemText(at) != trimmed) {
        combo->insertItem(0, trimmed);
        // Inserting into an empty combo selects the new item and puts its trimmed text in the
        // edit; this restores what the user typed, spaces included.
        combo->setEditText(text);
    }
    while (combo->count() > kHistoryEntries) combo->removeItem(combo->count() - 1);
}

void CFindDlg::OnFindNext() {
    if (!ReadFields()) return;
    RecordHistory(tag_, QString::fromStdString(query_.tag));
    RecordHistory(name_, QString::fromStdString(query_.name));
    RecordHistory(value_, QString::fromStdString(query_.value));
    RecordHistory(text_, QString::fromStdString(query_.text));
    emit FindNextRequested();
}

namespace {

// The number is an index into the combos array that LoadHistories and SaveHistories each build, so
// both arrays must keep the order tag, name, value, text. %1 takes the entry's place in the list,
// as in "Tag Find 0" for the newest tag.
const std::array<std::pair<const char*, int>, 4> kHistoryNames = {
    {{"Tag Find %1", 0}, {"Name Find %1", 1}, {"Value Find %1", 2}, {"Text Find %1", 3}}};

}  // namespace

void CFindDlg::LoadHistories() {
    QSettings settings = FindSettings();
    settings.beginGroup(QStringLiteral("Find"));
    QComboBox* combos[] = {tag_, name_, value_, text_};
    for (const auto& [name, i] : kHistoryNames) {
        for (int k = 0; k < kHistoryEntries; ++k) {
            const QString text = settings.value(QString::fromLatin1(name).arg(k)).toString();
            // A missing key reads as an empty text and ends the list; entries are numbered without
            // gaps and RecordHistory never adds an empty one.
            if (text.isEmpty()) break;
            combos[i]->addItem(text);
        }
    }
    // The first item added to an empty combo becomes its current text. Showing query_ again keeps
    // old entries from appearing as the present search.
    ShowFields();
}

void CFindDlg::SaveHistories() {
    QSettings settings = FindSettings();
    settings.beginGroup(QStringLiteral("Find"));
    const QComboBox* combos[] = {tag_, name_, value_, text_};
    for (const auto& [name, i] : kHistoryNames) {
        for (int k = 0; k < combos[i]->count() && k < kHistoryEntries; ++k) {
            settings.setValue(QString::fromLatin1(name).arg(k), combos[i]->itemText(k));
        }
    }
    settings.sync();
}

}  // namespace sondrel
