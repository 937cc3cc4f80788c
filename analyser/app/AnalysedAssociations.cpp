/*
 * Guards one process-wide vector of association pointers with a mutex, which a caller holds from
 * Lock until its own Unlock.
 */
#include "analyser/app/AnalysedAssociations.h"

namespace sondrel {

namespace {
std::mutex g_mutex;
std::vector<CCapturedAssociation*> g_pairs;
}  // namespace

std::vector<CCapturedAssociation*>& LockAnalyzedPeerPairs() {
    g_mutex.lock();
    return g_pairs;
}

void UnlockAnalyzedPeerPairs() { g_mutex.unlock(); }

std::vector<CCapturedAssociation*>& AnalyzedPeerPairsAtExit() { return g_pairs; }

}  // namespace sondrel
