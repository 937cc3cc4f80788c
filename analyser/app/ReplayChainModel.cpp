/*
 * Links members into chains, numbers the chains and spreads shared ports and hosts along them. The
 * members belong to the caller; the model keeps bare pointers to them. Each operation first
 * changes links and fields, collecting the affected members through Touch and NoteSelections, and
 * calls the callbacks only at its end through Notify, so they see the finished state. Joining
 * appends to the chain whose last member is latest_.
 */
#include "analyser/app/ReplayChainModel.h"

#include <algorithm>
#include <set>

namespace sondrel {

bool ReplayChainModel::GroupInUse(int32_t group) const {
    return group >= 0 && group < GroupSlots() && used_[static_cast<size_t>(group)];
}

// Takes the lowest free number, or returns -1 when all slots are in use.
int32_t ReplayChainModel::TakeGroup() {
    for (size_t i = 0; i < used_.size(); ++i) {
        if (!used_[i]) {
            used_[i] = true;
            return static_cast<int32_t>(i);
        }
    }
    return -1;
}

// Numbers out of range, -1 included, are ignored, so callers need not check whether a group was
// assigned.
void ReplayChainModel::FreeGroup(int32_t group) {
    if (group >= 0 && group < GroupSlots()) used_[static_cast<size_t>(group)] = false;
}

// A member changed several times in one operation is still reported once.
void ReplayChainModel::Touch(ChainMember& member) {
    if (std::find(touched_.begin(), touched_.end(), &member) == touched_.end()) touched_.push_back(&member);
}

// Both lists are emptied before the callbacks run, so a callback that calls the model again starts
// a fresh round and does not disturb the loops here.
void ReplayChainModel::Notify() {
    std::vector<ChainMember*> selections;
    selections.swap(selections_);
    std::vector<ChainMember*> touched;
    touched.swap(touched_);
    if (selectionCleared)
        for (ChainMember* m : selections) selectionCleared(*m);
    if (changed)
        for (ChainMember* m : touched) changed(*m);
}

// Has to run before links are cut, because it follows the later links that Release clears.
void ReplayChainModel::NoteSelections(ChainMember* from) {
    if (kind_ != Kind::Scu) return;
    for (ChainMember* m = from; m != nullptr; m = m->later) {
        if (std::find(selections_.begin(), selections_.end(), m) != selections_.end()) break;  // a loop
        selections_.push_back(m);
    }
}

// Resets the members from here to the end of the chain. It leaves the group number in use; freeing
// that is up to the caller.
void ReplayChainModel::Release(ChainMember* from) {
    std::set<ChainMember*> seen;
    for (ChainMember* m = from; m != nullptr && seen.insert(m).second;) {
        // Read before the links are cleared, otherwise the walk would end after one member.
        ChainMember* next = m->later;
        m->first = false;
        m->joint = false;
        m->group = -1;
        m->earlier = nullptr;
        m->later = nullptr;
        Touch(*m);
        m = next;
    }
}

// Starts a new chain at the member or ends the one it heads. In a chain A, B, C, making B first
// leaves A alone in its group, releases C and gives B a group of its own. Setting a member that is
// already first changes nothing but still notifies.
void ReplayChainModel::SetFirst(ChainMember& member, bool set) {
    NoteSelections(&member);
    Touch(member);
    if (set) {
        if (!member.first) {
            member.first = true;
            member.joint = true;
            if (member.earlier != nullptr) {
                member.earlier->later = nullptr;
                Touch(*member.earlier);
                member.earlier = nullptr;
            }
            latest_ = &member;
            Release(member.later);
            member.later = nullptr;
            member.group = TakeGroup();
        }
    } else if (member.first) {
        member.first = false;
        member.joint = false;
        latest_ = nullptr;
        if (member.earlier != nullptr) {
            member.earlier->later = nullptr;
            Touch(*member.earlier);
        }
        Release(member.later);
        member.later = nullptr;
        member.earlier = nullptr;
        FreeGroup(member.group);
        member.group = -1;
    }
    Notify();
}

void ReplayChainModel::CopyTarget(const ChainMember& from, ChainMember& to) {
    if (&from == &to) return;
    to.port = from.port;
    to.host = from.host;
    Touch(to);
}

// Appends the member to the open chain or takes it out together with all that follow it. Clearing
// B in A, B, C releases C as well and makes A the latest again, so the next join follows A.
void ReplayChainModel::SetJoint(ChainMember& member, bool set) {
    if (set && member.joint) return;
    // Without an open chain the joining member becomes the first of a new one.
    if (set && latest_ == nullptr) {
        SetFirst(member, true);
        return;
    }
    NoteSelections(&member);
    Touch(member);
    if (set) {
        member.joint = true;
        // Linking the latest member to itself would make a loop.
        if (latest_ != &member) {
            member.later = nullptr;
            member.earlier = latest_;
            latest_->later = &member;
            Touch(*latest_);
            member.group = latest_->group;
            if (kind_ == Kind::Scp) {
                member.port = latest_->port;
            } else if (member.synchronize) {
                // Takes port and host from the nearest earlier member that synchronises: if A and
                // C do and B does not, C gets A's target.
                for (ChainMember* m = latest_; m != nullptr; m = m->earlier) {
                    if (m->synchronize) {
                        CopyTarget(*m, member);
                        break;
                    }
                }
            }
        }
        latest_ = &member;
    } else if (member.joint) {
        member.joint = false;
        // Only the first member gives the number back; when a later one leaves, the members before
        // it still use the group.
        if (member.first) {
            member.first = false;
            FreeGroup(member.group);
        }
        // Null when the first member leaves, which closes the chain.
        latest_ = member.earlier;
        if (member.earlier != nullptr) {
            member.earlier->later = nullptr;
            Touch(*member.earlier);
        }
        Release(member.later);
        member.later = nullptr;
        member.earlier = nullptr;
        member.group = -1;
    }
    Notify();
}

void ReplayChainModel::Reset(ChainMember& member) {
    if (!member.joint) return;
    ChainMember* first = FirstOf(member);
    // The selections and the group number are read here because Release below wipes the links and
    // the group.
    NoteSelections(first);
    Touch(member);
    FreeGroup(member.group);
    latest_ = nullptr;
    Release(first);
    Notify();
}

// Call it while the member is still alive: the callbacks may be handed the leaving member too.
// Afterwards latest_ no longer points to it.
void ReplayChainModel::Leave(ChainMember& member) {
    if (member.joint) SetJoint(member, false);
    if (latest_ == &member) latest_ = nullptr;
}

void ReplayChainModel::PortChanged(ChainMember& member) {
    if (!member.joint) return;
    for (ChainMember* m : Members(member)) {
        if (m == &member) continue;
        m->port = member.port;
        Touch(*m);
    }
    Notify();
}

void ReplayChainModel::TargetChanged(ChainMember& member) {
    if (!member.joint || !member.synchronize) return;
    // Covers members before and after the changed one; CopyTarget skips the member itself.
    for (ChainMember* m : Members(member))
        if (m->synchronize) CopyTarget(member, *m);
    Notify();
}

// Switching the option off changes no target and sends no notice.
void ReplayChainModel::SynchronizeClicked(ChainMember& member) {
    if (!member.synchronize) return;
    Touch(member);
    // Looks backwards first, so that the target passed on to the later members below is the one
    // just taken over.
    for (ChainMember* m = member.earlier; m != nullptr && m != &member; m = m->earlier) {
        if (m->synchronize) {
            CopyTarget(*m, member);
            break;
        }
    }
    std::set<ChainMember*> seen{&member};
    for (ChainMember* m = member.later; m != nullptr && seen.insert(m).second; m = m->later)
        if (m->synchronize) CopyTarget(member, *m);
    Notify();
}

// The set of visited members ends the walk should the links form a loop.
ChainMember* ReplayChainModel::FirstOf(ChainMember& member) {
    std::set<ChainMember*> seen;
    ChainMember* m = &member;
    while (m->earlier != nullptr && seen.insert(m).second) m = m->earlier;
    return m;
}

int ReplayChainModel::Position(const ChainMember& member) {
    int position = 0;
    std::set<const ChainMember*> seen;
    for (const ChainMember* m = &member; m->earlier != nullptr && seen.insert(m).second; m = m->earlier) ++position;
    return position;
}

// The second member of group 2 gives "2:1", since positions count from 0.
std::string ReplayChainModel::GroupOrder(const ChainMember& member) {
    if (member.group >= 0) return std::to_string(member.group) + ":" + std::to_string(Position(member));
    if (member.windowNumber >= 0) return "_:" + std::to_string(member.windowNumber);
    return {};
}

std::vector<ChainMember*> ReplayChainModel::Members(ChainMember& member) {
    std::vector<ChainMember*> members;
    std::set<ChainMember*> seen;
    for (ChainMember* m = FirstOf(member); m != nullptr && seen.insert(m).second; m = m->later) members.push_back(m);
    return members;
}

// Created on the first call and kept until the process ends.
ReplayChainModel& ScpChains() {
    static ReplayChainModel model(ReplayChainModel::Kind::Scp);
    return model;
}

ReplayChainModel& ScuChains() {
    static ReplayChainModel model(ReplayChainModel::Kind::Scu);
    return model;
}

// Texts "0:0", "0:1" and "_:3" give the entries "0:_" and "_:3".
std::vector<RunScuEntry> BuildRunScuList(const std::vector<RunScuCandidate>& windows,
                                         const std::function<bool(const void* window)>& chosenElsewhere) {
    std::vector<RunScuEntry> entries;
    std::set<std::string> groups;
    for (const RunScuCandidate& c : windows) {
        std::string text = c.groupOrder;
        if (text.empty() || text[0] != '_') {
            const std::string group = text.substr(0, text.find(':'));
            // The group is recorded before the chosenElsewhere test, so when its first window is
            // left out, no later window of the group takes its place.
            if (!groups.insert(group).second) continue;
            text = group + ":_";
        }
        if (chosenElsewhere && chosenElsewhere(c.window)) continue;
        entries.push_back({text, c.window});
    }
    return entries;
}

}  // namespace sondrel
