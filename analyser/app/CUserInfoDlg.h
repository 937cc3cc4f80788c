// "User Information": the 23 user fields of a MergeDPM user-information file (hospital, contact
// person, the two systems and the interoperability results), all empty at first. OK and Cancel;
// nothing is checked.
#pragma once

#include <QDialog>

#include <array>

#include "analyser/presentation/BatchMergeDpm.h"
#include "appframe/ModalRegistry.h"

class QLineEdit;

namespace sondrel {

class CUserInfoDlg : public QDialog {
    Q_OBJECT
public:
    explicit CUserInfoDlg(QWidget* parent = nullptr);

    // The field of that line (0 hospital name ... 22 results).
    QLineEdit* Field(size_t index) const { return fields_[index]; }
    // The texts as typed, in the order of the file's lines.
    MergeDpmUserInfo Info() const;

private:
    std::array<QLineEdit*, MergeDpmUserInfo::kFields> fields_{};
    appframe::ModalRegistration modal_{this};
};

}  // namespace sondrel
