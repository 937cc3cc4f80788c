// A connection window fills its pages over turns of the event loop: the rows made slice by
// slice, however small the slices, are the rows made at once, and a P-DATA-TF's fields made on
// demand are those it would have had from the start.
#include <gtest/gtest.h>

#include <QApplication>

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
