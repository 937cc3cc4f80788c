// Property sheets, wizards, dialog data exchange and scripted file dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "appframe/Boxes.h"
#include "appframe/DataExchange.h"
#include "appframe/FileDialogs.h"
#include "appframe/PropertySheet.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/QtPrinters.h"
#include "appframe/testkit/UserInput.h"
#include "testsupport/Oracle.h"

namespace {

// Drives property sheets, a data exchange dialog and file dialogs through their widgets, then
// compares the bound members, the page shown and the dialog result. ValuePage and SettingsDialog
// each tie their edits to members in DoDataExchange, and the framework runs that exchange when a
// page is left or a dialog accepted. Message boxes land in a BoxInterceptor, where the tests read
// their text. File dialogs are answered from a ScriptedPaths queue or by a callback, and both have
// to be set up before GetFileName is called.
class ValuePage : public appframe::PropertyPage {
public:
    // The layout installs itself on the page as it is built, so layout() in the next statement
    // already returns it.
    explicit ValuePage(const QString& title) : PropertyPage(title), edit(new QLineEdit(this)) { new QVBoxLayout(this); layout()->addWidget(edit); }
    QLineEdit* edit;
    // 50 lies inside 10..100, so a page the user leaves alone passes its own range check; the
    // second wizard page is finished that way.
    int32_t value = 50;
    bool allowNext = true;
    int oks = 0;
    bool OnWizardNext() override { return allowNext; }
    void OnOK() override { ++oks; }

protected:
    // A text outside 10..100 fails the exchange, which keeps the wizard on the page just as a
    // false from OnWizardNext does.
    void DoDataExchange(appframe::DataExchange& dx) override { dx.IntRange(edit, value, 10, 100); }
};

TEST(PropertySheet, WizardPageRefusesNextUntilItAgrees) {
    appframe::BoxInterceptor boxes;
    appframe::PropertySheet wizard(QStringLiteral("Wizard"), nullptr, appframe::PropertySheet::Mode::Wizard);
    auto* first = new ValuePage(QStringLiteral("one"));
    auto* second = new ValuePage(QStringLiteral("two"));
    wizard.AddPage(first);
    wizard.AddPage(second);
    wizard.show();
    EXPECT_FALSE(wizard.BackButton()->isEnabled());
    // The edit still holds a valid number here, so the refusal can come from OnWizardNext alone.
    first->allowNext = false;
    wizard.NextButton()->click();
    EXPECT_EQ(wizard.ActiveIndex(), 0);
    // A value out of range also keeps the page, with the range message.
    first->allowNext = true;
    first->edit->setText(QStringLiteral("5"));
    wizard.NextButton()->click();
    EXPECT_EQ(wizard.ActiveIndex(), 0);
    // One record in all also shows that the earlier refusal by OnWizardNext raised no box.
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].text, QStringLiteral("Please enter an integer between 10 and 100."));
    first->edit->setText(QStringLiteral("20"));
    wizard.NextButton()->click();
    EXPECT_EQ(wizard.ActiveIndex(), 1);
    EXPECT_TRUE(wizard.FinishButton()->isVisible());
    wizard.FinishButton()->click();
    EXPECT_EQ(wizard.result(), QDialog::Accepted);
    // The first page's value is kept although the second page is the active one when Finish is
    // clicked; OnOK reaches both pages, once each.
    EXPECT_EQ(first->value, 20);
    EXPECT_EQ(first->oks, 1);
    EXPECT_EQ(second->oks, 1);
}

