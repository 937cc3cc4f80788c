// The association list's rows as a table model over the document's association rows, kept as
// plain values and shared with the document (not copied): a cell's text is made when the view
// asks for it, so that a list of many associations costs its rows' values and no item objects or
// texts per row.
#pragma once

#include <QAbstractTableModel>

#include <memory>
#include <vector>

#include "analyser/app/AssociationRows.h"

namespace sondrel {

class AssociationListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using Rows = std::shared_ptr<const std::vector<AssociationRow>>;
    explicit AssociationListModel(Rows rows, QObject* parent = nullptr);

    // The text of a cell as shown (number, requestor, acceptor, first frame, PDUs, messages).
    QString CellText(int row, int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    Rows rows_;
};

}  // namespace sondrel
