// SPDX-License-Identifier: MIT
// What this processor runs, asked once for the whole process. The vector
// variants of the cipher and of the digit groups are both chosen from it,
// each once, so no conversion asks the processor again.
#pragma once

struct processor_features {
    bool sse2 = false;
    bool avx2 = false;
    bool avx512bw = false;
    bool avx512vl = false;
    bool avx512vbmi = false;
};

// Probed on first use; the same answer for every thread afterwards.
const processor_features& processor();
