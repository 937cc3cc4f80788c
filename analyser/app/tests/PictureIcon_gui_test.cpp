// The picture icon of compressed pixel data, clicked as a user does: when no picture file can be
// written for the viewer, the error box says why.
#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <string>

#include "analyser/app/CDicomFrame.h"
#include "analyser/app/CDicomView.h"
#include "analyser/app/CElementTreeWnd.h"
#include "appframe/testkit/ModalDriver.h"
#include "analyser/app/tests/DicomWindowsFixture.h"
#include "analyser/app/tests/StubViewer.h"

namespace {

namespace fs = std::filesystem;
using appframe::testkit::WaitFor;

class PictureIcon : public dicomwin::DicomWindows {};

TEST_F(PictureIcon, WhenJpegPixelDataCannotBeWrittenTheBoxSaysWhy) {
    const viewertest::StubViewer viewer(dir_.path());
    ASSERT_EQ(CIniStore::GetInstance()->WriteString("General", "Picture Viewer", viewer.script.string()), 1);

    for (const char* name : {"jpeg_baseline.dcm", "jpeg_lossless.dcm"}) {
        SCOPED_TRACE(name);
        boxes_.Clear();
        fs::remove(viewer.log);
        const fs::path file = dir_ / name;
        fs::copy_file(testsupport::SourceDir() / "core/tests/data/dataset" / name, file, fs::copy_options::overwrite_existing);
        ASSERT_NE(docs_.OpenDocumentFile(QString::fromStdString(file.string())), nullptr);
        auto* w = qobject_cast<sondrel::CDicomFrame*>(frame_->ActiveChild());
        ASSERT_NE(w, nullptr);
        sondrel::CElementTreeWnd* tree = w->DicomView()->Tree();
        const QModelIndex pixels = RowOfTag(tree, QStringLiteral("(7FE0, 0010)"));
        ASSERT_TRUE(pixels.isValid());
        tree->scrollTo(pixels);
        const QRect cell = tree->visualRect(pixels.siblingAtColumn(2));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(cell.x() + cell.width() - 8, cell.center().y()));
        WaitFor([&] { return fs::exists(viewer.log) || !boxes_.Records().empty(); }, 10000);
        // The picture file is written as Implicit VR Little Endian, which cannot hold JPEG
        // fragments: the box says so, and the viewer does not start on an empty file.
        ASSERT_EQ(boxes_.Records().size(), 1u);
        EXPECT_EQ(boxes_.Records()[0].caption, QStringLiteral("Sondrel Error"));
        const QString text = boxes_.Records()[0].text;
        EXPECT_TRUE(text.startsWith(QStringLiteral("The image file is not created: "))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("compressed"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Implicit VR Little Endian"))) << text.toStdString();
        EXPECT_FALSE(fs::exists(viewer.log));
        w->DicomView()->SetModified(false);
    }
}

}  // namespace
