// A report list that remembers one marked column: a click on a column title marks it, a column
// inserted becomes the marked one, and deleting the marked column marks its neighbour. The
// arrow of its CSortArrowHeader shows the mark (pointing down). Rows are never sorted.
#pragma once

#include <QStandardItemModel>
#include <QString>
#include <QTreeView>

#include <cstdint>

namespace sondrel {

class CSortArrowHeader;

class CColMarkList : public QTreeView {
    Q_OBJECT
public:
    explicit CColMarkList(QWidget* parent = nullptr);

    // Inserts a column at index with its title, alignment and width (-1: sized to its
    // contents); it becomes the marked column and gets the arrow. Returns the new column's index,
    // -1 when it could not be inserted.
    int32_t InsertColumn(int32_t index, const QString& heading, Qt::Alignment alignment = Qt::AlignLeft,
                         int32_t width = -1);
    // Deletes the column; a marked column beyond the last one becomes the last. Returns whether
    // a column went.
    bool DeleteColumn(int32_t index);

    int32_t MarkedColumn() const { return marked_; }
    int32_t ColumnCount() const { return model_.columnCount(); }
    QStandardItemModel& Model() { return model_; }
    const QStandardItemModel& Model() const { return model_; }
    CSortArrowHeader* ArrowHeader() const { return header_; }

private:
    void OnColumnClick(int column);

    QStandardItemModel model_;
    CSortArrowHeader* header_;
    int32_t marked_ = 0;
};

}  // namespace sondrel