TEST(PropertySheet, ShownPagesAreReadBackEvenWhenCancelled) {
    appframe::PropertySheet sheet(QStringLiteral("Sheet"));
    auto* shown = new ValuePage(QStringLiteral("shown"));
    auto* hidden = new ValuePage(QStringLiteral("never shown"));
    sheet.AddPage(shown);
    sheet.AddPage(hidden);
    sheet.show();
    shown->edit->setText(QStringLiteral("77"));
    // 77 passes the range check, so rejecting the sheet still writes it to the member. A caller
    // that must honour Cancel has to look at the result, not at the values.
    sheet.reject();
    EXPECT_EQ(shown->value, 77);
    EXPECT_EQ(hidden->value, 50);

    appframe::PropertySheet embedded(QStringLiteral("Embedded"), nullptr, appframe::PropertySheet::Mode::Embedded);
    embedded.AddPage(new ValuePage(QStringLiteral("p")));
    // Embedded mode creates neither a button box nor wizard buttons, so code that uses
    // BackButton() must allow for null there.
    EXPECT_EQ(embedded.findChild<QDialogButtonBox*>(), nullptr);
    EXPECT_EQ(embedded.BackButton(), nullptr);
}

class SettingsDialog : public appframe::DxDialog {
public:
    SettingsDialog() {
        auto* l = new QVBoxLayout(this);
        // The default member initializers below run before this body, so the three widgets already
        // exist when they are added.
        for (QLineEdit* e : {path, timeout}) l->addWidget(e);
        l->addWidget(check);
    }
    QLineEdit* path = new QLineEdit(this);
    QLineEdit* timeout = new QLineEdit(this);
    QCheckBox* check = new QCheckBox(this);
    QString pathValue = QStringLiteral("%UNDEFINED%/dict.txt");
    int32_t timeoutValue = 1000;
    bool flag = true;

protected:
    // The same calls serve both directions: they fill the widgets when the dialog is shown and
    // read them back on accept.
    void DoDataExchange(appframe::DataExchange& dx) override {
        dx.Text(path, pathValue, 256);
        dx.IntRange(timeout, timeoutValue, 10, 100000);
        dx.Check(check, flag);
    }
};

TEST(DataExchange, AFailedCheckShowsItsMessageFocusesTheFieldAndTheDialogStays) {
    appframe::SetAppTitle(QStringLiteral("Demo"));
    appframe::BoxInterceptor boxes;
    SettingsDialog dialog;
    dialog.show();
    // QApplication::focusWidget() gives null while none of the application's windows is active, so
    // the focus checks below depend on this.
    QApplication::setActiveWindow(&dialog);
    EXPECT_EQ(dialog.path->text(), QStringLiteral("%UNDEFINED%/dict.txt"));
    EXPECT_TRUE(dialog.check->isChecked());

    struct Case {
        QString path;
        QString timeout;
        QLineEdit* focused;
        QString message;
    };
    // Each case breaks one field and keeps the other valid, so exactly one box is due: 5 is below
    // 10, "abc" is no number at all, and 257 characters exceed the limit of 256 by one.
    const Case cases[] = {
        {QStringLiteral("p"), QStringLiteral("5"), dialog.timeout, QStringLiteral("Please enter an integer between 10 and 100000.")},
        {QStringLiteral("p"), QStringLiteral("abc"), dialog.timeout, QStringLiteral("Please enter an integer.")},
        {QString(257, QLatin1Char('a')), QStringLiteral("20"), dialog.path, QStringLiteral("Enter no more than 256 characters.")},
    };
    for (const Case& c : cases) {
        boxes.Clear();
        // Takes the focus off the field of the previous round. The first two cases both expect the
        // timeout edit, and the second would otherwise pass without the check moving the focus.
        dialog.setFocus();
        dialog.path->setText(c.path);
        dialog.timeout->setText(c.timeout);
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_EQ(boxes.Records().size(), 1u);
        EXPECT_EQ(boxes.Records()[0].text, c.message);
        EXPECT_EQ(boxes.Records()[0].caption, QStringLiteral("Demo"));
        EXPECT_EQ(QApplication::focusWidget(), c.focused) << c.message.toStdString();
    }
    // Kept as typed; a good pass closes the dialog.
    dialog.path->setText(QStringLiteral("%UNDEFINED%\\x"));
    // Blanks around the number are accepted; " 20 " is read as 20.
    dialog.timeout->setText(QStringLiteral(" 20 "));
    dialog.check->setChecked(false);
    dialog.accept();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.pathValue, QStringLiteral("%UNDEFINED%\\x"));
    EXPECT_EQ(dialog.timeoutValue, 20);
    EXPECT_FALSE(dialog.flag);
}

