// SPDX-License-Identifier: MIT
#include "idea_many.h"

#include "../base/wipe.h"
#include "idea_variants.h"
#include "processor.h"

namespace {

const idea_lane_variant* lanes_of(idea_variant v) {
    switch (v) {
    case idea_variant::portable: return &idea_lanes_portable;
#if defined(__x86_64__)
    case idea_variant::sse2: return &idea_lanes_sse2;
    case idea_variant::avx2: return &idea_lanes_avx2;
    case idea_variant::avx512: return &idea_lanes_avx512;
#endif
    default: return nullptr;
    }
}

const idea_lane_variant& lanes_to_use(idea_variant v) {
    return idea_variant_runs(v) ? *lanes_of(v) : idea_lanes_portable;
}

// The subkeys in the order the rounds read them. Every entry is a word, as
// the key expansion and its inversion make them.
void round_order(const subkey_table& table, std::uint16_t (&subkeys)[52]) {
    for (int c = 0; c < idea_columns; ++c)
        for (int r = 0; r < (c < 8 ? 6 : 4); ++r)
            subkeys[6 * c + r] = static_cast<std::uint16_t>(table[idea_columns * r + c]);
}

// Through the reference code, one block at a time.
void crypt_each(const std::uint16_t* in, std::uint16_t* out, const subkey_table& table, std::size_t blocks) {
    for (std::size_t b = 0; b < blocks; ++b) {
        std::int32_t w[4] = {in[4 * b], in[4 * b + 1], in[4 * b + 2], in[4 * b + 3]};
        idea_crypt(w, w, table, 4);
        for (int j = 0; j < 4; ++j) out[4 * b + j] = static_cast<std::uint16_t>(w[j]);
        wipe(w, sizeof w);
    }
}

// Below this many blocks the vector code's set-up (subkeys laid out in
// whole vectors, 8 KiB for AVX-512) costs more than it saves: a single
// short password goes through the reference code.
constexpr std::size_t fewest_for_vectors = 8;

}  // namespace

const char* idea_variant_name(idea_variant v) {
    switch (v) {
    case idea_variant::portable: return "portable";
    case idea_variant::sse2: return "sse2";
    case idea_variant::avx2: return "avx2";
    case idea_variant::avx512: return "avx512";
    }
    return "unknown";
}

bool idea_variant_runs(idea_variant v) {
    if (lanes_of(v) == nullptr) return false;
    switch (v) {
    case idea_variant::portable: return true;
    case idea_variant::sse2: return processor().sse2;
    case idea_variant::avx2: return processor().avx2;
    case idea_variant::avx512: return processor().avx512bw;
    }
    return false;
}

idea_variant idea_best_variant() {
    // Chosen once: every conversion runs through here.
    static const idea_variant best = [] {
        idea_variant fastest = idea_variant::portable;
        for (idea_variant v : idea_variants)
            if (idea_variant_runs(v)) fastest = v;
        return fastest;
    }();
    return best;
}

namespace {

// The many-block transform with a schedule made by lanes.prepare.
void crypt_prepared(const idea_lane_variant& lanes, const void* schedule, const std::uint16_t* in, std::uint16_t* out,
                    std::size_t blocks) {
    std::size_t whole = blocks / lanes.group * lanes.group;
    if (whole != 0) lanes.words(in, out, schedule, whole);
    if (whole != blocks) {
        // The last blocks fill part of one vector; the rest of it is zeros.
        std::uint16_t tail[4 * idea_max_group] = {};
        std::size_t words = 4 * (blocks - whole);
        for (std::size_t i = 0; i < words; ++i) tail[i] = in[4 * whole + i];
        lanes.words(tail, tail, schedule, lanes.group);
        for (std::size_t i = 0; i < words; ++i) out[4 * whole + i] = tail[i];
        wipe(tail, sizeof tail);
    }
}

}  // namespace

void idea_crypt_words(idea_variant v, const std::uint16_t* in, std::uint16_t* out, const subkey_table& table,
                      std::size_t blocks) {
    std::uint16_t subkeys[52];
    round_order(table, subkeys);
    const idea_lane_variant& lanes = lanes_to_use(v);
    alignas(idea_schedule_align) unsigned char schedule[idea_schedule_bytes];
    lanes.prepare(subkeys, schedule);
    wipe(subkeys, sizeof subkeys);
    crypt_prepared(lanes, schedule, in, out, blocks);
    wipe(schedule, sizeof schedule);
}

void idea_crypt_words(const std::uint16_t* in, std::uint16_t* out, const subkey_table& table, std::size_t blocks) {
    if (blocks < fewest_for_vectors) crypt_each(in, out, table, blocks);
    else idea_crypt_words(idea_best_variant(), in, out, table, blocks);
}

idea_words_key::~idea_words_key() {
    if (lanes_ != nullptr) wipe(schedule_, sizeof schedule_);
}

void idea_words_key::crypt(const std::uint16_t* in, std::uint16_t* out, std::size_t blocks) {
    if (lanes_ == nullptr && blocks >= fewest_for_vectors) {
        std::uint16_t subkeys[52];
        round_order(*table_, subkeys);
        lanes_ = &lanes_to_use(idea_best_variant());
        lanes_->prepare(subkeys, schedule_);
        wipe(subkeys, sizeof subkeys);
    }
    if (lanes_ != nullptr) crypt_prepared(*lanes_, schedule_, in, out, blocks);
    else crypt_each(in, out, *table_, blocks);
}
