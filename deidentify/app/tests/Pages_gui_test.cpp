// The pages and controls of the sheet, one behaviour at a time: the element and pixel rule
// entries with their refusals, the folder browser, drops, the check-list combo box and the hover
// button. Boxes are answered through the box interceptor, file dialogs through scripted paths.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>

#include "appframe/FileDialogs.h"
#include "appframe/HyperlinkStatic.h"
#include "appframe/PropertySheet.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/QtPrinters.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/UserInput.h"
#include "deidentify/app/CCheckListComboBox.h"
#include "deidentify/app/CDialogConfig.h"
#include "deidentify/app/CFolderBrowser.h"
#include "deidentify/app/CHoverButton.h"
#include "deidentify/app/CMainSheet.h"
#include "deidentify/app/CPagePixel.h"
#include "deidentify/app/CPageSys.h"
#include "deidentify/app/CVeshmarDlg.h"
#include "SheetFixture.h"

namespace fs = std::filesystem;
using testsupport::WriteFile;

namespace {

// Replaces the text by key events instead of setText, so the field's editing signals and
// validators run as for a user. Delete is sent separately because keyClicks sends nothing for an
// empty text and would leave the old one.
void TypeInto(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// The keys go to the line edit inside the editable combo box, which is where its text is edited.
void TypeTag(QComboBox* combo, const QString& text) { TypeInto(combo->lineEdit(), text); }

// Scrolls first, because visualItemRect is in viewport coordinates and a row out of view would
// give a point outside it. The click goes to the viewport, the widget that receives an item view's
// mouse events. Qt::ControlModifier adds the row to the selection instead of replacing it.
void ClickRow(QTreeWidget* list, int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTreeWidgetItem* item = list->topLevelItem(row);
    list->scrollToItem(item);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers, list->visualItemRect(item).center());
}

// Shows the whole sheet on the fixture's settings file and works its controls as a user would. A
// test acts on a page's widgets, then checks the rows shown, the message boxes recorded by
// fx_.boxes and the keys written to the file. The store is shared by the process, so a test that
// changes its error display has to set it back.
class Pages : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion in SetUp keeps the test body from running, so the bodies may use
        // sheet_ without a null check.
        ASSERT_TRUE(fx_.ready);
        // Boxes about missing keys would be recorded with the others and could be what LastBox
        // returns.
        CIniStore::GetInstance()->SetShowErrors(0);
        sheet_ = std::make_unique<CMainSheet>(QStringLiteral("Veshmar"), nullptr, 0, fx_.ini);
        sheet_->resize(1100, 760);
        sheet_->show();
    }
    std::vector<std::string> Boxes() const { return fx_.BoxTexts(); }
    // Empty when no box was shown, which the tests use to check that an entry was accepted. This
    // needs a list without earlier boxes, hence the Clear calls in the loops.
    std::string LastBox() const {
        const auto texts = fx_.BoxTexts();
        return texts.empty() ? std::string() : texts.back();
    }

    SheetFixture fx_;
    // Declared after fx_ and so destroyed before it: the sheet goes while its settings file and
    // the box interceptor still exist.
    std::unique_ptr<CMainSheet> sheet_;
};

