// SPDX-License-Identifier: MIT
// What the parser, the usage lines, the help and the completions make of
// the command table. A command that exists only here shows that one entry
// in the tables is all a new command needs; the program's own usage lines
// are held to the text users and scripts have seen.
#include "cli/dispatch/command_table.h"
#include "cli/dispatch/args.h"
#include "cli/dispatch/completion.h"
#include "cli/dispatch/help.h"
#include "cli/dispatch/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Prepends the program name as argv[0], so argument numbers in errors count it: in verify --bogus
// p the bad option is argument 2. The program's own tables are used unless others are given.
parse_outcome parse(std::vector<const char*> args, const command_tables& t = program_tables()) {
    args.insert(args.begin(), "pwcode");
    return parse_arguments(static_cast<int>(args.size()), args.data(), t);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A command no build of the program has: verify PATH..., which needs
// --against FILE and takes -k FILE (repeated) and --strict.
constexpr auto verify = static_cast<command_word>(200);

// Each effect stores its value into the parsed arguments and returns an empty string, which the
// parses below accept.
std::string add_key(arguments& a, const option_spec&, const char* value) {
    a.key_files.push_back(value);
    return {};
}
std::string set_strict(arguments& a, const option_spec&, const char*) {
    a.strict = true;
    return {};
}
std::string set_against(arguments& a, const option_spec&, const char* value) {
    a.baseline = value;
    return {};
}
std::string set_help(arguments& a, const option_spec&, const char*) {
    a.show_help = true;
    return {};
}

// Each field shows up below: --against with needed any gives "verify needs --against FILE" and an
// unbracketed usage entry, and -k with repeated gives "[-k FILE]...". -h with every_command joins
// verify's help and completions, though its one use names no command.
const option_spec test_options[] = {
    {.long_name = "against",
     .value = option_value::file,
     .effect = set_against,
     .uses = {{{.command = verify, .help = "the file to verify against", .needed = option_form::any}}}},
    {.short_name = 'k',
     .long_name = "key-file",
     .value = option_value::file,
     .effect = add_key,
     .uses = {{{verify, "a key text; may be repeated", help_list::main, {}, {.repeated = true}}}}},
    {.long_name = "strict", .effect = set_strict, .uses = {{{verify, "refuse what does not decode"}}}},
    {.short_name = 'h',
     .long_name = "help",
     .effect = set_help,
     .uses = {{{command_word::none, "show this help and exit"}}},
     .every_command = true},
};

int run_nothing(const arguments&) { return 0; }

// The plain argument with least 1 and most any_number prints as PATH... and gives "verify needs at
// least one PATH"; help takes at most one COMMAND and is refused with its own text.
const command_entry test_commands[] = {
    {.word = verify,
     .name = "verify",
     .run = run_nothing,
     .forms = {{{.plain = {.kind = argument_kind::path, .name = "PATH", .least = 1, .most = any_number}}}},
     .summary = {{{"verify PATH...", "check the digit texts inside files"}}},
     .help = "Usage: pwcode verify --against FILE [OPTION]... PATH...\n\nOptions:\n"},
    {.word = command_word::help,
     .name = "help",
     .run = run_nothing,
     .forms = {{{.plain = {.kind = argument_kind::command,
                           .name = "COMMAND",
                           .most = 1,
                           .refusal = "help takes at most one command name"}}}},
     .hint = help_hint::general,
     .summary = {{{"help [COMMAND]", "show the help of a command"}}}},
};

// Only these two commands are in the tables, so the bash command list below holds just "verify
// help".
const command_tables tables{test_commands, test_options};

// The test command is run through each reader of the tables: parsing, help text, usage line,
// refusals and the completion scripts.
TEST(CommandTable, ACommandIsOneEntry) {
    parse_outcome p = parse({"verify", "--help"}, tables);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.args.show_help);
    EXPECT_EQ(p.args.help_topic, verify);
    std::string help = help_text(verify, tables);
    EXPECT_TRUE(help.starts_with("Usage: pwcode verify")) << help;
    for (const char* line : {"      --against=FILE", "  -k, --key-file=FILE", "      --strict", "  -h, --help"})
        EXPECT_TRUE(contains(help, std::string("\n") + line)) << line << " in\n" << help;
    // help verify names the same topic as verify --help.
    EXPECT_EQ(parse({"help", "verify"}, tables).args.help_topic, verify);

    // Options print in table order: the needed --against bare, -k by its short name with "...",
    // --strict in brackets, then the plain PATH... and a hint to the command's help.
    EXPECT_EQ(usage_line(verify, tables),
              "usage: pwcode verify --against FILE [-k FILE]... [--strict] PATH...; try 'pwcode verify --help'");
    struct refusal {
        std::vector<const char*> args;
        std::string error;
    };
    // Only the start of each error is compared, so whatever follows it is not held here.
    for (const refusal& r : std::vector<refusal>{
             {{"verify", "--against", "a"}, "verify needs at least one PATH"},
             {{"verify", "p"}, "verify needs --against FILE"},
             {{"verify", "--bogus", "p"}, "argument 2 is not an option of this command"},
             {{"verfy"}, "unknown command; did you mean 'verify'?"},
         }) {
        parse_outcome q = parse(r.args, tables);
        EXPECT_FALSE(q.ok) << r.error;
        EXPECT_TRUE(q.error.starts_with(r.error)) << q.error;
    }
    // Options come before, between and after the paths, in the forms -k k1, --against=a and -kk2,
    // with the value joined to the short option. Both -k values count, and p and q stay in order.
    parse_outcome ok = parse({"verify", "-k", "k1", "--against=a", "p", "-kk2", "q", "--strict"}, tables);
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.args.command, verify);
    // Compares with a vector built from its own first two elements, which holds only when there
    // are exactly two paths.
    EXPECT_EQ(ok.args.paths, (std::vector<const char*>{ok.args.paths[0], ok.args.paths[1]}));
    EXPECT_EQ(std::string(ok.args.paths[1]), "q");
    EXPECT_EQ(ok.args.key_files.size(), 2U);
    EXPECT_TRUE(ok.args.strict);

    // The completions offer it, its options, and files for its PATHs.
    std::string bash = completion_script("bash", tables);
    // All three shell scripts are made from the same tables, so verify's options and file
    // arguments appear with no shell-specific entry.
    EXPECT_TRUE(contains(bash, "local commands=\"verify help\"")) << bash;
    EXPECT_TRUE(contains(bash, "    verify) options=\"--against --key-file --strict --help -k -h\" ;;")) << bash;
    // bash offers files through _pwcode_files once the first word is verify.
    EXPECT_TRUE(contains(bash, "if [[ ${words[1]} == verify ]]; then\n        _pwcode_files")) << bash;
    std::string zsh = completion_script("zsh", tables);
    EXPECT_TRUE(contains(zsh, "    (verify) arguments=('*:path:_files') ;;")) << zsh;
    std::string fish = completion_script("fish", tables);
    EXPECT_TRUE(contains(fish, "complete -c pwcode -n '__fish_seen_subcommand_from verify' -F\n")) << fish;
    // In fish, -r marks that --against needs a value and -F offers files for it.
    EXPECT_TRUE(contains(fish, "-n '__fish_seen_subcommand_from verify' -l against -r -F")) << fish;
}

