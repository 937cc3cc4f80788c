// A library a window test preloads into a built program (LD_PRELOAD) to choose one menu item as a
// user does: once the program's main window shows, the menu that holds the item named by
// APPFRAME_TEST_MENU_ITEM is opened with a click on the menu bar and the item clicked. It writes
// "menu item clicked: <text>" to standard error then, and a second later "modal window: <class>"
// of the modal window that is up, so that the test knows when to go on. With
// APPFRAME_TEST_THEN_CLICK the button of that text in the modal window is clicked too.
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

QMainWindow* ShownMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* main = qobject_cast<QMainWindow*>(w); main != nullptr && main->isVisible() && main->menuBar() != nullptr) {
            return main;
        }
    }
    return nullptr;
}

void ClickButton(const QString& text) {
    QWidget* window = QApplication::activeModalWidget();
    if (window == nullptr) return;
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        if (b->text() != text || !b->isVisible() || !b->isEnabled()) continue;
        std::fprintf(stderr, "button clicked: %s\n", qPrintable(text));
        QTest::mouseClick(b, Qt::LeftButton);
        return;
    }
}

void ClickWhenShown(const QString& item, int triesLeft) {
    QMainWindow* main = ShownMainWindow();
    if (main == nullptr) {
        if (triesLeft > 0) QTimer::singleShot(50, qApp, [item, triesLeft] { ClickWhenShown(item, triesLeft - 1); });
        return;
    }
    QMenuBar* bar = main->menuBar();
    for (QAction* title : bar->actions()) {
        QMenu* menu = title->menu();
        if (menu == nullptr) continue;
        for (QAction* a : menu->actions()) {
            if (!a->text().startsWith(item)) continue;
            QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->actionGeometry(title).center());
            QPointer<QMenu> open(menu);
            QTimer::singleShot(200, qApp, [open, a, item] {
                if (!open || !open->isVisible()) return;
                std::fprintf(stderr, "menu item clicked: %s\n", qPrintable(item));
                QTest::mouseClick(open, Qt::LeftButton, Qt::NoModifier, open->actionGeometry(a).center());
            });
            // The window the item opened, once it is up.
            QTimer::singleShot(1000, qApp, [] {
                if (QWidget* window = QApplication::activeModalWidget()) {
                    std::fprintf(stderr, "modal window: %s\n", qPrintable(window->metaObject()->className()));
                }
            });
            // Then, when asked, a button of the window the item opened.
            const QString button = QString::fromUtf8(qgetenv("APPFRAME_TEST_THEN_CLICK"));
            if (!button.isEmpty()) QTimer::singleShot(1500, qApp, [button] { ClickButton(button); });
            return;
        }
    }
}

// Waits off the main thread for the application object, then hands the work to its thread.
[[gnu::constructor]] void StartWatching() {
    const char* item = std::getenv("APPFRAME_TEST_MENU_ITEM");
    if (item == nullptr || *item == '\0') return;
    const QString text = QString::fromUtf8(item);
    // The program's own child processes (the browser engine's) are left alone.
    unsetenv("LD_PRELOAD");
    std::thread([text] {
        for (int i = 0; i < 600 && QCoreApplication::instance() == nullptr; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (QCoreApplication::instance() == nullptr) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        QMetaObject::invokeMethod(QCoreApplication::instance(), [text] { ClickWhenShown(text, 600); }, Qt::QueuedConnection);
    }).detach();
}

}  // namespace