TEST_F(Pages, ElementRuleEntryRefusalsAndRows) {
    sheet_->Pages()->SetActivePage(1);
    CDialogConfig* page = sheet_->elementPage;
    // Counts below are relative to the rules in the fixture's file, so adding a rule to that file
    // does not break the test.
    const int shipped = page->list->topLevelItemCount();
    struct Case {
        const char* tag;
        const char* box;  // empty: added
    };
    // A tag is eight characters without a comma, and "x" may stand for a digit. "0010001" has
    // seven, and in "0010,0010" the comma falls within the first eight.
    const Case cases[] = {
        {"0010001", "Invalid tag."},
        {"0010,0010", "Invalid tag."},
        {"00100010", "Field exists in list."},
        {"00100010 Patient's Name", "Field exists in list."},  // the first eight characters
        {"0010xxxx", ""},
    };
    for (const Case& c : cases) {
        // Without this, the box of the case before would still be the last one and the accepted
        // tag would seem refused.
        fx_.boxes.Clear();
        TypeTag(page->tag, QString::fromLatin1(c.tag));
        QTest::mouseClick(page->add, Qt::LeftButton);
        EXPECT_EQ(LastBox(), c.box) << c.tag;
        if (*c.box != '\0') {
            EXPECT_EQ(fx_.boxes.Records().back().caption, QStringLiteral("Error"));
        }
    }
    ASSERT_EQ(page->list->topLevelItemCount(), shipped + 1);
    QTreeWidgetItem* added = page->list->topLevelItem(shipped);
    EXPECT_EQ(added->text(1), QStringLiteral("0010xxxx"));
    EXPECT_EQ(added->text(2), QStringLiteral("UL(UL)"));  // the group length of 0010: "x" read as "0"

    // Update: nothing selected, a changed tag asked about (Cancel keeps the row), then OK.
    page->list->clearSelection();
    QTest::mouseClick(page->update, Qt::LeftButton);
    EXPECT_EQ(LastBox(), "No item selected.");
    EXPECT_EQ(fx_.boxes.Records().back().caption, QStringLiteral("Warning"));
    ClickRow(page->list, shipped);
    TypeTag(page->tag, QStringLiteral("00100040"));
    // The answer is queued before the click, because the box opens inside the click and is
    // answered there.
    fx_.boxes.Answer(DcmIdCancel);
    QTest::mouseClick(page->update, Qt::LeftButton);
    EXPECT_EQ(LastBox(), "Do you want change existing field tag?");
    EXPECT_EQ(page->list->topLevelItem(shipped)->text(1), QStringLiteral("0010xxxx"));
    fx_.boxes.Answer(DcmIdOk);
    QTest::mouseClick(page->update, Qt::LeftButton);
    EXPECT_EQ(page->list->topLevelItem(shipped)->text(1), QStringLiteral("00100040"));
    TypeTag(page->tag, QStringLiteral("0010004"));
    // An update checks the tag as an add does; this one has seven digits.
    QTest::mouseClick(page->update, Qt::LeftButton);
    EXPECT_EQ(LastBox(), "Invalid tag.");

    // Delete of three selected rows removes the three.
    page->list->clearSelection();
    ClickRow(page->list, 0);
    ClickRow(page->list, 1, Qt::ControlModifier);
    ClickRow(page->list, 2, Qt::ControlModifier);
    // After the delete this tag must be in the first row. A delete that went on with old row
    // numbers while the rows moved up would remove the wrong ones and fail here.
    const QString fourth = page->list->topLevelItem(3)->text(1);
    QTest::mouseClick(page->remove, Qt::LeftButton);
    // One rule was added and three are removed: shipped + 1 - 3.
    EXPECT_EQ(page->list->topLevelItemCount(), shipped - 2);
    EXPECT_EQ(page->list->topLevelItem(0)->text(1), fourth);
    page->list->clearSelection();
    QTest::mouseClick(page->remove, Qt::LeftButton);
    EXPECT_EQ(LastBox(), "No item selected.");
}

// The rules' names are shown whole ("Patient's Telephone Numbers" among the shipped ones): the
// columns widen to their longest text, also for a rule added.
TEST_F(Pages, ElementRuleNamesAreShownWhole) {
    sheet_->Pages()->SetActivePage(1);
    CDialogConfig* page = sheet_->elementPage;
    // Adds "Request Attributes Sequence" after the page has been loaded, so the column must also
    // fit a name that came later.
    TypeTag(page->tag, QStringLiteral("00400275"));
    QTest::mouseClick(page->add, Qt::LeftButton);
    EXPECT_EQ(LastBox(), "");
    const QFontMetrics metrics(page->list->font());
    QStringList names;
    for (int i = 0; i < page->list->topLevelItemCount(); ++i) {
        const QString name = page->list->topLevelItem(i)->text(0);
        names << name;
        EXPECT_GE(page->list->columnWidth(0), metrics.horizontalAdvance(name)) << name.toStdString();
    }
    // These two make sure that the loop above really measured the long names, the shipped one and
    // the added one.
    EXPECT_TRUE(names.contains(QStringLiteral("Patient's Telephone Numbers")));
    EXPECT_TRUE(names.contains(QStringLiteral("Request Attributes Sequence")));
    appframe::testkit::GrabToPng(sheet_.get(), QStringLiteral("veshmar_element_rule_names"));
}

