// The reusable controls on real widgets: completion, hyperlink, folder picker, log list and the
// horizontal-extent list box.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QScreen>
#include <QComboBox>
#include <QDir>
#include <QEnterEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <filesystem>
#include <fstream>
#include <thread>

#include "appframe/Boxes.h"
#include "appframe/CompletionHook.h"
#include "appframe/FolderPickerDlg.h"
#include "appframe/HorzExtentListBox.h"
#include "appframe/HyperlinkStatic.h"
#include "appframe/Launcher.h"
#include "appframe/LogListCtrl.h"
#include "appframe/ModalRegistry.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/QtPrinters.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/UserInput.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

using appframe::testkit::GrabToPng;

// In a line edit the hook writes the completion into the field itself and selects the part the
// user has not typed, so that the next key replaces it.
TEST(CompletionHook, EditCompletesTheFirstMatchWithTheTailSelected) {
    QWidget dialog;
    auto* edit = new QLineEdit(&dialog);
    appframe::CompletionHook hook;
    // The two candidates share their first six characters, so the seventh typed one, the 2,
    // decides for Patient ID.
    hook.candidates = {QStringLiteral("00100010 Patient's Name"), QStringLiteral("00100020 Patient ID")};
    hook.Attach(edit);
    EXPECT_EQ(hook.GetMode(), appframe::CompletionHook::EditMode);
    dialog.show();

    QTest::keyClicks(edit, QStringLiteral("0010002"));
    EXPECT_EQ(edit->text(), QStringLiteral("00100020 Patient ID"));
    // Seven characters were typed, so the selection begins at index 7 and covers the rest of the
    // candidate.
    EXPECT_EQ(edit->selectionStart(), 7);
    EXPECT_EQ(edit->selectedText(), QStringLiteral("0 Patient ID"));

    // Deleting the selected tail and then the last typed character does not complete again.
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), QStringLiteral("0010002"));
    // The first Backspace removed just the selected tail. This one leaves 001000, which begins
    // both candidates, so the text stays bare because it got shorter and not for want of a match.
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), QStringLiteral("001000"));

    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("zzz9"));
    EXPECT_EQ(edit->text(), QStringLiteral("zzz9"));  // no match: as typed
}

// In a combo box the matches go into a list and the typed text stays as it is. The list's height
// is capped, but the box still holds every match.
TEST(CompletionHook, ComboListsEveryMatchUpToTwentyFiveRows) {
    QWidget dialog;
    auto* combo = new QComboBox(&dialog);
    appframe::CompletionHook hook;
    // Makes 00080000 Name0 to 00080027 Name39: the element number is i in four hexadecimal digits,
    // the name ends with i in decimal. All 40 match 0008, well over the cap of 25 rows.
    for (int i = 0; i < 40; ++i) hook.candidates << QStringLiteral("0008%1 Name%2").arg(i, 4, 16, QLatin1Char('0')).arg(i);
    hook.candidates << QStringLiteral("00100010 Patient's Name") << QStringLiteral("00100020 Patient ID") << QStringLiteral("00100030 Birth");
    // Attach must come before lineEdit() is used: a QComboBox has no line edit until it is
    // editable, and the test does not make it so itself.
    hook.Attach(combo);
    combo->setMinimumWidth(260);
    dialog.resize(300, 200);
    dialog.show();
    combo->lineEdit()->setFocus();
    QTest::keyClicks(combo->lineEdit(), QStringLiteral("0008"));
    // ListRows() is the height of the list in rows and count() the number of matches: 25 against
    // 40 here.
    EXPECT_EQ(hook.ListRows(), 25);
    EXPECT_EQ(combo->count(), 40);
    EXPECT_EQ(combo->currentText(), QStringLiteral("0008"));
    combo->lineEdit()->clear();
    QTest::keyClicks(combo->lineEdit(), QStringLiteral("001000"));
    // Three matches give a list of four rows, one more than it has entries; the geometry test
    // below relies on the same number.
    EXPECT_EQ(hook.ListRows(), 4);
    EXPECT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->lineEdit()->text(), QStringLiteral("001000"));
    QApplication::processEvents();
    ASSERT_NE(hook.List(), nullptr);
    EXPECT_TRUE(hook.List()->isVisible());
    GrabToPng(hook.List(), QStringLiteral("appframe_completion_list"));
}

