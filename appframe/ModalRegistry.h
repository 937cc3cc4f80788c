// The one modal dialog that may have to be ended from outside (a shutdown request): set while it
// exists, cleared when it goes.
#pragma once

#include <QDialog>

namespace appframe {

QDialog* CurrentModalDialog();
// Ends the registered dialog with Cancel; false when there is none.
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

}  // namespace appframe
