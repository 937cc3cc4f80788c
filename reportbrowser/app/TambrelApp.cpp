#include "reportbrowser/app/TambrelApp.h"

#include <QApplication>
#include <QByteArray>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "appframe/Boxes.h"
#include "appframe/ScreenFit.h"
#include "appframe/Shell.h"
#include "appframe/ShutdownChannel.h"
#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"
#include "reportbrowser/app/CMainFrame.h"
#include "reportbrowser/app/PrivateFolder.h"
#include "reportbrowser/app/TambrelSettings.h"
#include "xml/XmlLibrary.h"

namespace {

constexpr const char* kShutdownMessage = "U3SondrelShutDown";

}  // namespace

int RunTambrel(int argc, char** argv) {
    // Without a window system Qt would abort; say so in one line instead.
    if (!appframe::HasDisplay()) {
        std::fprintf(stderr, "tambrel needs a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM).\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tambrel"));
    appframe::Shell shell(QStringLiteral("Tambrel"));
    appframe::InstallCoreBoxHandler();
    appframe::KeepWindowsOnScreen();
    xml::Initialise();

    const char* u3 = std::getenv("U3_APP_DATA_PATH");
    const std::string u3Folder = u3 != nullptr ? u3 : "";
    tambrel::OpenSettings(u3Folder);
    CDcmDictionary::CreateInstance();
    // A dictionary that cannot be read leaves the names unresolved.
    (void)CDcmDictionary::GetInstance()->Open(tambrel::ReadPath(tambrel::kDictionaryKey));
    DcmSetVRCallback(DcmDictGetVRAndName);

    int status = 0;
    {
        PrivateFolder folder;
        CMainFrame frame(folder);
        // Asked to close: open boxes and dialogs end first (as cancelled), then the window; a
        // request during start-up ends it before the window shows.
        shell.SetShutdownRoutine([&frame] { frame.close(); });
        appframe::ShutdownChannel channel([] { appframe::Shell::Instance()->RequestShutdown(); });
        channel.WatchTerminateSignal();
        if (!u3Folder.empty()) {
            if (!channel.Listen(appframe::ShutdownChannel::SocketName(QString::fromLatin1(kShutdownMessage)),
                                QByteArray(kShutdownMessage))) {
                appframe::ShowBox(appframe::AppTitle(), QStringLiteral("The shutdown message cannot be received."),
                                  DcmMbOk | DcmMbIconInformation);
            }
        }
        const QStringList args = QApplication::arguments();
        // A shutdown asked for while a box of the opening was up ends the program before the
        // window shows.
        if (args.size() > 1 && !frame.OpenDocument(args.at(1))) {
            status = 1;
        } else if (!shell.ShutdownRequested()) {
            frame.show();
            status = QApplication::exec();
        }
        shell.SetShutdownRoutine({});
    }
    CDcmDictionary::DestroyInstance();
    tambrel::CloseSettings();
    return status;
}
