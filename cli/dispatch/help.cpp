// SPDX-License-Identifier: MIT
#include "help.h"

#include "../../platform/installation_key.h"
#include "command_table.h"
#include "options.h"

#include <algorithm>
#include <vector>

#ifndef PWCODE_VERSION
// Without the build's definition, version_text prints "pwcode unknown".
#define PWCODE_VERSION "unknown"
#endif

namespace {

// Plain literals: nothing here runs before main. Each text is cut where its
// lists of options go, which come from the option table.
constexpr std::string_view general_help =
    "Usage: pwcode COMMAND [OPTION]... [VALUE]\n"
    "       pwcode v PASSWORD OUTFILE\n"
    "       pwcode e DIGITS OUTFILE\n"
    "\n"
    "Turn a password into a text of decimal digits and back. The password is\n"
    "enciphered with IDEA under a 7-character key text; every 16-bit cipher word\n"
    "becomes five digits. This hides passwords from casual reading only: whoever\n"
    "can read the key text can decode every digit text.\n"
    "\n"
    "Commands:\n";

// This is placed between the command list and the general options.
constexpr std::string_view general_help_options =
    "\n"
    "Options:\n";

// This follows the general options and stops just before the installation's key file path, which
// comes from installation_key_file at run time.
constexpr std::string_view general_help_middle =
    "\n"
    "Without a VALUE, encode and decode read it from standard input: on a\n"
    "terminal from a prompt without echo, otherwise up to the end of the input,\n"
    "less one trailing line end. With --lines (or -z) they convert every line\n"
    "(or NUL-terminated record) of standard input. Results go to standard output,\n"
    "or with -o FILE to FILE, which is replaced only when the run succeeds.\n"
    "\n"
    "The legacy form 'pwcode v PASSWORD OUTFILE' (encode) or 'pwcode e DIGITS\n"
    "OUTFILE' (decode) takes its three arguments literally and writes the result\n"
    "to OUTFILE ('-': standard output) without a line end.\n"
    "\n"
    "A key file may hold a ring of key texts, one a line: the first encodes, all\n"
    "are tried in order to decode. -k may be repeated: the keys in order.\n"
    "The key text is taken from the first of: -k FILE, the environment variable\n"
    "PWCODE_KEY, the file named by PWCODE_KEY_FILE, the installation's key file\n"
    "(for this program: ";

// The installation's key file comes between these two parts.
constexpr std::string_view general_help_end =
    ").\n"
    "'pwcode keygen -o FILE' makes a key file readable by its owner only.\n"
    "\n"
    "Examples:\n"
    "  pwcode encode -o secret.txt     ask for a password, write its digit text\n"
    "  pwcode decode < secret.txt      print the password again\n"
    "  pwcode encode --lines < passwords.txt > digits.txt\n"
    "  pwcode rekey --new-key-file new.key -o digits.txt < digits.txt\n"
    "\n"
    "Exit status: 0 success, 1 a value cannot be converted, 2 wrong usage,\n"
    "3 the key setting is missing or invalid, 4 a file cannot be read or written.\n"
    "\n"
    "Run 'pwcode help COMMAND' for the options of a command; see also pwcode(1).\n";

}  // namespace

// A command other than help gets its own text, with its main options and then its in-place
// options, both aligned at column 26. Everything else gets the general help: none, help itself, or
// a topic command_of does not find (null).
std::string help_text(command_word topic, const command_tables& t) {
    const command_entry* c = command_of(topic, t);
    if (c != nullptr && c->word != command_word::help)
        return std::string(c->help) + option_help_lines(topic, help_list::main, 26, t.options) +
               std::string(c->help_in_place) + option_help_lines(topic, help_list::in_place, 26, t.options) +
               std::string(c->help_end);
    std::string text(general_help);
    // Only summary lines with a synopsis become command items, aligned at column 30, so an entry
    // may contribute several lines or none.
    for (const command_entry& command : t.commands)
        for (const command_summary& line : command.summary)
            if (!line.synopsis.empty()) text += help_item(line.synopsis, line.text, 30);
    return text + std::string(general_help_options) +
           option_help_lines(command_word::none, help_list::main, 30, t.options) + std::string(general_help_middle) +
           installation_key_file() + std::string(general_help_end);
}

