// Registries of objects that worker threads may touch only while their owner keeps them
// listed. A thread validates an object under the registry's lock; an object that is no
// longer listed makes the access fail with the text "Invalid Pointer" instead of reaching
// freed memory.
//
// Every registration gets a serial number. A thread that keeps the Ref it was given (not
// just the address) is refused when the object was unregistered and another one was later
// registered at the same address.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Thrown by LockValid as a plain text (const char*).
inline constexpr const char* kInvalidPointerText = "Invalid Pointer";

class CGuardedPtrList {
public:
    // One registration of an object.
    struct Ref {
        const void* pointer = nullptr;
        uint64_t serial = 0;  // 0: none
    };

    // The name identifies the registry (the three process-wide ones use "ConnectionData",
    // "PearData" and "PackData"); the lock is process-local.
    explicit CGuardedPtrList(std::string name);
    ~CGuardedPtrList();
    CGuardedPtrList(const CGuardedPtrList&) = delete;
    CGuardedPtrList& operator=(const CGuardedPtrList&) = delete;

    const std::string& Name() const { return name_; }

    // Lists the pointer (again, when it is listed already) and returns the registration.
    Ref Add(const void* pointer);
    // Removes the oldest registration of the pointer; nothing when it is not listed.
    const void* Remove(const void* pointer);

    // The oldest registration of a listed pointer, or an empty Ref. A thread that takes a
    // pointer from another object (a segment's successor, a burst array's entry) pins it
    // with this and validates the Ref from then on.
    Ref Registration(const void* pointer);

    // Takes the lock and returns the pointer with the lock held when it is listed (the caller
    // releases with Unlock); otherwise releases the lock and throws kInvalidPointerText.
    template <class T>
    T* LockValid(T* pointer) {
        LockValidRaw(pointer, 0);
        return pointer;
    }
    // The same, but the registration itself must still be listed.
    template <class T>
    T* LockValid(T* pointer, const Ref& ref) {
        if (ref.pointer != pointer) throw kInvalidPointerText;  // another object's registration
        LockValidRaw(pointer, ref.serial == 0 ? kNoSerial : ref.serial);
        return pointer;
    }
    void Unlock();

    // Scoped validated access: holds the lock from construction to destruction.
    class Access {
    public:
        Access(CGuardedPtrList& list, const void* pointer) : list_(list) { list_.LockValidRaw(pointer, 0); }
        Access(CGuardedPtrList& list, const Ref& ref) : list_(list) {
            list_.LockValidRaw(ref.pointer, ref.serial == 0 ? kNoSerial : ref.serial);
        }
        ~Access() { list_.Unlock(); }
        Access(const Access&) = delete;
        Access& operator=(const Access&) = delete;

    private:
        CGuardedPtrList& list_;
    };

private:
    static constexpr uint64_t kNoSerial = ~uint64_t{0};
    // serial 0: any registration; otherwise that registration.
    void LockValidRaw(const void* pointer, uint64_t serial);

    std::string name_;
    std::mutex mutex_;
    // Registrations of one pointer, oldest first. Nearly every pointer is listed once, so the
    // first serial is kept inline (the "PackData" registry lists every captured segment).
    struct Registrations {
        uint64_t first = 0;
        std::vector<uint64_t> later;
        bool Holds(uint64_t serial) const;
    };
    std::unordered_map<const void*, Registrations> entries_;
    uint64_t nextSerial_ = 1;
};

// The three process-wide registries. Windows are not listed: threads reach their owner
// through capture::EngineEvents (EngineEvents.h), never through a window.
CGuardedPtrList& ConnectionDataList();  // replay records
CGuardedPtrList& PearDataList();        // burst arrays of analysed associations
CGuardedPtrList& PackDataList();        // captured TCP segments

CGuardedPtrList::Ref RegisterConnectionData(const void* record);
void UnregisterConnectionData(const void* record);
CGuardedPtrList::Ref RegisterPearData(const void* burstArray);
void UnregisterPearData(const void* burstArray);