// Typed at normal speed through the window, as a user types: every key stays in the edit box
// while the list shows the matches, so the box holds exactly what was typed.
TEST(CompletionHook, ComboKeepsTheKeyboardWhileTheListShowsMatches) {
    QWidget dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* combo = new QComboBox(&dialog);
    auto* other = new QPushButton(QStringLiteral("Other"), &dialog);
    layout->addWidget(combo);
    layout->addWidget(other);
    appframe::CompletionHook hook;
    hook.candidates << QStringLiteral("00100010  Patient's Name  PN") << QStringLiteral("00101010  Patient's Age  AS")
                    << QStringLiteral("00101020  Patient's Size  DS") << QStringLiteral("00200010  Study ID  SH");
    hook.Attach(combo);
    // The box starts with all four entries, so the counts checked below show that typing replaces
    // them with the matches.
    combo->addItems(hook.candidates);
    // Adding items to an empty combo box makes the first one current and puts its text in the
    // field, so the field is emptied before typing.
    combo->setEditText(QString());
    dialog.resize(320, 120);
    dialog.show();
    // Without an active window there is no focus widget, and the focus checks below would fail
    // whatever the hook does.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // The box hands the keys it has to its edit field.
    const auto focusInBox = [combo] { return QApplication::focusWidget() == combo || QApplication::focusWidget() == combo->lineEdit(); };

    // One text is a tag, matched from the start of a candidate, the other a name, matched anywhere
    // in it. Each leaves a single candidate once typed in full.
    for (const QString& typed : {QStringLiteral("00101010"), QStringLiteral("Patient's Age")}) {
        SCOPED_TRACE(typed.toStdString());
        combo->lineEdit()->clear();
        appframe::testkit::TypeAsUser(combo->lineEdit(), typed);
        EXPECT_EQ(combo->currentText(), typed);
        EXPECT_TRUE(focusInBox());
        ASSERT_NE(hook.List(), nullptr);
        EXPECT_TRUE(hook.List()->isVisible());
        EXPECT_EQ(combo->count(), 1);
        // Escape closes the list and leaves the text and the dialog alone.
        appframe::testkit::KeyAsUser(&dialog, Qt::Key_Escape);
        EXPECT_FALSE(hook.List()->isVisible());
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(combo->currentText(), typed);
    }

    // Keys typed inside the text go where the caret is.
    combo->lineEdit()->clear();
    appframe::testkit::TypeAsUser(combo->lineEdit(), QStringLiteral("00101010"));
    // Four steps left from the end of the eight characters put the caret after 0010, so xx lands
    // between 0010 and 1010. A hook that rewrote the field or moved the caret while listing
    // matches would break this.
    for (int i = 0; i < 4; ++i) appframe::testkit::KeyAsUser(&dialog, Qt::Key_Left);
    appframe::testkit::TypeAsUser(combo->lineEdit(), QStringLiteral("xx"));
    EXPECT_EQ(combo->currentText(), QStringLiteral("0010xx1010"));

    // Arrows move in the list; Enter takes the entry and closes it.
    combo->lineEdit()->clear();
    // 0010 begins three of the four candidates; the Study ID entry starts with 0020 and drops out.
    appframe::testkit::TypeAsUser(combo->lineEdit(), QStringLiteral("0010"));
    EXPECT_EQ(combo->count(), 3);
    appframe::testkit::KeyAsUser(&dialog, Qt::Key_Down);
    // No row is current when the list opens, so the first Down goes to 00100010 and this one to
    // 00101010.
    appframe::testkit::KeyAsUser(&dialog, Qt::Key_Down);
    // Moving in the list must not touch the field; the entry is copied into it on Enter.
    EXPECT_EQ(combo->currentText(), QStringLiteral("0010"));
    appframe::testkit::KeyAsUser(&dialog, Qt::Key_Return);
    EXPECT_EQ(combo->currentText(), QStringLiteral("00101010  Patient's Age  AS"));
    EXPECT_FALSE(hook.List()->isVisible());
    EXPECT_TRUE(focusInBox());

    // A click takes a row; the list stays closed, and the next click reaches its target.
    combo->lineEdit()->clear();
    // Size is not a tag, so it is looked for anywhere in the text. One candidate has it, which
    // makes row 0 the row to click.
    appframe::testkit::TypeAsUser(combo->lineEdit(), QStringLiteral("Size"));
    ASSERT_TRUE(hook.List()->isVisible());
    QAbstractItemView* view = hook.ListView();
    // visualRect() is in the viewport's coordinates, so the click is aimed at the viewport and not
    // at the view around it.
    appframe::testkit::ClickAsUser(view->viewport(), view->visualRect(view->model()->index(0, 0)).center());
    EXPECT_EQ(combo->currentText(), QStringLiteral("00101020  Patient's Size  DS"));
    EXPECT_FALSE(hook.List()->isVisible());
    // A popup still open would take the next click for itself, and the button below would not get
    // it.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    int clicks = 0;
    QObject::connect(other, &QPushButton::clicked, [&] { ++clicks; });
    appframe::testkit::ClickAsUser(other);
    EXPECT_EQ(clicks, 1);
}

