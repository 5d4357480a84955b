// SPDX-License-Identifier: MIT
#include "command_table.h"

#include "../exec/exec.h"
#include "../files/file_pass.h"
#include "../keys/keygen.h"
#include "../serve/serve.h"
#include "../value/output.h"
#include "commands.h"
#include "completion.h"
#include "help.h"

namespace {

// Writes the help of request.help_topic to "-", the name the help texts give standard output, and
// returns write_text's status as the command's status; the help entry names this as its run.
int run_help(const arguments& request) { return write_text("-", help_text(request.help_topic)); }

// scan has no code of its own: the parsed request goes straight to the file pass, whose status
// becomes the command's.
int run_scan(const arguments& request) { return run_file_pass(request); }

// Prints the completion script of one shell.
int run_completion(const arguments& request) { return write_text("-", completion_script(request.value)); }

// Each command's help is printed in pieces: this text up to "Options:", then the option lines that
// the option table gives encode, then encode_help_end. An option therefore gets its help line from
// the option table, not from here.
constexpr std::string_view encode_help =
    "Usage: pwcode encode [OPTION]... [PASSWORD]\n"
    "       pwcode encode --lines|-z [OPTION]...\n"
    "\n"
    "Encode a password into its digit text: 20 decimal digits for every started\n"
    "group of four bytes. A password is its UTF-8 bytes (on Windows converted\n"
    "from UTF-16), taken as they are: no Unicode normalisation is applied.\n"
    "\n"
    "Without PASSWORD the password is read from standard input: on a terminal\n"
    "from a prompt without echo, asked twice (a mismatch is refused); otherwise\n"
    "everything up to the end of the input, less one trailing line end (LF or\n"
    "CR LF). A PASSWORD on the command line is visible to other local users and\n"
    "may stay in the shell's history. A password that begins with '-' goes\n"
    "after '--'.\n"
    "\n"
    "Options:\n";

// Printed after encode's option lines; its leading blank line sets the examples apart from the
// options.
constexpr std::string_view encode_help_end =
    "\n"
    "Examples:\n"
    "  pwcode encode\n"
    "  printf '%s\\n' \"$password\" | pwcode encode -o db-password.txt\n"
    "  pwcode encode --lines < passwords.txt > digits.txt\n";

// Same layout as encode_help: it stops at "Options:", and decode's option lines follow it.
constexpr std::string_view decode_help =
    "Usage: pwcode decode [OPTION]... [DIGITS]\n"
    "       pwcode decode --lines|-z [OPTION]...\n"
    "\n"
    "Decode a digit text into the password it was made from, under the first key\n"
    "of the ring that takes it. A digit text that is malformed or was made under\n"
    "no key given is refused (status 1); the message says which keys were tried.\n"
    "\n"
    "Without DIGITS the digit text is read from standard input: on a terminal\n"
    "from a prompt without echo; otherwise everything up to the end of the\n"
    "input (white space around the digits is ignored). An empty digit text is\n"
    "refused (status 1) without --allow-empty.\n"
    "\n"
    "Options:\n";

constexpr std::string_view decode_help_end =
    "\n"
    "Examples:\n"
    "  pwcode decode < db-password.txt\n"
    "  password=$(pwcode decode -k /srv/app/pwcode.key < db-password.txt)\n"
    "  pwcode decode --lines < digits.txt | PROGRAM\n";

// rekey's help has three parts because rekey has two forms: this text with the option lines of the
// form without --in-place, then rekey_help_middle with the option lines of the --in-place form,
// then rekey_help_end.
constexpr std::string_view rekey_help =
    "Usage: pwcode rekey --new-key-file=FILE [OPTION]...\n"
    "       pwcode rekey --in-place [--new-key-file=FILE] [OPTION]... PATH...\n"
    "\n"
    "Move digit texts to a new key text: read digit texts from standard input,\n"
    "one a line, decode each under the current key text and write it encoded\n"
    "under the key text in FILE, one a line, in order. A digit text that does\n"
    "not decode under the current key (any key of its ring) stops the run\n"
    "(status 1).\n"
    "\n"
    "Options:\n";

// Given as the entry's help_in_place; its closing blank line sets it apart from the option lines
// of the --in-place form that follow it.
constexpr std::string_view rekey_help_middle =
    "\n"
    "With --in-place, the digit texts inside the files PATH... are moved to the\n"
    "new key: every maximal run of digits whose length is a multiple of 20 and\n"
    "that decodes under a given key is replaced by its digit text under the new\n"
    "key; every other byte stays as it was. A text that decodes under the new\n"
    "key already is left as it is, so a second run changes nothing. A file is\n"
    "replaced (keeping its owner, mode and ACL) only when one of its texts\n"
    "changed, and not when it changed while pwcode rewrote it (status 4). A run\n"
    "that no given key decodes is left alone and reported as FILE:LINE:COLUMN,\n"
    "unless it has a five-digit group above 65535 (no key makes one) or the\n"
    "baseline records it. Without --new-key-file the texts move to the current\n"
    "key, the first of the ring. A summary line ends the output.\n"
    "\n";

// Printed after the --in-place form's option lines, so its examples cover both forms at the very
// end.
constexpr std::string_view rekey_help_end =
    "\n"
    "Examples:\n"
    "  pwcode rekey --new-key-file new.key < digits.txt > digits.new\n"
    "  pwcode rekey -k old.key --new-key-file new.key -o digits.txt < digits.txt\n"
    "  pwcode rekey --in-place -r -k old.key --new-key-file new.key /etc/app\n"
    "  pwcode rekey --in-place -r --strict --baseline baseline -k old.key \\\n"
    "      --new-key-file new.key /etc/app\n";

// Like encode_help, it stops at "Options:"; scan has one form only, so scan_help_end follows its
// option lines directly.
constexpr std::string_view scan_help =
    "Usage: pwcode scan [OPTION]... PATH...\n"
    "\n"
    "List the digit texts inside the files PATH...: every maximal run of digits\n"
    "whose length is a multiple of 20 and that decodes under a given key, as\n"
    "'FILE:LINE:COLUMN: decodes under key N' (key 1 is the current key, the\n"
    "first -k or the usual key setting; then the other -k and --old-key-file in\n"
    "order). A run of that length that no key decodes (perhaps an account\n"
    "number) is listed as 'a digit run that no given key decodes', unless it has\n"
    "a five-digit group above 65535 (no key makes one) or the baseline records\n"
    "it. No password is ever shown. COLUMN counts bytes.\n"
    "\n"
    "Status 1 when a text decodes only under a key other than key 1 (left\n"
    "behind by a rotation), or with --strict when a run is listed as decoding\n"
    "under no key.\n"
    "\n"
    "A baseline records such runs that are known to be no digit texts, by file\n"
    "and a salted SHA-256 of their digits (never the digits), so that --strict\n"
    "can stay on: an edit elsewhere in the file keeps it good. Check the list\n"
    "first: a run under a key not given is recorded as well.\n"
    "\n"
    "Options:\n";

constexpr std::string_view scan_help_end =
    "\n"
    "Examples:\n"
    "  pwcode scan -r -k /etc/pwcode/key /etc/app\n"
    "  pwcode scan -r -k key --write-baseline baseline /etc/app\n"
    "  pwcode scan -r -k new.key -k old.key config/\n";

// keygen's entry takes no plain argument at all (none_because), so everything named in this usage
// line comes from the option table.
constexpr std::string_view keygen_help =
    "Usage: pwcode keygen [--sealed [--with-key KIND]] [-o FILE]\n"
    "\n"
    "Make a new key text: 7 characters drawn at random from the printable ASCII\n"
    "characters 0x21 to 0x7E, followed by a line end. FILE is created readable\n"
    "and writable by its owner only (0600); an existing FILE or a symbolic link\n"
    "is never replaced (status 4). Without -o (or with FILE '-') the key text\n"
    "goes to standard output.\n"
    "\n"
    "With --sealed the key is sealed to this machine by systemd-creds (as root)\n"
    "and only the sealed form is written: every pwcode command reads it where\n"
    "it reads a key file, on this machine only (status 3 elsewhere).\n"
    "\n"
    "Options:\n";

constexpr std::string_view keygen_help_end =
    "\n"
    "Example, a key file that the group 'app' may read:\n"
    "  install -d -m 750 -g app /etc/pwcode\n"
    "  pwcode keygen -o /etc/pwcode/key\n"
    "  chgrp app /etc/pwcode/key && chmod 640 /etc/pwcode/key\n";

// seal's entry takes KEYFILE as a path argument from one to any_number times, which is what
// "KEYFILE..." in this usage line stands for.
constexpr std::string_view seal_help =
    "Usage: pwcode seal [--with-key KIND] KEYFILE... [-o FILE]\n"
    "\n"
    "Seal the keys of the key file KEYFILE (a key or a ring) to this machine\n"
    "with systemd-creds, as root; several KEYFILEs make one ring, their keys in\n"
    "the order given, as several -k do. FILE, a new file created 0600, opens on\n"
    "this machine only, where every pwcode command takes it as a key file; a\n"
    "copy of it (a backup, a disk image, a copied /etc) opens nowhere else.\n"
    "KEYFILE is left as it is: remove it once the sealed file works, keeping a\n"
    "copy of the key away from the machine. A sealed KEYFILE is unsealed and\n"
    "sealed anew. Status 3: a KEYFILE holds no keys, or they cannot be sealed\n"
    "here; status 4: FILE exists or cannot be written. Without -o (or with\n"
    "FILE '-') the sealed text goes to standard output.\n"
    "\n"
    "Options:\n";

constexpr std::string_view seal_help_end =
    "\n"
    "Example, the installation's key file sealed in its place:\n"
    "  pwcode seal /etc/pwcode/key -o /etc/pwcode/key.sealed\n"
    "  mv /etc/pwcode/key.sealed /etc/pwcode/key\n";

// PROGRAM is an argument_kind::program argument, the kind after which the command's own options
// end, as the '--' in this usage line shows.
constexpr std::string_view exec_help =
    "Usage: pwcode exec [OPTION]... -- PROGRAM [ARG]...\n"
    "  or:  pwcode exec --reload PID\n"
    "\n"
    "Run PROGRAM with the passwords it needs, decoded in memory: never written\n"
    "to disk, never put in an argument. Everything is decoded before PROGRAM\n"
    "starts; any refusal (status 1 to 4) and PROGRAM never runs. PROGRAM is\n"
    "found on PATH as a shell finds it; pwcode's options end at PROGRAM.\n"
    "\n"
    "Options:\n";

// Printed after exec's option lines; exec has one form, so there is no middle part before it.
constexpr std::string_view exec_help_end =
    "\n"
    "Without --file, pwcode replaces itself with PROGRAM. With --file it stays\n"
    "as PROGRAM's parent, holding the copies (in memory, readable by this user\n"
    "only, gone when pwcode ends), passes on TERM, INT, HUP, QUIT, USR1, USR2\n"
    "and WINCH, and ends with PROGRAM's status, or by the signal that ended it.\n"
    "On HUP it decodes the --file files again into the same paths, then passes\n"
    "HUP on (if one does not decode: copies kept, no HUP, a message); a HUP\n"
    "before PROGRAM has started has everything decoded again before it starts.\n"
    "Should pwcode be killed, PROGRAM is sent TERM. Under systemd (Type=notify)\n"
    "it says when PROGRAM has started and how each reload went, and\n"
    "ExecReload=pwcode exec --reload $MAINPID makes a failed reload fail.\n"
    "PROGRAM not found: status 127; not executable: 126. PWCODE_KEY is not\n"
    "passed on.\n"
    "A variable is readable by the same user through /proc; a copy's path is\n"
    "in the environment, its content is not.\n"
    "\n"
    "Examples:\n"
    "  pwcode exec --env PGPASSWORD=/etc/shop/db.digits -- psql -h db shop\n"
    "  pwcode exec --decode-env SMTP_PASSWORD -- /usr/bin/mailer\n"
    "  pwcode exec --env-file /etc/shop/shop.env -- /usr/bin/shop-server\n"
    "  pwcode exec --file CFG=/etc/shop/app.properties -- java -jar shop.jar --config {CFG}\n";

// serve's entry takes no plain argument, so everything it is given comes through the options named
// in this usage line.
constexpr std::string_view serve_help =
    "Usage: pwcode serve [--socket FILE] [--policy FILE] [-k FILE]...\n"
    "\n"
    "Answer systemd's LoadCredential=ID:SOCKET requests: each unit gets the\n"
    "passwords its rules in the policy give it, and only the server reads the\n"
    "key. The socket comes from a systemd socket unit, or --socket makes it.\n"
    "Only the service manager may ask: root, or this user for a user's manager.\n"
    "The policy and the key are read afresh for every request. One line for\n"
    "every request (unit, ID, granted or refused and why), in the journal where\n"
    "systemd runs the server (also in the asking unit's own), else on standard\n"
    "error. TERM answers what is under way, then stops.\n"
    "\n"
    "Options:\n";

constexpr std::string_view serve_help_end =
    "\n"
    "The policy, one rule a line ('#' starts a comment; the first rule that\n"
    "fits holds):\n"
    "  UNIT ID FILE [NAME= [owner-may-write]] [allow-empty]\n"
    "UNIT may hold '*' and '?'; FILE (an absolute path, no link on the way)\n"
    "holds one digit text, or with NAME= the digit text is the value of its one\n"
    "line NAME=. FILE and its directories must be root's, writable by root\n"
    "alone; owner-may-write lets FILE's owner write it (its account may then\n"
    "have any digit text decoded). A refusal sends more than systemd takes, so\n"
    "that the unit fails to start rather than start with an empty credential.\n"
    "\n"
    "Example policy:\n"
    "  shop@*.service   db  /etc/shop/db.digits\n"
    "  billing.service  db  /etc/billing/app.conf  db_password=\n"
    "and in shop@.service: LoadCredential=db:/run/pwcode/credentials.sock\n";

// A single piece with no "Options:" and no help_end: the v and e entries give only .help, and both
// point at this same text.
constexpr std::string_view legacy_help =
    "Usage: pwcode v PASSWORD OUTFILE\n"
    "       pwcode e DIGITS OUTFILE\n"
    "\n"
    "The legacy form, kept for existing scripts. v writes the digit text of\n"
    "PASSWORD to OUTFILE, e writes the password that DIGITS was made from. The\n"
    "three arguments are taken literally (a password such as '--help' is a\n"
    "password); OUTFILE '-' is standard output. The result has no line end.\n"
    "\n"
    "Examples:\n"
    "  pwcode v 'correct horse' secret.txt\n"
    "  pwcode e \"$(cat secret.txt)\" -\n";

// Also a single piece; the completion entry has no summary lines, so completion is not listed,
// although find_command still finds it by name.
constexpr std::string_view completion_help =
    "Usage: pwcode completion bash|zsh|fish\n"
    "\n"
    "Print the completion script of a shell for pwcode's commands and options,\n"
    "as installed with pwcode (bash: share/bash-completion/completions/pwcode,\n"
    "zsh: share/zsh/vendor-completions/_pwcode under /usr, otherwise\n"
    "share/zsh/site-functions/_pwcode, fish:\n"
    "share/fish/vendor_completions.d/pwcode.fish).\n";

using enum command_word;

// The plain arguments of a command that takes none.
constexpr plain_arguments none_because(std::string_view why) { return {.why_none = why}; }

// The plain arguments of scan and of rekey --in-place: one PATH or more, with any_number (1 << 30)
// standing for no upper bound. With no refusal set, a missing PATH gets the generic message, such
// as "scan needs at least one PATH".
constexpr plain_arguments paths{.kind = argument_kind::path, .name = "PATH", .least = 1, .most = any_number};

// Shared by v and e, which differ only in the name of their first argument; least and most of 2
// make any other count refused with this text.
constexpr std::string_view legacy_refusal = "the legacy form takes exactly two arguments after the command word v or e";

// The entries appear in the general help's order. An entry with empty summary lines (v, e,
// completion) is unlisted, and an entry with no run (v, e) is turned by the parser into encode or
// decode. Every entry but rekey fills forms[0] only, leaving forms[1] with an empty selector, so
// used_forms gives one form. Usage errors point to each command's own help, except for help, v and
// e (the general help) and completion (no hint).
constexpr command_entry table[] = {
    {.word = encode,
     .name = "encode",
     .run = run_command,
     .forms = {{{.plain = {.kind = argument_kind::value, .name = "PASSWORD", .most = 1, .none_when_filtering = true}}}},
     .summary = {{{"encode [PASSWORD]", "encode a password into its digit text"}}},
     .help = encode_help,
     .help_end = encode_help_end},
    {.word = decode,
     .name = "decode",
     .run = run_command,
     .forms = {{{.plain = {.kind = argument_kind::value, .name = "DIGITS", .most = 1, .none_when_filtering = true}}}},
     .summary = {{{"decode [DIGITS]", "decode a digit text into its password"}}},
     .help = decode_help,
     .help_end = decode_help_end},
    {.word = rekey,
     .name = "rekey",
     .run = run_command,
     .forms = {{{.form = option_form::without_in_place,
                 .plain = none_because("it reads digit texts from standard input")},
                {.form = option_form::in_place,
                 .selector = "in-place",
                 .about = "rewrites the files it is given",
                 .plain = paths}}},
     .summary = {{{"rekey --new-key-file FILE", "re-encode digit texts under the key text in FILE"},
                  {"rekey --in-place [--new-key-file FILE] PATH...", "the same for the digit texts inside files"}}},
     .help = rekey_help,
     .help_in_place = rekey_help_middle,
     .help_end = rekey_help_end},
    {.word = scan,
     .name = "scan",
     .run = run_scan,
     .forms = {{{.plain = paths}}},
     .summary = {{{"scan PATH...", "list the digit texts inside files"}}},
     .help = scan_help,
     .help_end = scan_help_end},
    {.word = keygen,
     .name = "keygen",
     .run = run_keygen,
     .forms = {{{.plain = none_because("it makes the key text itself")}}},
     .summary = {{{"keygen [-o FILE]", "make a new random key text"}}},
     .help = keygen_help,
     .help_end = keygen_help_end},
    {.word = seal,
     .name = "seal",
     .run = run_seal,
     .forms = {{{.plain = {.kind = argument_kind::path,
                           .name = "KEYFILE",
                           .least = 1,
                           .most = any_number,
                           .refusal = "seal needs a KEYFILE: the key file to seal"}}}},
     .summary = {{{"seal KEYFILE... [-o FILE]", "seal a key file to this machine"}}},
     .help = seal_help,
     .help_end = seal_help_end},
    {.word = exec,
     .name = "exec",
     .run = run_exec,
     .forms = {{{.plain = {.kind = argument_kind::program,
                           .name = "PROGRAM",
                           .least = 1,
                           .most = any_number,
                           .refusal = "exec needs the PROGRAM to run, after '--'"}}}},
     .summary = {{{"exec [OPTION]... -- PROGRAM [ARG]...", "run PROGRAM with the passwords it needs"}}},
     .help = exec_help,
     .help_end = exec_help_end},
    {.word = serve,
     .name = "serve",
     .run = run_serve,
     .forms = {{{.plain = none_because("it answers the service manager's requests")}}},
     .summary = {{{"serve [--socket FILE] [--policy FILE]", "answer systemd's LoadCredential= requests"}}},
     .help = serve_help,
     .help_end = serve_help_end},
    {.word = help,
     .name = "help",
     .run = run_help,
     .forms = {{{.plain = {.kind = argument_kind::command,
                           .name = "COMMAND",
                           .most = 1,
                           .refusal = "help takes at most one command name"}}}},
     .hint = help_hint::general,
     .summary = {{{"help [COMMAND]", "show the help of a command"}}}},
    // The legacy form: pwcode v PASSWORD OUTFILE, pwcode e DIGITS OUTFILE.
    // The parser makes it an encode or a decode.
    {.word = legacy,
     .name = "v",
     .forms = {{{.plain = {.kind = argument_kind::legacy,
                           .name = "PASSWORD OUTFILE",
                           .least = 2,
                           .most = 2,
                           .refusal = legacy_refusal}}}},
     .hint = help_hint::general,
     .help = legacy_help},
    {.word = legacy,
     .name = "e",
     .forms = {{{.plain = {.kind = argument_kind::legacy,
                           .name = "DIGITS OUTFILE",
                           .least = 2,
                           .most = 2,
                           .refusal = legacy_refusal}}}},
     .hint = help_hint::general,
     .help = legacy_help},
    // Run when the program is built, for the scripts installed beside it.
    {.word = completion,
     .name = "completion",
     .run = run_completion,
     .forms = {{{.plain = {.kind = argument_kind::shell,
                           .name = "bash|zsh|fish",
                           .least = 1,
                           .most = 1,
                           .refusal = "completion takes the name of a shell: bash, zsh or fish"}}}},
     .hint = help_hint::none,
     .help = completion_help},
};

}  // namespace

