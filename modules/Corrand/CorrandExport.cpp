// The module's exports: CreateInstance hands out the one result store of the process as its
// ICorrand; GetResultStoreAccess hands the same object to the copy-out module; the engine keeps
// what its scan found unreadable in it, and the copy-out reads that back (UnreadableStretches.h).
#include <type_traits>

#include "ResultStore.h"
#include "UnreadableStretches.h"

namespace {

corrand::CResultStore& TheStore()
{
    static corrand::CResultStore store;
    return store;
}

} // namespace

extern "C" __attribute__((visibility("default"))) void* CreateInstance()
{
    return static_cast<ICorrand*>(&TheStore());
}

extern "C" __attribute__((visibility("default"))) IResultStoreAccess* GetResultStoreAccess()
{
    return &TheStore();
}

extern "C" __attribute__((visibility("default"))) int32_t KeepUnreadableStretches(DWORD dwDisk, const uint64_t* pPairs,
                                                                                  uint32_t nPairs)
{
    static_assert(std::is_same<decltype(&KeepUnreadableStretches), PFN_KEEP_UNREADABLE_STRETCHES>::value, "");
    return TheStore().KeepUnreadableStretches(dwDisk, pPairs, nPairs);
}

extern "C" __attribute__((visibility("default"))) uint32_t GetUnreadableStretches(DWORD dwDisk, uint64_t* pPairs,
                                                                                  uint32_t nMaxPairs)
{
    static_assert(std::is_same<decltype(&GetUnreadableStretches), PFN_GET_UNREADABLE_STRETCHES>::value, "");
    return TheStore().GetUnreadableStretches(dwDisk, pPairs, nMaxPairs);
}