// The tag boxes of the element and pixel pages typed into as a user types, keys through the
// window: each holds exactly what was typed while the matches are listed; Down and Enter take the
// match (its VR comes along) and the next click adds the rule.
TEST_F(Pages, TagBoxesTakeEveryTypedKey) {
    using appframe::testkit::KeyAsUser;
    using appframe::testkit::TypeAsUser;
    sheet_->Pages()->SetActivePage(1);
    CDialogConfig* element = sheet_->elementPage;
    sheet_->Pages()->SetActivePage(2);
    CPagePixel* pixel = sheet_->pixelPage;
    // The element page comes last, so it is the active one, with the match taken, when the lines
    // after the loop read its VR and press its Add button.
    for (int page : {2, 1}) {
        sheet_->Pages()->SetActivePage(page);
        QComboBox* tag = page == 1 ? element->tag : pixel->tag;
        // The match is searched by tag number and by name, and each text leaves exactly one entry
        // in the list.
        for (const QString& typed : {QStringLiteral("00101010"), QStringLiteral("Patient's Age")}) {
            SCOPED_TRACE(typed.toStdString());
            tag->lineEdit()->clear();
            TypeAsUser(tag->lineEdit(), typed);
            // The list is filled again with each key, which must not replace or complete the typed
            // text.
            EXPECT_EQ(tag->currentText(), typed);
            // A popup window would take the keyboard and the next mouse click away from the box.
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
            ASSERT_EQ(tag->count(), 1);
        }
        KeyAsUser(tag, Qt::Key_Down);
        KeyAsUser(tag, Qt::Key_Return);
        EXPECT_EQ(tag->currentText(), QStringLiteral("00101010  AS  Patient's Age"));
        // Return must end in the tag box; passed on to the sheet it could press a default button
        // and close it.
        EXPECT_TRUE(sheet_->isVisible());
    }
    EXPECT_EQ(element->vr->currentText(), QStringLiteral("AS"));
    const int rows = element->list->topLevelItemCount();
    // A single click must reach the button at once, without a first one spent on closing a list.
    appframe::testkit::ClickAsUser(element->add);
    EXPECT_EQ(LastBox(), "");
    ASSERT_EQ(element->list->topLevelItemCount(), rows + 1);
    // The box holds tag, VR and name, but only the first eight characters go into the rule.
    EXPECT_EQ(element->list->topLevelItem(rows)->text(1), QStringLiteral("00101010"));
}

TEST_F(Pages, ElementRowClickTakesTheDictionaryVrAndGetUidUsesTheRoot) {
    // One rule is left, with VR LO although the dictionary says PN, so the checks below can tell
    // which of the two a control shows.
    ASSERT_TRUE(IniWriteString(fx_.ini, "General", "FieldCount", "1") && IniWriteString(fx_.ini, "FIELD_0", "VR", "LO") &&
                IniWriteString(fx_.ini, "FIELD_0", "Action", "11") && IniWriteString(fx_.ini, "General", "UIDRoot", "1.2.826.0.77"));
    // The sheet read the file in SetUp; keys written since then appear only after a reload.
    sheet_->ReloadPages();
    sheet_->Pages()->SetActivePage(1);
    CDialogConfig* page = sheet_->elementPage;
    ASSERT_EQ(page->list->topLevelItemCount(), 1);
    EXPECT_EQ(page->list->topLevelItem(0)->text(2), QStringLiteral("LO(PN)"));
    ClickRow(page->list, 0);
    // The click offers the dictionary's VR, not the rule's own LO. The update below then stores
    // it, and the column changes from "LO(PN)" to "PN(PN)".
    EXPECT_EQ(page->vr->currentText(), QStringLiteral("PN"));
    EXPECT_EQ(page->action->currentText(), QStringLiteral("To Jan. 1st"));
    EXPECT_EQ(page->hint->text(), QStringLiteral("No value is needed."));
    EXPECT_TRUE(page->tag->currentText().startsWith(QStringLiteral("00100010")));
    QTest::mouseClick(page->update, Qt::LeftButton);  // the same tag: no question
    EXPECT_EQ(page->list->topLevelItem(0)->text(2), QStringLiteral("PN(PN)"));
    page->action->setCurrentIndex(10);
    EXPECT_EQ(page->hint->text(), QStringLiteral("+/-number of offset days"));

    // The root is typed on another page and not saved, while the file still holds 1.2.826.0.77.
    // The new UID starts with the typed root only because the button saves the pages before it
    // reads the root.
    TypeInto(sheet_->sysPage->uidRoot, QStringLiteral("1.2.826.0.99"));
    QTest::mouseClick(page->getUid, Qt::LeftButton);  // saves the pages first
    EXPECT_TRUE(page->value->text().startsWith(QStringLiteral("1.2.826.0.99."))) << page->value->text().toStdString();
    // Written by the same save: the updated row was only on the page until then.
    EXPECT_EQ(fx_.Key("FIELD_0", "VR"), "PN");
    CDialogConfig alone;
    alone.OnGetUid();  // no sheet: nothing
    EXPECT_TRUE(alone.value->text().isEmpty());
}

