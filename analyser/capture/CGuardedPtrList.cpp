#include "analyser/capture/CGuardedPtrList.h"

#include <algorithm>
#include <utility>

CGuardedPtrList::CGuardedPtrList(std::string name) : name_(std::move(name)) {}

CGuardedPtrList::~CGuardedPtrList() = default;

bool CGuardedPtrList::Registrations::Holds(uint64_t serial) const {
    return serial == first || std::find(later.begin(), later.end(), serial) != later.end();
}

CGuardedPtrList::Ref CGuardedPtrList::Add(const void* pointer) {
    std::lock_guard<std::mutex> guard(mutex_);
    const uint64_t serial = nextSerial_++;
    auto [it, inserted] = entries_.try_emplace(pointer);
    if (inserted)
        it->second.first = serial;
    else
        it->second.later.push_back(serial);
    return Ref{pointer, serial};
}

const void* CGuardedPtrList::Remove(const void* pointer) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = entries_.find(pointer);
    if (it != entries_.end()) {
        Registrations& r = it->second;
        if (r.later.empty()) {
            entries_.erase(it);
        } else {
            r.first = r.later.front();
            r.later.erase(r.later.begin());
        }
    }
    return pointer;
}

CGuardedPtrList::Ref CGuardedPtrList::Registration(const void* pointer) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = entries_.find(pointer);
    if (it == entries_.end()) return Ref{};
    return Ref{pointer, it->second.first};
}

void CGuardedPtrList::LockValidRaw(const void* pointer, uint64_t serial) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = entries_.find(pointer);
    bool listed = it != entries_.end();
    if (listed && serial != 0) listed = it->second.Holds(serial);
    if (!listed) throw kInvalidPointerText;  // the lock is released on the way out
    lock.release();                          // held for the caller until Unlock
}

void CGuardedPtrList::Unlock() { mutex_.unlock(); }

CGuardedPtrList& ConnectionDataList() {
    static CGuardedPtrList list("ConnectionData");
    return list;
}
CGuardedPtrList& PearDataList() {
    static CGuardedPtrList list("PearData");
    return list;
}
CGuardedPtrList& PackDataList() {
    static CGuardedPtrList list("PackData");
    return list;
}

CGuardedPtrList::Ref RegisterConnectionData(const void* record) { return ConnectionDataList().Add(record); }
void UnregisterConnectionData(const void* record) { ConnectionDataList().Remove(record); }
CGuardedPtrList::Ref RegisterPearData(const void* burstArray) { return PearDataList().Add(burstArray); }
void UnregisterPearData(const void* burstArray) { PearDataList().Remove(burstArray); }
