/*
 * Lets the user type or pick two paths and hands them back as text. Nothing is stored here: the
 * caller reads Dictionary() and Stylesheet() after exec() returns Accepted, so Cancel needs no
 * undo.
 */
#include "reportbrowser/app/CSettingDlg.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "appframe/FileDialogs.h"

// The edits are created with the current values, so accepting an untouched dialog returns the same
// paths. Each widget has this dialog as parent, which deletes them all.
CSettingDlg::CSettingDlg(const QString& dictionary, const QString& stylesheet, QWidget* parent)
    : QDialog(parent), dictionary_(new QLineEdit(dictionary, this)), stylesheet_(new QLineEdit(stylesheet, this)) {
    setWindowTitle(QStringLiteral("Setting"));
    dictionary_->setObjectName(QStringLiteral("edit1002"));
    stylesheet_->setObjectName(QStringLiteral("edit1003"));
    auto* browseDictionary = new QPushButton(QStringLiteral("..."), this);
    browseDictionary->setObjectName(QStringLiteral("button1000"));
    auto* browseStylesheet = new QPushButton(QStringLiteral("..."), this);
    browseStylesheet->setObjectName(QStringLiteral("button1001"));
    auto* buttons = new QDialogButtonBox(this);
    // The default button, so Enter in a line edit accepts the dialog.
    buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("DICOM Dictionary:"), this), 0, 0);
    grid->addWidget(dictionary_, 0, 1);
    grid->addWidget(browseDictionary, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("XSL File:"), this), 1, 0);
    grid->addWidget(stylesheet_, 1, 1);
    grid->addWidget(browseStylesheet, 1, 2);
    grid->addWidget(buttons, 2, 0, 1, 3);
    resize(480, sizeHint().height());

    connect(browseDictionary, &QPushButton::clicked, this, [this] { Browse(dictionary_); });
    connect(browseStylesheet, &QPushButton::clicked, this, [this] { Browse(stylesheet_); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// The text is returned as it stands, possibly empty; whether the file exists is not checked.
QString CSettingDlg::Dictionary() const { return dictionary_->text(); }
QString CSettingDlg::Stylesheet() const { return stylesheet_->text(); }

// Fills the given edit from the picker; without a path the old text stays.
void CSettingDlg::Browse(QLineEdit* edit) {
    const QString current = QDir::currentPath();
    appframe::FileDialogOptions options;
    options.open = true;
    options.title = QStringLiteral("Read from ...");
    const std::optional<QString> path = appframe::GetFileName(this, options);
    // Restored even when nothing was picked, so relative paths elsewhere in the process resolve as
    // before should the picker move the working directory.
    QDir::setCurrent(current);
    if (path) edit->setText(*path);
}
