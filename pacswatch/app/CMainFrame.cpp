#include "pacswatch/app/CMainFrame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

#include "appframe/HyperlinkStatic.h"

CMainFrame::CMainFrame(const std::filesystem::path& listFile) {
    setWindowTitle("Orlinth");
    resize(720, 360);
    monitor_ = new CMonitorWnd(listFile, this);
    setCentralWidget(monitor_);
    statusBar()->showMessage("Ready");
    monitor_->statusSink = [this](const QString& text) {
        if (statusBar()->isVisible()) statusBar()->showMessage(text);
    };

    QMenu* file = menuBar()->addMenu("&File");
    actExit = file->addAction("E&xit", this, &QWidget::close);
    QMenu* edit = menuBar()->addMenu("&Edit AEs");
    edit->addAction(monitor_->actStart);
    edit->addAction(monitor_->actStop);
    edit->addSeparator();
    edit->addAction(monitor_->actInsert);
    edit->addAction(monitor_->actDelete);
    edit->addAction(monitor_->actModify);
    edit->addSeparator();
    edit->addAction(monitor_->actMoveUp);
    edit->addAction(monitor_->actMoveDown);
    monitor_->SetEditMenu(edit);
    connect(edit, &QMenu::aboutToShow, monitor_, &CMonitorWnd::UpdateCommands);

    toolBar_ = new QToolBar("Toolbar", this);
    toolBar_->setObjectName("toolbar");
    toolBar_->setIconSize(QSize(16, 15));
    QStyle* s = style();
    monitor_->actStart->setIcon(s->standardIcon(QStyle::SP_MediaPlay));
    monitor_->actStop->setIcon(s->standardIcon(QStyle::SP_MediaStop));
    monitor_->actInsert->setIcon(s->standardIcon(QStyle::SP_FileDialogNewFolder));
    monitor_->actDelete->setIcon(s->standardIcon(QStyle::SP_TrashIcon));
    monitor_->actModify->setIcon(s->standardIcon(QStyle::SP_FileDialogDetailedView));
    monitor_->actMoveUp->setIcon(s->standardIcon(QStyle::SP_ArrowUp));
    monitor_->actMoveDown->setIcon(s->standardIcon(QStyle::SP_ArrowDown));
    toolBar_->addAction(monitor_->actStart);
    toolBar_->addAction(monitor_->actStop);
    toolBar_->addSeparator();
    toolBar_->addAction(monitor_->actInsert);
    toolBar_->addAction(monitor_->actDelete);
    toolBar_->addAction(monitor_->actModify);
    toolBar_->addSeparator();
    toolBar_->addAction(monitor_->actMoveUp);
    toolBar_->addAction(monitor_->actMoveDown);
    addToolBar(Qt::TopToolBarArea, toolBar_);

    QMenu* view = menuBar()->addMenu("&View");
    QAction* toolbarToggle = toolBar_->toggleViewAction();
    toolbarToggle->setText("&Toolbar");
    view->addAction(toolbarToggle);
    QAction* statusToggle = view->addAction("&Status Bar");
    statusToggle->setCheckable(true);
    statusToggle->setChecked(true);
    connect(statusToggle, &QAction::toggled, statusBar(), &QWidget::setVisible);
    QMenu* tool = menuBar()->addMenu("&Tool");
    tool->addAction(monitor_->actOption);
    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction(monitor_->actHelpTopic);
    actAbout = help->addAction("&About Orlinth...", this, &CMainFrame::OnAppAbout);
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        placement_ = saveGeometry();
        // Hidden once the minimise has been carried out.
        QTimer::singleShot(0, this, [this] { hide(); });
    }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    emit closed();
}

void CMainFrame::RestorePlacement() {
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    if (!placement_.isEmpty()) restoreGeometry(placement_);
    show();
    activateWindow();
    raise();
}

void CMainFrame::OnAppAbout() {
    QDialog about(this);
    about.setWindowTitle("About Orlinth");
    auto* layout = new QVBoxLayout(&about);
    layout->addWidget(new QLabel("Orlinth 1.01"));
    layout->addWidget(new QLabel("Watches DICOM application entities with C-ECHO and ping."));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &about, &QDialog::accept);
    layout->addWidget(buttons);
    about.exec();
}
