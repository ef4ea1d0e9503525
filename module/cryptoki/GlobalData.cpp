/*
 * Holds the module's two process-wide objects, the slot table and the SessionManager built on it,
 * plus a reference count that this file sets only to 0 or 1. InitializeGlobalData builds the
 * device and then the manager. Any failure tears down what was built and resets the count, so
 * after each call both objects exist or neither does.
 */
#include "module/cryptoki/GlobalData.h"

#include <new>

#include "core/token/DeviceHandle.h"
#include "core/trace/TraceStep.h"
#include "module/sessions/SessionManager.h"

uint8_t GlobalData::g_dylibReferenceCount = 0;
DeviceHandle* GlobalData::g_globalDeviceHandle = nullptr;
SessionManager* GlobalData::g_globalSessionManager = nullptr;

void GlobalData::DeleteAll()
{
    // Sessions first: they point at the device handle.
    delete g_globalSessionManager;
    // Nulling each pointer after delete lets DeleteAll run again harmlessly, as
    // InitializeGlobalData does before building.
    g_globalSessionManager = nullptr;
    delete g_globalDeviceHandle;
    g_globalDeviceHandle = nullptr;
}

RESULT GlobalData::InitializeGlobalData()
{
    const char* const kFn = "InitializeGlobalData";
    // The count goes to 1 before building and back to 0 on each failure path below.
    g_dylibReferenceCount = 1;
    // Drops any objects left from an earlier initialisation before new ones replace the pointers.
    DeleteAll();

    g_globalDeviceHandle = new (std::nothrow) DeviceHandle();
    if (g_globalDeviceHandle == nullptr) {
        // Nothing has been built yet, so no DeleteAll is needed.
        TraceStepFailed(kFn, "new DeviceHandle", CKR_HOST_MEMORY);
        g_dylibReferenceCount = 0;
        return CKR_HOST_MEMORY;
    }
    RESULT ulResult = g_globalDeviceHandle->InitDevice();
    if (ulResult != 0) {
        TraceStepFailed(kFn, "g_pDeviceHandle InitDevice", ulResult);
        g_dylibReferenceCount = 0;
        DeleteAll();
        return ulResult;
    }
    TraceStepSuccess(kFn, "g_pDeviceHandle InitDevice");

    // The manager is given the device handle, so it is built only after InitDevice has succeeded.
    g_globalSessionManager = new (std::nothrow) SessionManager(g_globalDeviceHandle);
    if (g_globalSessionManager == nullptr) {
        TraceStepFailed(kFn, "new SessionManager", CKR_HOST_MEMORY);
        g_dylibReferenceCount = 0;
        DeleteAll();
        return CKR_HOST_MEMORY;
    }
    return 0;
}

RESULT GlobalData::UninitializeGlobalData()
{
    g_dylibReferenceCount = 0;
    DeleteAll();
    return 0;
}

int GlobalData::GetDylibReferenceCount() { return g_dylibReferenceCount; }

DeviceHandle* GlobalData::GetGlobalDeviceHandle() { return g_globalDeviceHandle; }

SessionManager* GlobalData::GetGlobalSessionManager() { return g_globalSessionManager; }