// The list is the item height times the rows high; below the combo box it starts at the box's
// bottom, above it it ends at the top of the box's text field. Left and right stay where Qt drops it.
TEST(CompletionHook, ComboListGeometryBelowAndAboveTheBox) {
    // The available area leaves out panels and docks, so the space tested is the space a window
    // may really use.
    const QRect screen = QApplication::primaryScreen()->availableGeometry();
    for (bool nearBottom : {false, true}) {
        // Without a frame the window's position and height are those of its content, so the sums
        // below need no allowance for a title bar.
        QWidget dialog(nullptr, Qt::FramelessWindowHint);
        auto* combo = new QComboBox(&dialog);
        appframe::CompletionHook hook;
        hook.candidates << QStringLiteral("00100010 Patient's Name") << QStringLiteral("00100020 Patient ID") << QStringLiteral("00100030 Birth");
        hook.Attach(combo);
        combo->setGeometry(10, 10, 260, combo->sizeHint().height());
        // Leaves ten pixels above and ten below the box, which itself starts at (10, 10).
        dialog.resize(300, combo->height() + 20);
        // Near the bottom, the box's lower edge is about ten pixels above the end of the screen.
        // Four rows do not fit there, so the list has to open upwards. In the other case there is
        // room below.
        dialog.move(screen.left() + 20, nearBottom ? screen.bottom() - dialog.height() : screen.top() + 20);
        dialog.show();
        QApplication::processEvents();
        combo->lineEdit()->setFocus();
        QTest::keyClicks(combo->lineEdit(), QStringLiteral("001000"));
        QApplication::processEvents();
        ASSERT_EQ(hook.ListRows(), 4);
        QAbstractItemView* view = hook.ListView();
        QWidget* list = hook.List();
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(list->isVisible()) << nearBottom;
        // The height is measured on a real row, because it depends on the style and the font.
        const int itemHeight = view->visualRect(view->model()->index(0, 0)).height();
        // Three matches make four rows. The viewport is compared and not the list widget, whose
        // frame would add to the height.
        EXPECT_EQ(view->viewport()->height(), 4 * itemHeight) << nearBottom;
        const QPoint boxTop = combo->mapToGlobal(QPoint(0, 0));
        if (!nearBottom) {
            // The first pixel line of the list is the one right below the box, with no gap and no
            // overlap.
            EXPECT_EQ(list->geometry().top(), boxTop.y() + combo->height());
        } else {
            // It ends inside the box's upper half, at the top of its text field.
            EXPECT_GT(list->geometry().bottom() + 1, boxTop.y());
            // QRect::bottom() is the last pixel line inside the rectangle, so one is added to get
            // the list's lower edge.
            EXPECT_LE(list->geometry().bottom() + 1, boxTop.y() + combo->height() / 2);
        }
        EXPECT_EQ(list->geometry().left(), boxTop.x()) << nearBottom;
    }
}

