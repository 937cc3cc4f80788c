#include "appframe/Shell.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdlib>

#include "appframe/Boxes.h"
#include "appframe/ModalRegistry.h"

namespace appframe {

namespace {
Shell* g_shell = nullptr;
}  // namespace

Shell::Shell(const QString& title) : title_(title) {
    g_shell = this;
    SetAppTitle(title);
}

Shell::~Shell() {
    if (g_shell != this) return;
    g_shell = nullptr;
    // A shutdown that ended the modal loops ends with the program it was for.
    AllowModalLoops();
}

Shell* Shell::Instance() { return g_shell; }

void Shell::AddStartHook(int order, std::function<bool()> hook) { start_.emplace(order, std::move(hook)); }

void Shell::AddExitHook(int order, std::function<void()> hook) { exit_.emplace(order, std::move(hook)); }

bool Shell::RunStartHooks() {
    for (auto& [order, hook] : start_) {
        if (!hook()) return false;
    }
    return true;
}

void Shell::RunExitHooks() {
    if (exited_) return;
    exited_ = true;
    for (auto& [order, hook] : exit_) hook();
}

void Shell::RequestShutdown() {
    requested_ = true;
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(app, [] {
        // The shell may have gone meanwhile.
        Shell* shell = Shell::Instance();
        // No modal loop outlives the request, and none starts after it.
        if (shell != nullptr) EndModalLoops();
        if (shell != nullptr && shell->shutdown_) shell->shutdown_();
        else QCoreApplication::quit();
    }, Qt::QueuedConnection);
}

}  // namespace appframe
