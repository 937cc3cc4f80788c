/*
 * Fills a list with the titles of an MDI area's subwindows and activates the one chosen. The
 * constructor appends to list_ and windows_ in step, so a row number is also the index of its
 * window. OK and item activation both end in ActivateChosen, which looks the row up there and
 * closes the dialog.
 */
#include "appframe/WindowListDlg.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QVBoxLayout>

namespace appframe {

WindowListDlg::WindowListDlg(QMdiArea* area, QWidget* parent) : QDialog(parent), area_(area) {
    setObjectName(QStringLiteral("WindowListDlg"));
    setWindowTitle(QStringLiteral("Select Window"));
    auto* layout = new QVBoxLayout(this);
    list_ = new QListWidget(this);
    list_->setUniformItemSizes(true);
    layout->addWidget(list_);
    QMdiSubWindow* active = area_->activeSubWindow();
    for (QMdiSubWindow* window : area_->subWindowList(QMdiArea::CreationOrder)) {
        QString title = window->windowTitle();
        // Qt's placeholder for the modified mark, which windowTitle() returns as it stands.
        title.replace(QStringLiteral("[*]"), QString());
        list_->addItem(title);
        windows_ << QPointer<QMdiSubWindow>(window);
        if (window == active) list_->setCurrentRow(list_->count() - 1);
    }
    if (list_->currentRow() < 0 && list_->count() > 0) list_->setCurrentRow(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &WindowListDlg::ActivateChosen);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::itemActivated, this, [this] { ActivateChosen(); });
    resize(520, 400);
}

void WindowListDlg::ActivateChosen() {
    const int row = list_->currentRow();
    // The QPointer is null once its window has been destroyed; then, or with no row selected, the
    // dialog just closes.
    QMdiSubWindow* window = row >= 0 && row < windows_.size() ? windows_[row].data() : nullptr;
    if (window != nullptr) {
        if (window->isMinimized()) window->showNormal();
        area_->setActiveSubWindow(window);
    }
    accept();
}

}  // namespace appframe
