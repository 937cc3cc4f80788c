// Joint connections of the simulator pages: the pages of several connection windows join into a
// chain that one replay thread plays member after member. One model holds the chains of the SCP
// pages, another those of the SCU pages; each knows the member that joined its open chain last
// and which group numbers are in use. Window thread only.
//
// A member is the chain state of one page. After each operation every member whose state
// changed is handed to `changed` (the page copies its links into its replay record and
// refreshes its controls).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sondrel {

struct ChainMember {
    ChainMember* earlier = nullptr;  // joined before this one
    ChainMember* later = nullptr;    // joined after this one
    bool first = false;              // "First Connection"
    bool joint = false;              // "Joint Connection"
    int32_t group = -1;              // -1: none
    // SCP: the listening port. SCU: the peer's port and host.
    int32_t port = 0;
    std::string host;
    bool synchronize = false;  // SCU: shares the target with synchronised members
    int windowNumber = -1;     // the connection window's number; -1 without a window
    void* owner = nullptr;     // the page
};

class ReplayChainModel {
public:
    enum class Kind { Scp, Scu };
    explicit ReplayChainModel(Kind kind) : kind_(kind) {}

    // A member whose links, flags, group, port or host changed.
    std::function<void(ChainMember&)> changed;
    // SCU chains: a member whose window must no longer be chosen by an SCP page.
    std::function<void(ChainMember&)> selectionCleared;

    // One more group number (a page of this kind was shown).
    void AddGroupSlot() { used_.push_back(false); }
    int GroupSlots() const { return static_cast<int>(used_.size()); }
    bool GroupInUse(int32_t group) const;
    // The member that joined the open chain last; null when no chain is open.
    ChainMember* Latest() const { return latest_; }

    void SetFirst(ChainMember& member, bool set);
    void SetJoint(ChainMember& member, bool set);
    // Dissolves the member's whole chain (only a joint member has one).
    void Reset(ChainMember& member);
    // The page goes: a joint member leaves its chain as when "Joint Connection" is cleared.
    void Leave(ChainMember& member);

    // SCP: the member's port changed; a joint member's chain takes it.
    void PortChanged(ChainMember& member);
    // SCU: the member's port or host changed; a joint, synchronised member gives it to every
    // synchronised member of its chain.
    void TargetChanged(ChainMember& member);
    // SCU: "Synchronize" was clicked (member.synchronize holds the new state).
    void SynchronizeClicked(ChainMember& member);

    static ChainMember* FirstOf(ChainMember& member);
    // The number of earlier links from the member to its chain's first connection.
    static int Position(const ChainMember& member);
    // "group:position" in a chain; "_:window" outside one with a window; else empty.
    static std::string GroupOrder(const ChainMember& member);
    // The chain from its first connection, in joining order.
    static std::vector<ChainMember*> Members(ChainMember& member);

private:
    int32_t TakeGroup();
    void FreeGroup(int32_t group);
    void Release(ChainMember* from);
    void Touch(ChainMember& member);
    void Notify();
    // SCU: the members from `from` along later links.
    void NoteSelections(ChainMember* from);
    void CopyTarget(const ChainMember& from, ChainMember& to);

    Kind kind_;
    std::vector<bool> used_;
    ChainMember* latest_ = nullptr;
    std::vector<ChainMember*> touched_;
    std::vector<ChainMember*> selections_;
};

// The process-wide chains of the SCP pages and of the SCU pages.
ReplayChainModel& ScpChains();
ReplayChainModel& ScuChains();

// One connection window for the "Run SCU Process" list: its SCU page's Group:Order text.
struct RunScuCandidate {
    const void* window = nullptr;
    std::string groupOrder;
};
struct RunScuEntry {
    std::string text;
    const void* window = nullptr;
};
// The list's entries in window order: each SCU group once as "group:_" (its first window found
// stands for it), a window outside a chain by its own text; windows for which `chosenElsewhere`
// holds are left out.
std::vector<RunScuEntry> BuildRunScuList(const std::vector<RunScuCandidate>& windows,
                                         const std::function<bool(const void* window)>& chosenElsewhere);

}  // namespace sondrel
