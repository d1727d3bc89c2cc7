// The loop shape of the per-sample row kernels: blocks of a fixed length,
// then the remaining samples one at a time. The compiler vectorises the
// fixed-length blocks at the default optimisation level, where it leaves a
// loop of unpredictable length scalar. Kernels are lambdas inside functions
// whose row pointers are declared __restrict, so that loads and stores of the
// different rows may be reordered; such a row function is kept out of line
// (PICTOREL_ROW_FUNCTION), since inlining it into its caller loses what
// __restrict says.
#pragma once

#include "CpuDispatch.h"

#define PICTOREL_ROW_FUNCTION [[gnu::noinline]]

// A row function also built for AVX2 and chosen at run time where the
// processor has it (integer arithmetic: the same bytes either way).
#if PICTOREL_CPU_DISPATCH
#define PICTOREL_ROW_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define PICTOREL_ROW_CLONES
#endif

// A function compiled for several instruction sets, the machine's best one
// picked when the program starts (AVX2 and AVX-512 where the processor has
// them, the baseline elsewhere); one build under the address sanitizer, as
// above.
#if PICTOREL_CPU_DISPATCH
#define PICTOREL_BEST_VECTORS \
    [[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]]
#else
#define PICTOREL_BEST_VECTORS
#endif

constexpr int RowBlock = 16;

template <typename Kernel>
inline void ForEachInRow(int Width, Kernel&& kernel)
{
    int x = 0;
    for (; x + RowBlock <= Width; x += RowBlock)
        for (int k = 0; k < RowBlock; ++k)
            kernel(x + k);
    for (; x < Width; ++x)
        kernel(x);
}
