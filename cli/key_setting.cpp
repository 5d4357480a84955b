/*
 * Finds the key text and checks it before any cipher sees it. load_key_text tries its sources in a
 * fixed order: the --key-file option, then PWCODE_KEY, then PWCODE_KEY_FILE, then the
 * installation's key file. The first source present decides, and if it fails no later source is
 * tried. Files go through from_file, which turns the outcome of read_key_file into a message.
 * Every text, from a file or from the environment, ends in check, which copies it into the key or
 * says what is wrong without quoting the text.
 */
#include "key_setting.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "../codec/decode_rules.h"
#include "../codec/key.h"
#include "key_file.h"
#include "key_location.h"
#include "report.h"

namespace {

// The tail of every refusal that check gives, so each message states the rule.
constexpr std::string_view rule = "it must be exactly 7 characters from 0x01 to 0x7F";

// truncated: the text is the start of a longer one.
key_result check(std::string_view text, const std::string& origin, bool truncated = false) {
    key_result result;
    // A truncated text is refused even if its first bytes would pass, since the file held more
    // than them.
    if (!truncated && is_key_text(text.data(), text.size())) {
        // The characters are followed by a zero, so c_str() hands the cipher a terminated string.
        std::memcpy(result.key.bytes.data(), text.data(), key_text_length);
        result.key.bytes[key_text_length] = '\0';
        result.ok = true;
        return result;
    }
    // Why not. The bytes first: a character outside the range may take
    // several bytes, which would make a wrong length the less helpful
    // message.
    std::string what = "the key text from " + origin;
    // Example: "abc\xC3\xA9def" is refused at position 4, the first byte of the two-byte
    // character, counted from 1. A length message would have said 8 characters.
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == 0 || c > 0x7F) {
            result.error = what + " has a byte outside 0x01..0x7F at position " + std::to_string(i + 1) + "; " +
                           std::string(rule);
            return result;
        }
    }
    // All bytes are in range here, so the only fault left in a truncated text is its length.
    if (truncated) {
        result.error = what + " is longer than 7 characters; " + std::string(rule);
        return result;
    }
    // Example: "abcdefg " gives "is 8 characters long, with white space at the end", which points
    // to a stray trailing space.
    result.error = what + " is " + std::to_string(text.size()) + " characters long" +
                   (!text.empty() && is_space(text.back()) ? ", with white space at the end" : "") + "; " +
                   std::string(rule);
    return result;
}

// Only the installation's own file passes missing_is_unset, so its absence reads as "no key text
// is set" with the places to set one, not as a read error.
key_result from_file(const std::string& path, const std::string& origin, bool missing_is_unset) {
    std::string where = "the key file " + printable(path) + " (" + origin + ")";
    key_file_text file = read_key_file(path);
    if (!file.ok) {
        key_result result;
        // A refusal of a file that others may use is reported before any errno.
        if (!file.refusal.empty())
            result.error = where + " " + file.refusal;
        else if (missing_is_unset && file.error == ENOENT)
            result.error = "no key text is set: put it (7 characters from 0x01 to 0x7F) in PWCODE_KEY, "
                           "or in a file named by PWCODE_KEY_FILE, or in " + printable(path);
        else
            result.error = "cannot read " + where + ": " + std::strerror(file.error);
        return result;
    }
    // where names both the path and the setting, and becomes the origin in check's messages.
    return check(file.text.view(), where, file.truncated);
}

}  // namespace

key_sources key_sources_from_environment(std::string key_file_option) {
    key_sources sources;
    sources.key_file_option = std::move(key_file_option);
    // A null pointer means the variable is unset. An empty PWCODE_KEY is still a source and fails
    // check as 0 characters long.
    sources.env_key = std::getenv("PWCODE_KEY");
    sources.env_key_file = std::getenv("PWCODE_KEY_FILE");
    return sources;
}

key_result load_key_file(const std::string& path, const std::string& origin) {
    return from_file(path, origin, false);
}

key_result load_key_text(const key_sources& sources) {
    if (!sources.key_file_option.empty()) return from_file(sources.key_file_option, "--key-file", false);
    if (sources.env_key != nullptr) return check(sources.env_key, "PWCODE_KEY");
    if (sources.env_key_file != nullptr) {
        // An empty PWCODE_KEY_FILE gets its own message and is not tried as a path.
        if (*sources.env_key_file == '\0') {
            key_result result;
            result.error = "PWCODE_KEY_FILE is empty: set it to the path of the key file, or unset it";
            return result;
        }
        return from_file(sources.env_key_file, "PWCODE_KEY_FILE", false);
    }
    // Found from the program's own place only when it is the one needed.
    return from_file(sources.config_file.empty() ? installation_key_file() : sources.config_file,
                     "the configuration file", true);
}
