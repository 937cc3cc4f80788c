// The windows that show a whole value whose cell was too narrow: "Hex Display" (the bytes in a
// hex dump, saved with Save) and "Text Display" (a text). Both are top-level windows over the
// tree that opened them, close with it and delete themselves when closed.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

class QPlainTextEdit;
class QPushButton;
struct PduByteRange;

namespace sondrel {

class CHexDumpCtrl;

class CHexDisplayDlg : public QDialog {
    Q_OBJECT
public:
    explicit CHexDisplayDlg(QWidget* parent);
    CHexDumpCtrl* HexCtrl() const { return hex_; }
    QPushButton* SaveButton() const { return save_; }
    QPushButton* ExitButton() const { return exit_; }
    // Save: the bytes into a file the user picks; a file that cannot be written is reported.
    void OnSave();

private:
    CHexDumpCtrl* hex_;
    QPushButton* save_;
    QPushButton* exit_;
};

class CTextDisplayDlg : public QDialog {
    Q_OBJECT
public:
    CTextDisplayDlg(const QString& text, QWidget* parent);
    QPlainTextEdit* Edit() const { return edit_; }

private:
    QPlainTextEdit* edit_;
};

// Opens a hex display of the bytes (or of the PDU byte range when range is set) over the tree.
CHexDisplayDlg* ShowHexDisplay(QWidget* tree, const uint8_t* bytes, int64_t length, const PduByteRange* range = nullptr);
CTextDisplayDlg* ShowTextDisplay(QWidget* tree, const QString& text);

}  // namespace sondrel
