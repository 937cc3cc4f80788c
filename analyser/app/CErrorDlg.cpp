/*
 * Builds a resizable dialog around a read-only, unwrapped text area that is itself the store for
 * the message: SetText writes into it and Text reads back from it. Either button ends the dialog
 * through QDialog, whose result tells the caller which one was pressed.
 */
#include "analyser/app/CErrorDlg.h"

#include <QDialogButtonBox>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace sondrel {

CErrorDlg::CErrorDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CErrorDlg"));
    setWindowTitle(QStringLiteral("Errors"));
    setSizeGripEnabled(true);
    auto* layout = new QVBoxLayout(this);
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName(QStringLiteral("edit1122"));
    edit_->setReadOnly(true);
    edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(edit_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    resize(520, 320);
}

void CErrorDlg::SetText(const QString& text) {
    // The engine ends its lines with "\n" or "\r\n"; the edit shows lines.
    QString lines = text;
    // With "a\r\nb" the area holds two lines, and Text() gives "a\nb", not the string passed in.
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    edit_->setPlainText(lines);
}

QString CErrorDlg::Text() const { return edit_->toPlainText(); }

}  // namespace sondrel
