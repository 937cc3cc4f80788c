// Associations that the live parse thread has finished and no document has taken yet.
#pragma once

#include <mutex>
#include <vector>

class CCapturedAssociation;

namespace sondrel {

// Every access goes between Lock and Unlock, except the program's exit.
std::vector<CCapturedAssociation*>& LockAnalyzedPeerPairs();
void UnlockAnalyzedPeerPairs();
// The array without the lock: only for the exit, when no other thread runs.
std::vector<CCapturedAssociation*>& AnalyzedPeerPairsAtExit();

}  // namespace sondrel
