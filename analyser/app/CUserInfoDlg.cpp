/*
 * Builds a form of plain text fields from the table kGroups and returns the typed texts as one
 * MergeDpmUserInfo. The constructor puts each edit into fields_ at the group's first index plus
 * its place in the group, and Info reads them back in that order. Table and array therefore have
 * to agree.
 */
#include "analyser/app/CUserInfoDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QVBoxLayout>

#include "analyser/app/ScrolledDialog.h"

namespace sondrel {

namespace {

// One group box of the dialog: its title, the first field's line and its labels.
struct FieldGroup {
    const char* title;
    // Index into fields_: the Port field of System 2 is 14 + 5 = 19.
    size_t first;
    std::array<const char*, 8> labels;  // null after the group's last field
};

// The groups must cover the indexes without gap or overlap (3 + 3 + 8 + 8 + 1 = 23), since Info
// reads through every pointer in fields_.
constexpr FieldGroup kGroups[] = {
    {"Hospital", 0, {"Name:", "City:", "Country:"}},
    {"Contact person", 3, {"Name:", "E-mail:", "Phone:"}},
    {"System 1", 6, {"Manufacturer:", "Name:", "Version:", "AE title:", "IP:", "Port:", "Max. PDU length:",
                     "Conformance statement:"}},
    {"System 2", 14, {"Manufacturer:", "Name:", "Version:", "AE title:", "IP:", "Port:", "Max. PDU length:",
                      "Conformance statement:"}},
    {"Interoperability", 22, {"Results:"}},
};

}  // namespace

CUserInfoDlg::CUserInfoDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CUserInfoDlg"));
    setWindowTitle(QStringLiteral("User Information"));
    auto* page = new QWidget(this);
    auto* grid = new QGridLayout(page);
    int place = 0;
    for (const FieldGroup& group : kGroups) {
        auto* box = new QGroupBox(QString::fromLatin1(group.title), page);
        auto* form = new QFormLayout(box);
        // The size test comes first because a system group fills all eight labels and has no null
        // to stop at.
        for (size_t i = 0; i < group.labels.size() && group.labels[i] != nullptr; ++i) {
            auto* edit = new QLineEdit(box);
            edit->setObjectName(QStringLiteral("field%1").arg(group.first + i));
            fields_[group.first + i] = edit;
            form->addRow(QString::fromLatin1(group.labels[i]), edit);
        }
        // Hospital and contact side by side, the two systems side by side, the results below.
        const int row = place / 2;
        const int column = place % 2;
        // Places 0 to 3 fill two rows of two; the last group would land in row 2, column 0, and
        // spans both columns instead.
        if (group.first == 22) {
            grid->addWidget(box, 2, 0, 1, 2);
        } else {
            grid->addWidget(box, row, column);
        }
        ++place;
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    LayOutScrolled(this, page, buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

MergeDpmUserInfo CUserInfoDlg::Info() const {
    MergeDpmUserInfo info;
    for (size_t i = 0; i < info.fields.size(); ++i) info.fields[i] = fields_[i]->text().toStdString();
    return info;
}

}  // namespace sondrel
