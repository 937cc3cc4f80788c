// The find dialog: an element by tag or by name (with an optional value) or any text. Find Next
// checks the fields, records each in its history (the last 20 texts, kept in the user's profile
// group "Find") and asks the main window to search the active window's tree; the dialog itself
// searches nothing. Close only hides it; the histories are saved when it is destroyed.
#pragma once

#include <QDialog>
#include <QString>

#include "analyser/app/TreeFinder.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class QRadioButton;

namespace sondrel {

class CFindDlg : public QDialog {
    Q_OBJECT
public:
    explicit CFindDlg(QWidget* parent = nullptr);
    ~CFindDlg() override;

    // What the last Find Next read from the fields (also when its checks failed).
    const FindQuery& Query() const { return query_; }

    QComboBox* TagCombo() const { return tag_; }
    QComboBox* NameCombo() const { return name_; }
    QComboBox* ValueCombo() const { return value_; }
    QComboBox* TextCombo() const { return text_; }
    QCheckBox* MatchCaseBox() const { return matchCase_; }
    QCheckBox* WholeWordBox() const { return wholeWord_; }
    QRadioButton* ByTagButton() const { return byTag_; }
    QRadioButton* ByNameButton() const { return byName_; }
    QRadioButton* ByTextButton() const { return byText_; }
    QPushButton* FindNextButton() const { return findNext_; }
    QPushButton* CloseButton() const { return close_; }

    // The history rule: a trimmed, non-empty text goes to the top unless the list holds it in the
    // same case already; at most 20 entries stay.
    static void RecordHistory(QComboBox* combo, const QString& text);

signals:
    // Find Next passed its checks: the main window searches with Query().
    void FindNextRequested();

private:
    void OnByTag();
    void OnByName();
    void OnByText();
    void OnFindNext();
    // Fields and flags from the controls with the checks; false when a check failed.
    bool ReadFields();
    void ShowFields();
    void LoadHistories();
    void SaveHistories();

    QComboBox* tag_;
    QComboBox* name_;
    QComboBox* value_;
    QComboBox* text_;
    QCheckBox* matchCase_;
    QCheckBox* wholeWord_;
    QRadioButton* byTag_;
    QRadioButton* byName_;
    QRadioButton* byText_;
    QPushButton* findNext_;
    QPushButton* close_;
    FindQuery query_;
};

}  // namespace sondrel
