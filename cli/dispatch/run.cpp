// SPDX-License-Identifier: MIT
#include "run.h"

#include <string>
#include <string_view>

#include "../common/report.h"
#include "../value/output.h"
#include "args.h"
#include "command_table.h"
#include "help.h"

namespace {

int print(std::string_view text) { return write_text("-", text); }

// One line: the message, then the usage with its hint to --help.
int usage_error(const parse_outcome& parsed) {
    report(parsed.error + "; " + std::string(usage_line(parsed.usage_of)));
    return exit_usage;
}

}  // namespace

// Every form of the command line, the legacy v and e included, becomes one
// request; the request then runs: key setting, conversion, output.
int run(int argc, const char* const* argv) {
    parse_outcome parsed = parse_arguments(argc, argv);
    if (!parsed.ok) return usage_error(parsed);
    const arguments& args = parsed.args;
    if (args.command == command_word::version) return print(version_text());
    if (args.show_help) return print(help_text(args.help_topic));
    return command_of(args.command)->run(args);
}
