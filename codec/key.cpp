#include "key.h"

#include "../base/wipe.h"

bool is_key_text(const char* text, std::size_t length) {
    if (text == nullptr || length != key_text_length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == 0 || c > 0x7F) return false;
    }
    return true;
}

codec_key::codec_key(const char* key_text) {
    idea_expand_key(key_text, enc_);
    idea_invert_key(enc_, dec_);
}

codec_key::~codec_key() {
    wipe(enc_.data(), sizeof enc_);
    wipe(dec_.data(), sizeof dec_);
}
