/*
 * Provides two independent windows that show a value, one as a hex dump with a save button and one
 * as text. ShowHexDisplay and ShowTextDisplay create and show them without waiting. Both windows
 * get their common setup from MakeTopLevel and delete themselves when closed, so a returned
 * pointer is valid only until then.
 */
#include "analyser/app/CValueDisplayDlg.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include "analyser/app/CHexDumpCtrl.h"
#include "appframe/Boxes.h"
#include "appframe/FileDialogs.h"
#include "appframe/ImageStore.h"

namespace sondrel {

namespace {

void MakeTopLevel(QDialog* dialog, const QString& title) {
    dialog->setWindowTitle(title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Qt::Window gives the dialog a frame of its own although it has a parent. Changing the flags
    // hides a widget, so this belongs before show.
    dialog->setWindowFlags(Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    dialog->setModal(false);
    const QPixmap icon = appframe::Image(128);
    // Only the top left 16 by 16 pixels of the image serve as the icon; without an image the
    // default icon stays.
    if (!icon.isNull()) dialog->setWindowIcon(QIcon(icon.copy(0, 0, 16, 16)));
}

}  // namespace

CHexDisplayDlg::CHexDisplayDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CHexDisplayDlg"));
    MakeTopLevel(this, QStringLiteral("Hex Display"));
    hex_ = new CHexDumpCtrl(this);
    save_ = new QPushButton(QStringLiteral("Save"), this);
    exit_ = new QPushButton(QStringLiteral("Exit"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(exit_);
    buttons->addStretch(1);
    buttons->addWidget(save_);
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->addWidget(hex_, 1);
    layout->addLayout(buttons);
    connect(save_, &QPushButton::clicked, this, &CHexDisplayDlg::OnSave);
    // reject also deletes the dialog, because QDialog honours WA_DeleteOnClose there.
    connect(exit_, &QPushButton::clicked, this, &QDialog::reject);
    resize(620, 300);
}

void CHexDisplayDlg::OnSave() {
    appframe::FileDialogOptions options;
    options.open = false;
    options.title = QStringLiteral("Save As");
    options.defaultExtension = QStringLiteral("hex");
    options.filter = QStringLiteral("binary file(*.hex)|*.hex|all files(*.*)|*.*|");
    const std::optional<QString> path = appframe::GetFileName(this, options);
    if (!path) return;
    // Written under a temporary name and renamed over the target once every byte is there.
    QSaveFile file(*path);
    const auto& bytes = hex_->Bytes();
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok && !bytes.empty()) {
        // A short write counts as a failure. With no bytes the write is skipped, and the commit
        // still produces an empty file.
        ok = file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
             static_cast<qint64>(bytes.size());
    }
    ok = ok && file.commit();
    if (!ok) {
        // Drops the temporary file, so a target that existed before keeps its old content.
        file.cancelWriting();
        appframe::ShowBox(appframe::ErrorCaption(), QStringLiteral("%1 could not be written.").arg(*path), DcmMbOk | DcmMbIconError, this);
    }
}

CTextDisplayDlg::CTextDisplayDlg(const QString& text, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CTextDisplayDlg"));
    MakeTopLevel(this, QStringLiteral("Text Display"));
    edit_ = new QPlainTextEdit(this);
    edit_->setPlainText(text);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit_);
    resize(620, 280);
}

// A range takes precedence: when it is given, bytes and length are ignored.
CHexDisplayDlg* ShowHexDisplay(QWidget* tree, const uint8_t* bytes, int64_t length, const PduByteRange* range) {
    auto* dialog = new CHexDisplayDlg(tree);
    if (range != nullptr) dialog->HexCtrl()->SetPduBytes(range);
    else dialog->HexCtrl()->SetBytes(bytes, length);
    dialog->show();
    return dialog;
}

CTextDisplayDlg* ShowTextDisplay(QWidget* tree, const QString& text) {
    auto* dialog = new CTextDisplayDlg(text, tree);
    dialog->show();
    return dialog;
}

}  // namespace sondrel
