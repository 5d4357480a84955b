#include "key_setting.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "key_location.h"
#include "secret.h"

namespace {

constexpr std::string_view rule = "it must be exactly 7 characters from 0x01 to 0x7F";

// Reads at most limit bytes; a longer file is reported as such by its size.
bool read_key_file(const std::string& path, secret_buffer& text, int& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    constexpr std::size_t limit = 4096;
    text.resize(limit + 1);
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = errno;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return true;
}

key_result check(std::string_view text, const std::string& origin) {
    key_result result;
    if (text.size() != 7) {
        result.error = "the key text from " + origin + " is " + std::to_string(text.size()) +
                       " characters long; " + std::string(rule);
        return result;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == 0 || c > 0x7F) {
            result.error = "the key text from " + origin + " has a character outside 0x01..0x7F at position " +
                           std::to_string(i + 1) + "; " + std::string(rule);
            return result;
        }
        result.key.bytes[i] = text[i];
    }
    result.key.bytes[7] = '\0';
    result.ok = true;
    return result;
}

key_result from_file(const std::string& path, const std::string& origin, bool missing_is_unset) {
    secret_buffer text;
    int error = 0;
    if (!read_key_file(path, text, error)) {
        key_result result;
        if (missing_is_unset && error == ENOENT)
            result.error = "no key text is set: put it (7 characters from 0x01 to 0x7F) in PWCODE_KEY, "
                           "or in a file named by PWCODE_KEY_FILE, or in " + path;
        else
            result.error = "cannot read the key file " + path + " (" + origin + "): " + std::strerror(error);
        return result;
    }
    std::string_view view = text.view();
    if (view.ends_with('\n')) view.remove_suffix(1);
    if (view.ends_with('\r')) view.remove_suffix(1);
    return check(view, "the key file " + path + " (" + origin + ")");
}

}  // namespace

key_sources key_sources_from_environment(std::string key_file_option) {
    key_sources sources;
    sources.key_file_option = std::move(key_file_option);
    sources.env_key = std::getenv("PWCODE_KEY");
    sources.env_key_file = std::getenv("PWCODE_KEY_FILE");
    sources.config_file = installation_key_file();
    return sources;
}

key_result load_key_file(const std::string& path, const std::string& origin) {
    return from_file(path, origin, false);
}

key_result load_key_text(const key_sources& sources) {
    if (!sources.key_file_option.empty()) return from_file(sources.key_file_option, "--key-file", false);
    if (sources.env_key != nullptr) return check(sources.env_key, "PWCODE_KEY");
    if (sources.env_key_file != nullptr) return from_file(sources.env_key_file, "PWCODE_KEY_FILE", false);
    return from_file(sources.config_file, "the configuration file", true);
}
