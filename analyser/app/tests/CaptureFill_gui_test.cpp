// A connection window fills its pages over turns of the event loop: the rows made slice by
// slice, however small the slices, are the rows made at once, and a P-DATA-TF's fields made on
// demand are those it would have had from the start.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CPgPDU.h"
#include "analyser/app/CPgServiceElement.h"
#include "analyser/app/tests/CaptureWindowsFixture.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/presentation/PresentationState.h"

using namespace capwin;

namespace {

// Every row with its cells, depth first; rows made on demand are made first.
void Dump(sondrel::ElementItemModel& model, const QModelIndex& parent, int depth, std::vector<std::string>& out) {
    if (model.canFetchMore(parent)) model.fetchMore(parent);
    for (int r = 0; r < model.rowCount(parent); ++r) {
        std::string row = std::to_string(depth);
        for (int c = 0; c < model.columnCount(parent); ++c) row += "|" + model.data(model.index(r, c, parent)).toString().toStdString();
        out.push_back(row);
        Dump(model, model.index(r, 0, parent), depth + 1, out);
    }
}

std::vector<std::string> Dump(sondrel::CElementTreeWnd* tree) {
    std::vector<std::string> out;
    Dump(tree->Model(), QModelIndex(), 0, out);
    return out;
}

TEST_F(CaptureWindows, PagesFilledSliceBySliceHoldWhatOneFillHolds) {
    sondrel::CKelvoZeptDoc* doc = Open(Assoc("store.pcap"));
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == doc->Associations().size() && !Windows().empty(); }));
    ASSERT_TRUE(WaitFor([&] {
        for (sondrel::CChildFrame* w : Windows()) {
            if (!w->PagesFilled()) return false;
        }
        return true;
    }));
    const CCapturedAssociation& association = *doc->Associations().Loaded(0);
    sondrel::CChildFrame* window = Windows()[0];
    const std::vector<std::string> messages = Dump(window->Sheet()->ServiceElementPage()->Tree());
    const std::vector<std::string> pdus = Dump(window->Sheet()->PduPage()->Tree());
    ASSERT_GT(messages.size(), 20u);
    ASSERT_GT(pdus.size(), 20u);

    // The same association filled one unit per slice, the slices already over.
    PresentationState presentation;
    presentation.services = PresentationServices::OfProcess();
    presentation.characterSet = window->CharacterSet();
    presentation.autoEncoding = window->AutoEncoding() ? 1 : 0;
    const TcpConnection& c = *association.connection;
    sondrel::CPgServiceElement servicePage;
    sondrel::CPgPDU pduPage;
    for (sondrel::CElementTreeWnd* tree : {servicePage.Tree(), pduPage.Tree()}) {
        tree->Model().SetCharset(window->CharacterSet(), window->AutoEncoding());
    }
    servicePage.ShowMessages(presentation, association.pdus, association.messages, c.acceptorIp, c.acceptorPort,
                             doc->ShowTimes(), doc->TimeFormat());
    pduPage.ShowPdus(presentation, association.pdus, c.acceptorIp, c.acceptorPort, doc->ShowTimes(), doc->TimeFormat());
    const auto over = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    int slices = 0;
    while (!servicePage.FillMessages(over, 1)) ++slices;
    while (!pduPage.FillPdus(over, 1)) ++slices;
    EXPECT_GT(slices, 10);
    EXPECT_EQ(Dump(servicePage.Tree()), messages);
    EXPECT_EQ(Dump(pduPage.Tree()), pdus);
    servicePage.Release();
    pduPage.Release();
}

}  // namespace

