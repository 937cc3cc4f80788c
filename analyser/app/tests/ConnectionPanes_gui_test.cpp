// The main frame's connection panes follow the active window: a connection window shows its
// association's addresses and ports, a DICOM file window empties them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMdiArea>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

#include "analyser/app/CDicomDoc.h"
#include "analyser/app/CDicomFrame.h"
#include "analyser/app/ConnectionPanes.h"
#include "analyser/app/tests/CaptureWindowsFixture.h"

namespace {

using appframe::testkit::WaitFor;
using capwin::Assoc;
using capwin::CaptureWindows;
namespace fs = std::filesystem;

TEST_F(CaptureWindows, ConnectionPanesFollowTheActiveWindow) {
    docs_.AddTemplate(std::make_unique<appframe::DocTemplate>(130, QString::fromLatin1(sondrel::kDicomDocString),
                                                              [] { return new sondrel::CDicomDoc; }, sondrel::MakeDicomView,
                                                              sondrel::MakeDicomFrame));
    auto panes = [&] {
        std::array<QString, 4> out;
        for (size_t i = 0; i < out.size(); ++i) out[i] = frame_->Pane(frame_->PaneIndex(sondrel::kConnectionPaneIds[i]))->text();
        return out;
    };
    const std::array<QString, 4> blank{QString(31, QLatin1Char(' ')), QString(31, QLatin1Char(' ')), QString(10, QLatin1Char(' ')),
                                       QString(10, QLatin1Char(' '))};
    EXPECT_EQ(panes(), blank);

    sondrel::CKelvoZeptDoc* doc = Open(Assoc("parallel.pcap"));
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 3; }));
    // Requestor address, acceptor address, requestor port, acceptor port of each window.
    for (sondrel::CChildFrame* w : Windows()) {
        frame_->Area()->setActiveSubWindow(w);
        QApplication::processEvents();
        const QString requestorPort = w->windowTitle().section(QLatin1Char(':'), -2, -2).section(QLatin1Char(' '), 0, 0);
        EXPECT_EQ(panes(), (std::array<QString, 4>{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.1"), requestorPort,
                                                   QStringLiteral("11207")}))
            << w->windowTitle().toStdString();
    }

    // A DICOM file's window has no connection: the panes are empty while it is active.
    const fs::path file = dir_ / "image.dcm";
    fs::copy_file(testsupport::SourceDir() / "analyser/app/tests/data/dicom/image.dcm", file);
    ASSERT_NE(docs_.OpenDocumentFile(QString::fromStdString(file.string())), nullptr);
    QApplication::processEvents();
    ASSERT_NE(qobject_cast<sondrel::CDicomFrame*>(frame_->ActiveChild()), nullptr);
    EXPECT_EQ(panes(), (std::array<QString, 4>{}));
    frame_->Area()->setActiveSubWindow(Windows().front());
    QApplication::processEvents();
    EXPECT_EQ(panes()[3], QStringLiteral("11207"));

    // Closing the windows one by one: the next one fills the panes, and once the last is closed
    // nothing is left in them.
    frame_->Area()->subWindowList().back()->close();  // the DICOM file's window
    for (int left = 3; left > 0; --left) {
        ASSERT_TRUE(WaitFor([&] { return frame_->Area()->activeSubWindow() != nullptr; })) << left;
        EXPECT_EQ(panes()[0], QStringLiteral("127.0.0.1")) << left;
        frame_->Area()->activeSubWindow()->close();
    }
    EXPECT_TRUE(WaitFor([&] { return panes() == std::array<QString, 4>{}; }));
    EXPECT_TRUE(frame_->Area()->subWindowList().isEmpty());
}

}  // namespace