// Stands in for the desktop's link opener while it lives. PATH is cut down to a temporary folder
// which holds, if present is true, an xdg-open script that logs its arguments; otherwise the
// folder is empty and no opener can be found.
struct StubOpener {
    testsupport::TempDir dir;
    // Read as the member is initialised, before the constructor's body replaces the variable. The
    // order of dir and log matters too, since log is built from dir.
    QByteArray oldPath = qgetenv("PATH");
    fs::path log = dir / "args.log";
    explicit StubOpener(bool present) {
        if (present) {
            // Each argument gets its own line in brackets, so a link split at a space would show
            // as two lines. The shell is named by its full path and does not depend on the reduced
            // PATH.
            testsupport::WriteFile(dir / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\" >> '" + log.string() + "'; done\n");
            // A file written normally has no execute permission, and without it the script could
            // not be started.
            fs::permissions(dir / "xdg-open", fs::perms::owner_all);
        }
        // The old folders are left out, so an xdg-open installed on the machine cannot be run by
        // mistake.
        qputenv("PATH", QByteArray(dir.path().c_str()));
        appframe::SetUseDesktopServices(false);
    }
    // Both settings are global to the process and would otherwise carry over into later tests.
    // Desktop services are switched on whatever they were before.
    ~StubOpener() {
        qputenv("PATH", oldPath);
        appframe::SetUseDesktopServices(true);
    }
};

