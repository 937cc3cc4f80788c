// Type-ahead completion for a line edit or an editable combo box from a list of candidate texts.
// In an edit the first match completes the text with the added tail selected; in a combo box
// every match is listed in the drop-down (at most 25 rows). The completion's own text changes
// are not taken for typing.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QComboBox;
class QLineEdit;

namespace appframe {

class CompletionHook : public QObject {
    Q_OBJECT
public:
    enum Mode { NotAttached = 0, EditMode = 1, ComboMode = 2 };

    explicit CompletionHook(QObject* parent = nullptr);

    void Attach(QLineEdit* edit);
    void Attach(QComboBox* combo);
    int GetMode() const { return mode_; }

    // The texts offered; the owner fills them before or after attaching.
    QStringList candidates;

    virtual int GetMatches(const QString& typed, QStringList& matches, bool firstOnly);
    virtual void ResetEnum() { index_ = 0; }
    virtual bool NextCandidate(QString& candidate);
    virtual bool IsMatch(const QString& typed, const QString& candidate);
    virtual bool IsShrinking(const QString& text);
    virtual void OnTextChanged(QWidget* control, const QString& text);
    virtual void OnDropDown(QWidget* control, const QString& text);
    virtual void Complete(QWidget* control, const QString& typed, const QStringList& matches);

    // Rows the combo box's list was last given (matches plus one, at most 25).
    int ListRows() const { return listRows_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Notify(bool dropDown);
    void RefillCombo(const QString& text, const QStringList& items);
    // The dropped list ListRows() rows high, below the combo box or above it where Qt dropped it.
    void PlaceList(QComboBox* combo);

    QPointer<QWidget> control_;
    QString previous_;
    int reentry_ = 0;
    int mode_ = NotAttached;
    int index_ = 0;
    int listRows_ = 0;
};

}  // namespace appframe
