// A header that draws a small sort arrow on one column (its own painting of every section:
// button face, the title elided at its end, the arrow at the right end of the arrow column).
// It only shows the arrow; sorting rows is for the owner to do, if anything.
#pragma once

#include <QByteArray>
#include <QHeaderView>

#include <cstdint>

namespace sondrel {

class CSortArrowHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit CSortArrowHeader(QWidget* parent = nullptr);

    // Puts the arrow on column (-1: none): upward when ascending is 1, downward when 0.
    void SetSortColumn(int32_t column, int32_t ascending);
    int32_t SortColumn() const { return column_; }
    int32_t Ascending() const { return ascending_; }

    // The widths as stored: the number of sections, then each width, as 32-bit integers in the
    // machine's byte order.
    QByteArray SaveWidths() const;
    // Applies stored widths only when their count equals the current number of sections;
    // returns whether it did.
    bool LoadWidths(const QByteArray& stored);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    int32_t column_ = -1;
    int32_t ascending_ = 1;
};

}  // namespace sondrel