namespace {

// One form as a usage line gives it: "pwcode rekey --in-place
// [--new-key-file FILE] [-k FILE]... PATH...". The option a form does not
// run without comes first; one of several goes in its place.
std::string form_usage(const command_entry& c, const command_form& form, std::span<const option_spec> options) {
    // order is the option's usage position for this command, and needed records whether this very
    // form cannot run without it.
    struct item {
        signed char order;
        const option_spec* option;
        const option_use* use;
        bool needed;
    };
    std::vector<item> items;
    int needed = 0;
    for (const option_spec& o : options) {
        // --help, and the option that picks a form, which its head names.
        if (o.every_command || (!c.forms[1].selector.empty() && o.is(c.forms[1].selector))) continue;
        if (const option_use* use = use_in_form(c, form, o)) {
            // A needed setting of any applies to every form; otherwise it must name this form.
            bool here = use->needed && (*use->needed == option_form::any || *use->needed == form.form);
            items.push_back({use->usage.order, &o, use, here});
            if (here) ++needed;
        }
    }
    // One needed option goes first, outside brackets.
    for (item& i : items) i.needed = i.needed && needed == 1;
    // The sort is stable, so options with equal order keep their table order.
    std::stable_sort(items.begin(), items.end(), [](const item& x, const item& y) {
        if (x.needed != y.needed) return x.needed;
        return x.order < y.order;
    });
    std::string line = "pwcode ";
    line += form_head(c, form);
    // The last bracket is held back so that a following alternative can be inserted before its
    // ']': " [A]..." plus B becomes " [A | B]...".
    std::string pending;  // the last bracket, left open for an alternative
    for (const item& i : items) {
        std::string written = usage_name(*i.option);
        if (i.option->takes_value()) {
            written += ' ';
            written += value_placeholder(i.option->value);
        }
        // An alternative with no open bracket before it, such as the first item or one after a
        // needed option, is written as an ordinary item.
        if (i.option->usage_alternative && !pending.empty()) {
            std::string alternative = " | ";
            alternative += written;
            pending.insert(pending.rfind(']'), alternative);
            continue;
        }
        line += pending;
        pending.clear();
        if (i.needed) {
            line += ' ';
            line += written;
            continue;
        }
        pending += " [";
        pending += written;
        pending += ']';
        if (i.use->usage.repeated) pending += "...";
    }
    line += pending;
    const plain_arguments& p = form.plain;
    if (p.most == 0) return line;
    if (p.kind == argument_kind::program) {
        line += " -- ";
        line += p.name;
        return line + " [ARG]...";
    }
    // The plain-argument rules: least 0 and most 1 give " [NAME]", most above least otherwise
    // gives " NAME...", and least equal to most gives " NAME". For example, least 1 and most 3
    // give " PATH...".
    bool optional = p.least == 0 && p.most == 1;
    line += optional ? " [" : " ";
    line += p.name;
    if (optional) line += ']';
    if (p.most > p.least && !optional) line += "...";
    return line;
}

}  // namespace

// Every entry whose word matches contributes all its forms, joined by " | ", while the name and
// hint come from the first match. For none, or a word with no entry, the line lists the listed
// commands joined by "|" and the hint stays general.
std::string usage_line(command_word command, const command_tables& t) {
    std::string line = "usage: ";
    const char* separator = "";
    help_hint hint = help_hint::general;
    std::string_view name;
    for (const command_entry& c : t.commands) {
        if (c.word != command || command == command_word::none) continue;
        if (name.empty()) {
            name = c.name;
            hint = c.hint;
        }
        for (const command_form& form : c.used_forms()) {
            line += separator;
            line += form_usage(c, form, t.options);
            separator = " | ";
        }
    }
    if (name.empty()) {
        line += "pwcode ";
        for (const command_entry& c : t.commands) {
            if (!c.listed()) continue;
            line += separator;
            line += c.name;
            separator = "|";
        }
        line += " [OPTION]... [VALUE]";
    }
    // own points to the command's own --help, general to pwcode --help, and none adds no hint.
    switch (hint) {
    case help_hint::own:
        line += "; try 'pwcode ";
        line += name;
        return line + " --help'";
    case help_hint::general: return line + "; try 'pwcode --help'";
    case help_hint::none: break;
    }
    return line;
}

// The literals are joined at compile time, so the view refers to static storage.
std::string_view version_text() { return "pwcode " PWCODE_VERSION "\n"; }
