// SPDX-License-Identifier: MIT
#include "key_setting.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "../base/printable.h"
#include "../codec/key.h"
#include "../platform/environment.h"
#include "../platform/installation_key.h"
#include "../platform/read_at_most.h"

namespace {

// Marks r as failed with the kind, message and errno, and returns false so that a caller can end
// with return fail(...). It overwrites any earlier error.
bool fail(key_ring_result& r, key_failure why, std::string message, int error_number = 0) {
    r.ok = false;
    r.failure = why;
    r.error = std::move(message);
    r.error_number = error_number;
    return false;
}

// On a refusal, the message starts with what, naming where the text came from; the text itself
// never goes into it. The memcpy copies exactly key_text_length bytes, so it runs only once
// key_text_refusal has returned empty.
bool add_text(key_ring_result& r, std::string_view text, const std::string& what, bool truncated = false) {
    if (std::string why = key_text_refusal(text, truncated); !why.empty())
        return fail(r, key_failure::invalid, what + " " + why);
    key_text key;
    std::memcpy(key.bytes.data(), text.data(), key_text_length);
    key.bytes[key_text_length] = '\0';
    r.keys.push_back(key);
    return true;
}

// Names where the extra key came from. The count includes keys already in r from earlier files,
// because add_key_file and several -k files append to one ring.
std::string too_many(const std::string& where) {
    return where + " would make more than " + std::to_string(max_ring_keys) +
           " keys in all; a ring holds at most that many (each older key is one more chance for a wrong "
           "text to pass)";
}

// The lines of a key file, each a key text: LF or CR LF ends a line, and
// the one line end after the last was dropped already.
bool add_lines(key_ring_result& r, std::string_view text, bool truncated, const std::string& where) {
    // Any LF makes the text a ring, with messages naming "line N". A single key file line
    // "abcdefg" plus its line end reaches here as "abcdefg" with no LF, because that line end was
    // dropped, so its message names "the key text".
    bool ring = text.find('\n') != std::string_view::npos;
    std::size_t line = 0;
    for (;;) {
        ++line;
        std::size_t end = text.find('\n');
        bool last = end == std::string_view::npos;
        // Example: for "k1\r\nk2", end is 3, the first key is "k1" with CR LF stripped, and after
        // remove_prefix(4) the loop sees "k2" as the last line.
        std::string_view key = last ? text : without_line_end(text.substr(0, end + 1));
        // Checked before each key is added, so a 17th key across all files is refused even when it
        // is valid.
        if (r.keys.size() >= max_ring_keys) return fail(r, key_failure::invalid, too_many(where));
        std::string what = ring ? "line " + std::to_string(line) + " of " + where : "the key text from " + where;
        // An empty last piece of a truncated read is not called blank here. It goes on to add_text
        // with truncated set.
        if (ring && key.empty() && !(last && truncated))
            return fail(r, key_failure::invalid,
                        what +
                            " is empty; a key file holds one key text per line, with no blank line and at most one "
                            "line end after the last");
        // Only the last piece can carry the truncated flag, since only it can have been cut short
        // by the read limit.
        if (!add_text(r, key, what, last && truncated)) return false;
        if (last) return true;
        text.remove_prefix(end + 1);
    }
}

// When the installation's key file at path cannot be read: another
// installation's, side by side with this one, that the user may have meant.
std::string other_key_file_hint(const std::string& path) {
    std::string other = other_installation_key_file(path);
    // An empty result means no other installation's key file was found, so no hint is added.
    if (other.empty()) return {};
    return "; " + printable(other) + " exists: another installation's key file (use -k or PWCODE_KEY_FILE)";
}

// missing_is_unset: a missing file means that no key is set at all (the
// installation's key file).
bool add_file(key_ring_result& r, const std::string& path, const std::string& origin, bool missing_is_unset) {
    std::string where = "the key file " + printable(path) + " (" + origin + ")";
    key_file_text file = read_key_file(path);
    if (!file.ok) {
        // Checked in this order: a file others may reach, then a seal that cannot be opened, then
        // a plain read error.
        if (!file.refusal.empty()) return fail(r, key_failure::not_private, where + " " + file.refusal);
        if (!file.seal_refusal.empty()) return fail(r, key_failure::sealed, where + " " + file.seal_refusal);
        // Only for the installation's key file: a missing file reads as no setting at all, and the
        // message lists every place a key may be set.
        if (missing_is_unset && file.error == ENOENT)
            return fail(r, key_failure::unreadable,
                        "no key text is set: put it (" + std::string(key_text_rule) +
                            ") in PWCODE_KEY, or in a file named by PWCODE_KEY_FILE, or in " + printable(path) +
                            other_key_file_hint(path),
                        file.error);
        return fail(r, key_failure::unreadable,
                    "cannot read " + where + ": " + std::strerror(file.error) +
                        (file.hint.empty() ? std::string() : "; " + file.hint) +
                        (missing_is_unset ? other_key_file_hint(path) : std::string()),
                    file.error);
    }
    std::size_t before = r.keys.size();
    if (!add_lines(r, file.text.view(), file.truncated, where)) return false;
    // Counts only this file's keys, since r may already hold keys from earlier files.
    std::size_t added = r.keys.size() - before;
    if (!r.from.empty()) r.from += ", ";
    r.from += std::string(file.sealed ? "the sealed key file " : "the key file ") + printable(path) + " (" + origin;
    // Example: three keys give "the key file /etc/pwcode/key (-k, 3 keys)"; a single key gives no
    // count.
    r.from += added > 1 ? ", " + std::to_string(added) + " keys)" : ")";
    return true;
}

// Expands the keys once they are all there.
bool finish(key_ring_result& r) {
    // Rebuilt from every key, so calling finish again after add_key_file does not add the earlier
    // keys twice.
    r.ring = key_ring();
    for (const key_text& k : r.keys) r.ring.add(k.c_str());
    r.named = r.keys.size() == 1 ? "the key from " + r.from
                                 : "any of the " + std::to_string(r.keys.size()) + " keys tried, from " + r.from;
    r.ok = true;
    return true;
}

key_result current_of(const key_ring_result& ring) {
    key_result result;
    result.ok = ring.ok;
    result.error = ring.error;
    // Only the first key, the one that encodes, is returned; the others were still checked.
    if (ring.ok) result.key = ring.keys.front();
    return result;
}

}  // namespace

