#pragma once

// Every result of this library is fixed bit for bit by arithmetic carried out
// in the query's own type: each difference, product and partial sum rounded
// to T, no fused multiply-add, NaN and subnormals honoured. Builds that change
// those semantics are refused here rather than left to give other answers.

#if defined(__FAST_MATH__)
#error "rodu must not be compiled with -ffast-math: it assumes no NaN, flushes subnormals and reorders sums, which changes which rows are grouped"
#endif

#if (defined(__GNUC__) || defined(__clang__)) && defined(__FLT_EVAL_METHOD__) && \
    __FLT_EVAL_METHOD__ != 0
#error "rodu needs arithmetic evaluated in the operand type (FLT_EVAL_METHOD 0); on 32-bit x86 compile with -msse2 -mfpmath=sse instead of x87"
#endif

// Contraction of a*b + c into one fused operation is switched off on the
// command line for GCC and Clang; these pragmas also cover compilers whose
// precise mode does not stop it (MSVC before 17.0).
#if defined(_MSC_VER) && !defined(__clang__)
#pragma fp_contract(off)
#elif defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif
