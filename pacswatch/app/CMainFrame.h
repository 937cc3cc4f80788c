// The main frame: menu, toolbar and status bar around the monitor. Minimising hides it; only
// the desktop widget brings it back, at its recorded place.
#pragma once

#include <QLabel>
#include <QMainWindow>
#include <QToolBar>

#include <filesystem>

#include "pacswatch/app/CMonitorWnd.h"

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(const std::filesystem::path& listFile);
    CMonitorWnd* Monitor() { return monitor_; }
    QToolBar* ToolBar() { return toolBar_; }
    // The status bar's message: a probe's result text, wrapped over as many lines as it needs.
    QLabel* StatusText() { return statusText_; }
    QAction* actExit;
    QAction* actAbout;
    void RestorePlacement();
    void OnAppAbout();

signals:
    void closed();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    CMonitorWnd* monitor_;
    QToolBar* toolBar_;
    QLabel* statusText_;
    QByteArray placement_;
};
