// Paints every cell of an element tree from its record at paint time: the label, the VR, the
// content (text, text converted from its character set, hexadecimal bytes of at most 80 bytes,
// or action icons), the direction arrow and the remarks, with the "..." marker on shortened
// content and remark cells and the light background right of the first column.
#pragma once

#include <QStyledItemDelegate>

namespace sondrel {

class ElementItemModel;

class ElementTreeDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    ElementTreeDelegate(ElementItemModel& model, QObject* parent);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The width a cell needs to show its text whole (the icons of an icon cell), as paint fits it.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    ElementItemModel& model_;
};

}  // namespace sondrel