TEST_F(Pages, PixelRulesCriteriaAndRegions) {
    sheet_->Pages()->SetActivePage(2);
    CPagePixel* page = sheet_->pixelPage;
    // The test counts rules and rows from zero, so the fixture's file must not bring any pixel
    // rule.
    ASSERT_EQ(page->rules->count(), 0);

    // Rows entered before any rule exists become the first rule's rows.
    TypeTag(page->tag, QStringLiteral("00080060"));
    TypeInto(page->criteriaValue, QStringLiteral("US\\OT"));
    page->matchCase->setChecked(true);
    // With no rule yet, the row is added in spite of the message. The second click proves it: the
    // same tag is now refused as listed.
    QTest::mouseClick(page->addCriteria, Qt::LeftButton);
    EXPECT_EQ(LastBox(), "Must creat a rule and select it to make it work");
    QTest::mouseClick(page->addCriteria, Qt::LeftButton);
    EXPECT_EQ(LastBox(), "Field exists in list.");
    TypeInto(page->ruleName, QStringLiteral("Burned"));
    QTest::mouseClick(page->addRule, Qt::LeftButton);
    EXPECT_EQ(page->rules->currentRow(), 0);
    // The page remembers which rule the shown rows belong to, so it can store them under that rule
    // when another is chosen.
    EXPECT_EQ(page->RememberedRule(), 0);
    ASSERT_EQ(page->criteria->topLevelItemCount(), 1);
    EXPECT_EQ(page->criteria->topLevelItem(0)->text(0), QStringLiteral("Modality"));

    struct Region {
        const char* l;
        const char* t;
        const char* r;
        const char* b;
        int fill;
        const char* manual;
        const char* box;  // empty: added
    };
    // The first two have right 4 < left 5 and bottom 4 < top 5. The third gives two numbers where
    // one or three are needed. The last two are accepted, with equal edges meaning a single pixel.
    const Region regions[] = {
        {"5", "5", "4", "9", 0, "", "Invalid area."},
        {"0", "5", "9", "4", 0, "", "Invalid area."},
        {"0", "0", "9", "9", 3, "1\\2", "Invalid value - R\\G\\B for color image, e.g. 213\\15\\133 "},
        {"0", "0", "9", "9", 3, "300", ""},
        {"3", "3", "3", "3", 2, "", ""},  // one pixel
    };
    for (const Region& c : regions) {
        fx_.boxes.Clear();
        TypeInto(page->left, QString::fromLatin1(c.l));
        TypeInto(page->top, QString::fromLatin1(c.t));
        TypeInto(page->right, QString::fromLatin1(c.r));
        TypeInto(page->bottom, QString::fromLatin1(c.b));
        page->fill->setCurrentIndex(c.fill);
        // The fill has to be chosen first, as the manual field is disabled with "Max"; index 3 is
        // "Manual".
        if (c.fill == 3) TypeInto(page->manual, QString::fromLatin1(c.manual));
        QTest::mouseClick(page->addRegion, Qt::LeftButton);
        EXPECT_EQ(LastBox(), c.box) << c.l << c.t << c.r << c.b << c.manual;
    }
    // Of the five entries three were refused, and a refusal leaves no row behind.
    ASSERT_EQ(page->regions->topLevelItemCount(), 2);
    EXPECT_EQ(page->regions->topLevelItem(0)->text(4), QStringLiteral("300"));
    EXPECT_EQ(page->regions->topLevelItem(1)->text(4), QStringLiteral("Max"));
    EXPECT_FALSE(page->manual->isEnabled());  // "Max" chosen

    // A region of both kinds with two groups, photometric values; clicking it selects them again.
    page->kind->setCurrentIndex(2);
    // Checks 0 and 15 are the first and last overlay group, 6000 and 601E.
    page->groups->SetCheck(0, true);
    page->groups->SetCheck(15, true);
    page->photometric->setChecked(true);
    // Bounds and fill still hold the last entry, so this row is again the pixel 3, 3 with "Max".
    QTest::mouseClick(page->addRegion, Qt::LeftButton);
    QTreeWidgetItem* both = page->regions->topLevelItem(2);
    EXPECT_EQ(both->text(5), QStringLiteral("Photometric Interpretation"));
    EXPECT_EQ(both->text(6), QStringLiteral("Overlay&Pixel"));
    EXPECT_EQ(both->text(7), QStringLiteral("6000, 601E"));
    // The entries are set to something else first; otherwise the click on the row could do nothing
    // and the checks would still pass.
    page->kind->setCurrentIndex(0);
    page->groups->SetChecksFromText(QString());
    page->rgb->setChecked(true);
    ClickRow(page->regions, 2);
    EXPECT_EQ(page->kind->currentIndex(), 2);
    EXPECT_TRUE(page->groups->GetCheck(0));
    EXPECT_TRUE(page->photometric->isChecked());
    // The row holds only "300", which is no named fill, so the page has to choose "Manual" and put
    // the number in its field.
    ClickRow(page->regions, 0);
    EXPECT_EQ(page->fill->currentText(), QStringLiteral("Manual"));
    EXPECT_EQ(page->manual->text(), QStringLiteral("300"));
    EXPECT_TRUE(page->pickColor->isEnabled());

    // Pick Color: a grey from one number; a cancelled dialog keeps the value.
    QColor seen;
    // The chooser stands in for the colour dialog, which would wait for a user. It is static and
    // stays set after this test, so the last one installed below refers to no local variable.
    CPagePixel::SetColorChooser([&seen](const QColor& initial, QWidget*) -> std::optional<QColor> {
        seen = initial;
        return std::nullopt;
    });
    QTest::mouseClick(page->pickColor, Qt::LeftButton);
    // The dialog starts from the current value: 300 keeps its low eight bits, 300 - 256 = 44, for
    // all three channels.
    EXPECT_EQ(seen, QColor(44, 44, 44));
    EXPECT_EQ(page->manual->text(), QStringLiteral("300"));
    CPagePixel::SetColorChooser([](const QColor&, QWidget*) -> std::optional<QColor> { return QColor(1, 2, 3); });
    QTest::mouseClick(page->pickColor, Qt::LeftButton);
    EXPECT_EQ(page->manual->text(), QStringLiteral("1\\2\\3"));
    CPagePixel::SetColorChooser([](const QColor&, QWidget*) -> std::optional<QColor> { return std::nullopt; });

    // Rule names: a duplicate, the rule's own name, and names a section cannot hold.
    for (const char* name : {"burned", "a[b", "a]b"}) {
        fx_.boxes.Clear();
        TypeInto(page->ruleName, QString::fromLatin1(name));
        QTest::mouseClick(page->addRule, Qt::LeftButton);
        EXPECT_FALSE(LastBox().empty()) << name;
    }
    EXPECT_EQ(LastBox(), "A rule name may not hold \"[\", \"]\" or a line break.");
    TypeInto(page->ruleName, QStringLiteral("Burned"));
    // An update to the name the rule already has is refused like any other existing name.
    QTest::mouseClick(page->updateRule, Qt::LeftButton);
    EXPECT_EQ(LastBox(), "The rule Burned exists.");
    EXPECT_EQ(page->rules->count(), 1);

    // A second rule; going there and back shows the rows as last edited.
    TypeInto(page->ruleName, QStringLiteral("Second"));
    QTest::mouseClick(page->addRule, Qt::LeftButton);
    page->rules->setCurrentRow(1);
    EXPECT_EQ(page->criteria->topLevelItemCount(), 0);
    page->rules->setCurrentRow(0);
    // Choosing another rule stores the rows of the one being left, and choosing it again loads
    // them. No save was asked for, yet the region is already in the file, as the key below shows.
    EXPECT_EQ(page->criteria->topLevelItemCount(), 1);
    EXPECT_EQ(page->regions->topLevelItemCount(), 3);
    EXPECT_EQ(fx_.Key("Burned_PixelEraseArea_2", "PixelEraseAreaOverlayGroup"), "6000, 601E");

    // A criteria row may be updated to a tag another row has.
    TypeTag(page->tag, QStringLiteral("00180015"));
    // Adds a row with a tag of its own first: an add refuses a tag already listed, whereas the
    // update below accepts it once the question is answered with OK.
    QTest::mouseClick(page->addCriteria, Qt::LeftButton);
    ClickRow(page->criteria, 1);
    TypeTag(page->tag, QStringLiteral("00080060"));
    fx_.boxes.Answer(DcmIdOk);
    QTest::mouseClick(page->updateCriteria, Qt::LeftButton);
    EXPECT_EQ(page->criteria->topLevelItem(1)->text(1), QStringLiteral("00080060"));

    // Renaming writes zero counts for the old name; the sheet's save writes the new one.
    page->rules->setCurrentRow(0);
    TypeInto(page->ruleName, QStringLiteral("Renamed"));
    // The rename touches only the old name's counts in the file. The rows stay on the page, and
    // the new name reaches the file with SaveAllPages.
    QTest::mouseClick(page->updateRule, Qt::LeftButton);
    EXPECT_EQ(fx_.Key("Burned", "PixelEraseAreaCount"), "0");
    EXPECT_EQ(sheet_->SaveAllPages(), 0);
    EXPECT_EQ(fx_.Key("PixelEraseRule", "PixelEraseRule_0"), "Renamed");
    // Two criteria, as the second row was added above and then changed to the same tag as the
    // first.
    EXPECT_EQ(fx_.Key("Renamed", "PixelEraseCondCount"), "2");
    EXPECT_EQ(fx_.Key("Renamed_PixelEraseCond_0", "PixelEraseCondValueMatchCase"), "Y");
    EXPECT_EQ(fx_.Key("Renamed_PixelEraseArea_0", "PixelEraseAreaValue"), "300");

    QTest::mouseClick(page->deleteRule, Qt::LeftButton);
    EXPECT_EQ(fx_.Key("Renamed", "PixelEraseCondCount"), "0");
    // -1 stands for no rule, so rows left on the page cannot be stored under the deleted name.
    EXPECT_EQ(page->RememberedRule(), -1);
    EXPECT_EQ(page->criteria->topLevelItemCount(), 0);
}

