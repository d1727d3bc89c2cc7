// Whether functions may be built for several instruction sets and chosen
// when the program starts (GCC's target_clones, resolved through ifuncs).
// Not under the address or thread sanitizer: their runtimes are not ready
// when the resolvers run, and one build is what they should check. Only the
// video engine's kernels still go this way; the others are built by
// PICTOREL_VECTOR_CLONES (Vectorize.h), which picks at run time without
// resolvers.
#pragma once

#if defined(__x86_64__) && !defined(__SANITIZE_ADDRESS__) && !defined(PICTOREL_ADDRESS_SANITIZER) && \
    !defined(__SANITIZE_THREAD__)
#define PICTOREL_CPU_DISPATCH 1
#else
#define PICTOREL_CPU_DISPATCH 0
#endif
