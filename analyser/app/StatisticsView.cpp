#include "analyser/app/StatisticsView.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QLatin1String>
#include <QOpenGLContext>
#include <QSurfaceFormat>

#include "appframe/WindowLibrary.h"

// Qt's global share context, exported by Qt GUI without a public header. The engine checks it
// when it is loaded and renders through contexts that share with it.
Q_GUI_EXPORT QOpenGLContext* qt_gl_global_share_context();
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace sondrel {

namespace {

QOpenGLContext* shareContext = nullptr;

void DeleteShareContext() {
    if (qt_gl_global_share_context() == shareContext) qt_gl_set_global_share_context(nullptr);
    delete shareContext;
    shareContext = nullptr;
}

QtMessageHandler handlerBefore = nullptr;

// Qt warns that the attribute must be set before the application is made, whatever is set
// with it; the engine sets it as late when it is loaded after the application exists.
void DropLateShareAttributeWarning(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtWarningMsg && text.contains(QLatin1String("AA_ShareOpenGLContexts"))) return;
    if (handlerBefore != nullptr) handlerBefore(type, context, text);
}

// What the engine asks of the application before it is loaded: contexts shared across the
// application (the windows' own contexts then share with the engine's), and the global
// context they share with. Made as Qt makes it at start when the engine is linked in (a
// context of the default format; the engine copes with one the driver could not create, as it
// does then), and deleted with the application's other objects. Set at start instead, the
// attribute alone has Qt make the context, and load the OpenGL stack, with the application.
void ShareOpenGLContexts() {
    if (!QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts)) {
        handlerBefore = qInstallMessageHandler(DropLateShareAttributeWarning);
        QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
        qInstallMessageHandler(handlerBefore);
        handlerBefore = nullptr;
    }
    if (qt_gl_global_share_context() != nullptr) return;
    shareContext = new QOpenGLContext;
    shareContext->setFormat(QSurfaceFormat::defaultFormat());
    shareContext->create();
    qt_gl_set_global_share_context(shareContext);
    qAddPostRoutine(DeleteShareContext);
}

struct BrowserLibrary {
    MakeStatisticsBrowserFunction make = nullptr;
    std::string why;  // when make is null
};

// The browser library, loaded on the first call; its outcome holds for the process.
const BrowserLibrary& LoadedBrowserLibrary() {
    static const BrowserLibrary library = [] {
        BrowserLibrary loaded;
        ShareOpenGLContexts();
        const appframe::ProgramLibrary opened = appframe::OpenProgramLibrary(kBrowserLibraryName);
        if (opened.handle == nullptr) {
            loaded.why = "The statistics pages cannot be shown: the browser library " + opened.path +
                         " cannot be loaded: " + opened.error + ".";
            return loaded;
        }
        loaded.make = reinterpret_cast<MakeStatisticsBrowserFunction>(::dlsym(opened.handle, kBrowserEntryName));
        if (loaded.make == nullptr)
            loaded.why = "The statistics pages cannot be shown: the browser library " + opened.path + " has no entry " +
                         kBrowserEntryName + ".";
        return loaded;
    }();
    return library;
}

}  // namespace

StatisticsBrowser* MakeStatisticsBrowser(QWidget* parent, std::string* why) {
    const BrowserLibrary& library = LoadedBrowserLibrary();
    if (library.make == nullptr) {
        *why = library.why;
        return nullptr;
    }
    return library.make(parent);
}

QWidget* MakeStatisticsView(QWidget* parent, statistics::ReportView** view) {
    if (!appframe::BrowserMayStartHere()) {
        auto* notice = new CStatisticsNotice(parent);
        *view = notice;
        return notice;
    }
    std::string why;
    if (StatisticsBrowser* browser = MakeStatisticsBrowser(parent, &why)) {
        *view = browser;
        return browser->Widget();
    }
    auto* notice = new CStatisticsNotice(why, parent);
    *view = notice;
    return notice;
}

}  // namespace sondrel
