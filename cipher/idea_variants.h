// SPDX-License-Identifier: MIT
// The vector variants behind idea_crypt_words, as the dispatcher sees them.
// Each lives in its own file, compiled for its own instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "idea.h"
#include "idea_many.h"

// subkeys: the 52 subkeys as the rounds read them, K(0..5, c) for each
// round column c and then K(0..3, 8), all words.
struct idea_lane_variant {
    std::size_t group;  // blocks per vector; blocks below are multiples of it

    // Lays the subkeys out in vectors, in schedule (idea_schedule_bytes,
    // aligned to 64 bytes), for any number of calls of words.
    void (*prepare)(const std::uint16_t* subkeys, void* schedule);
    void (*words)(const std::uint16_t* in, std::uint16_t* out, const void* schedule, std::size_t blocks);
};

// The most blocks any variant takes per vector.
constexpr std::size_t idea_max_group = 32;

extern const idea_lane_variant idea_lanes_portable;
#if defined(__x86_64__)
extern const idea_lane_variant idea_lanes_sse2;
extern const idea_lane_variant idea_lanes_avx2;
extern const idea_lane_variant idea_lanes_avx512;
#endif
