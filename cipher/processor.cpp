// SPDX-License-Identifier: MIT
#include "processor.h"

namespace {

// Off x86-64 nothing is probed, so every flag keeps its default of false.
processor_features probe() {
    processor_features f;
#if defined(__x86_64__)
    __builtin_cpu_init();
    f.sse2 = __builtin_cpu_supports("sse2");
    f.avx2 = __builtin_cpu_supports("avx2");
    f.avx512bw = __builtin_cpu_supports("avx512bw");
    f.avx512vl = __builtin_cpu_supports("avx512vl");
    f.avx512vbmi = __builtin_cpu_supports("avx512vbmi");
#endif
    return f;
}

}  // namespace

const processor_features& processor() {
    // A function-local static is initialized once, on the first call, and C++ makes that
    // initialization thread-safe.
    static const processor_features features = probe();
    return features;
}
