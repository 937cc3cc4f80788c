// The association list of a capture document with more associations than open on Open: one row
// per association (number, requestor, acceptor, first frame, PDUs, messages). Return, a
// double-click or "Open" opens the selected associations' windows, or brings forward those that
// are open. Modeless; the document owns it. The list is a view over the rows' values
// (AssociationListModel): a row costs its values, its texts made as it is shown.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "analyser/app/AssociationRows.h"

class QLabel;
class QPushButton;
class QTreeView;

namespace sondrel {

class AssociationListModel;

class CAssociationListDlg : public QDialog {
    Q_OBJECT
public:
    // open receives the 0-based indices of the chosen associations in the list's order.
    using OpenFunction = std::function<void(const std::vector<int>& indices)>;
    // The rows are the document's, shared.
    CAssociationListDlg(std::shared_ptr<const std::vector<AssociationRow>> rows, OpenFunction open,
                        QWidget* parent = nullptr);

    void SetDocumentTitle(const QString& title);
    // The line above the list.
    void SetNote(const QString& text);
    QTreeView* List() const { return list_; }
    // The text of a cell of the list as shown.
    QString CellText(int row, int column) const;
    QPushButton* OpenButton() const { return open_; }

private:
    void OpenSelected();

    QTreeView* list_;
    AssociationListModel* model_;
    QLabel* note_;
    QPushButton* open_;
    OpenFunction openFunction_;
};

}  // namespace sondrel
