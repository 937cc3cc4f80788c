/*
 * Moves values between controls and variables in the direction given by save_, so one
 * DoDataExchange serves both filling and reading. The first failure sets failed_, after which the
 * remaining field calls return at once; the user therefore sees one message at a time. DxDialog
 * makes a new DataExchange for each UpdateData, so a failure does not carry over to the next try.
 */
#include "appframe/DataExchange.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QShowEvent>

#include "appframe/Boxes.h"

namespace appframe {

void DataExchange::Fail(QWidget* control, const QString& message) {
    failed_ = true;
    if (quiet_) return;
    ShowBox(QString(), message, DcmMbOk | DcmMbIconWarning, control != nullptr ? control->window() : nullptr);
    if (control != nullptr) {
        control->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->selectAll();
    }
}

// A negative maxLength means no limit. On failure value keeps its old content.
void DataExchange::Text(QLineEdit* edit, QString& value, int maxLength) {
    if (failed_) return;
    if (!save_) {
        edit->setText(value);
        return;
    }
    const QString text = edit->text();
    if (maxLength >= 0 && text.size() > maxLength) {
        Fail(edit, QStringLiteral("Enter no more than %1 characters.").arg(maxLength));
        return;
    }
    value = text;
}

bool DataExchange::ParseInt(QLineEdit* edit, int32_t& value) {
    bool ok = false;
    // Parsing in 64 bits lets the range test catch what 32 bits cannot hold: "3000000000" parses
    // but is then refused.
    const qlonglong v = edit->text().trimmed().toLongLong(&ok);
    if (!ok || v < INT32_MIN || v > INT32_MAX) {
        Fail(edit, QStringLiteral("Please enter an integer."));
        return false;
    }
    value = static_cast<int32_t>(v);
    return true;
}

void DataExchange::Int(QLineEdit* edit, int32_t& value) {
    if (failed_) return;
    if (!save_) {
        edit->setText(QString::number(value));
        return;
    }
    int32_t v = 0;
    if (ParseInt(edit, v)) value = v;
}

void DataExchange::IntRange(QLineEdit* edit, int32_t& value, int32_t minimum, int32_t maximum) {
    if (failed_) return;
    if (!save_) {
        edit->setText(QString::number(value));
        return;
    }
    int32_t v = 0;
    if (!ParseInt(edit, v)) return;
    if (v < minimum || v > maximum) {
        Fail(edit, QStringLiteral("Please enter an integer between %1 and %2.").arg(minimum).arg(maximum));
        return;
    }
    value = v;
}

void DataExchange::Check(QAbstractButton* box, bool& value) {
    if (failed_) return;
    if (save_) value = box->isChecked();
    else box->setChecked(value);
}

void DataExchange::Custom(QWidget* control, const std::function<QString()>& check) {
    if (failed_ || !save_) return;
    const QString message = check();
    if (!message.isEmpty()) Fail(control, message);
}

bool DxDialog::UpdateData(bool save) {
    DataExchange dx(save);
    DoDataExchange(dx);
    return !dx.Failed();
}

// The values are already stored when OnOK runs, so it can judge them. Fields read before a failing
// one keep their new values although the dialog stays open.
void DxDialog::accept() {
    if (!UpdateData(true)) return;
    if (!OnOK()) return;
    QDialog::accept();
}

void DxDialog::showEvent(QShowEvent* event) {
    // Showing a hidden dialog again must not overwrite what the user has entered, so the controls
    // are filled once only.
    if (!initialised_) {
        initialised_ = true;
        UpdateData(false);
    }
    QDialog::showEvent(event);
}

}  // namespace appframe