// Every command reads --help, however many commands there are; the
// legacy form takes even "--help" as a password.
TEST(CommandTable, EveryCommandTakesHelp) {
    // Walks the program's whole command_table(), so a command added later is checked with no
    // change here. legacy gets a second value because it takes exactly two.
    for (const command_entry& c : command_table()) {
        std::vector<const char*> args{c.name.data(), "--help"};
        if (c.word == command_word::legacy) args.push_back("out");
        parse_outcome p = parse(args);
        ASSERT_TRUE(p.ok) << c.name << ": " << p.error;
        if (c.word == command_word::legacy) {
            EXPECT_FALSE(p.args.show_help);
            EXPECT_STREQ(p.args.value, "--help");
        } else {
            EXPECT_TRUE(p.args.show_help) << c.name;
            // help --help shows the general help, so its topic is none rather than help.
            EXPECT_EQ(p.args.help_topic, c.word == command_word::help ? command_word::none : c.word) << c.name;
        }
    }
}

// The usage lines are made from the tables; they read as they always have.
TEST(CommandTable, UsageLinesOfTheProgram) {
    struct line {
        command_word command;
        const char* text;
    };
    using enum command_word;
    // Each line is made from the program's own tables and compared whole, so any change to an
    // option's name, order or brackets fails.
    for (const line& l : std::vector<line>{
             {none,
              "usage: pwcode encode|decode|rekey|scan|keygen|seal|exec|serve|help [OPTION]... [VALUE]; try 'pwcode "
              "--help'"},
             {encode,
              "usage: pwcode encode [-o FILE] [-k FILE] [--lines | -z] [--allow-empty] [PASSWORD]; "
              "try 'pwcode encode --help'"},
             {decode,
              "usage: pwcode decode [-o FILE] [-k FILE]... [--lines | -z] [--allow-empty] [DIGITS]; "
              "try 'pwcode decode --help'"},
             {rekey,
              "usage: pwcode rekey --new-key-file FILE [-k FILE] [-o FILE] [--lines | -z] | pwcode rekey --in-place "
              "[--new-key-file FILE] [-k FILE]... [--old-key-file FILE]... [-r] [--strict] [--baseline FILE] "
              "[--diff] [--check] [--json] PATH...; try 'pwcode rekey --help'"},
             {scan,
              "usage: pwcode scan [-k FILE]... [--old-key-file FILE]... [-r] [--strict] [--baseline FILE] "
              "[--write-baseline FILE] [--json] PATH...; try 'pwcode scan --help'"},
             {keygen, "usage: pwcode keygen [-o FILE] [--sealed] [--with-key KIND]; try 'pwcode keygen --help'"},
             {seal, "usage: pwcode seal [-o FILE] [--with-key KIND] KEYFILE...; try 'pwcode seal --help'"},
             {exec,
              "usage: pwcode exec [-k FILE] [--env NAME=FILE]... [--env-file FILE]... [--decode-env NAME]... "
              "[--file NAME=FILE]... [--reload PID] [--strict] [--allow-empty] -- PROGRAM [ARG]...; "
              "try 'pwcode exec --help'"},
             {serve, "usage: pwcode serve [--socket FILE] [--policy FILE] [-k FILE]...; try 'pwcode serve --help'"},
             {help, "usage: pwcode help [COMMAND]; try 'pwcode --help'"},
             {legacy, "usage: pwcode v PASSWORD OUTFILE | pwcode e DIGITS OUTFILE; try 'pwcode --help'"},
             {completion, "usage: pwcode completion bash|zsh|fish"},
         })
        EXPECT_EQ(usage_line(l.command), l.text);
}