TEST(HyperlinkStatic, ClickOpensTheLinkAsOneArgumentAndShowsItsStates) {
    // Must exist before the click, since the opener is looked up through PATH.
    StubOpener stub(true);
    QWidget dialog;
    dialog.resize(400, 120);
    // The space, the quotes, the & and $HOME are characters a shell would split at, strip or
    // expand. The log must show them unchanged and in one pair of brackets.
    auto* link = new appframe::HyperlinkStatic(QStringLiteral("http://example.invalid/a b?q=\"x\"&$HOME"), &dialog);
    link->move(10, 10);
    dialog.show();
    EXPECT_EQ(link->GetLink(), link->text());  // no link set: its own text
    EXPECT_EQ(link->CurrentColour(), QColor(0, 0, 0xEE));
    EXPECT_TRUE(link->font().underline());
    GrabToPng(&dialog, QStringLiteral("appframe_link_normal"));

    // The enter and leave events are made by hand, so the hover state does not depend on where the
    // real pointer is.
    QEnterEvent enter(QPointF(2, 2), QPointF(12, 12), QPointF(12, 12));
    QApplication::sendEvent(link, &enter);
    EXPECT_EQ(link->CurrentColour(), link->GetHoverColour());
    GrabToPng(&dialog, QStringLiteral("appframe_link_hover"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(link, &leave);

    QTest::mouseClick(link, Qt::LeftButton);
    // The opener is a process of its own, so its log can appear some time after the click has
    // returned.
    ASSERT_TRUE(appframe::testkit::WaitFor([&] { return fs::exists(stub.log); }));
    EXPECT_EQ(testsupport::ReadFile(stub.log), "[http://example.invalid/a b?q=\"x\"&$HOME]\n");
    // Visited is set by an opener that started; the test with the missing opener checks the
    // opposite.
    EXPECT_TRUE(link->IsVisited());
    EXPECT_EQ(link->CurrentColour(), QColor(0x55, 0x1A, 0x8B));
    GrabToPng(&dialog, QStringLiteral("appframe_link_visited"));
}

TEST(HyperlinkStatic, MissingOpenerSaysWhyAndStaysUnvisited) {
    StubOpener stub(false);
    // Records the boxes in place of showing them, so the error does not stop the test in a modal
    // loop.
    appframe::BoxInterceptor boxes;
    appframe::HyperlinkStatic link(QStringLiteral("http://example.invalid/"));
    link.resize(200, 20);
    // The link has no window and is not shown; the click is delivered straight to the widget.
    QTest::mouseClick(&link, Qt::LeftButton);
    EXPECT_FALSE(link.IsVisited());
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, QStringLiteral("Unable to open hyperlink:\n\nThe specified file was not found."));
    // The text for 26 ends with a space, which is part of the expected string. A code without a
    // text of its own, such as 4, is named by its number.
    EXPECT_EQ(appframe::OpenErrorText(26), QStringLiteral("Unable to open hyperlink:\n\nA sharing violation occurred. "));
    EXPECT_EQ(appframe::OpenErrorText(4), QStringLiteral("Unable to open hyperlink:\n\nUnknown Error (4) occurred."));
}

TEST(HyperlinkStatic, RightAlignedAutoSizeKeepsItsRightEdge) {
    QWidget dialog;
    auto* link = new appframe::HyperlinkStatic(QStringLiteral("short"), &dialog);
    // Fitting to the text has to move the left edge here. With left alignment the right edge would
    // be the one to move.
    link->setAlignment(Qt::AlignRight);
    link->setGeometry(10, 10, 300, 40);
    link->FitWindowToText();
    // A rectangle at x = 10 with width 300 ends at pixel 309, as QRect::right() is the last column
    // inside.
    EXPECT_EQ(link->geometry().right(), 309);
    EXPECT_LT(link->width(), 100);
}

// Goes through the picker's path field on a real folder tree: completion, Enter, and Open on a
// file, on a path that cannot be made and on one that can. The steps share one dialog, so each
// relies on the former leaving it open.
TEST(FolderPicker, TypingCompletesEnterChangesAndOpenChecks) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "Windows" / "System");
    std::ofstream(dir / "file.txt") << "x";
    const QString root = QString::fromStdString(dir.path().string());
    // Answers the picker's questions from a script and keeps their texts. A box without a scripted
    // answer gets its default.
    appframe::BoxInterceptor boxes;

    appframe::FolderPickerDlg picker(root);
    picker.show();
    // The focus checks need an active window, as there is no focus widget without one.
    QApplication::setActiveWindow(&picker);
    QLineEdit* edit = picker.PathEdit();
    EXPECT_EQ(picker.windowTitle(), QStringLiteral("Select Folder"));
    // The folder is reported with a "/" at its end, though it was passed in without one.
    EXPECT_EQ(picker.GetFolderPath(), root + "/");
    EXPECT_EQ(picker.FolderList()->count(), 2);  // ".." and Windows; no files
    GrabToPng(&picker, QStringLiteral("appframe_folder_picker"));

    edit->setText(root + "/");
    edit->setFocus();
    edit->end(false);
    QTest::keyClicks(edit, QStringLiteral("WIN"));
    // The match ignores case: WIN finds the folder Windows. What was typed stays, and the
    // completed tail is in capitals like it.
    EXPECT_EQ(edit->text(), root + "/WINDOWS");
    EXPECT_EQ(edit->selectedText(), QStringLiteral("DOWS"));

    // Enter on an existing folder changes into it and leaves the text ending with "/".
    edit->setText(root + "/Windows");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(picker.GetFolderPath(), root + "/Windows/");
    EXPECT_EQ(edit->text(), root + "/Windows/");

    // Open on a file: the path and the reason; the dialog stays.
    edit->setText(root + "/file.txt");
    picker.OpenButton()->click();
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, root + "/file.txt\nThis is a file not a directory.");
    EXPECT_TRUE(picker.isVisible());
    EXPECT_EQ(QApplication::focusWidget(), edit);

    // Under a file nothing can be made.
    boxes.Clear();
    // Yes answers the question whether to create the folder. The box about the failure comes
    // second and has no scripted answer.
    boxes.Answer(DcmIdYes);
    edit->setText(root + "/file.txt/below");
    picker.OpenButton()->click();
    ASSERT_EQ(boxes.Records().size(), 2u);
    EXPECT_EQ(boxes.Records()[0].text, root + "/file.txt/below\nThis folder does not exist.\n\nDo you want to create it?");
    EXPECT_EQ(boxes.Records()[1].text, QStringLiteral("You do not have permission\nto create this folder."));
    EXPECT_TRUE(picker.isVisible());

    // No keeps the dialog; Yes makes every missing level and ends it with that folder.
    boxes.Clear();
    boxes.Answer(DcmIdNo);
    edit->setText(root + "/new/deeper");
    picker.OpenButton()->click();
    EXPECT_TRUE(picker.isVisible());
    EXPECT_FALSE(fs::exists(dir / "new"));
    // The path is still in the field after No, so a second click on Open asks the same question
    // again.
    boxes.Answer(DcmIdYes);
    picker.OpenButton()->click();
    EXPECT_FALSE(picker.isVisible());
    EXPECT_EQ(picker.result(), QDialog::Accepted);
    // Neither new nor deeper existed before, so both levels were made by the one answer.
    EXPECT_TRUE(fs::is_directory(dir / "new" / "deeper"));
    EXPECT_EQ(picker.GetFolderPath(), root + "/new/deeper/");
}

