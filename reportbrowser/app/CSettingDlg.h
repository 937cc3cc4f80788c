// The Setting dialog: the dictionary file and the stylesheet, each with a "..." picker.
#pragma once

#include <QDialog>
#include <QString>

class QLineEdit;

class CSettingDlg : public QDialog {
    Q_OBJECT
public:
    CSettingDlg(const QString& dictionary, const QString& stylesheet, QWidget* parent = nullptr);

    QString Dictionary() const;
    QString Stylesheet() const;

private:
    void Browse(QLineEdit* edit);

    QLineEdit* dictionary_;
    QLineEdit* stylesheet_;
};