// Refusals made from the tables: an option of the other form of rekey, a
// plain argument too many or too few, an option the form needs.
TEST(CommandTable, RefusalsOfTheProgram) {
    struct refusal {
        std::vector<const char*> args;
        const char* error;
    };
    // Each message is compared whole, unlike the starts_with check for verify, so these exact
    // texts are held.
    for (const refusal& r : std::vector<refusal>{
             {{"rekey", "--in-place", "-z", "p"},
              "rekey --in-place rewrites the files it is given; it takes no -o, --lines or -z"},
             {{"rekey", "--baseline", "b"},
              "--recursive, --strict, --diff, --check, --old-key-file and --baseline go with rekey --in-place"},
             {{"rekey", "--json", "--new-key-file", "k"}, "--json goes with rekey --in-place"},
             {{"rekey", "--in-place"}, "rekey --in-place needs at least one PATH"},
             {{"rekey", "x"}, "rekey takes no value: it reads digit texts from standard input"},
             {{"rekey"}, "rekey needs --new-key-file FILE"},
             {{"encode", "-z", "x"}, "encode -z reads its values from standard input; give no PASSWORD"},
             {{"decode", "--lines", "x"}, "decode --lines reads its values from standard input; give no DIGITS"},
             {{"decode", "x", "y"}, "decode takes at most one DIGITS (quote a value that holds blanks)"},
             {{"scan"}, "scan needs at least one PATH"},
             {{"keygen", "x"}, "keygen takes no value: it makes the key text itself"},
             {{"serve", "x"}, "serve takes no value: it answers the service manager's requests"},
             {{"exec", "--env", "A=f"}, "exec needs the PROGRAM to run, after '--'"},
             {{"exec", "--", "true"}, "exec needs at least one --env, --env-file, --decode-env or --file"},
             {{"help", "encode", "decode"}, "help takes at most one command name"},
             {{"completion", "csh"}, "completion takes the name of a shell: bash, zsh or fish"},
             {{"v", "x"}, "the legacy form takes exactly two arguments after the command word v or e"},
         }) {
        parse_outcome p = parse(r.args);
        EXPECT_FALSE(p.ok) << r.error;
        EXPECT_EQ(p.error, r.error);
    }
}

}  // namespace