// Deleting a character can leave a path that names a folder. The picker follows it when the text
// ends with "/" and the folder exists, and otherwise stays where it was.
TEST(FolderPicker, DeleteChangesOnlyIntoAnExistingFolder) {
    testsupport::TempDir dir;
    fs::create_directories(dir / "Windows" / "System");
    const QString root = QString::fromStdString(dir.path().string());
    appframe::FolderPickerDlg picker(root);
    picker.show();
    QApplication::setActiveWindow(&picker);
    QLineEdit* edit = picker.PathEdit();
    struct Case {
        QString text;       // the character after the caret is deleted
        // Counted back from the end of the text: 1 puts the caret before the last character, 6
        // before the S of System.
        int caretFromEnd;
        QString folder;     // the dialog's folder afterwards
    };
    // The rows run in order on one dialog and build on each other. The second and third expect
    // Windows because the first went there and they change nothing. In the third, deleting the S
    // leaves /Windows/ystem.
    const Case cases[] = {
        {root + "/Windows/x", 1, root + "/Windows/"},  // an existing folder ending with "/"
        {root + "/Nowhere/x", 1, root + "/Windows/"},  // no such folder: nothing
        {root + "/Windows/System", 6, root + "/Windows/"},  // no "/" at the end: nothing
        {root + "/Windows/System/x", 1, root + "/Windows/System/"},
        {QStringLiteral("/x"), 1, QStringLiteral("/")},  // the root
    };
    for (const Case& c : cases) {
        edit->setText(c.text);
        edit->setFocus();
        edit->setCursorPosition(static_cast<int>(c.text.size()) - c.caretFromEnd);
        QTest::keyClick(edit, Qt::Key_Delete);
        EXPECT_EQ(picker.GetFolderPath(), c.folder) << c.text.toStdString();
        // Changing the folder must not take the focus from the field, or the user could not go on
        // editing.
        EXPECT_EQ(QApplication::focusWidget(), edit) << c.text.toStdString();
    }
    EXPECT_TRUE(picker.isVisible());
}

