// Modal dialogs and a shutdown request: the one modal dialog that may have to be ended from
// outside (set while it exists, cleared when it goes), and the ending of every modal loop when
// the program is asked to close.
#pragma once

#include <QDialog>

namespace appframe {

QDialog* CurrentModalDialog();
// Ends the registered dialog with Cancel (one still being shown as soon as its window is up);
// false when there is none.
bool EndCurrentModalDialog();

// Registers the dialog for its lifetime (the previous registration comes back afterwards).
class ModalRegistration {
public:
    explicit ModalRegistration(QDialog* dialog);
    ~ModalRegistration();
    ModalRegistration(const ModalRegistration&) = delete;
    ModalRegistration& operator=(const ModalRegistration&) = delete;

private:
    QDialog* previous_;
    QDialog* dialog_;
};

// A shutdown request ends every modal loop: the modal dialogs and boxes open now end with
// Cancel (one still being shown ends as soon as its window is up, so that its loop is running
// to end), open menus close, and from then on every modal dialog ends as soon as it shows and
// message boxes are not shown at all, so that no modal loop outlives the request and none starts
// after it. Window thread; later calls end what is open again.
void EndModalLoops();
// Whether EndModalLoops has run (the process is closing).
bool ModalLoopsEnded();
// Modal dialogs and boxes run again (the program's shell has gone; tests run several programs in
// one process).
void AllowModalLoops();

// The property a dialog ended from outside carries (its box then answers Cancel).
inline constexpr const char* kClosedFromOutsideProperty = "appframeClosedFromOutside";

}  // namespace appframe
