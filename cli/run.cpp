/*
 * Takes the argument vector to an exit status. The three-argument legacy form is recognised before
 * any parsing. Otherwise the parsed arguments lead, in this order of precedence, to the version
 * text, the help text, key generation or the general command runner.
 */
#include "run.h"

#include <string>
#include <string_view>

#include "args.h"
#include "commands.h"
#include "help.h"
#include "key_setting.h"
#include "keygen.h"
#include "output.h"
#include "legacy.h"
#include "report.h"

namespace {

// Uses the same writer as command results, so a failure to write to standard output gives exit
// status 4.
int print(std::string_view text) { return write_text("-", text); }

// One line: the message, then the usage with its hint to --help.
int usage_error(const parse_outcome& parsed) {
    report(parsed.error + "; " + std::string(usage_line(parsed.usage_of)));
    return exit_usage;
}

// pwcode v PASSWORD OUTFILE / pwcode e DIGITS OUTFILE: exactly three
// arguments, taken literally.
bool is_legacy(int argc, const char* const* argv) {
    // The count includes the program name, so "pwcode v" with any other number of arguments goes
    // through the parser instead.
    if (argc != 4) return false;
    std::string_view word = argv[1];
    return word == "v" || word == "e";
}

int run_legacy(const char* const* argv) {
    // The key is loaded before the command word is looked at, so a missing or invalid key gives
    // exit status 3 for both forms.
    key_result key = load_key_text(key_sources_from_environment());
    if (!key.ok) {
        report(key.error);
        return exit_key;
    }
    // is_legacy let only v or e through, so any word that is not v is e.
    if (argv[1][0] == 'v') return legacy_encode(argv[2], argv[3], key.key);
    return legacy_decode(argv[2], argv[3], key.key);
}

}  // namespace

int run(int argc, const char* const* argv) {
    if (is_legacy(argc, argv)) return run_legacy(argv);

    parse_outcome parsed = parse_arguments(argc, argv);
    if (!parsed.ok) return usage_error(parsed);
    const arguments& args = parsed.args;
    // The version word is checked before help, so --help alongside it still prints the version.
    if (args.command == command_word::version) return print(version_text());
    if (args.show_help) return print(help_text(args.help_topic));
    if (args.command == command_word::keygen) return run_keygen(args);
    return run_command(args);
}
