// The DVT scripts a batch run wrote, counted per folder and peer. KEY: the folder's text and the
// peer's text together, each whole; a script name is this run's exactly when its use number is at
// most the peer's count there. Each row adds associations some way that could mix two counts up
// or misread a name (a peer whose text begins another's, the same peer in two folders, use numbers
// with a leading zero or past the count, more peers than a block holds, so that the records and
// their lookup lie in the temporary files and are met again late), and every name asked about
// must be judged as the set of the paths written judges it; each row runs paged and in memory.
#include "analyser/presentation/ScriptUses.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// The names a run writes for a peer's associations, as the batch names them.
std::string ScriptOf(const std::string& peer, uint32_t use) {
    return use == 1 ? peer + ".ds" : peer + "_" + std::to_string(use) + ".ds";
}

}  // namespace

TEST(ScriptUses, AScriptIsThisRunsExactlyWhenItsUseIsCounted) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> adds;  // folder, peer: one association each
        std::vector<std::pair<std::string, std::string>> asked;  // folder, script name
    };
    std::vector<Case> cases = {
        {"one association, then a second of the same peer",
         {{"out/", "10.0.0.1_104"}, {"out/", "10.0.0.1_104"}},
         {{"out/", "10.0.0.1_104.ds"}, {"out/", "10.0.0.1_104_2.ds"}, {"out/", "10.0.0.1_104_3.ds"},
          {"out/", "10.0.0.1_104_1.ds"}, {"out/", "10.0.0.1_104_02.ds"}, {"out/", "10.0.0.1_104_0.ds"},
          {"out/", "10.0.0.1_104_4294967298.ds"}, {"out/", "10.0.0.1_104_2.txt"}, {"out/", ".ds"}}},
        {"a peer whose text begins another's",
         {{"out/", "10.0.0.1_1"}, {"out/", "10.0.0.1_10"}, {"out/", "10.0.0.1_10"}},
         {{"out/", "10.0.0.1_1.ds"}, {"out/", "10.0.0.1_1_2.ds"}, {"out/", "10.0.0.1_10.ds"}, {"out/", "10.0.0.1_10_2.ds"},
          {"out/", "10.0.0.1_1_0.ds"}, {"out/", "10.0.0.1.ds"}}},
        {"the same peer in two folders",
         {{"a/", "2001:db8::1_104"}, {"b/", "2001:db8::1_104"}, {"b/", "2001:db8::1_104"}},
         {{"a/", "2001:db8::1_104.ds"}, {"a/", "2001:db8::1_104_2.ds"}, {"b/", "2001:db8::1_104_2.ds"},
          {"c/", "2001:db8::1_104.ds"}}},
    };
    {
        // More peers than a block of records holds and than the lookup keeps in memory, the first
        // one met again after them all.
        Case many{"many peers, the first met again late", {}, {}};
        for (uint32_t i = 0; i < 20000; ++i) many.adds.push_back({"out/", "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "_" + std::to_string(1024 + i)});
        many.adds.push_back(many.adds.front());
        for (uint32_t i = 0; i < 20000; i += 1999) {
            many.asked.push_back({"out/", many.adds[i].second + ".ds"});
            many.asked.push_back({"out/", many.adds[i].second + "_2.ds"});
        }
        many.asked.push_back({"out/", "10.1.0.0_1024_2.ds"});
        cases.push_back(many);
    }
    for (const bool paging : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (paging ? ", paged" : ", in memory"));
            presentation::ScriptUses uses(paging);
            std::set<std::string> written;  // the paths of the scripts written, folder and name
            std::map<std::pair<std::string, std::string>, uint32_t> counts;
            for (const auto& [folder, peer] : c.adds) {
                const uint32_t use = ++counts[{folder, peer}];
                ASSERT_EQ(uses.Add(folder, peer), use) << peer;
                written.insert(folder + ScriptOf(peer, use));
            }
            for (const auto& [folder, peer] : c.adds) EXPECT_EQ(uses.Count(folder, peer), (counts[{folder, peer}]));
            for (const auto& [folder, name] : c.asked)
                EXPECT_EQ(uses.Wrote(folder, name), written.count(folder + name) != 0) << folder << name;
        }
    }
}
