/*
 * Holds one private library context, with the default and legacy providers loaded, created on
 * first demand and shared by every digest and key operation. Creation and teardown run under
 * g_mtxLibCtx. CipherLibCtx first reads an atomic copy that is published only after both providers
 * have loaded, so the usual path takes no lock. If either provider fails to load, everything is
 * freed and nullptr is returned, and a later call retries.
 */
#include "core/crypto/CipherLibCtx.h"

#include <atomic>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/provider.h>

namespace {
std::mutex g_mtxLibCtx;
OSSL_LIB_CTX* g_pLibCtx = nullptr;
OSSL_PROVIDER* g_pDefault = nullptr;
OSSL_PROVIDER* g_pLegacy = nullptr;
// The context once made, read without the lock: every digest and key
// operation asks for it.
std::atomic<OSSL_LIB_CTX*> g_pReadyLibCtx{nullptr};

// The caller must hold g_mtxLibCtx. The published pointer is cleared before anything is freed, so
// lock-free readers stop receiving the context first.
void FreeLocked()
{
    g_pReadyLibCtx.store(nullptr, std::memory_order_release);
    if (g_pLegacy) OSSL_PROVIDER_unload(g_pLegacy);
    if (g_pDefault) OSSL_PROVIDER_unload(g_pDefault);
    if (g_pLibCtx) OSSL_LIB_CTX_free(g_pLibCtx);
    g_pLegacy = nullptr;
    g_pDefault = nullptr;
    g_pLibCtx = nullptr;
}

bool CreateLocked()
{
    if (g_pLibCtx != nullptr) {
        return true;
    }
    g_pLibCtx = OSSL_LIB_CTX_new();
    if (g_pLibCtx == nullptr) {
        return false;
    }
    g_pDefault = OSSL_PROVIDER_load(g_pLibCtx, "default");
    g_pLegacy = OSSL_PROVIDER_load(g_pLibCtx, "legacy");
    if (g_pDefault == nullptr || g_pLegacy == nullptr) {
        FreeLocked();
        return false;
    }
    // The context is published only once both providers are loaded, so a lock-free reader never
    // sees a half-built context.
    g_pReadyLibCtx.store(g_pLibCtx, std::memory_order_release);
    return true;
}
}  // namespace

bool CipherLibCtxCreate()
{
    std::lock_guard<std::mutex> lock(g_mtxLibCtx);
    return CreateLocked();
}

OSSL_LIB_CTX* CipherLibCtx()
{
    if (OSSL_LIB_CTX* pReady = g_pReadyLibCtx.load(std::memory_order_acquire)) {
        return pReady;
    }
    std::lock_guard<std::mutex> lock(g_mtxLibCtx);
    // This returns nullptr when creation failed, and the next call tries again.
    CreateLocked();
    return g_pLibCtx;
}
