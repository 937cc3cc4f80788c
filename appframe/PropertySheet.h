// Property sheets: pages in tabs with OK and Cancel (modal), the same pages embedded in another
// window without buttons, or a wizard whose pages may refuse Next. Every page that was shown has
// its data read back however the sheet closes.
// A page larger than the sheet scrolls.
#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QWidget>

#include "appframe/DataExchange.h"

class QPushButton;
class QStackedWidget;
class QTabWidget;

namespace appframe {

class PropertyPage : public QWidget {
    Q_OBJECT
public:
    explicit PropertyPage(const QString& title, QWidget* parent = nullptr);

    const QString& Title() const { return title_; }
    bool UpdateData(bool save, bool quiet = false);
    bool WasShown() const { return shown_; }

    virtual void OnSetActive() {}
    // Leaving the page: its data is read and checked.
    virtual bool OnKillActive() { return UpdateData(true); }
    // False keeps the wizard on this page.
    virtual bool OnWizardNext() { return true; }
    virtual bool OnWizardFinish() { return true; }
    virtual void OnOK() {}
    virtual void OnCancel() {}

protected:
    virtual void DoDataExchange(DataExchange&) {}
    void showEvent(QShowEvent* event) override;

private:
    QString title_;
    bool shown_ = false;
};

class PropertySheet : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Modal, Embedded, Wizard };
    PropertySheet(const QString& caption, QWidget* parent = nullptr, Mode mode = Mode::Modal);

    void AddPage(PropertyPage* page);
    int PageCount() const { return static_cast<int>(pages_.size()); }
    PropertyPage* Page(int index) const { return pages_.value(index); }
    int ActiveIndex() const;
    PropertyPage* ActivePage() const { return Page(ActiveIndex()); }
    bool SetActivePage(int index);
    Mode SheetMode() const { return mode_; }

    // Wizard buttons (null outside wizard mode).
    QPushButton* BackButton() const { return back_; }
    QPushButton* NextButton() const { return next_; }
    QPushButton* FinishButton() const { return finish_; }

    void accept() override;
    void reject() override;
    void done(int result) override;

protected:
    // A sheet embedded in another window is no dialog of its own: Escape in one of its pages
    // closes nothing (it would hide every page while the window around it runs on).
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Next();
    void Back();
    void UpdateWizardButtons();

    Mode mode_;
    QList<PropertyPage*> pages_;
    QTabWidget* tabs_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* finish_ = nullptr;
    int lastTab_ = 0;
    bool closing_ = false;
};

}  // namespace appframe
