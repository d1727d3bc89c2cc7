// The loop shape of the per-sample row kernels: blocks of a fixed length,
// then the remaining samples one at a time. The compiler vectorises the
// fixed-length blocks at the default optimisation level, where it leaves a
// loop of unpredictable length scalar. Kernels are lambdas inside functions
// whose row pointers are declared __restrict, so that loads and stores of the
// different rows may be reordered; such a row function is kept out of line
// (PICTOREL_ROW_FUNCTION), since inlining it into its caller loses what
// __restrict says.
#pragma once

#define PICTOREL_ROW_FUNCTION [[gnu::noinline]]

// Row functions that are worth building for several instruction sets go
// through PICTOREL_VECTOR_CLONES (Vectorize.h).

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
