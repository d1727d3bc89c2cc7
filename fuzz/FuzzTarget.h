// One fuzz target: a function taking any bytes, which must return without
// crashing, leaking or tripping a sanitizer, and which aborts when a
// property it checks does not hold (a round trip that changes the data).
//
// PICTOREL_FUZZ_TARGET(Name, Function) makes Function the libFuzzer entry
// point in the fuzzing build (PICTOREL_FUZZING, one program per target), and
// registers it under Name for the test suite's replay of the seed corpus and
// of every crash input ever found (fuzz/corpus/Name, fuzz/crashes/Name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

using TFuzzFunction = int (*)(const uint8_t* Data, size_t Size);

inline std::map<std::string, TFuzzFunction>& FuzzTargets()
{
    static std::map<std::string, TFuzzFunction> targets;
    return targets;
}

struct TFuzzRegistration {
    TFuzzRegistration(const char* Name, TFuzzFunction Function) { FuzzTargets()[Name] = Function; }
};

#ifdef PICTOREL_FUZZING
#define PICTOREL_FUZZ_TARGET(Name, Function)                                                       \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)                        \
    {                                                                                              \
        return Function(Data, Size);                                                               \
    }
#else
#define PICTOREL_FUZZ_TARGET(Name, Function)                                                       \
    static const TFuzzRegistration Function##Registration(Name, Function);
#endif

// Stops the run with a message when a checked property fails: the fuzzer
// saves the input, the replay test dies on it.
#define FUZZ_CHECK(Condition)                                                                      \
    do {                                                                                           \
        if (!(Condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__,             \
                         #Condition);                                                              \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)
