// The report list of the monitor: one row per entity, two probe cells drawn as progress bars
// with a state image, and the reactions to double clicks, selection and the context menu.
#pragma once

#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>

#include "pacswatch/app/ProbeScore.h"

class CMonitorWnd;

// Roles of a probe cell (columns 0 and 1).
enum ProbeCellRole {
    PercentRole = Qt::UserRole + 1,  // int 0..100
    BarColourRole,                   // QColor
    FormatRole,                      // QString printf-style format for the percentage
    StateRole,                       // int ProbeState
};

// The image of a ProbeState: a red circle with a cross, a circle with a tick, a red circle
// with a bar.
QPixmap StateImage(int32_t state);

class ProbeCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class CAEListCtrl : public QTableView {
    Q_OBJECT
public:
    explicit CAEListCtrl(CMonitorWnd* monitor);

    QStandardItemModel* Model() { return &model_; }
    int SelectedRow() const;
    void SelectRow(int row);

    // The cell data the desktop widget reads: percentage and state of both probe cells.
    struct RowCells {
        int32_t echoPercent = 0, pingPercent = 0;
        int32_t echoState = ProbeNotMonitored, pingState = ProbeNotMonitored;
    };
    std::vector<RowCells> GetRowCells() const;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    CMonitorWnd* monitor_;
    QStandardItemModel model_;
    ProbeCellDelegate delegate_;
};
