// The association list of a capture document with more associations than open on Open: one row
// per association (number, requestor, acceptor, first frame, PDUs, messages). Return, a
// double-click or "Open" opens the selected associations' windows, or brings forward those that
// are open. Modeless; the document owns it.
#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <vector>

#include "analyser/app/AssociationRows.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace sondrel {

class CAssociationListDlg : public QDialog {
    Q_OBJECT
public:
    // open receives the 0-based indices of the chosen associations in the list's order.
    using OpenFunction = std::function<void(const std::vector<int>& indices)>;
    CAssociationListDlg(const std::vector<AssociationRow>& rows, OpenFunction open, QWidget* parent = nullptr);

    void SetDocumentTitle(const QString& title);
    // The line above the list.
    void SetNote(const QString& text);
    QTreeWidget* List() const { return list_; }
    QPushButton* OpenButton() const { return open_; }

private:
    void OpenSelected();

    QTreeWidget* list_;
    QLabel* note_;
    QPushButton* open_;
    OpenFunction openFunction_;
};

}  // namespace sondrel