// The tables are built once, on the first call, and last until the program ends; commands spans
// the whole table array in place, so its order and length are the array's, and callers may keep
// the reference.
const command_tables& program_tables() {
    static const command_tables program{table, option_table()};
    return program;
}

// A linear search by exact, case-sensitive name, so "v" and "e" are found as separate entries and
// unlisted commands are found as well; with the program's tables, any other word, an empty one
// included, gives null.
const command_entry* find_command(std::string_view word, const command_tables& t) {
    for (const command_entry& c : t.commands)
        if (c.name == word) return &c;
    return nullptr;
}

// Returns the first entry with that word: for command_word::legacy that is the "v" entry, which
// comes before "e". With the program's tables, command_word::none gives null, because every entry
// sets its word.
const command_entry* command_of(command_word word, const command_tables& t) {
    for (const command_entry& c : t.commands)
        if (c.word == word) return &c;
    return nullptr;
}

// forms[1] always exists, since forms is a std::array of two, so this index is valid even for
// one-form commands; their empty selector sends them straight to forms[0]. For rekey, any given
// option matching "in-place" picks the second form, wherever it stood on the command line;
// otherwise the first form is used.
const command_form& form_in(const command_entry& entry, std::span<const option_spec* const> given) {
    const command_form& second = entry.forms[1];
    if (!second.selector.empty())
        for (const option_spec* o : given)
            if (o->is(second.selector)) return second;
    return entry.forms[0];
}

