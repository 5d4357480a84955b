// Measures how often a digit text is accepted under a key text other than
// the one it was made with. Not part of the suite: run it by hand,
//   build/<preset>/tests/false_acceptance [keys] [texts]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../codec/codec.h"
#include "random.h"

int main(int argc, char** argv) {
    int keys = argc > 1 ? static_cast<int>(std::strtol(argv[1], nullptr, 10)) : 2000;
    int texts = argc > 2 ? static_cast<int>(std::strtol(argv[2], nullptr, 10)) : 20000;
    test_random rnd(99);
    // Digit texts of 1..16 characters (one to four blocks) under random keys.
    std::vector<std::string> digit_texts;
    std::vector<std::string> made_with;
    for (int t = 0; t < texts; ++t) {
        std::string key = rnd.key();
        std::string password = rnd.password(static_cast<std::size_t>(rnd.between(1, 16)));
        std::vector<char> out(static_cast<std::size_t>(encoded_size(password.c_str())));
        encode_password(password.c_str(), out.data(), key.c_str());
        digit_texts.emplace_back(out.data());
        made_with.push_back(key);
    }
    long long tried = 0, accepted = 0, one_block = 0, one_block_accepted = 0;
    std::vector<char> out(100);
    for (int k = 0; k < keys; ++k) {
        std::string key = rnd.key();
        codec_key dec(key.c_str());
        for (int t = 0; t < texts; ++t) {
            if (made_with[static_cast<std::size_t>(t)] == key) continue;
            const std::string& d = digit_texts[static_cast<std::size_t>(t)];
            decode_result r = decode_digits(d.c_str(), d.size(), out.data(), dec);
            ++tried;
            bool ok = r.status == decode_status::ok;
            accepted += ok;
            if (d.size() == 20) {
                ++one_block;
                one_block_accepted += ok;
            }
        }
    }
    std::printf("%lld of %lld wrong-key decodes accepted (%lld of %lld one-block texts)\n", accepted, tried,
                one_block_accepted, one_block);
    return 0;
}
