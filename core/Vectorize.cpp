/*
 * Probes the processor once, keeps the result as a ceiling, and holds the level in force in one
 * process-wide atomic that a TForcedLevel replaces and later puts back.
 */
#include "Vectorize.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace Vectorize {

namespace {

TLevel Detect()
{
#if defined(__x86_64__)
    // The features of x86-64-v3 and v4, one by one (clang 14 knows no
    // level names here).
    __builtin_cpu_init();
    const bool v3 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                    __builtin_cpu_supports("avx") && __builtin_cpu_supports("sse4.2") &&
                    __builtin_cpu_supports("popcnt");
    // Building on v3 keeps the levels ordered: AVX-512 without FMA, say, yields Plain.
    const bool v4 = v3 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                    __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
                    __builtin_cpu_supports("avx512vl");
    if (v4)
        return TLevel::Avx512;
    if (v3)
        return TLevel::Avx2;
#endif
    return TLevel::Plain;
}

bool PlainAsked()
{
    const char* text = std::getenv("PICTOREL_SIMD");
    // Exact match: unset, empty or "Plain" all leave the best level in force.
    return text && std::strcmp(text, "plain") == 0;
}

std::atomic<TLevel>& Current()
{
    // Initialised on first use, so later changes to the environment have no effect.
    static std::atomic<TLevel> level{PlainAsked() ? TLevel::Plain : Best()};
    return level;
}

}  // namespace

TLevel Best()
{
    static const TLevel best = Detect();
    return best;
}

TLevel Level()
{
    return Current().load(std::memory_order_relaxed);
}

// FBefore is read before the store below; nested objects must end in reverse order.
TForcedLevel::TForcedLevel(TLevel Forced) : FBefore(Level())
{
    // Capped, since unsupported instructions would fault: Avx512 forced where Best() is Avx2
    // stores Avx2.
    Current().store(Forced < Best() ? Forced : Best(), std::memory_order_relaxed);
}

TForcedLevel::~TForcedLevel()
{
    Current().store(FBefore, std::memory_order_relaxed);
}

}  // namespace Vectorize
