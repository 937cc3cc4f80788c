// Dialog data exchange: controls to values and back, with range, length and custom checks. A
// failed check shows its message, puts the focus into the control and keeps the dialog open.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>
#include <functional>

class QAbstractButton;
class QLineEdit;

namespace appframe {

class DataExchange {
public:
    // quiet: a failed check shows no message and moves no focus (reading back a closing sheet).
    DataExchange(bool save, bool quiet = false) : save_(save), quiet_(quiet) {}

    bool Saving() const { return save_; }
    bool Failed() const { return failed_; }

    void Text(QLineEdit* edit, QString& value, int maxLength = -1);
    void Int(QLineEdit* edit, int32_t& value);
    void IntRange(QLineEdit* edit, int32_t& value, int32_t minimum, int32_t maximum);
    void Check(QAbstractButton* box, bool& value);
    // check returns the message of a failure, or an empty text.
    void Custom(QWidget* control, const std::function<QString()>& check);

    // Marks the exchange failed: message, focus into the control (its text selected).
    void Fail(QWidget* control, const QString& message);

private:
    bool ParseInt(QLineEdit* edit, int32_t& value);

    bool save_;
    bool quiet_;
    bool failed_ = false;
};

// A dialog with data exchange: the controls are filled when it is first shown and read and
// checked by OK, which closes it only when every check passes and OnOK agrees.
class DxDialog : public QDialog {
    Q_OBJECT
public:
    explicit DxDialog(QWidget* parent = nullptr) : QDialog(parent) {}

    bool UpdateData(bool save);
    void accept() override;

protected:
    virtual void DoDataExchange(DataExchange&) {}
    virtual bool OnOK() { return true; }
    void showEvent(QShowEvent* event) override;

private:
    bool initialised_ = false;
};

}  // namespace appframe