TEST_F(Pages, PathPageModesBrowseDropsAndViewLogBeforeAnyRun) {
    // The value 7 is outside the two modes, so the load falls back to file mode, writes 0 and does
    // not take the path, though SourceFile is there.
    ASSERT_TRUE(IniWriteString(fx_.ini, "General", "AnonType", "7") && IniWriteString(fx_.ini, "General", "SourceFile", "/x.dcm"));
    CVeshmarDlg* page = sheet_->pathPage;
    // The load leaves the field untouched in this case, so text from the first load would remain
    // and spoil the check for an empty field.
    page->source->clear();
    sheet_->ReloadPages();
    EXPECT_TRUE(page->fileRadio->isChecked());
    EXPECT_FALSE(page->folderRadio->isChecked());
    EXPECT_TRUE(page->source->text().isEmpty());
    EXPECT_EQ(fx_.Key("General", "AnonType"), "0");

    // The browse of a file writes the key at once.
    const fs::path folder = fx_.dir.path() / "scans";
    fs::create_directories(folder);
    WriteFile(folder / "a.dcm", "x");
    // Answers the file dialogs with the pushed paths, in order, and records what each dialog was
    // asked for.
    appframe::ScriptedPaths paths;
    paths.Push(QString::fromStdString((folder / "a.dcm").string()));
    QTest::mouseClick(page->browseSource, Qt::LeftButton);
    EXPECT_EQ(fx_.Key("General", "SourceFile"), (folder / "a.dcm").string());
    EXPECT_EQ(paths.Asked().back().filter, QStringLiteral("Dicom Files (*.dcm)|*.dcm|All Files (*.*)|*.*||"));
    paths.Push(QString::fromStdString((folder / "b.dcm").string()));
    QTest::mouseClick(page->browseSource, Qt::LeftButton);
    // The second browse starts in the folder of the file chosen before, with "*.dcm" as the name.
    // The file b.dcm does not exist; the script returns it all the same.
    EXPECT_EQ(paths.Asked().back().initialName, QString::fromStdString(folder.string() + "/*.dcm"));

    // Drops: a folder in file mode is refused, a file in folder mode gives its folder.
    auto drop = [](QWidget* target, const QString& path) {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // QWidget::event is protected while QObject::event is public. The call is virtual, so the
        // widget's own handler still runs.
        static_cast<QObject*>(target)->event(&event);
    };
    const QString before = page->source->text();
    drop(page->source, QString::fromStdString(folder.string()));
    EXPECT_EQ(LastBox(), "Directory is not supported");
    EXPECT_EQ(page->source->text(), before);
    // From here on drops are taken as folders, so the file dropped next gives its parent folder.
    QTest::mouseClick(page->folderRadio, Qt::LeftButton);
    drop(page->destination, QString::fromStdString((folder / "a.dcm").string()));
    EXPECT_EQ(page->destination->text(), QString::fromStdString(folder.string()));
    CDropFileEdit loose;  // before its page loads, a drop does nothing
    drop(&loose, QString::fromStdString(folder.string()));
    EXPECT_TRUE(loose.text().isEmpty());

    // The folder browse checks the chosen folder and offers to create it.
    const fs::path fresh = fx_.dir.path() / "new" / "sub";
    // Neither "new" nor "sub" exists, so the Yes has to create both levels.
    paths.Push(QString::fromStdString(fresh.string()));
    fx_.boxes.Answer(DcmIdYes);
    QTest::mouseClick(page->browseSource, Qt::LeftButton);
    EXPECT_TRUE(fs::is_directory(fresh));
    // The browse stores the folder as chosen, without the closing slash that a save of the page
    // adds.
    EXPECT_EQ(fx_.Key("General", "SourcePath"), fresh.string());

    fx_.opened.clear();
    QTest::mouseClick(page->viewLog, Qt::LeftButton);  // no run yet: only the log folder
    ASSERT_EQ(fx_.opened.size(), 1u);
    EXPECT_EQ(fs::path(fx_.opened[0]), fs::path(fx_.logs.string() + "/"));
}

