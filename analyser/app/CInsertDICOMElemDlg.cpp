/*
 * Builds a modal form for one DICOM element and hands its contents over as plain fields. Typing or
 * picking a tag goes through LookUpVR, which fills the VR box from the dictionary. OK runs accept,
 * which checks the tag and then the VR and copies the widgets into the result fields only when
 * both pass. Until then the fields keep their earlier values, so a caller should read them only
 * after the dialog was accepted.
 */
#include "analyser/app/CInsertDICOMElemDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include <string>
#include <vector>

#include "analyser/presentation/ElementEditor.h"
#include "appframe/Boxes.h"
#include "appframe/CompletionHook.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRTable.h"

namespace sondrel {

namespace {

constexpr const char* kTagTip = "Type in DICOM element tag or name, the filtered elements would be listed.";

}  // namespace

CInsertDICOMElemDlg::CInsertDICOMElemDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CInsertDICOMElemDlg"));
    setWindowTitle(QStringLiteral("Insert DICOM Element"));
    auto* layout = new QGridLayout(this);
    auto* tagLabel = new QLabel(QStringLiteral("Tag"), this);
    tagLabel->setObjectName(QStringLiteral("static1163"));
    tag_ = new QComboBox(this);
    tag_->setObjectName(QStringLiteral("combo1159"));
    tag_->setEditable(true);
    tag_->setMinimumWidth(360);
    vr_ = new QComboBox(this);
    vr_->setObjectName(QStringLiteral("combo1161"));
    vr_->setEditable(true);
    // Return in the box must not add the typed text to the list of VRs.
    vr_->setInsertPolicy(QComboBox::NoInsert);
    value_ = new QLineEdit(this);
    value_->setObjectName(QStringLiteral("edit1160"));
    sequence_ = new QCheckBox(QStringLiteral("Sequence Item"), this);
    sequence_->setObjectName(QStringLiteral("check1162"));
    replace_ = new QCheckBox(QStringLiteral("Replace If Exist"), this);
    replace_->setObjectName(QStringLiteral("check1164"));
    layout->addWidget(tagLabel, 0, 0);
    layout->addWidget(tag_, 0, 1, 1, 3);
    layout->addWidget(new QLabel(QStringLiteral("Tag format: ggggeeee. e.g. 00100010."), this), 1, 1, 1, 3);
    layout->addWidget(new QLabel(QStringLiteral("VR"), this), 2, 0);
    layout->addWidget(vr_, 2, 1);
    layout->addWidget(sequence_, 2, 2);
    layout->addWidget(replace_, 2, 3);
    layout->addWidget(new QLabel(QStringLiteral("Value"), this), 3, 0);
    layout->addWidget(value_, 3, 1, 1, 3);
    auto* help = new QLabel(QStringLiteral("Use \\ to seperate values regardless of VR. e.g. 1.0\\2.1 for FD element. Fix word "
                                           "GENERATE_UID for UI element to Auto-generate UID. Binary file name for OB/OW/OF/UN "
                                           "elements to get the binary value."),
                            this);
    help->setWordWrap(true);
    layout->addWidget(help, 4, 0, 1, 4);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons, 5, 0, 1, 4);
    // Goes to this class's accept, so OK can be refused and leave the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &CInsertDICOMElemDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    // The completion offers the dictionary's elements; the list holds them too.
    completion_ = new appframe::CompletionHook(this);
    std::vector<std::string> lines;
    // Without a dictionary the list is simply empty and a tag can still be typed.
    if (const CDcmDictionary* dictionary = CDcmDictionary::GetInstance()) (void)dictionary->ListTextElements(lines);
    for (const std::string& line : lines) completion_->candidates << QString::fromStdString(line);
    completion_->candidates.sort();
    tag_->addItems(completion_->candidates);
    // Adding items to an empty combo box selects the first one; -1 clears that, so the user starts
    // with no tag.
    tag_->setCurrentIndex(-1);
    completion_->Attach(tag_);
    // A string_view need not end in a null character, so its length is passed along.
    for (std::string_view name : DcmVRNames) vr_->addItem(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
    vr_->setCurrentIndex(-1);
    tag_->setToolTip(QString::fromLatin1(kTagTip));
    tagLabel->setToolTip(QString::fromLatin1(kTagTip));
    // The fields still hold their initial zeros here, so both boxes start clear.
    sequence_->setChecked(sequenceItem != 0);
    replace_->setChecked(replaceIfExist != 0);

    // textEdited and activated report the user's actions, not changes made by code, so filling the
    // boxes above looks nothing up.
    connect(tag_->lineEdit(), &QLineEdit::textEdited, this, [this] { OnTagEditChange(); });
    connect(tag_, &QComboBox::activated, this, &CInsertDICOMElemDlg::OnTagSelChange);
}

// Only the first eight characters count, so a list line may carry more text after its tag.
// "0010,0010" is cut to "0010,001", and the comma then ends the lookup with the VR box untouched.
void CInsertDICOMElemDlg::LookUpVR(QString text) {
    if (text.size() > 8) text = text.left(8);
    if (text.size() != 8) return;
    for (QChar c : text) {
        if (c.unicode() > 127 || !c.isLetterOrNumber()) return;
    }
    // Turns a repeating-group tag into a concrete one: "60xx3000" is looked up as "60003000". Only
    // the lower-case letter is replaced.
    text.replace(QLatin1Char('x'), QLatin1Char('0'));
    std::string name, vr, vm, status;
    const CDcmDictionary* dictionary = CDcmDictionary::GetInstance();
    // A well-formed tag that is not found empties the box, so the VR of the previous tag does not
    // linger. A VR typed by hand is overwritten as well.
    if (dictionary == nullptr || dictionary->LookupByTagText(text.toStdString(), name, vr, vm, status) != 0) vr.clear();
    vr_->setEditText(QString::fromStdString(vr));
}

void CInsertDICOMElemDlg::OnTagEditChange() { LookUpVR(tag_->currentText()); }

void CInsertDICOMElemDlg::OnTagSelChange(int index) {
    if (index < 0) return;
    LookUpVR(tag_->itemText(index));
}

void CInsertDICOMElemDlg::accept() {
    const QString typed = tag_->currentText();
    // Eight hexadecimal digits: a tag read only up to its first other character would name
    // another element.
    if (typed.size() < 8 || !IsHexTagText(typed.left(8).toStdString())) {
        appframe::ShowBox(appframe::ErrorCaption(), QStringLiteral("Invalidate tag."), DcmMbOk | DcmMbIconError, this);
        return;
    }
    // An empty VR is let through, and a longer text is cut to two characters: "PNX" becomes "PN".
    // A single character is refused, and trimming first means " P" counts as one.
    QString vr = vr_->currentText().trimmed();
    if (vr.size() > 2) vr = vr.left(2);
    if (vr.size() == 1) {
        appframe::ShowBox(appframe::ErrorCaption(), QStringLiteral("Invalidate VR."), DcmMbOk | DcmMbIconError, this);
        return;
    }
    // Nothing is stored before this point, so a refused OK leaves all results as they were. Text
    // after the eighth character is dropped.
    tagText = typed.left(8);
    vrText = vr;
    valueText = value_->text();
    sequenceItem = sequence_->isChecked() ? 1 : 0;
    replaceIfExist = replace_->isChecked() ? 1 : 0;
    QDialog::accept();
}

}  // namespace sondrel