key_sources key_sources_from_environment() {
    key_sources sources;
    sources.env_key = environment_setting("PWCODE_KEY");
    sources.env_key_file = environment_setting("PWCODE_KEY_FILE");
    return sources;
}

key_ring_result load_key_ring(const key_sources& sources) {
    key_ring_result r;
    // The -k files win over every other setting. The first file that fails stops the loop and
    // returns its error, leaving the keys already read unused.
    if (!sources.key_file_options.empty()) {
        for (const std::string& path : sources.key_file_options)
            if (!add_file(r, path, "-k", false)) return r;
        finish(r);
        return r;
    }
    if (sources.env_key != nullptr) {
        // from is set before the text is checked, but named is only built by finish, after the
        // text is accepted.
        r.from = "PWCODE_KEY";
        r.origin = key_origin::environment;
        if (add_text(r, sources.env_key, "PWCODE_KEY")) finish(r);
        return r;
    }
    if (sources.env_key_file != nullptr) {
        // An empty PWCODE_KEY_FILE is refused as ENOENT rather than treated as unset.
        if (*sources.env_key_file == '\0') {
            fail(r, key_failure::unreadable,
                 "PWCODE_KEY_FILE is empty: set it to the path of the key file, or unset it", ENOENT);
            return r;
        }
        if (add_file(r, sources.env_key_file, "PWCODE_KEY_FILE", false)) finish(r);
        return r;
    }
    // Found from the program's own place only when it is the one needed.
    std::string installation = !sources.installation_file.empty()          ? sources.installation_file
                               : sources.find_installation_file != nullptr ? sources.find_installation_file()
                                                                           : installation_key_file();
    // An empty path means the finder saw no place it could trust, so no file is opened.
    if (installation.empty()) {
        fail(r, key_failure::unreadable,
             "no key text is set, and the installation's key file is not looked for: this program runs with other "
             "rights than its caller's, from a place that others could have chosen; name the key file",
             ENOENT);
        return r;
    }
    if (add_file(r, installation, "the installation's key file", true)) finish(r);
    return r;
}

bool add_key_file(key_ring_result& ring, const std::string& path, const std::string& origin) {
    // finish runs only once the file's keys are added, so a failure leaves the ring and named as
    // they were.
    return add_file(ring, path, origin, false) && finish(ring);
}

key_result load_key_text(const key_sources& sources) { return current_of(load_key_ring(sources)); }

key_result load_key_file(const std::string& path, const std::string& origin) {
    key_ring_result r;
    if (add_file(r, path, origin, false)) finish(r);
    return current_of(r);
}
