// The one place where Pictorel picks instruction sets at run time.
//
// A vector kernel is written once, as a plain loop (or with the baseline's
// SSE2 intrinsics), in an always-inline body; PICTOREL_VECTOR_CLONES builds
// that body for the x86-64 baseline (the plain form), for AVX2
// (x86-64-v3) and for AVX-512 (x86-64-v4), and defines the kernel itself,
// which runs the form Vectorize::Level() names. Every kernel works on
// integers (or floats without contraction: the build is ISO C++), so every
// form gives the same bytes; the tests compare each form with the plain one.
//
// PICTOREL_SIMD=plain in the environment (read once, at the first kernel
// call) makes every kernel take its plain form: the baseline build, with no
// hand-written vector code either.
#pragma once

namespace Vectorize {

// The forms, in order: each one's processor has the instructions of the
// forms before it.
enum class TLevel { Plain = 0, Avx2 = 1, Avx512 = 2 };

// The best form this processor and this build offer (Plain off x86-64).
TLevel Best();

// The form kernels run: Best(), or Plain under PICTOREL_SIMD=plain.
TLevel Level();

// Whether hand-written vector code beyond the plain form may run: false
// under PICTOREL_SIMD=plain.
inline bool Vectors()
{
    return Level() != TLevel::Plain;
}

// For tests: makes kernels run at Forced (at most Best()) while it lives.
class TForcedLevel {
public:
    explicit TForcedLevel(TLevel Forced);
    ~TForcedLevel();
    TForcedLevel(const TForcedLevel&) = delete;
    TForcedLevel& operator=(const TForcedLevel&) = delete;

private:
    TLevel FBefore;
};

}  // namespace Vectorize

#if defined(__x86_64__)
#define PICTOREL_VECTOR_FORM(Form, Target, ...)                                                    \
    template <typename... TArguments>                                                              \
    [[ gnu::noinline, Target __VA_OPT__(, ) __VA_ARGS__ ]] auto Form(TArguments&&... Arguments)
#define PICTOREL_VECTOR_DISPATCH(Name, Top)                                                        \
    switch (Vectorize::Level() < Vectorize::TLevel::Top ? Vectorize::Level()                       \
                                                        : Vectorize::TLevel::Top) {                \
    case Vectorize::TLevel::Avx512:                                                                \
        return Name##Avx512(Arguments...);                                                         \
    case Vectorize::TLevel::Avx2:                                                                  \
        return Name##Avx2(Arguments...);                                                           \
    default:                                                                                       \
        return Name##Plain(Arguments...);                                                          \
    }
#else
#define PICTOREL_VECTOR_FORM(Form, Target, ...)                                                    \
    template <typename... TArguments>                                                              \
    [[gnu::noinline __VA_OPT__(, ) __VA_ARGS__]] auto Form(TArguments&&... Arguments)
#define PICTOREL_VECTOR_DISPATCH(Name, Top) return Name##Plain(Arguments...);
#endif

// Defines the kernel Name(arguments...) running Body(arguments...) in the
// form Vectorize::Level() picks, at most Top (Avx2 where the AVX-512 form is
// no faster), and its forms NamePlain, NameAvx2 and NameAvx512 for the tests.
// Body is an always-inline function (its __restrict parameters keep their
// meaning once inlined); further arguments are attributes for every form,
// such as gnu::optimize(...). Forms are templates, instantiated by their
// first use with the argument types of that call.
#define PICTOREL_VECTOR_CLONES(Name, Body, Top, ...)                                               \
    PICTOREL_VECTOR_FORM(Name##Plain, /* the build's own */ __VA_OPT__(, ) __VA_ARGS__)            \
    {                                                                                              \
        return Body(Arguments...);                                                                 \
    }                                                                                              \
    PICTOREL_VECTOR_FORM(Name##Avx2, gnu::target("arch=x86-64-v3") __VA_OPT__(, ) __VA_ARGS__)     \
    {                                                                                              \
        return Body(Arguments...);                                                                 \
    }                                                                                              \
    PICTOREL_VECTOR_FORM(Name##Avx512, gnu::target("arch=x86-64-v4") __VA_OPT__(, ) __VA_ARGS__)   \
    {                                                                                              \
        return Body(Arguments...);                                                                 \
    }                                                                                              \
    template <typename... TArguments>                                                              \
    inline auto Name(TArguments&&... Arguments)                                                    \
    {                                                                                              \
        PICTOREL_VECTOR_DISPATCH(Name, Top)                                                        \
    }