TEST_F(Pages, FolderBrowserStaysOpenWhileTheCheckRefuses) {
    // Scripted: an invalid path, a declined creation, then an accepted one.
    {
        // The script ends with this block, so the browser opened after it is the real dialog.
        appframe::ScriptedPaths paths;
        const fs::path fresh = fx_.dir.path() / "made" / "here";
        for (const std::string& p : {std::string("relative/x"), fresh.string(), fresh.string()}) paths.Push(QString::fromStdString(p));
        // One answer for each path, in the same order: OK for the invalid relative path, No to
        // creating the folder, then Yes for the same folder.
        fx_.boxes.Answer(DcmIdOk);
        fx_.boxes.Answer(DcmIdNo);
        fx_.boxes.Answer(DcmIdYes);
        CFolderBrowser browser(QStringLiteral("Select path"), QString(), QString(), nullptr);
        EXPECT_EQ(browser.DoModal(), 1);
        EXPECT_EQ(browser.GetPath().toStdString(), fresh.string());
        EXPECT_TRUE(fs::is_directory(fresh));
        const auto texts = Boxes();
        // Three boxes from a single DoModal: after a refusal the browser asks again instead of
        // returning.
        ASSERT_EQ(texts.size(), 3u);
        EXPECT_NE(texts[0].find("is invalid. Please reenter."), std::string::npos);
        EXPECT_NE(texts[1].find("does not exist. Do you want the folder to be created?"), std::string::npos);
    }
    // The real dialog: a typed path wins over the folder shown; a declined one keeps it open.
    fx_.boxes.Clear();
    const fs::path existing = fx_.dir.path() / "there";
    fs::create_directories(existing);
    CFolderBrowser browser(QStringLiteral("Select path"), QString(), QString::fromStdString(fx_.dir.path().string()), nullptr);
    bool stayedOpen = false;
    // Registered before DoModal, which does not return until the dialog is closed; the function
    // runs while it is open.
    appframe::testkit::OnNextModal<CFolderBrowser>([&](CFolderBrowser* dialog) {
        // The object name Qt gives the name field of its own file dialog, so the dialog must not
        // be the desktop's native one.
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(QString::fromStdString((fx_.dir.path() / "nothing").string()));
        fx_.boxes.Answer(DcmIdNo);
        dialog->accept();
        stayedOpen = dialog->isVisible();
        // Resolved against the folder shown, the fixture's, and not against the working directory
        // of the process.
        edit->setText(QStringLiteral("there"));  // relative to the folder shown
        dialog->accept();
    });
    EXPECT_EQ(browser.DoModal(), 1);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(browser.GetPath().toStdString(), existing.string());
    EXPECT_EQ(browser.windowTitle(), QStringLiteral("Select path"));
    // Declining must leave nothing on the disk.
    EXPECT_FALSE(fs::exists(fx_.dir.path() / "nothing"));
}

