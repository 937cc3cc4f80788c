#include "analyser/app/ScrolledDialog.h"

#include <QDialog>
#include <QLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "appframe/ScrollingPane.h"

namespace sondrel {

namespace {
const QString kPaneName = QStringLiteral("scrolledContent");
const QString kButtonsName = QStringLiteral("scrolledButtons");
}  // namespace

void LayOutScrolled(QDialog* dialog, QWidget* page, QWidget* buttons) {
    for (QWidget* part : {page, buttons}) {
        if (QLayout* own = part != nullptr ? part->layout() : nullptr) own->setContentsMargins(0, 0, 0, 0);
    }
    auto* layout = new QVBoxLayout(dialog);
    // Scrolled both ways: the pane asks for the whole page and shows it whole wherever it fits,
    // with no room kept for a bar that does not show; a page wider than the screen scrolls
    // across too.
    auto* pane = new appframe::ScrollingPane(page, dialog);
    pane->setObjectName(kPaneName);
    layout->addWidget(pane, 1);
    if (buttons != nullptr) {
        buttons->setObjectName(kButtonsName);
        layout->addWidget(buttons);
    }
}

void ResizeScrolled(QDialog* dialog, const QSize& wanted) {
    auto* pane = dialog->findChild<appframe::ScrollingPane*>(kPaneName, Qt::FindDirectChildrenOnly);
    QLayout* layout = dialog->layout();
    if (pane == nullptr || layout == nullptr) {
        dialog->resize(wanted);
        return;
    }
    // The dialog's layout around the whole page: its margins, the page, and the buttons below.
    QSize whole = pane->Page()->minimumSizeHint();
    if (auto* buttons = dialog->findChild<QWidget*>(kButtonsName, Qt::FindDirectChildrenOnly)) {
        whole.setWidth(std::max(whole.width(), buttons->minimumSizeHint().width()));
        whole.rheight() += layout->spacing() + buttons->minimumSizeHint().height();
    }
    const QMargins margins = layout->contentsMargins();
    whole += QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    dialog->resize(wanted.expandedTo(whole));
}

}  // namespace sondrel
