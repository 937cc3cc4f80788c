// Guarded pointer registries: validation under the lock, duplicates, stale registrations.
#include "analyser/capture/CGuardedPtrList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Runs f and returns the text it threw as const char*, or null when it did not throw.
template <class F>
const char* ThrownText(F f) {
    try {
        f();
    } catch (const char* text) {
        return text;
    }
    return nullptr;
}

}  // namespace

TEST(CGuardedPtrList, LockValidHoldsTheLockUntilUnlock) {
    CGuardedPtrList list("Test");
    int object = 0;
    list.Add(&object);
    EXPECT_EQ(list.LockValid(&object), &object);

    std::atomic<bool> entered{false};
    std::thread other([&] {
        list.LockValid(&object);
        entered = true;
        list.Unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(entered.load());  // blocked while this thread holds the registry
    list.Unlock();
    other.join();
    EXPECT_TRUE(entered.load());
}

TEST(CGuardedPtrList, UnlistedPointersFailAndLeaveTheLockFree) {
    CGuardedPtrList list("Test");
    int listed = 0, never = 0, removed = 0;
    list.Add(&listed);
    list.Add(&removed);
    list.Remove(&removed);
    for (const void* p : {static_cast<const void*>(&never), static_cast<const void*>(&removed),
                          static_cast<const void*>(nullptr)}) {
        const char* text = ThrownText([&] { list.LockValid(p); });
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, "Invalid Pointer");
        // The lock was released on the way out: another thread gets in at once.
        std::thread([&] {
            list.LockValid(&listed);
            list.Unlock();
        }).join();
    }
    list.Remove(&never);  // not listed: nothing happens
    EXPECT_EQ(list.LockValid(&listed), &listed);
    list.Unlock();
}

TEST(CGuardedPtrList, DuplicatesNeedOneRemoveEach) {
    CGuardedPtrList list("Test");
    int object = 0;
    list.Add(&object);
    list.Add(&object);
    list.Remove(&object);
    EXPECT_NO_THROW({
        list.LockValid(&object);
        list.Unlock();
    });
    list.Remove(&object);
    EXPECT_THROW(list.LockValid(&object), const char*);
}

// An address that was unregistered and registered again (a new object in the old one's
// memory) does not validate a registration of the old object.
TEST(CGuardedPtrList, StaleRegistrationDoesNotValidateAReusedAddress) {
    CGuardedPtrList list("Test");
    int slot = 0;
    const CGuardedPtrList::Ref old = list.Add(&slot);
    {
        CGuardedPtrList::Access access(list, old);
    }
    EXPECT_EQ(list.Registration(&slot).serial, old.serial);
    list.Remove(&slot);
    EXPECT_EQ(list.Registration(&slot).serial, 0u);
    const CGuardedPtrList::Ref renewed = list.Add(&slot);
    EXPECT_EQ(list.Registration(&slot).serial, renewed.serial);
    EXPECT_THROW(list.LockValid(&slot, old), const char*);
    EXPECT_THROW(CGuardedPtrList::Access(list, old), const char*);
    EXPECT_EQ(list.LockValid(&slot, renewed), &slot);
    list.Unlock();
    EXPECT_THROW(list.LockValid(&slot, CGuardedPtrList::Ref{}), const char*);
}

TEST(CGuardedPtrList, ProcessWideRegistries) {
    EXPECT_EQ(ConnectionDataList().Name(), "ConnectionData");
    EXPECT_EQ(PearDataList().Name(), "PearData");
    EXPECT_EQ(PackDataList().Name(), "PackData");
    int record = 0, bursts = 0;
    RegisterConnectionData(&record);
    RegisterPearData(&bursts);
    EXPECT_NO_THROW(CGuardedPtrList::Access(ConnectionDataList(), &record));
    EXPECT_NO_THROW(CGuardedPtrList::Access(PearDataList(), &bursts));
    EXPECT_THROW(CGuardedPtrList::Access(PearDataList(), &record), const char*);  // registries are separate
    UnregisterConnectionData(&record);
    UnregisterPearData(&bursts);
    EXPECT_THROW(CGuardedPtrList::Access(ConnectionDataList(), &record), const char*);
}
