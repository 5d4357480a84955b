// SPDX-License-Identifier: MIT
#include "findings.h"

#include "../../base/utf8.h"
#include "../common/report.h"
#include "digit_runs.h"

namespace {

// One wording for an undecodable run, whether scan lists it or rekey names it on standard error.
constexpr std::string_view undecodable_text = "a digit run that no given key decodes";

void append_u(std::string& out, char32_t c) {
    constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
}

// Two lowercase hex digits per byte, high nibble first, so a byte 0xC3 gives "c3". The cast keeps
// bytes above 0x7F from shifting as negative values.
std::string hex_bytes(std::string_view text) {
    constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * text.size());
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        out += hex[b >> 4];
        out += hex[b & 0xF];
    }
    return out;
}

// These names are the stable values of the JSON "kind" field. The empty string after the switch is
// reached only for a value outside the enum.
std::string_view kind_name(finding_kind k) {
    switch (k) {
    case finding_kind::text: return "text";
    case finding_kind::undecodable: return "undecodable";
    case finding_kind::ambiguous: return "ambiguous";
    case finding_kind::possible_split: return "possible_split";
    }
    return "";
}

// These names are the stable values of the JSON "action" field.
std::string_view action_name(finding_action a) {
    switch (a) {
    case finding_action::listed: return "listed";
    case finding_action::converted: return "converted";
    case finding_action::would_convert: return "would_convert";
    case finding_action::not_converted: return "not_converted";
    case finding_action::current: return "current";
    case finding_action::left_alone: return "left_alone";
    }
    return "";
}

// JSON's own literals, for the boolean fields.
const char* boolean(bool b) { return b ? "true" : "false"; }

}  // namespace

// The text is walked one UTF-8 sequence at a time. utf8_sequence returns 0 where no valid sequence
// starts, and that byte alone becomes U+FFFD. For "a\xFFb" the result is "a", U+FFFD, "b" in
// quotes, with lossy set.
std::string json_string(std::string_view text, bool* lossy) {
    std::string out = "\"";
    out.reserve(text.size() + 2);
    // lossy is cleared first, so it reports only this call.
    if (lossy != nullptr) *lossy = false;
    while (!text.empty()) {
        char32_t c = 0;
        std::size_t length = utf8_sequence(text, c);
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            if (lossy != nullptr) *lossy = true;
            // Only one byte is dropped, so a valid sequence right after a bad byte is still kept.
            text.remove_prefix(1);
            continue;
        }
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (shown_escaped(c)) append_u(out, c);
        else out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    out += '"';
    return out;
}

// target stays none for anything not shown, such as a run the baseline records.
std::string finding_text(const finding& f, bool rekeying, finding_target& target) {
    target = finding_target::none;
    if (f.baseline) return {};
    std::string where = printable(f.file) + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + ": ";
    switch (f.kind) {
    case finding_kind::undecodable:
        target = rekeying ? finding_target::message : finding_target::listing;
        return where + std::string(undecodable_text);
    case finding_kind::text:
        // Rekey does not name a text it converts in the human form.
        if (rekeying) return {};
        target = finding_target::listing;
        return where + "decodes under key " + std::to_string(f.key);
    case finding_kind::ambiguous: {
        auto name = [&](std::size_t key) {
            return f.new_key != 0 && key == f.new_key ? std::string("the new key") : "key " + std::to_string(key);
        };
        target = rekeying ? finding_target::message : finding_target::listing;
        return where + "ambiguous: " + name(f.key) + " and " + name(f.other_key) +
               " both decode it, to different passwords" + (rekeying ? "; left as it is" : "");
    }
    case finding_kind::possible_split:
        target = rekeying ? finding_target::message : finding_target::listing;
        // The finding holds only where the second run starts. A run with zero offset and length
        // carries other_line and other_column to split_warning.
        return where + split_warning(digit_run{0, 0, f.other_line, f.other_column});
    }
    return {};
}

// file_hex is added only when json_string had to replace a byte, so the exact name can still be
// recovered.
std::string finding_json(const finding& f) {
    bool lossy = false;
    std::string out = "{\"type\":\"finding\",\"file\":" + json_string(f.file, &lossy);
    if (lossy) out += ",\"file_hex\":\"" + hex_bytes(f.file) + "\"";
    out += ",\"line\":" + std::to_string(f.line) + ",\"column\":" + std::to_string(f.column);
    out += ",\"kind\":\"" + std::string(kind_name(f.kind)) + "\"";
    // A key of 0 means no key decodes the run, which is written as JSON null.
    out += ",\"key\":" + (f.key == 0 ? std::string("null") : std::to_string(f.key));
    if (f.kind == finding_kind::ambiguous) out += ",\"other_key\":" + std::to_string(f.other_key);
    if (f.kind == finding_kind::possible_split)
        out +=
            ",\"other_line\":" + std::to_string(f.other_line) + ",\"other_column\":" + std::to_string(f.other_column);
    out += ",\"action\":\"" + std::string(action_name(f.action)) + "\"";
    out += ",\"baseline\":" + std::string(boolean(f.baseline));
    // digits is a run of ASCII digits, so it is written between quotes without escaping.
    if (!f.digits.empty()) out += ",\"digits\":\"" + std::string(f.digits) + "\"";
    if (!f.new_digits.empty()) out += ",\"new_digits\":\"" + std::string(f.new_digits) + "\"";
    return out + "}\n";
}

// The fields come in a fixed order. Entry i of texts_under_key counts key i + 1: {3, 0, 1} means
// three texts under key 1 and one under key 3.
std::string summary_json(const finding_totals& t) {
    auto number = [](std::string_view name, std::size_t n) {
        return ",\"" + std::string(name) + "\":" + std::to_string(n);
    };
    std::string out = "{\"type\":\"summary\",\"command\":\"";
    out += t.rekeying ? "rekey" : "scan";
    out += "\",\"check\":" + std::string(boolean(t.check)) + ",\"strict\":" + boolean(t.strict) +
           ",\"written\":" + boolean(t.written);
    out += number("files_scanned", t.files_scanned) + number("files_changed", t.files_changed) +
           number("texts_converted", t.texts_converted) + number("texts_current", t.texts_current) +
           number("runs_left_alone", t.runs_left_alone) + number("runs_in_baseline", t.runs_in_baseline) +
           number("texts_behind", t.texts_behind) + number("texts_ambiguous", t.texts_ambiguous) +
           number("possible_splits", t.possible_splits);
    out += ",\"texts_under_key\":[";
    for (std::size_t i = 0; i < t.texts_under_key.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(t.texts_under_key[i]);
    }
    out += "],\"failed\":" + std::string(boolean(t.failed)) + ",\"status\":" + std::to_string(t.status);
    return out + "}\n";
}
