/*
 * Keeps a check state on each model item and paints the checked texts in place of a current item.
 * Mouse and key events of the open list are caught in eventFilter and lead through Toggle to
 * SetCheck, and only that path emits CheckToggled. Checks set from code, by SetCheck or
 * SetChecksFromText, change the box silently.
 */
#include "deidentify/app/CCheckListComboBox.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStandardItemModel>
#include <QStylePainter>

CCheckListComboBox::CCheckListComboBox(QWidget* parent) : QComboBox(parent), model_(new QStandardItemModel(this)) {
    setModel(model_);
    // Mouse events arrive at the viewport and key events at the view itself, so the filter has to
    // sit on both.
    view()->viewport()->installEventFilter(this);
    view()->installEventFilter(this);
}

void CCheckListComboBox::AddItem(const QString& text) {
    auto* item = new QStandardItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setData(Qt::Unchecked, Qt::CheckStateRole);
    model_->appendRow(item);
    // QComboBox makes the first item added to an empty list current; this takes the choice back.
    setCurrentIndex(-1);
}

int CCheckListComboBox::SetCheck(int index, bool check) {
    QStandardItem* item = model_->item(index);
    if (item == nullptr) return -1;
    item->setData(check ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
    // The box text is computed while painting, so a changed check shows only after a repaint.
    update();
    return 0;
}

bool CCheckListComboBox::GetCheck(int index) const {
    const QStandardItem* item = model_->item(index);
    return item != nullptr && item->data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

QString CCheckListComboBox::DisplayText() const {
    QStringList checked;
    for (int i = 0; i < model_->rowCount(); ++i) {
        if (GetCheck(i)) checked << model_->item(i)->text();
    }
    return checked.join(QStringLiteral(", "));
}

void CCheckListComboBox::SetChecksFromText(const QString& text) {
    for (int i = 0; i < model_->rowCount(); ++i) SetCheck(i, text.contains(model_->item(i)->text()));
}

void CCheckListComboBox::Toggle(int index) {
    // Space with no current item arrives here as row -1.
    if (index < 0 || index >= model_->rowCount()) return;
    SetCheck(index, !GetCheck(index));
    emit CheckToggled(index);
}

bool CCheckListComboBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view()->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            const QModelIndex index = view()->indexAt(mouse->position().toPoint());
            if (index.isValid()) {
                Toggle(index.row());
                // Moves only the list's own cursor, so that a following Space toggles the item
                // just clicked. The combo box's current index stays as it is.
                view()->setCurrentIndex(index);
            }
            // Also reached for a press beside the items, which changes nothing.
            return true;
        }
        // The release would close the list and select the item: swallowed.
        if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick) return true;
    } else if (watched == view() && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space) {
            Toggle(view()->currentIndex().row());
            return true;
        }
        // Enter and Return would choose the current item: they only close the list.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            hidePopup();
            return true;
        }
    }
    return QComboBox::eventFilter(watched, event);
}

void CCheckListComboBox::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Replaces the text of the current item, which would be empty at index -1.
    option.currentText = DisplayText();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
