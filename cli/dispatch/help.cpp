#include "help.h"

#include "../../platform/installation_key.h"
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
    "Commands:\n"
    "  encode [PASSWORD]           encode a password into its digit text\n"
    "  decode [DIGITS]             decode a digit text into its password\n"
    "  rekey --new-key-file FILE   re-encode digit texts under the key text in FILE\n"
    "  rekey --in-place [--new-key-file FILE] PATH...\n"
    "                              the same for the digit texts inside files\n"
    "  scan PATH...                list the digit texts inside files\n"
    "  keygen [-o FILE]            make a new random key text\n"
    "  exec [OPTION]... -- PROGRAM [ARG]...\n"
    "                              run PROGRAM with the passwords it needs\n"
    "  serve [--socket FILE] [--policy FILE]\n"
    "                              answer systemd's LoadCredential= requests\n"
    "  help [COMMAND]              show the help of a command\n"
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

constexpr std::string_view encode_help_end =
    "\n"
    "Examples:\n"
    "  pwcode encode\n"
    "  printf '%s\\n' \"$password\" | pwcode encode -o db-password.txt\n"
    "  pwcode encode --lines < passwords.txt > digits.txt\n";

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

constexpr std::string_view rekey_help_end =
    "\n"
    "Examples:\n"
    "  pwcode rekey --new-key-file new.key < digits.txt > digits.new\n"
    "  pwcode rekey -k old.key --new-key-file new.key -o digits.txt < digits.txt\n"
    "  pwcode rekey --in-place -r -k old.key --new-key-file new.key /etc/app\n"
    "  pwcode rekey --in-place -r --strict --baseline baseline -k old.key \\\n"
    "      --new-key-file new.key /etc/app\n";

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

constexpr std::string_view keygen_help =
    "Usage: pwcode keygen [-o FILE]\n"
    "\n"
    "Make a new key text: 7 characters drawn at random from the printable ASCII\n"
    "characters 0x21 to 0x7E, followed by a line end. FILE is created readable\n"
    "and writable by its owner only (0600); an existing FILE or a symbolic link\n"
    "is never replaced (status 4). Without -o (or with FILE '-') the key text\n"
    "goes to standard output.\n"
    "\n"
    "Options:\n";

constexpr std::string_view keygen_help_end =
    "\n"
    "Example, a key file that the group 'app' may read:\n"
    "  install -d -m 750 -g app /etc/pwcode\n"
    "  pwcode keygen -o /etc/pwcode/key\n"
    "  chgrp app /etc/pwcode/key && chmod 640 /etc/pwcode/key\n";

constexpr std::string_view exec_help =
    "Usage: pwcode exec [OPTION]... -- PROGRAM [ARG]...\n"
    "\n"
    "Run PROGRAM with the passwords it needs, decoded in memory: never written\n"
    "to disk, never put in an argument. Everything is decoded before PROGRAM\n"
    "starts; any refusal (status 1 to 4) and PROGRAM never runs. PROGRAM is\n"
    "found on PATH as a shell finds it; pwcode's options end at PROGRAM.\n"
    "\n"
    "Options:\n";

constexpr std::string_view exec_help_end =
    "\n"
    "Without --file, pwcode replaces itself with PROGRAM. With --file it stays\n"
    "as PROGRAM's parent, holding the copies (in memory, readable by this user\n"
    "only, gone when pwcode ends), passes on TERM, INT, HUP, QUIT, USR1, USR2\n"
    "and WINCH, and ends with PROGRAM's status, or by the signal that ended it.\n"
    "On HUP it decodes the --file files again into the same paths, then passes\n"
    "HUP on (if one does not decode: copies kept, no HUP, a message). PROGRAM\n"
    "not found: status 127; not executable: 126. PWCODE_KEY is not passed on.\n"
    "A variable is readable by the same user through /proc; a copy's path is\n"
    "in the environment, its content is not.\n"
    "\n"
    "Examples:\n"
    "  pwcode exec --env PGPASSWORD=/etc/shop/db.digits -- psql -h db shop\n"
    "  pwcode exec --decode-env SMTP_PASSWORD -- /usr/bin/mailer\n"
    "  pwcode exec --env-file /etc/shop/shop.env -- /usr/bin/shop-server\n"
    "  pwcode exec --file CFG=/etc/shop/app.properties -- java -jar shop.jar --config {CFG}\n";