TEST(FileDialogs, ScriptedAnswersAndQtFilters) {
    // The bar at the end adds no empty entry. The pattern *.* turns into *, because as a wildcard
    // it would miss names without a dot, while the display name keeps its own (*.*).
    EXPECT_EQ(appframe::QtFilter(QStringLiteral("Dicom file(*.dcm)|*.dcm|all files(*.*)|*.*|")),
              QStringLiteral("Dicom file(*.dcm) (*.dcm);;all files(*.*) (*)"));
    appframe::ScriptedPaths paths;
    paths.Push(QStringLiteral("/tmp/a.dcm"));
    // Answers are handed out in the order pushed, and nullopt plays a cancelled dialog.
    paths.Push(std::nullopt);
    appframe::FileDialogOptions o;
    o.title = QStringLiteral("Read from ...");
    o.defaultExtension = QStringLiteral("dcm");
    EXPECT_EQ(appframe::GetFileName(nullptr, o), std::optional<QString>(QStringLiteral("/tmp/a.dcm")));
    EXPECT_EQ(appframe::GetFileName(nullptr, o), std::nullopt);
    // The cancelled request is recorded like the answered one.
    ASSERT_EQ(paths.Asked().size(), 2u);
    EXPECT_EQ(paths.Asked()[0].title, QStringLiteral("Read from ..."));
}

// The real dialog, a name typed and Enter pressed: the next dialog given no folder opens in the
// folder of that file, a name with a folder of its own still opens there.
TEST(FileDialogs, ADialogOpensInTheFolderLastUsed) {
    testsupport::TempDir dir;
    const QString folder = QString::fromStdString((dir / "reports").string());
    QDir().mkpath(folder);
    appframe::FileDialogOptions save;
    save.open = false;
    save.title = QStringLiteral("Save As");
    save.defaultExtension = QStringLiteral("txt");
    QStringList opened;
    // This registers the callback and returns; the callback runs once the next QFileDialog is up.
    // It therefore has to come before each GetFileName, and name is captured by value because it
    // is needed after this call has ended.
    const auto typeName = [&](const QString& name) {
        appframe::testkit::OnNextModal<QFileDialog>([&opened, name](QFileDialog* d) {
            // Taken before anything is typed, so it is the folder the dialog opened in.
            opened << d->directory().absolutePath();
            // This is the object name of the name field in Qt's own widget dialog; a native dialog
            // has no such child.
            auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(edit, nullptr);
            // A dialog given an initial name starts with text in the field, and the typed name has
            // to replace it.
            edit->clear();
            appframe::testkit::TypeAsUser(edit, name);
            appframe::testkit::KeyAsUser(edit, Qt::Key_Return);
        });
    };
    typeName(folder + QStringLiteral("/first"));
    EXPECT_EQ(appframe::GetFileName(nullptr, save), std::optional<QString>(folder + QStringLiteral("/first.txt")));
    // A bare name is resolved against the dialog's folder, so the result ending in
    // reports/second.txt depends on the folder remembered from the first save.
    typeName(QStringLiteral("second"));
    EXPECT_EQ(appframe::GetFileName(nullptr, save), std::optional<QString>(folder + QStringLiteral("/second.txt")));
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1], folder);

    // The last folder used is still reports, so opening in its parent shows that the folder in
    // initialName takes precedence.
    save.initialName = QString::fromStdString(dir.path().string()) + QStringLiteral("/third.txt");
    typeName(QStringLiteral("third"));
    EXPECT_EQ(appframe::GetFileName(nullptr, save), std::optional<QString>(QString::fromStdString(dir.path().string()) + QStringLiteral("/third.txt")));
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened[2], QString::fromStdString(dir.path().string()));
}

}  // namespace
