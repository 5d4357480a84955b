// SPDX-License-Identifier: MIT
#include "policy.h"

#include "../common/report.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs are stripped; a CR or other control character stays in the text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The lines of a text, each without its LF or CR LF.
template <typename F>
bool each_line(std::string_view text, F&& f) {
    std::size_t number = 0;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Only one CR is taken off, so "x\r\r\n" leaves "x\r".
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!f(++number, line)) return false;
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return true;
}

bool is_pattern_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':' || c == '-' ||
           c == '_' || c == '.' || c == '\\' || c == '@' || c == '*' || c == '?';
}

// "/etc//x" fails on its empty part and "/" fails on its trailing slash, so any path that passes
// names at least one component below the root.
bool valid_path(std::string_view path) {
    if (!path.starts_with('/') || path.ends_with('/')) return false;
    path.remove_prefix(1);
    while (true) {
        std::size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace

bool parse_policy(std::string_view text, policy& into, std::string& error) {
    // On failure, into keeps the rules of the lines before the bad one.
    into.rules.clear();
    return each_line(text, [&](std::size_t number, std::string_view line) {
        std::vector<std::string_view> words;
        while (true) {
            line = trim(line);
            // A word that begins with '#' ends the line, so "a b c # note" gives three words. A
            // '#' inside a word, as in "a#b", stays in it.
            if (line.empty() || line.front() == '#') break;
            std::size_t end = 0;
            while (end < line.size() && !is_blank(line[end])) ++end;
            words.push_back(line.substr(0, end));
            line.remove_prefix(end);
        }
        if (words.empty()) return true;
        auto fail = [&](const std::string& what) {
            error = "line " + std::to_string(number) + ": " + what;
            return false;
        };
        // A control character has no place in a rule; one left after a
        // line end (CR CR LF) would end up inside a FILE or a NAME.
        for (std::string_view w : words)
            for (char c : w)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                    return fail("the word " + printable(w) +
                                " holds a control character, which no unit, ID, FILE or NAME of a rule has");
        // The split cannot give empty words, so an empty ID or FILE never reaches the checks
        // below.
        if (words.size() < 3)
            return fail("a rule is UNIT ID FILE [NAME= [owner-may-write]] [allow-empty]; this line has " +
                        std::to_string(words.size()) + " word(s)");
        policy_rule rule;
        rule.line = number;
        rule.unit = words[0];
        rule.id = words[1];
        rule.file = words[2];
        for (char c : rule.unit)
            if (!is_pattern_character(c))
                return fail("the unit " + printable(rule.unit) +
                            " has a character that no unit name has ('*' and '?' are the wildcards)");
        if (rule.id.find('/') != std::string::npos || rule.id == "." || rule.id == "..")
            return fail("the ID " + printable(rule.id) + " is no credential name");
        if (!valid_path(rule.file))
            return fail("the FILE " + printable(rule.file) +
                        " is not an absolute path of a file (no '.' or '..', no '//', no '/' at its end)");
        // The options may come in any order. A repeated one fails the guard on its branch and
        // falls through to the error.
        for (std::size_t i = 3; i < words.size(); ++i) {
            std::string_view w = words[i];
            if (w == "allow-empty" && !rule.allow_empty) {
                rule.allow_empty = true;
            } else if (w == "owner-may-write" && !rule.owner_may_write) {
                rule.owner_may_write = true;
            } else if (w.size() > 1 && w.back() == '=' && rule.name.empty() && w.find('=') == w.size() - 1) {
                rule.name = w.substr(0, w.size() - 1);
            } else {
                return fail(
                    "after FILE comes NAME= (the line of FILE that holds the digit text), "
                    "owner-may-write or allow-empty, each at most once; not " +
                    printable(w));
            }
        }
        if (rule.owner_may_write && rule.name.empty())
            return fail(
                "owner-may-write is for an application's configuration file (with NAME=); a file that holds "
                "only a digit text is root's");
        into.rules.push_back(std::move(rule));
        return true;
    });
}

// Wildcard matching that backtracks only to the latest '*'. For "*.s" against "a.s", '.' fails
// against 'a', so the star takes one more character, and then ".s" matches.
bool unit_matches(std::string_view pattern, std::string_view unit) {
    std::size_t p = 0, u = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (u < unit.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == unit[u])) {
            ++p;
            ++u;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = u;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            u = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// Rules are tried in file order; a rule needs its ID to match exactly and its unit pattern to
// match.
const policy_rule* find_rule(const policy& p, std::string_view unit, std::string_view id) {
    for (const policy_rule& r : p.rules)
        if (r.id == id && unit_matches(r.unit, unit)) return &r;
    return nullptr;
}

// value is a view into text, so it is valid only while text lives.
bool find_named_value(std::string_view text, std::string_view name, std::string_view& value, std::string& why) {
    std::size_t found = 0, first = 0;
    // The lambda always returns true, so every line is read and each duplicate is counted.
    each_line(text, [&](std::size_t number, std::string_view line) {
        line = trim(line);
        if (line.empty() || line.front() == '#' || line.front() == ';') return true;
        std::size_t eq = line.find('=');
        // The name must match exactly after trimming, letter case included. A line without '=' is
        // skipped.
        if (eq == std::string_view::npos || trim(line.substr(0, eq)) != name) return true;
        if (found++ == 0) {
            first = number;
            value = trim(line.substr(eq + 1));
            // The quotes come off only when both ends hold the same quote and there are at least
            // two characters: "'x'" gives x, and a lone '"' stays as it is.
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
        } else if (found == 2) {
            why = "has " + printable(name) + "= on more than one line (" + std::to_string(first) + " and " +
                  std::to_string(number) + "); it must name one";
        }
        return true;
    });
    if (found == 0) why = "has no line " + printable(name) + "=";
    // On success why is left as it was, and value comes from the single matching line.
    return found == 1;
}
