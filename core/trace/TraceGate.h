// Whether a trace level is written now, answered inline: one atomic load,
// no call and no lock, so the many step lines of a call cost next to
// nothing while tracing is off.
#pragma once

#include <atomic>

// Bit n set: trace level n (1..4) is written; bit 0: the facade is
// initialised. Kept by the trace facade (QyraLog.cpp).
extern std::atomic<unsigned> g_uQyraEnabledLevels;

inline bool TraceLevelEnabled(int nLevel)
{
    return (g_uQyraEnabledLevels.load(std::memory_order_acquire) & (1u << nLevel)) != 0;
}
