// The "Select Window" dialog of a Window menu that holds more windows than a screen shows: every
// open window's title in the order the windows were opened, the active one selected. OK, Return
// or a double-click activates the chosen window.
#pragma once

#include <QDialog>

#include <QList>
#include <QPointer>

class QListWidget;
class QMdiArea;
class QMdiSubWindow;

namespace appframe {

class WindowListDlg : public QDialog {
    Q_OBJECT
public:
    WindowListDlg(QMdiArea* area, QWidget* parent = nullptr);
    QListWidget* List() const { return list_; }

private:
    void ActivateChosen();

    QMdiArea* area_;
    QListWidget* list_;
    QList<QPointer<QMdiSubWindow>> windows_;
};

}  // namespace appframe