// The PDU page of a long association lists its rows only once it is shown. Listed then, they are
// the rows a page lists at the open, whatever the window did before: each row breaks the key a
// way (the presentation carried on by the service elements, a page shown as the window opens,
// an association without messages whose PDU page is the one shown, a window reloaded while its
// PDUs waited).
TEST_F(CaptureWindows, PduRowsListedWhenFirstShownAreThoseListedAtTheOpen) {
    enum class Between { Nothing, ServiceElementsExpanded, ShownAtOnce, Reloaded };
    struct Case {
        const char* capture;
        Between between;
    };
    const Case cases[] = {
        {"store.pcap", Between::Nothing},
        {"store.pcap", Between::ServiceElementsExpanded},
        {"fragmented.pcap", Between::ServiceElementsExpanded},
        {"store.pcap", Between::ShownAtOnce},
        {"store.pcap", Between::Reloaded},
        {"aborted.pcap", Between::Nothing},
        {"damaged_cut.pcap", Between::ServiceElementsExpanded},
        {"refused.pcap", Between::Nothing},  // no messages: the PDU page is the one shown
    };
    struct Bound {
        Bound() { sondrel::CPgPDU::SetListWhenShownFrom(1); }
        ~Bound() { sondrel::CPgPDU::SetListWhenShownFrom(sondrel::CPgPDU::kListWhenShownFrom); }
    } everyAssociationIsLong;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capture);
        QPointer<sondrel::CKelvoZeptDoc> doc = Open(Assoc(c.capture), [](sondrel::CWizParseFile* w) {
            w->FilePage()->SkipErrorsCheck()->setChecked(true);  // a damaged capture's remarks are not asked about
            w->NextButton()->click();
            if (w->isVisible()) w->FinishButton()->click();
        });
        ASSERT_NE(doc, nullptr);
        // The window of the capture's first association, once every window of the open is filled.
        const auto first = [&]() -> sondrel::CChildFrame* {
            for (sondrel::CChildFrame* w : Windows()) {
                if (w->AssociationIndex() == 0) return w;
            }
            return nullptr;
        };
        const auto filled = [&] {
            return WaitFor([&] {
                const std::vector<sondrel::CChildFrame*> windows = Windows();
                return first() != nullptr &&
                       std::all_of(windows.begin(), windows.end(), [](sondrel::CChildFrame* w) { return w->PagesFilled(); });
            });
        };
        ASSERT_TRUE(WaitFor([&] { return first() != nullptr; }));
        sondrel::CChildFrame* window = first();
        sondrel::CModelessPpsh* sheet = window->Sheet();
        sondrel::CPgPDU* page = sheet->PduPage();
        const bool pduPageShown = sheet->currentWidget() == page;
        // Shown at once: while the open's fill may still be under way.
        if (c.between == Between::ShownAtOnce) sheet->setCurrentWidget(page);
        ASSERT_TRUE(filled());
        if (!pduPageShown && c.between != Between::ShownAtOnce) {
            EXPECT_TRUE(page->WaitingToBeShown());
            EXPECT_EQ(page->Tree()->Model().rowCount(), 0);
            if (c.between == Between::ServiceElementsExpanded) {
                EXPECT_FALSE(Dump(sheet->ServiceElementPage()->Tree()).empty());
            }
            if (c.between == Between::Reloaded) {
                window->LoadAssociation(doc, 0);
                ASSERT_TRUE(filled());
                EXPECT_TRUE(page->WaitingToBeShown());
            }
            sheet->setCurrentWidget(page);
            ASSERT_TRUE(filled());
        }
        EXPECT_FALSE(page->WaitingToBeShown());
        const std::vector<std::string> listed = Dump(page->Tree());

        // What a page lists at the open: a short association's, filled after the service elements.
        sondrel::CPgPDU::SetListWhenShownFrom(sondrel::CPgPDU::kListWhenShownFrom);
        const CCapturedAssociation& association = *doc->Associations().Loaded(0);
        PresentationState presentation;
        presentation.services = PresentationServices::OfProcess();
        presentation.characterSet = window->CharacterSet();
        presentation.autoEncoding = window->AutoEncoding() ? 1 : 0;
        const TcpConnection& tcp = *association.connection;
        sondrel::CPgServiceElement servicePage;
        sondrel::CPgPDU pduPage;
        for (sondrel::CElementTreeWnd* tree : {servicePage.Tree(), pduPage.Tree()}) {
            tree->Model().SetCharset(window->CharacterSet(), window->AutoEncoding());
        }
        servicePage.ShowMessages(presentation, association.pdus, association.messages, tcp.acceptorIp, tcp.acceptorPort,
                                 doc->ShowTimes(), doc->TimeFormat());
        pduPage.ShowPdus(presentation, association.pdus, tcp.acceptorIp, tcp.acceptorPort, doc->ShowTimes(), doc->TimeFormat());
        while (!servicePage.FillMessages(std::chrono::steady_clock::now(), 1000)) {
        }
        while (!pduPage.FillPdus(std::chrono::steady_clock::now(), 1000)) {
        }
        EXPECT_FALSE(listed.empty());
        EXPECT_EQ(listed, Dump(pduPage.Tree()));
        servicePage.Release();
        pduPage.Release();
        sondrel::CPgPDU::SetListWhenShownFrom(1);

        for (appframe::ChildFrame* w : frame_->Children()) w->close();
        ASSERT_TRUE(WaitFor([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return Windows().empty() && doc.isNull();
        }));
    }
}
