// "Errors": the extraction defects of a capture, with OK to open the windows anyway and Cancel to
// abandon the document.
#pragma once

#include <QDialog>
#include <QString>

#include "appframe/ModalRegistry.h"

class QPlainTextEdit;

namespace sondrel {

class CErrorDlg : public QDialog {
    Q_OBJECT
public:
    explicit CErrorDlg(QWidget* parent = nullptr);
    void SetText(const QString& text);
    QString Text() const;

private:
    QPlainTextEdit* edit_;
    appframe::ModalRegistration modal_{this};
};

}  // namespace sondrel
