/*
 * Shows the entities as a table and turns what the user does there into calls on the monitor
 * window. The probe values live as item roles in model_: the delegate paints them as image, bar
 * and text, and GetRowCells reads the same roles back as plain numbers. Double clicks, the context
 * menu and a change of the current row each end in the monitor, whose pointer is used without a
 * null test, so the view needs one for its whole life.
 */
#include "pacswatch/app/CAEListCtrl.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "pacswatch/app/CMonitorWnd.h"

QPixmap StateImage(int32_t state) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Green is kept for ProbeAnswered; any other value, even one outside the enum, gets a red ring
    // and, unless it is ProbeNoAnswer, the bar.
    const QColor ring = state == ProbeAnswered ? QColor(0, 160, 0) : QColor(220, 0, 0);
    p.setPen(QPen(ring, 1.5));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(QPen(ring, 2));
    if (state == ProbeAnswered) {
        p.drawPolyline(QPolygonF({QPointF(4.5, 8.5), QPointF(7, 11), QPointF(11.5, 5)}));
    } else if (state == ProbeNoAnswer) {
        p.drawLine(QPointF(5, 5), QPointF(11, 11));
        p.drawLine(QPointF(11, 5), QPointF(5, 11));
    } else {
        p.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
    }
    return pixmap;
}

void ProbeCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // A cell without a format is no probe cell and gets the normal painting, so FormatRole must be
    // set for the bar to appear.
    if (!index.data(FormatRole).isValid()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    painter->save();
    const QVariant background = index.data(Qt::BackgroundRole);
    painter->fillRect(option.rect, background.isValid() ? background.value<QBrush>() : option.palette.base());
    if (option.state & QStyle::State_Selected) painter->fillRect(option.rect, QColor(0, 0, 128, 60));
    const int percent = std::clamp(index.data(PercentRole).toInt(), 0, 100);
    const QRect image(option.rect.left() + 2, option.rect.center().y() - 8, 16, 16);
    painter->drawPixmap(image, StateImage(index.data(StateRole).toInt()));
    // The left 20 pixels stay free for the image. A cell 122 wide gives a bar of 100 and, inside
    // its frame, 98; at 50 percent 98 * 50 / 100 = 49 pixels are filled.
    QRect bar = option.rect.adjusted(20, 2, -2, -2);
    painter->setPen(Qt::black);
    painter->drawRect(bar.adjusted(0, 0, -1, -1));
    QRect filled = bar.adjusted(1, 1, -1, -1);
    filled.setWidth(filled.width() * percent / 100);
    painter->fillRect(filled, index.data(BarColourRole).value<QColor>());
    const std::string text = CellText(index.data(FormatRole).toString().toStdString(), percent);
    painter->drawText(bar, Qt::AlignCenter, QString::fromStdString(text));
    painter->restore();
}

CAEListCtrl::CAEListCtrl(CMonitorWnd* monitor) : QTableView(monitor), monitor_(monitor), delegate_(this) {
    setModel(&model_);
    setItemDelegate(&delegate_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(true);
    verticalHeader()->hide();
    horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setMouseTracking(true);
}

int CAEListCtrl::SelectedRow() const {
    const QModelIndexList rows = selectionModel() != nullptr ? selectionModel()->selectedRows() : QModelIndexList();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Moves the current index together with the selection, so currentChanged runs too and the status
// text follows. A row out of range is ignored.
void CAEListCtrl::SelectRow(int row) {
    if (row < 0 || row >= model_.rowCount()) return;
    selectionModel()->setCurrentIndex(model_.index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

// Entry i belongs to row i. A role that was never set reads as 0.
std::vector<CAEListCtrl::RowCells> CAEListCtrl::GetRowCells() const {
    std::vector<RowCells> cells;
    for (int row = 0; row < model_.rowCount(); ++row) {
        RowCells c;
        c.echoPercent = model_.index(row, 0).data(PercentRole).toInt();
        c.pingPercent = model_.index(row, 1).data(PercentRole).toInt();
        c.echoState = model_.index(row, 0).data(StateRole).toInt();
        c.pingState = model_.index(row, 1).data(StateRole).toInt();
        cells.push_back(c);
    }
    return cells;
}

void CAEListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // The base handler is not called, so the view's own double-click handling does not run. The
    // row is made current before the switch because OnModify is passed no row.
    event->accept();
    if (!index.isValid()) return;
    SelectRow(index.row());
    switch (index.column()) {
        case 0: monitor_->EchoNow(index.row()); break;
        case 1: monitor_->PingNow(index.row(), false); break;
        case 2:
        case 3:
        case 4: monitor_->OnModify(); break;
        case 5: monitor_->ShowHistory(index.row()); break;
        default: break;
    }
}

void CAEListCtrl::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = monitor_->EditMenu();
    if (menu == nullptr) return;
    // Commands are brought up to date before the menu opens; popup returns at once.
    monitor_->UpdateCommands();
    menu->popup(event->globalPos());
}

void CAEListCtrl::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    // The index is invalid when no row is current; the status text then stays, but the commands
    // are still updated.
    if (current.isValid()) monitor_->ShowStatus(model_.index(current.row(), 0).data(Qt::ToolTipRole).toString());
    monitor_->UpdateCommands();
}
