// Type-ahead completion for a line edit or an editable combo box from a list of candidate texts.
// In an edit the first match completes the text with the added tail selected. In a combo box
// every match becomes an item of the box and is listed below it (above it near the screen's
// bottom), at most 25 rows; the list never takes the keyboard: the focus and every key stay in
// the box's edit field, the up and down keys move in the list, Enter or a click takes the row (as
// if chosen from the box's own list) and Escape closes it. The completion's own text changes are
// not taken for typing, nor, in a combo box, texts that the program sets.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

class QAbstractItemView;
class QComboBox;
class QLineEdit;
class QListView;
class QModelIndex;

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
    // The list of matches of a combo box (a window of its own; null until first shown).
    QWidget* List() const;
    QAbstractItemView* ListView() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Notify(bool dropDown);
    void RefillCombo(const QString& text, const QStringList& items);
    // Shows the list of matches ListRows() rows high, below the combo box or, where the screen
    // ends before it, above it.
    void ShowList(QComboBox* combo);
    void PlaceList(QComboBox* combo);
    void HideList();
    // The key typed into the combo box's edit field while the list shows; true when used.
    bool ListKey(QComboBox* combo, int key);
    void TakeRow(const QModelIndex& index);

    QPointer<QWidget> control_;
    QPointer<QListView> list_;
    QPointer<QWidget> window_;
    QString previous_;
    int reentry_ = 0;
    int mode_ = NotAttached;
    int index_ = 0;
    int listRows_ = 0;
};

}  // namespace appframe
