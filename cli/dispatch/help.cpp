// SPDX-License-Identifier: MIT
#include "help.h"

#include "../../platform/installation_key.h"
#include "command_table.h"
#include "options.h"

#ifndef PWCODE_VERSION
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

constexpr std::string_view general_help_options =
    "\n"
    "Options:\n";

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

std::string help_text(command_word topic) {
    const command_entry* c = command_of(topic);
    if (c != nullptr && c->word != command_word::help)
        return std::string(c->help) + option_help_lines(topic, help_list::main, 26) + std::string(c->help_in_place) +
               option_help_lines(topic, help_list::in_place, 26) + std::string(c->help_end);
    std::string text(general_help);
    for (const command_entry& command : command_table())
        for (const command_summary& line : command.summary)
            if (!line.synopsis.empty()) text += help_item(line.synopsis, line.text, 30);
    return text + std::string(general_help_options) + option_help_lines(command_word::none, help_list::main, 30) +
           std::string(general_help_middle) + installation_key_file() + std::string(general_help_end);
}

std::string usage_line(command_word command) {
    if (const command_entry* c = command_of(command)) return std::string(c->usage);
    std::string line = "usage: pwcode ";
    const char* separator = "";
    for (const command_entry& c : command_table()) {
        if (!c.listed()) continue;
        line += separator;
        line += c.name;
        separator = "|";
    }
    return line + " [OPTION]... [VALUE]; try 'pwcode --help'";
}

std::string_view version_text() { return "pwcode " PWCODE_VERSION "\n"; }
