// Marks a hot conversion loop to be built twice on x86-64: for the baseline
// instruction set, which lacks the byte shuffles these loops need to
// vectorise, and for AVX2; the loader picks the build for the processor.
// Elsewhere (ARM has the shuffles in its baseline) it is plain code.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__)
#define LUMARET_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LUMARET_VECTOR_CLONES
#endif