constexpr std::string_view serve_help =
    "Usage: pwcode serve [--socket FILE] [--policy FILE] [-k FILE]...\n"
    "\n"
    "Answer systemd's LoadCredential=ID:SOCKET requests: each unit gets the\n"
    "passwords its rules in the policy give it, and only the server reads the\n"
    "key. The socket comes from a systemd socket unit, or --socket makes it.\n"
    "Only the service manager may ask: root, or this user for a user's manager.\n"
    "The policy and the key are read afresh for every request. One line on\n"
    "standard error for every request: unit, ID, granted or refused and why.\n"
    "\n"
    "Options:\n";

constexpr std::string_view serve_help_end =
    "\n"
    "The policy, one rule a line ('#' starts a comment; the first rule that\n"
    "fits holds):\n"
    "  UNIT ID FILE [NAME=] [allow-empty]\n"
    "UNIT may hold '*' and '?'; FILE (an absolute path, no link on the way)\n"
    "holds one digit text, or with NAME= the digit text is the value of its one\n"
    "line NAME=. A refusal sends more than systemd takes, so that the unit\n"
    "fails to start rather than start with an empty credential.\n"
    "\n"
    "Example policy:\n"
    "  shop@*.service   db  /etc/shop/db.digits\n"
    "  billing.service  db  /etc/billing/app.conf  db_password=\n"
    "and in shop@.service: LoadCredential=db:/run/pwcode/credentials.sock\n";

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

}  // namespace

std::string help_text(command_word topic) {
    auto with_options = [topic](std::string_view head, std::string_view tail) {
        return std::string(head) + option_help_lines(topic, help_list::main, 26) + std::string(tail);
    };
    switch (topic) {
    case command_word::encode: return with_options(encode_help, encode_help_end);
    case command_word::decode: return with_options(decode_help, decode_help_end);
    case command_word::rekey:
        return with_options(rekey_help, rekey_help_middle) + option_help_lines(topic, help_list::in_place, 26) +
               std::string(rekey_help_end);
    case command_word::scan: return with_options(scan_help, scan_help_end);
    case command_word::keygen: return with_options(keygen_help, keygen_help_end);
    case command_word::exec: return with_options(exec_help, exec_help_end);
    case command_word::serve: return with_options(serve_help, serve_help_end);
    case command_word::legacy: return std::string(legacy_help);
    default:
        return std::string(general_help) + option_help_lines(command_word::none, help_list::main, 30) +
               std::string(general_help_middle) + installation_key_file() + std::string(general_help_end);
    }
}

std::string_view usage_line(command_word command) {
    switch (command) {
    case command_word::encode:
        return "usage: pwcode encode [-o FILE] [-k FILE] [--lines | -z] [--allow-empty] [PASSWORD]; "
               "try 'pwcode encode --help'";
    case command_word::decode:
        return "usage: pwcode decode [-o FILE] [-k FILE]... [--lines | -z] [--allow-empty] [DIGITS]; try 'pwcode "
               "decode --help'";
    case command_word::rekey:
        return "usage: pwcode rekey --new-key-file FILE [-k FILE] [-o FILE] [--lines | -z] | pwcode rekey --in-place "
               "[--new-key-file FILE] [-k FILE]... [--old-key-file FILE]... [-r] [--strict] [--baseline FILE] [--diff] "
               "[--check] [--json] PATH...; try 'pwcode rekey --help'";
    case command_word::scan:
        return "usage: pwcode scan [-k FILE]... [--old-key-file FILE]... [-r] [--strict] [--baseline FILE] "
               "[--write-baseline FILE] [--json] PATH...; try 'pwcode scan --help'";
    case command_word::keygen: return "usage: pwcode keygen [-o FILE]; try 'pwcode keygen --help'";
    case command_word::exec:
        return "usage: pwcode exec [-k FILE] [--env NAME=FILE]... [--env-file FILE]... [--decode-env NAME]... "
               "[--file NAME=FILE]... [--strict] [--allow-empty] -- PROGRAM [ARG]...; try 'pwcode exec --help'";
    case command_word::serve:
        return "usage: pwcode serve [--socket FILE] [--policy FILE] [-k FILE]...; try 'pwcode serve --help'";
    case command_word::help: return "usage: pwcode help [COMMAND]; try 'pwcode --help'";
    case command_word::legacy: return "usage: pwcode v PASSWORD OUTFILE | pwcode e DIGITS OUTFILE; try 'pwcode --help'";
    default:
        return "usage: pwcode encode|decode|rekey|scan|keygen|exec|serve|help [OPTION]... [VALUE]; try 'pwcode --help'";
    }
}

std::string_view version_text() { return "pwcode " PWCODE_VERSION "\n"; }
