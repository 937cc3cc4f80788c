// "Insert DICOM Element": the tag (with type-ahead over the dictionary's elements, which also
// fills in the dictionary's VR), the VR, the value, and the Sequence Item and Replace If Exist
// options. The caller reads the results after OK.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

#include "appframe/ModalRegistry.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace appframe {
class CompletionHook;
}

namespace sondrel {

class CInsertDICOMElemDlg : public QDialog {
    Q_OBJECT
public:
    explicit CInsertDICOMElemDlg(QWidget* parent = nullptr);

    // The results after OK.
    QString tagText;
    QString vrText;
    QString valueText;
    int32_t sequenceItem = 0;
    int32_t replaceIfExist = 0;

    QComboBox* TagCombo() const { return tag_; }
    QComboBox* VrCombo() const { return vr_; }
    QLineEdit* ValueEdit() const { return value_; }
    QCheckBox* SequenceItemCheck() const { return sequence_; }
    QCheckBox* ReplaceCheck() const { return replace_; }
    appframe::CompletionHook* Completion() const { return completion_; }

    // The VR box takes the dictionary's VR of an eight-character tag text (letters and digits,
    // "x" read as "0"); other texts leave it as it is.
    void OnTagEditChange();
    void OnTagSelChange(int index);
    void accept() override;

private:
    void LookUpVR(QString text);

    QComboBox* tag_;
    QComboBox* vr_;
    QLineEdit* value_;
    QCheckBox* sequence_;
    QCheckBox* replace_;
    appframe::CompletionHook* completion_;
    appframe::ModalRegistration modal_{this};
};

}  // namespace sondrel
