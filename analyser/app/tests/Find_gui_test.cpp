// The find dialog as a user drives it: the tag and value checks with their messages, the
// radio buttons, the histories (case, order, 20 entries) kept in the profile across dialogs,
// and Find Next handing the fields to whoever searches.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <memory>

#include "analyser/app/CFindDlg.h"
#include "appframe/Boxes.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/QtPrinters.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/TempSettings.h"

namespace {

using sondrel::CFindDlg;

QStringList Items(const QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
}

TEST(FindDialog, TagAndValueChecksStopFindNextWithTheirMessages) {
    appframe::testkit::TempSettings settings;
    appframe::SetAppTitle(QStringLiteral("Sondrel"));
    appframe::BoxInterceptor boxes;
    CFindDlg dialog;
    int requests = 0;
    QObject::connect(&dialog, &CFindDlg::FindNextRequested, [&] { ++requests; });
    dialog.show();
    const QString digits = QStringLiteral("Please input digit for Tag, format: ggggeeee or gggg,eeee");
    const QString format = QStringLiteral("Tag format: ggggeeee or gggg,eeee");
    struct Case {
        const char* tag;
        const char* value;
        QString message;  // empty: accepted
    };
    const Case cases[] = {
        {"00100010", "", QString()},     {"0010,0010", "DOE", QString()}, {"0010:0010", "", format},
        {"001000100", "", format},       {"12345", "", format},           {"0010001G", "", digits},
        {"0010,001x", "", digits},       {"", "DOE", QStringLiteral("Tag or Name should not be null")},
        {"", "", QString()},
    };
    for (const Case& c : cases) {
        boxes.Clear();
        const int before = requests;
        dialog.TagCombo()->setEditText(QString::fromLatin1(c.tag));
        dialog.ValueCombo()->setEditText(QString::fromLatin1(c.value));
        dialog.FindNextButton()->click();
        const auto records = boxes.Records();
        if (c.message.isEmpty()) {
            EXPECT_TRUE(records.empty()) << c.tag;
            EXPECT_EQ(requests, before + 1) << c.tag;
        } else {
            ASSERT_EQ(records.size(), 1u) << c.tag;
            EXPECT_EQ(records[0].text, c.message);
            EXPECT_EQ(records[0].caption, QStringLiteral("Sondrel"));
            EXPECT_EQ(requests, before) << c.tag;
        }
        // The fields are read even when a check fails.
        EXPECT_EQ(dialog.Query().tag, c.tag);
    }
    // The tag field takes at most nine characters.
    dialog.TagCombo()->lineEdit()->setText(QStringLiteral("0010,00100"));
    EXPECT_EQ(dialog.TagCombo()->currentText(), QStringLiteral("0010,0010"));

    // A name alone and a text alone are accepted; the radio buttons empty the other fields.
    dialog.ByNameButton()->click();
    EXPECT_FALSE(dialog.TagCombo()->isEnabled());
    EXPECT_EQ(dialog.ValueCombo()->currentText(), QString());
    dialog.NameCombo()->setEditText(QStringLiteral("Patient's Name"));
    boxes.Clear();
    dialog.FindNextButton()->click();
    EXPECT_TRUE(boxes.Records().empty());
    EXPECT_EQ(dialog.Query().name, "Patient's Name");
    EXPECT_TRUE(dialog.Query().tag.empty());
    dialog.ByTextButton()->click();
    EXPECT_FALSE(dialog.NameCombo()->isEnabled());
    EXPECT_FALSE(dialog.ValueCombo()->isEnabled());
    dialog.TextCombo()->setEditText(QStringLiteral("JOHN"));
    dialog.FindNextButton()->click();
    EXPECT_EQ(dialog.Query().text, "JOHN");
    EXPECT_TRUE(dialog.Query().name.empty());

    // A box ticked after the last Find Next returns to its read state with the next radio click.
    dialog.MatchCaseBox()->setChecked(true);
    dialog.ByTagButton()->click();
    EXPECT_FALSE(dialog.MatchCaseBox()->isChecked());
    appframe::testkit::GrabToPng(&dialog, QStringLiteral("sondrel_find_dialog"));

    // Close hides the dialog, which keeps its fields.
    dialog.TagCombo()->setEditText(QStringLiteral("00100020"));
    dialog.FindNextButton()->click();
    dialog.CloseButton()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.Query().tag, "00100020");
}

TEST(FindDialog, HistoriesKeepCaseOrderAndTwentyEntriesAcrossDialogs) {
    appframe::testkit::TempSettings settings;
    appframe::BoxInterceptor boxes;
    {
        CFindDlg dialog;
        dialog.ByTextButton()->click();
        for (const char* text : {"alpha", "beta", "alpha", " Alpha "}) {
            dialog.TextCombo()->setEditText(QString::fromLatin1(text));
            dialog.FindNextButton()->click();
        }
        // The same text twice keeps one entry; another case adds one at the top, trimmed.
        EXPECT_EQ(Items(dialog.TextCombo()), (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("alpha")}));
        dialog.ByTagButton()->click();
        for (int i = 0; i < 21; ++i) {
            dialog.TagCombo()->setEditText(QStringLiteral("0010%1").arg(i, 4, 10, QLatin1Char('0')));
            dialog.FindNextButton()->click();
        }
        // The 21st text pushed the first out.
        ASSERT_EQ(dialog.TagCombo()->count(), 20);
        EXPECT_EQ(dialog.TagCombo()->itemText(0), QStringLiteral("00100020"));
        EXPECT_EQ(dialog.TagCombo()->itemText(19), QStringLiteral("00100001"));
    }
    // Written to the profile file when the dialog went, read by the next one.
    const QByteArray file = appframe::testkit::ReadBytes(settings.Folder() + QStringLiteral("/Palindor/Sondrel.conf"));
    EXPECT_TRUE(file.contains("[Find]")) << file.toStdString();
    EXPECT_TRUE(file.contains("Text%20Find%200=Alpha")) << file.toStdString();
    EXPECT_FALSE(file.contains("Tag%20Find%2020")) << file.toStdString();
    CFindDlg next;
    EXPECT_EQ(Items(next.TextCombo()), (QStringList{QStringLiteral("Alpha"), QStringLiteral("beta"), QStringLiteral("alpha")}));
    EXPECT_EQ(next.TagCombo()->count(), 20);
    EXPECT_EQ(next.TagCombo()->currentText(), QString());
    EXPECT_EQ(next.NameCombo()->count(), 0);
}

}  // namespace
