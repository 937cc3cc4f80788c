// The sheet and the folder browser on a 1366 x 768 and a 1280 x 1024 screen: each opens inside
// the screen's available area, its minimum size leaves room on a laptop screen, nothing of it is
// cut, and every page can be reached whole (scrolled where the screen is too small for it).
// Screenshots of every page.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "appframe/PropertySheet.h"
#include "appframe/testkit/ScreenGeometry.h"
#include "appframe/testkit/Screenshot.h"
#include "deidentify/app/CFolderBrowser.h"
#include "deidentify/app/CHoverButton.h"
#include "deidentify/app/CMainSheet.h"
#include "deidentify/app/CVeshmarDlg.h"
#include "SheetFixture.h"

namespace {

using appframe::testkit::ExpectFitsScreen;
using appframe::testkit::ExpectReachable;

TEST(WindowGeometry, EveryWindowFitsEachScreen) { appframe::testkit::ExpectFitsAtEverySize(QStringLiteral("VeshmarOnScreen.*")); }

TEST(WindowGeometry, SheetFitsTheLaptopScreenAtEachScaleFactor) {
    appframe::testkit::ExpectFitsAtEverySize(QStringLiteral("VeshmarOnScreen.*"), appframe::testkit::kScaledScreens);
}

TEST(VeshmarOnScreen, SheetWithEveryPageAndTheFolderBrowser) {
    SKIP_UNLESS_ON_SCREEN_UNDER_TEST();
    SheetFixture fx;
    ASSERT_TRUE(fx.ready);
    CMainSheet sheet(QStringLiteral("Veshmar"), nullptr, 0, fx.ini);
    ExpectFitsScreen(&sheet, QStringLiteral("veshmar_sheet"));
    // The whole button column shows at scale factor 1; at a larger one, where the screen is too
    // short for it, each button can be scrolled into view whole.
    for (QAbstractButton* button : sheet.findChildren<CHoverButton*>()) {
        SCOPED_TRACE(button->text().toStdString());
        if (appframe::testkit::ScaleUnderTest() == 1.0) {
            EXPECT_TRUE(sheet.rect().contains(QRect(button->mapTo(&sheet, QPoint(0, 0)), button->size())));
        } else {
            ExpectReachable(button, &sheet);
        }
    }
    const QString size = QStringLiteral("%1x%2").arg(sheet.screen()->geometry().width()).arg(sheet.screen()->geometry().height());
    for (int i = 0; i < sheet.Pages()->PageCount(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(sheet.Pages()->SetActivePage(i));
        QApplication::processEvents();
        QWidget* page = sheet.Pages()->ActivePage();
        for (QWidget* control : page->findChildren<QWidget*>()) {
            if (control->isVisible() && control->parentWidget() == page) ExpectReachable(control, &sheet);
        }
        EXPECT_FALSE(appframe::testkit::GrabToPng(&sheet, QStringLiteral("veshmar_sheet_%1_page%2").arg(size).arg(i)).isEmpty());
    }
    sheet.Pages()->SetActivePage(0);

    CFolderBrowser browser(QStringLiteral("Select path"), QString(), QString::fromStdString(fx.dir.path().string()),
                           sheet.pathPage);
    ExpectFitsScreen(&browser, QStringLiteral("veshmar_folder_browser"));
}

}  // namespace
