// A drop-down list whose items carry check boxes. Clicking an item or pressing Space toggles it
// and keeps the list open; the selection never changes. The box shows the checked items joined
// by ", ".
#pragma once

#include <QComboBox>
#include <QString>

class QStandardItemModel;

class CCheckListComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CCheckListComboBox(QWidget* parent = nullptr);

    void AddItem(const QString& text);
    // The platform's result: 0, or -1 for an index out of range.
    int SetCheck(int index, bool check);
    bool GetCheck(int index) const;
    // The checked items joined by ", ".
    QString DisplayText() const;
    // Checks each item whose text occurs in text and unchecks the others.
    void SetChecksFromText(const QString& text);

signals:
    // An item's check changed by the user.
    void CheckToggled(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Toggle(int index);
    QStandardItemModel* model_;
};
