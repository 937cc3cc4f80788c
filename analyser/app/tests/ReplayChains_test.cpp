// Joint connections of the simulator pages, without windows: chain building, group numbers,
// Group:Order texts, shared ports and targets, and the "Run SCU Process" list.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "analyser/app/ReplayChainModel.h"

namespace {

using sondrel::ChainMember;
using sondrel::ReplayChainModel;

// Five pages of one kind, each in its own connection window (numbers 10..14).
struct Pages {
    explicit Pages(ReplayChainModel::Kind kind) : model(kind) {
        for (size_t i = 0; i < m.size(); ++i) {
            model.AddGroupSlot();
            m[i].windowNumber = 10 + static_cast<int>(i);
            m[i].port = 1000 + static_cast<int>(i);
            m[i].host = "10.0.0." + std::to_string(i);
        }
        model.changed = [this](ChainMember& member) { changed.insert(&member); };
        model.selectionCleared = [this](ChainMember& member) { cleared.push_back(&member); };
    }
    std::string Orders() {
        std::string all;
        for (const ChainMember& member : m) all += ReplayChainModel::GroupOrder(member) + " ";
        return all;
    }
    ReplayChainModel model;
    std::array<ChainMember, 5> m;
    std::set<ChainMember*> changed;
    std::vector<ChainMember*> cleared;
};

TEST(ReplayChains, JoiningLeavingAndResetKeepLinksGroupsAndOrderTexts) {
    Pages p(ReplayChainModel::Kind::Scp);
    EXPECT_EQ(p.Orders(), "_:10 _:11 _:12 _:13 _:14 ");
    p.m[4].windowNumber = -1;
    EXPECT_EQ(ReplayChainModel::GroupOrder(p.m[4]), "");

    // Joint with no open chain: the page is the first connection of a new group.
    p.model.SetJoint(p.m[0], true);
    EXPECT_TRUE(p.m[0].first);
    EXPECT_EQ(p.model.Latest(), &p.m[0]);
    p.model.SetJoint(p.m[1], true);
    p.model.SetJoint(p.m[2], true);
    p.model.SetJoint(p.m[3], true);
    EXPECT_EQ(p.Orders(), "0:0 0:1 0:2 0:3  ");
    EXPECT_EQ(ReplayChainModel::Members(p.m[2]), (std::vector<ChainMember*>{&p.m[0], &p.m[1], &p.m[2], &p.m[3]}));
    EXPECT_TRUE(p.model.GroupInUse(0));

    // Clearing Joint on a middle member releases every member after it; the one before becomes
    // the open chain's latest member.
    p.changed.clear();
    p.model.SetJoint(p.m[1], false);
    EXPECT_EQ(p.Orders(), "0:0 _:11 _:12 _:13  ");
    EXPECT_EQ(p.model.Latest(), &p.m[0]);
    EXPECT_EQ(p.m[0].later, nullptr);
    for (int i : {1, 2, 3}) {
        EXPECT_FALSE(p.m[i].joint || p.m[i].first) << i;
        EXPECT_EQ(p.m[i].earlier, nullptr) << i;
        EXPECT_EQ(p.m[i].later, nullptr) << i;
        EXPECT_TRUE(p.changed.count(&p.m[i])) << i;  // every released page refreshes
    }
    EXPECT_TRUE(p.changed.count(&p.m[0]));

    // A second chain on a new First takes the lowest free group.
    p.model.SetJoint(p.m[2], true);  // joins the open chain behind 0
    p.model.SetFirst(p.m[3], true);
    p.model.SetJoint(p.m[1], true);
    EXPECT_EQ(p.Orders(), "0:0 1:1 0:1 1:0  ");

    // Reset on any member dissolves the whole chain and frees its number.
    p.model.Reset(p.m[1]);
    EXPECT_EQ(p.Orders(), "0:0 _:11 0:1 _:13  ");
    EXPECT_FALSE(p.model.GroupInUse(1));
    EXPECT_EQ(p.model.Latest(), nullptr);
    p.model.SetFirst(p.m[1], true);
    EXPECT_EQ(p.m[1].group, 1);

    // Clearing First frees the group and closes the chain; its later members are released.
    p.model.SetJoint(p.m[3], true);
    p.model.SetFirst(p.m[1], false);
    EXPECT_EQ(p.Orders(), "0:0 _:11 0:1 _:13  ");
    EXPECT_FALSE(p.model.GroupInUse(1));
    EXPECT_EQ(p.model.Latest(), nullptr);

    // Every page that was shown adds one number; when all are taken a new chain has none.
    ReplayChainModel one(ReplayChainModel::Kind::Scp);
    one.AddGroupSlot();
    ChainMember a, b;
    one.SetFirst(a, true);
    one.Reset(a);
    one.SetFirst(a, true);
    EXPECT_EQ(a.group, 0);
    one.SetJoint(a, false);
    one.SetFirst(b, true);
    one.SetFirst(a, true);
    EXPECT_EQ(b.group, 0);
    EXPECT_EQ(a.group, -1);
}

TEST(ReplayChains, PageLeavingKeepsOtherChainsJoinable) {
    Pages p(ReplayChainModel::Kind::Scp);
    p.model.SetFirst(p.m[0], true);
    p.model.SetJoint(p.m[1], true);
    // A page outside any chain goes: the open chain stays open.
    p.model.Leave(p.m[4]);
    EXPECT_EQ(p.model.Latest(), &p.m[1]);
    p.model.SetJoint(p.m[2], true);
    EXPECT_EQ(p.Orders(), "0:0 0:1 0:2 _:13 _:14 ");
    // The latest member goes: the one before it takes its place; the chain stays joinable.
    p.model.Leave(p.m[2]);
    EXPECT_EQ(p.model.Latest(), &p.m[1]);
    EXPECT_EQ(p.m[1].later, nullptr);
    p.model.SetJoint(p.m[3], true);
    EXPECT_EQ(ReplayChainModel::Members(p.m[0]), (std::vector<ChainMember*>{&p.m[0], &p.m[1], &p.m[3]}));
    // The first connection goes: the chain is gone and its number free.
    p.model.Leave(p.m[0]);
    EXPECT_EQ(p.Orders(), "_:10 _:11 _:12 _:13 _:14 ");
    EXPECT_FALSE(p.model.GroupInUse(0));
}

TEST(ReplayChains, ScpMembersShareTheListeningPort) {
    Pages p(ReplayChainModel::Kind::Scp);
    p.model.SetFirst(p.m[0], true);
    p.model.SetJoint(p.m[1], true);
    p.model.SetJoint(p.m[2], true);
    EXPECT_EQ(p.m[1].port, 1000);
    EXPECT_EQ(p.m[2].port, 1000);
    p.m[1].port = 2222;  // any member, both directions
    p.model.PortChanged(p.m[1]);
    for (int i : {0, 1, 2}) EXPECT_EQ(p.m[i].port, 2222) << i;
    EXPECT_EQ(p.m[3].port, 1003);
    p.m[3].port = 3333;  // outside a chain: nobody else
    p.model.PortChanged(p.m[3]);
    EXPECT_EQ(p.m[0].port, 2222);
    EXPECT_TRUE(p.cleared.empty());  // SCP chains have no selections to clear
}

TEST(ReplayChains, ScuMembersShareTargetsOnlyWhenSynchronised) {
    Pages p(ReplayChainModel::Kind::Scu);
    p.m[0].synchronize = true;
    p.m[1].synchronize = false;
    p.m[2].synchronize = true;
    p.m[3].synchronize = true;
    p.model.SetFirst(p.m[0], true);
    p.model.SetJoint(p.m[1], true);  // keeps its own target
    p.model.SetJoint(p.m[2], true);  // nearest earlier synchronised member: 0
    struct Target {
        int member;
        int32_t port;
        const char* host;
    };
    const auto expect = [&p](std::initializer_list<Target> targets, const char* step) {
        for (const Target& t : targets) {
            EXPECT_EQ(p.m[t.member].port, t.port) << step << " " << t.member;
            EXPECT_EQ(p.m[t.member].host, t.host) << step << " " << t.member;
        }
    };
    expect({{0, 1000, "10.0.0.0"}, {1, 1001, "10.0.0.1"}, {2, 1000, "10.0.0.0"}}, "joined");
    // The nearest synchronised member searching back from the latest one.
    p.m[2].port = 1500;
    p.m[2].host = "10.9.9.9";
    p.m[1].synchronize = true;
    p.model.SetJoint(p.m[3], true);
    expect({{3, 1500, "10.9.9.9"}}, "nearest");
    // A change on a synchronised member reaches every synchronised member, both directions.
    p.m[1].synchronize = false;
    p.m[3].port = 4000;
    p.m[3].host = "192.168.1.4";
    p.model.TargetChanged(p.m[3]);
    expect({{0, 4000, "192.168.1.4"}, {1, 1001, "10.0.0.1"}, {2, 4000, "192.168.1.4"}, {3, 4000, "192.168.1.4"}}, "changed");
    // Synchronize clicked on: take the nearest earlier synchronised target, then hand it on.
    p.m[2].port = 2000;
    p.m[2].host = "10.2.2.2";
    p.m[1].synchronize = true;
    p.model.SynchronizeClicked(p.m[1]);
    expect({{1, 4000, "192.168.1.4"}, {2, 4000, "192.168.1.4"}, {3, 4000, "192.168.1.4"}}, "clicked");
    // An unsynchronised member's change stays its own.
    p.m[1].synchronize = false;
    p.m[1].port = 9999;
    p.model.TargetChanged(p.m[1]);
    EXPECT_EQ(p.m[0].port, 4000);
}

TEST(ReplayChains, ScuOperationsNameTheWindowsWhoseSelectionsGo) {
    Pages p(ReplayChainModel::Kind::Scu);
    p.model.SetFirst(p.m[0], true);
    p.model.SetJoint(p.m[1], true);
    p.model.SetJoint(p.m[2], true);
    p.cleared.clear();
    p.model.SetJoint(p.m[1], false);  // the operated member along its later links
    EXPECT_EQ(p.cleared, (std::vector<ChainMember*>{&p.m[1], &p.m[2]}));
    p.model.SetJoint(p.m[1], true);
    p.cleared.clear();
    p.model.Reset(p.m[1]);  // Reset: from the first connection
    EXPECT_EQ(p.cleared, (std::vector<ChainMember*>{&p.m[0], &p.m[1]}));
}

TEST(ReplayChains, RunScuListShowsEachGroupOnceAndNoWindowChosenElsewhere) {
    int w[6];
    const std::vector<sondrel::RunScuCandidate> windows = {
        {&w[0], "_:0"}, {&w[1], "1:0"}, {&w[2], "1:1"}, {&w[3], "0:0"}, {&w[4], "_:4"}, {&w[5], "0:1"}};
    struct Case {
        std::set<const void*> chosen;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {{}, {"_:0", "1:_", "0:_", "_:4"}},
        {{&w[0], &w[3]}, {"1:_", "_:4"}},  // a chosen group's first window stands for the group
        {{&w[2]}, {"_:0", "1:_", "0:_", "_:4"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> texts;
        for (const sondrel::RunScuEntry& e :
             sondrel::BuildRunScuList(windows, [&c](const void* window) { return c.chosen.count(window) != 0; }))
            texts.push_back(e.text);
        EXPECT_EQ(texts, c.texts) << c.chosen.size();
    }
    const auto entries = sondrel::BuildRunScuList(windows, {});
    EXPECT_EQ(entries[1].window, &w[1]);
}

}  // namespace