TEST_F(Pages, SystemPageSlashDictionaryBrowseAndLink) {
    sheet_->Pages()->SetActivePage(3);
    CPageSys* page = sheet_->sysPage;
    EXPECT_EQ(page->version->text(), QStringLiteral("Veshmar Version 1.11"));
    TypeInto(page->logFolder, QStringLiteral("/var/tmp/logs"));
    // Saving also changes the field, so the page shows the folder with the slash that was stored.
    EXPECT_EQ(page->SaveSettings(), 0);
    EXPECT_EQ(page->logFolder->text(), QStringLiteral("/var/tmp/logs/"));
    EXPECT_EQ(fx_.Key("General", "LogFileDict"), "/var/tmp/logs/");

    appframe::ScriptedPaths paths;
    const std::string missing = (fx_.dir.path() / "gone.txt").string();
    paths.Push(QString::fromStdString(missing));
    QTest::mouseClick(page->browseDictionary, Qt::LeftButton);
    EXPECT_EQ(LastBox(), "Load dicom dictionary failed.\n" + missing + " was not found.");
    // The chosen path is stored even though the dictionary could not be loaded from it.
    EXPECT_EQ(fx_.Key("General", "DCMDict"), missing);
    EXPECT_EQ(paths.Asked().back().filter, QStringLiteral("Dicom Dictionary (*.txt)|*.txt|All Files (*.*)|*.*||"));

    fx_.opened.clear();
    QTest::mouseClick(page->link, Qt::LeftButton);
    ASSERT_EQ(fx_.opened.size(), 1u);
    EXPECT_EQ(fs::path(fx_.opened[0]).filename(), "index.htm");
}

