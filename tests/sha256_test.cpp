// SPDX-License-Identifier: MIT
// SHA-256 against the standard's examples and the edges of its padding.
#include <gtest/gtest.h>

#include <string>

#include "../cli/files/sha256.h"

namespace {

// Feeds the message to one sha256 in slices of piece bytes and returns its hex digest. substr
// shortens the last slice, so 56 bytes in pieces of 7 make eight updates, and 55 in pieces of 64
// make one. An empty message makes no update at all. piece must not be zero, or i never advances.
std::string hash_of(const std::string& message, std::size_t piece) {
    sha256 h;
    for (std::size_t i = 0; i < message.size(); i += piece) h.update(std::string_view(message).substr(i, piece));
    return h.hex_digest();
}

TEST(Sha256, KnownDigests) {
    struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // The length fits in the block of the last bytes, or needs another.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // Piece 1 crosses every block boundary byte by byte. Piece 7 does not divide 64, so slices
    // straddle blocks. Piece 64 matches the block size, and 1000000 gives each message whole. A
    // failure reports the message's size rather than its text.
    for (const auto& c : cases)
        for (std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(64), std::size_t(1000000)})
            EXPECT_EQ(hash_of(c.message, piece), c.digest) << c.message.size() << " bytes in pieces of " << piece;
}

}  // namespace
