/*
 * Runs a set of pages as a tabbed dialog, an embedded pane or a wizard, and moves their data in
 * and out. A page loads its controls when first shown, is checked when it is left forwards or by
 * tab, and is read once more in done. The shown flag decides which pages take part in closing, so
 * a page nobody opened is not read back from controls that were never filled.
 */
#include "appframe/PropertySheet.h"

#include <QKeyEvent>

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "appframe/ScrollingPane.h"

namespace appframe {

PropertyPage::PropertyPage(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {}

// Runs the page's DoDataExchange in one direction, with save true for reading the controls; false
// means the exchange reported a failure.
bool PropertyPage::UpdateData(bool save, bool quiet) {
    DataExchange dx(save, quiet);
    DoDataExchange(dx);
    return !dx.Failed();
}

void PropertyPage::showEvent(QShowEvent* event) {
    // Only the first show loads the controls. Loading again on a later show would overwrite what
    // the user typed before changing pages.
    if (!shown_) {
        shown_ = true;
        UpdateData(false);
    }
    OnSetActive();
    QWidget::showEvent(event);
}

PropertySheet::PropertySheet(const QString& caption, QWidget* parent, Mode mode) : QDialog(parent), mode_(mode) {
    setWindowTitle(caption);
    auto* layout = new QVBoxLayout(this);
    // Either stack_ or tabs_ is created and the other stays null; the other methods test stack_ to
    // tell which one holds the pages.
    if (mode_ == Mode::Wizard) {
        stack_ = new QStackedWidget(this);
        layout->addWidget(stack_);
        auto* row = new QHBoxLayout;
        row->addStretch();
        back_ = new QPushButton(QStringLiteral("< &Back"), this);
        next_ = new QPushButton(QStringLiteral("&Next >"), this);
        finish_ = new QPushButton(QStringLiteral("Finish"), this);
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
        for (QPushButton* b : {back_, next_, finish_, cancel}) row->addWidget(b);
        layout->addLayout(row);
        connect(back_, &QPushButton::clicked, this, &PropertySheet::Back);
        connect(next_, &QPushButton::clicked, this, &PropertySheet::Next);
        connect(finish_, &QPushButton::clicked, this, &PropertySheet::accept);
        connect(cancel, &QPushButton::clicked, this, &PropertySheet::reject);
        next_->setDefault(true);
        return;
    }
    tabs_ = new QTabWidget(this);
    layout->addWidget(tabs_);
    // currentChanged arrives after the switch, so the page to check is the one in lastTab_. If
    // page 0 refuses a move to tab 2, tab 0 is selected again and lastTab_ stays 0.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        // Leaving a page checks it; a refusal brings it back.
        if (closing_ || index == lastTab_) return;
        PropertyPage* leaving = Page(lastTab_);
        if (leaving != nullptr && leaving->WasShown() && !leaving->OnKillActive()) {
            const QSignalBlocker block(tabs_);
            tabs_->setCurrentIndex(lastTab_);
            return;
        }
        lastTab_ = index;
    });
    if (mode_ == Mode::Embedded) {
        // Takes away the dialog's window flag, so that the sheet lies inside its parent as an
        // ordinary child.
        setWindowFlags(Qt::Widget);
        layout->setContentsMargins(0, 0, 0, 0);
        return;
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &PropertySheet::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PropertySheet::reject);
}

void PropertySheet::AddPage(PropertyPage* page) {
    // pages_ and the tabs or stack are filled in the same order, so that one index serves both.
    // The page must be in pages_ before the buttons are updated, since they depend on the page
    // count.
    pages_ << page;
    // A page larger than the room the screen leaves scrolls instead of growing the sheet past it.
    auto* pane = new ScrollingPane(page);
    if (stack_ != nullptr) stack_->addWidget(pane);
    else tabs_->addTab(pane, page->Title());
    UpdateWizardButtons();
}

int PropertySheet::ActiveIndex() const { return stack_ != nullptr ? stack_->currentIndex() : tabs_->currentIndex(); }

// False for an index out of range, and also in tab mode when the page being left refuses and the
// old tab comes back.
bool PropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= PageCount()) return false;
    if (stack_ != nullptr) stack_->setCurrentIndex(index);
    else tabs_->setCurrentIndex(index);
    UpdateWizardButtons();
    return ActiveIndex() == index;
}

void PropertySheet::Next() {
    PropertyPage* page = ActivePage();
    // OnKillActive goes first, so OnWizardNext can rely on data already read and checked. On the
    // last page the index after it is out of range and nothing moves.
    if (page == nullptr || !page->OnKillActive() || !page->OnWizardNext()) return;
    SetActivePage(ActiveIndex() + 1);
}

void PropertySheet::Back() {
    // Going back asks the page nothing, so incomplete input does not hold the user there.
    if (ActiveIndex() > 0) SetActivePage(ActiveIndex() - 1);
}

void PropertySheet::UpdateWizardButtons() {
    if (stack_ == nullptr) return;
    const int i = ActiveIndex();
    const bool last = i + 1 >= PageCount();
    back_->setEnabled(i > 0);
    // Finish shows before Next hides, so that the focus never falls to Cancel on the way; Enter
    // goes on (Next) or finishes (Finish), never cancels.
    finish_->setVisible(last);
    next_->setVisible(!last);
    next_->setDefault(!last);
    finish_->setDefault(last);
    // Arriving on the last page, the focus goes to Finish (not to Cancel, where it would fall from
    // the hidden Next or the hidden page).
    if (last && isVisible()) finish_->setFocus();
}

// Only the active page is checked here, and a refusal keeps the sheet open before any page gets
// OnOK. QDialog::accept then goes through done.
void PropertySheet::accept() {
    PropertyPage* page = ActivePage();
    if (page != nullptr && !page->OnKillActive()) return;
    if (mode_ == Mode::Wizard && page != nullptr && !page->OnWizardFinish()) return;
    for (PropertyPage* p : pages_) {
        if (p->WasShown()) p->OnOK();
    }
    QDialog::accept();
}

void PropertySheet::keyPressEvent(QKeyEvent* event) {
    if (mode_ == Mode::Embedded && event->key() == Qt::Key_Escape) {
        // Accepting the event also keeps Escape from travelling on to the window around the sheet.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void PropertySheet::reject() {
    for (PropertyPage* p : pages_) {
        if (p->WasShown()) p->OnCancel();
    }
    QDialog::reject();
}

// Reached from both accept and reject, so the pages' data is read after Cancel too; callers must
// look at the result before using it. The read is quiet and its outcome ignored, as closing can no
// longer be refused.
void PropertySheet::done(int result) {
    if (!closing_) {
        // Stays set until QDialog::done returns: a nested call does not read the pages again, and
        // a tab change meanwhile is not checked. It is cleared afterwards so that the sheet can be
        // opened again.
        closing_ = true;
        for (PropertyPage* p : pages_) {
            if (p->WasShown()) p->UpdateData(true, true);
        }
    }
    QDialog::done(result);
    closing_ = false;
}

}  // namespace appframe