// An empty field means the folder now shown. OnOpen() is called directly, and the result is read
// without running the dialog's loop.
TEST(FolderPicker, EmptyPathAcceptsTheShownFolderAndTheRegistryEndsIt) {
    testsupport::TempDir dir;
    const QString root = QString::fromStdString(dir.path().string());
    appframe::FolderPickerDlg picker(root);
    picker.show();
    picker.PathEdit()->clear();
    picker.OnOpen();
    EXPECT_EQ(picker.result(), QDialog::Accepted);
    EXPECT_EQ(picker.GetFolderPath(), root + "/");

    // While running it is the current modal dialog and can be ended from outside.
    appframe::FolderPickerDlg running(root);
    // Has to be set up before exec(), which does not return until the dialog has ended.
    appframe::testkit::OnNextModal<appframe::FolderPickerDlg>([](appframe::FolderPickerDlg* d) {
        EXPECT_EQ(appframe::CurrentModalDialog(), d);
        EXPECT_TRUE(appframe::EndCurrentModalDialog());
    });
    // Ending the dialog from outside counts as a refusal, so the caller sees the same result as
    // after Cancel.
    EXPECT_EQ(running.exec(), QDialog::Rejected);
    // A finished dialog must leave the registry, which would otherwise still point to it after it
    // is destroyed.
    EXPECT_EQ(appframe::CurrentModalDialog(), nullptr);
}

// Appending is allowed from any thread, but the rows change on the window thread. Text from a
// worker is brought in by a posted refresh, text from the window thread by a timer.
TEST(LogListCtrl, WorkerAppendsPostARefreshWindowAppendsWaitForTheTimer) {
    appframe::LogListCtrl list;
    list.resize(300, 200);
    list.show();
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) list.AppendText("worker line " + std::to_string(i) + "\n");
    });
    // The window thread handles no events during join(), so AppendText must not wait for it, or
    // both would hang. The rows arrive once WaitFor lets events run.
    worker.join();
    EXPECT_TRUE(appframe::testkit::WaitFor([&] { return list.model()->rowCount() == 50; }));
    EXPECT_FALSE(list.RefreshPending());

    // Two lines, of which the second has no line end yet. The count stays at 50 until the timer
    // runs and then goes to 52.
    list.AppendText("window a\nwindow b");
    EXPECT_TRUE(list.RefreshPending());
    EXPECT_EQ(list.model()->rowCount(), 50);
    EXPECT_TRUE(appframe::testkit::WaitFor([&] { return list.model()->rowCount() == 52; }, 2000));
    // Rows count from 0, so 51 is the last of the 52.
    EXPECT_EQ(list.model()->index(51, 0).data().toString(), QStringLiteral("window b"));
    GrabToPng(&list, QStringLiteral("appframe_log_list"));

    // Dropping old lines updates at once; "x" continues the unfinished last line.
    list.SetMaximum(20);
    list.AppendText("x\n");
    EXPECT_FALSE(list.RefreshPending());
    // Twenty of the 52 rows are dropped and 32 stay. The x adds no row, because it completes the
    // unfinished line.
    EXPECT_EQ(list.model()->rowCount(), 32);
    EXPECT_EQ(list.GetLine(31), "window bx");
    // Row 31 is the last; the index after it gives an empty string.
    EXPECT_EQ(list.GetLine(32), "");

    list.SetPaused(true);
    list.AppendText("lost\n");
    EXPECT_TRUE(list.Refresh());
    list.SetPaused(false);
    list.Clear();
    // Clear takes effect at once: the count is read with no event handled in between.
    EXPECT_EQ(list.model()->rowCount(), 0);
}

// The extent is what the list can scroll sideways. It grows with the widest string added and goes
// back to 0 when the content is reset.
TEST(HorzExtentListBox, ExtentFollowsTheWidestStringUntilReset) {
    appframe::HorzExtentListBox box;
    EXPECT_EQ(box.AddString(QStringLiteral("a much longer interface description")), 0);
    const int wide = box.HorizontalExtent();
    EXPECT_EQ(box.AddString(QStringLiteral("lo")), 1);
    // The short string must not shrink the extent, or the end of the long one could not be
    // scrolled to.
    EXPECT_EQ(box.HorizontalExtent(), wide);
    box.ResetContent();
    EXPECT_EQ(box.HorizontalExtent(), 0);
    // The same short string as before the reset now sets the extent alone, so a result below wide
    // shows that the old maximum is forgotten.
    box.AddString(QStringLiteral("lo"));
    EXPECT_GT(box.HorizontalExtent(), 0);
    EXPECT_LT(box.HorizontalExtent(), wide);
}

}  // namespace
