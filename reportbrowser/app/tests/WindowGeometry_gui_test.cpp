// The program's window and its setting dialog on a 1366 x 768 and a 1280 x 1024 screen: each
// opens inside the screen's available area, its minimum size leaves room on a laptop screen,
// and nothing of it is cut. Screenshots of each.
#include <gtest/gtest.h>

#include <cstdlib>

#include "appframe/testkit/ScreenGeometry.h"
#include "appframe/testkit/TempSettings.h"
#include "reportbrowser/app/CMainFrame.h"
#include "reportbrowser/app/CSettingDlg.h"
#include "reportbrowser/app/PrivateFolder.h"
#include "reportbrowser/app/TambrelSettings.h"
#include "testsupport/Oracle.h"

namespace {

using appframe::testkit::ExpectFitsScreen;

TEST(WindowGeometry, EveryWindowFitsEachScreen) { appframe::testkit::ExpectFitsAtEverySize(QStringLiteral("TambrelOnScreen.*")); }

TEST(WindowGeometry, EveryWindowFitsTheLaptopScreenAtEachScaleFactor) {
    appframe::testkit::ExpectFitsAtEverySize(QStringLiteral("TambrelOnScreen.*"), appframe::testkit::kScaledScreens);
}

TEST(TambrelOnScreen, MainWindowAndSettingDialog) {
    SKIP_UNLESS_ON_SCREEN_UNDER_TEST();
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    appframe::testkit::TempSettings settings;
    testsupport::TempDir dir;
    tambrel::OpenSettings(dir.path().string());
    {
        PrivateFolder folder;
        CMainFrame frame(folder);
        ExpectFitsScreen(&frame, QStringLiteral("tambrel_main"));
        CSettingDlg dialog(QStringLiteral("./DCMDic.Txt"), QStringLiteral("./SRParser.xsl"), &frame);
        ExpectFitsScreen(&dialog, QStringLiteral("tambrel_setting"));
    }
    tambrel::CloseSettings();
}

}  // namespace
