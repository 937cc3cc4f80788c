// The sheet's pages at the size the sheet opens at (and at the 1508 x 671 it opens at on a
// larger screen): every field at least one text line high, every label showing its whole text,
// the lists a few rows high, and the pixel page's "Overlay&Pixel" label read as a user reads it.
// Screenshots of the four pages.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include "appframe/PropertySheet.h"
#include "appframe/testkit/Screenshot.h"
#include "deidentify/app/CMainSheet.h"
#include "deidentify/app/CPagePixel.h"
#include "SheetFixture.h"

namespace {

// What a label shows: "&&" is one "&" when the label has a buddy, as a single "&" then marks
// the mnemonic and is not shown.
QString Shown(const QLabel* label) {
    if (label->buddy() == nullptr) return label->text();
    QString shown;
    const QString text = label->text();
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        shown += text[i];
    }
    return shown;
}

void ExpectUsable(QWidget* page, const std::string& where) {
    SCOPED_TRACE(where);
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        const std::string text = label->text().toStdString();
        EXPECT_GE(label->height(), label->fontMetrics().height()) << text;
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << text;
        } else {
            EXPECT_LE(label->sizeHint().width(), label->width()) << text;
        }
    }
    for (QWidget* field : page->findChildren<QWidget*>()) {
        if (!field->isVisible()) continue;
        const bool entry = qobject_cast<QLineEdit*>(field) != nullptr || qobject_cast<QComboBox*>(field) != nullptr;
        const bool button = qobject_cast<QAbstractButton*>(field) != nullptr;
        if (entry || button) {
            EXPECT_GE(field->height(), field->fontMetrics().height()) << field->metaObject()->className();
            if (button) {
                EXPECT_LE(field->minimumSizeHint().width(), field->width()) << field->metaObject()->className();
            }
        }
        if (auto* list = qobject_cast<QAbstractItemView*>(field); list != nullptr && !list->inherits("QHeaderView") &&
                                                                   list->parentWidget() != nullptr &&
                                                                   qobject_cast<QComboBox*>(list->parentWidget()) == nullptr &&
                                                                   list->window() == page->window()) {
            EXPECT_GE(list->viewport()->height(), 3 * list->fontMetrics().height()) << list->metaObject()->className();
        }
    }
}

class PageLayout : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fx_.ready);
        sheet_ = std::make_unique<CMainSheet>(QStringLiteral("Veshmar"), nullptr, 0, fx_.ini);
        sheet_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet_.get()));
    }

    void CheckEveryPage(const QString& size) {
        for (int i = 0; i < 4; ++i) {
            sheet_->Pages()->SetActivePage(i);
            QApplication::processEvents();
            ExpectUsable(sheet_->Pages()->ActivePage(),
                         "page " + std::to_string(i) + " at " + size.toStdString());
            EXPECT_FALSE(appframe::testkit::GrabToPng(sheet_.get(), QStringLiteral("veshmar_%1_page%2").arg(size).arg(i)).isEmpty());
        }
    }

    SheetFixture fx_;
    std::unique_ptr<CMainSheet> sheet_;
};

TEST_F(PageLayout, EveryPageIsUsableAtTheSizesTheSheetOpensAt) {
    CheckEveryPage(QStringLiteral("default"));
    sheet_->resize(1508, 671);
    QApplication::processEvents();
    CheckEveryPage(QStringLiteral("1508x671"));
}

TEST_F(PageLayout, TheRegionKindLabelReadsOverlayAndPixel) {
    CPagePixel* page = sheet_->pixelPage;
    QLabel* found = nullptr;
    for (QLabel* label : page->findChildren<QLabel*>()) {
        if (label->text().contains(QStringLiteral("Overlay")) && label->text().contains(QStringLiteral("Pixel"))) found = label;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(Shown(found), QStringLiteral("Overlay&Pixel"));
    EXPECT_EQ(found->buddy(), page->kind);
}

}  // namespace