// For rekey's second form this gives "rekey --in-place"; for any form without a selector it gives
// just the name, such as "scan".
std::string form_head(const command_entry& entry, const command_form& form) {
    std::string head(entry.name);
    if (!form.selector.empty()) {
        head += " --";
        head += form.selector;
    }
    return head;
}

// Walks the option's uses in order. A use fits when use_by accepts it for c and its rule names
// this form or option_form::any. A fitting use in the form's own help list is returned at once;
// otherwise the first fitting use is returned. Null when nothing fits means the form does not take
// o.
const option_use* use_in_form(const command_entry& c, const command_form& form, const option_spec& o) {
    // Only an in_place form reads the in_place list; every other form, option_form::any among
    // them, reads the main list.
    help_list own = form.form == option_form::in_place ? help_list::in_place : help_list::main;
    const option_use* first = nullptr;
    for (const option_use& use : o.uses) {
        // A use with empty help text ends the list: uses after it are never looked at, so an empty
        // entry must come after the last real one.
        if (use.help.empty()) break;
        if (!use_by(c.word, o, use)) continue;
        if (use.rule.form != option_form::any && use.rule.form != form.form) continue;
        // A use in the form's own list wins over one found earlier in the other list, even though
        // that one came first in uses.
        if (use.list == own) return &use;
        // Set only once, so the fallback is the earliest fitting use, not the latest.
        if (first == nullptr) first = &use;
    }
    // Either the first fitting use from the other list, or null when no use fits.
    return first;
}