TEST_F(Pages, AnIniWithMissingKeysLoadsTheDefaultsAndSaysWhichKeys) {
    // Replaces the whole file, so all but two keys are missing when the pages reload.
    WriteFile(fx_.ini, "[General]\nAnonType=1\nSourcePath=/in/\n");
    // SetUp turned the messages off; this test needs them, and turns them off again before it
    // saves.
    CIniStore::GetInstance()->SetShowErrors(1);
    fx_.boxes.Clear();
    sheet_->ReloadPages();
    const auto texts = Boxes();
    ASSERT_FALSE(texts.empty());
    // Looks through all the boxes, as the order in which missing keys are reported does not matter
    // here.
    EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                           [](const std::string& t) { return t.find("JpegQuality") != std::string::npos; }),
              texts.end());
    EXPECT_EQ(sheet_->pathPage->jpegQuality->text(), QStringLiteral("100"));
    EXPECT_EQ(sheet_->pathPage->source->text(), QStringLiteral("/in/"));
    EXPECT_TRUE(sheet_->pathPage->folderRadio->isChecked());
    EXPECT_EQ(sheet_->elementPage->pnRule->currentText(), QStringLiteral("None"));
    EXPECT_EQ(sheet_->elementPage->list->topLevelItemCount(), 0);
    EXPECT_EQ(sheet_->pixelPage->rules->count(), 0);
    CIniStore::GetInstance()->SetShowErrors(0);
    // Saving the defaults fills in the missing keys: FieldCount was absent and is then 0, while
    // the path that was given keeps its single slash.
    EXPECT_EQ(sheet_->SaveAllPages(), 0);
    EXPECT_EQ(fx_.Key("General", "SourcePath"), "/in/");
    EXPECT_EQ(fx_.Key("General", "FieldCount"), "0");
}

TEST(Controls, CheckListComboKeepsItsListOpenAndNeverSelects) {
    QWidget window;
    // Owned by the window through the parent, which deletes it at the end of the test.
    auto* combo = new CCheckListComboBox(&window);
    for (const char* item : {"A", "B", "C"}) combo->AddItem(QString::fromLatin1(item));
    window.resize(200, 60);
    window.show();
    QSignalSpy toggled(combo, &CCheckListComboBox::CheckToggled);
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    // The list opens as a window of its own, so the click has to wait until it is visible.
    ASSERT_TRUE(appframe::testkit::WaitFor([view] { return view->isVisible(); }));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, view->visualRect(combo->model()->index(0, 0)).center());
    EXPECT_TRUE(combo->GetCheck(0));
    // An ordinary combo box would select the item and close its list at this click; here it only
    // changes the check and gives one signal.
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(toggled.count(), 1);
    view->setCurrentIndex(combo->model()->index(2, 0));
    // Space switches the check of the current row, so a second press takes C out of the text
    // again.
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_TRUE(combo->GetCheck(2));
    EXPECT_EQ(combo->DisplayText(), QStringLiteral("A, C"));
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_EQ(combo->DisplayText(), QStringLiteral("A"));
    combo->hidePopup();
    // Nothing is ever selected, however many items are checked; the box shows the joined names
    // instead.
    EXPECT_EQ(combo->currentIndex(), -1);
    // Three items have the indexes 0 to 2, so 3 is refused with -1.
    EXPECT_EQ(combo->SetCheck(3, true), -1);
    // The text replaces all checks: A was checked before and is not afterwards.
    combo->SetChecksFromText(QStringLiteral("B, C"));
    EXPECT_EQ(combo->DisplayText(), QStringLiteral("B, C"));
    combo->SetChecksFromText(QString());
    EXPECT_EQ(combo->DisplayText(), QString());
}

TEST(Controls, HoverButtonAlignment) {
    CHoverButton button(QStringLiteral("Help"));
    // An alignment the button does not know returns 4 and leaves the old one, 0, in force; a known
    // one returns 0.
    EXPECT_EQ(button.SetAlign(3), 4);
    EXPECT_EQ(button.Align(), 0);
    EXPECT_EQ(button.SetAlign(1), 0);
    EXPECT_EQ(button.toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
    EXPECT_EQ(button.SetFlat(false), 0);
    // Flat is the tool button's auto-raise, so a button that is not flat has it switched off.
    EXPECT_FALSE(button.autoRaise());
    EXPECT_EQ(button.SetIcon(QIcon()), 1);
}

}  // namespace
