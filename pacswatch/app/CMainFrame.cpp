/*
 * Builds the program's window around one monitor widget. Menu and toolbar show the monitor's own
 * action objects, so a command enabled or disabled there changes in both places. Result texts come
 * back through the monitor's statusSink into a wrapping label in the status bar, which asks for a
 * new height when its text or width calls for one. Minimising records the geometry and hides the
 * window, and RestorePlacement uses that record to show it again.
 */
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

namespace {

// A word-wrapped label that asks for the height its text needs at its width.
class WrappingLabel : public QLabel {
public:
    WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
        setWordWrap(true);
        // Ignored across, so a long text does not widen the window; Fixed down, so the label gets
        // just the height that sizeHint reports.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        height_ = fontMetrics().height();
    }
    // QLabel::setText is not virtual: a call through a QLabel pointer skips this one, and the
    // height is not fitted.
    void setText(const QString& text) {
        QLabel::setText(text);
        FitHeight();
    }
    // The height follows the width through the size hint only: a layout that asked the label
    // for its height at its smallest width would stretch the window.
    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override { return {fontMetrics().averageCharWidth() * 20, height_}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        FitHeight();
    }

private:
    void FitHeight() {
        // Until the status bar has laid it out the label is narrow.
        if (width() < 20 * fontMetrics().averageCharWidth()) return;
        // Never less than one line, so an empty text does not collapse the bar. With lines of 16
        // pixels, a text that wraps to three lines needs 48.
        const int needed = std::max(QLabel::heightForWidth(width()), fontMetrics().height());
        // updateGeometry can lead to a new layout and so to another resizeEvent; stopping at an
        // unchanged height ends that circle.
        if (needed == height_) return;
        height_ = needed;
        updateGeometry();
    }

    int height_ = 0;
};

}  // namespace

CMainFrame::CMainFrame(const std::filesystem::path& listFile) {
    setWindowTitle("Orlinth");
    resize(720, 360);
    // Made first: the menus and the toolbar below take their actions from it.
    monitor_ = new CMonitorWnd(listFile, this);
    setCentralWidget(monitor_);
    // A result text is longer than any window is wide: the message wraps, and the status bar
    // grows to show all of it.
    auto* statusText = new WrappingLabel("Ready", statusBar());
    statusText_ = statusText;
    statusBar()->addWidget(statusText, 1);
    monitor_->statusSink = [this, statusText](const QString& text) {
        // Dropped while the bar is hidden, which includes a hidden main window: the label then
        // keeps its older text until the next result is shown.
        if (statusBar()->isVisible()) statusText->setText(text);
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
    // The icons go on the shared actions, so the menu entries get them as well.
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
    // Connected after setChecked, so setting the first check mark does not call setVisible.
    connect(statusToggle, &QAction::toggled, statusBar(), &QWidget::setVisible);
    QMenu* tool = menuBar()->addMenu("&Tool");
    tool->addAction(monitor_->actOption);
    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction(monitor_->actHelpTopic);
    actAbout = help->addAction("&About Orlinth...", this, &CMainFrame::OnAppAbout);
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Restoring sends the same event type, so the minimised flag is tested too.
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
    // The minimised flag must go first, or show would bring the window back minimised.
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized));
    // Empty until the first minimise; the window then stays where it is.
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
    // The button box only emits accepted; the dialog closes through this connection.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &about, &QDialog::accept);
    layout->addWidget(buttons);
    about.exec();
}
