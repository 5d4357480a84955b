// SPDX-License-Identifier: MIT
// The request one run of the program carries out, whichever form of the
// command line it came in (cli/dispatch parses it): the command and every
// option's value. Each command's code takes it from here.
#pragma once

#include <string>
#include <vector>

enum class command_word {
    none,
    encode,
    decode,
    rekey,
    scan,
    keygen,
    seal,
    exec,
    serve,
    help,
    version,
    legacy,      // v or e with the wrong number of arguments: only for usage lines and help
    completion,  // pwcode completion SHELL: the shell's completion script, for the build
};

// exec: how PROGRAM gets one password.
enum class exec_route {
    env,         // --env NAME=FILE: FILE holds a digit text; NAME is set to its password
    env_file,    // --env-file FILE: every NAME=digit text line of FILE sets NAME to the password
    decode_env,  // --decode-env NAME: NAME holds a digit text; it is replaced by its password
    file,        // --file NAME=FILE: a private copy of FILE with its digit texts decoded; NAME is its path
};

struct exec_binding {
    exec_route route;
    std::string name;            // a variable name, checked by the parser; empty for env_file
    const char* file = nullptr;  // env, env_file and file routes
};

// One run's request, whichever form it came in.
struct arguments {
    command_word command = command_word::none;
    bool show_help = false;                        // COMMAND --help, pwcode --help, pwcode help
    command_word help_topic = command_word::none;  // the command whose help to show
    const char* value = nullptr;                   // PASSWORD or DIGITS
    const char* output = nullptr;                  // -o FILE (keygen, seal: the new key file)
    std::vector<const char*> key_files;            // every -k FILE, in order: the keys of a ring
    std::vector<const char*> old_key_files;        // --old-key-file FILE, in order
    std::vector<const char*> paths;                // rekey --in-place, scan: every value; exec: PROGRAM [ARG]...
    std::vector<exec_binding> bindings;            // exec: --env, --decode-env, --file, in order
    const char* new_key_file = nullptr;            // rekey --new-key-file FILE
    const char* baseline = nullptr;                // rekey --in-place, scan: --baseline FILE
    const char* write_baseline = nullptr;          // scan --write-baseline FILE
    const char* socket = nullptr;                  // serve --socket PATH
    const char* policy = nullptr;                  // serve --policy FILE
    const char* with_key = nullptr;                // keygen --sealed, seal: --with-key KIND (auto, tpm2, host)
    bool sealed = false;                           // keygen --sealed
    const char* reload = nullptr;                  // exec --reload PID
    bool lines = false;                            // --lines
    bool zero_terminated = false;                  // -z
    bool allow_empty = false;                      // encode, decode, exec --allow-empty
    bool in_place = false;                         // rekey --in-place
    bool recursive = false;                        // -r
    bool strict = false;                           // --strict
    bool diff = false;                             // rekey --diff
    bool check = false;                            // rekey --check
    bool json = false;                             // rekey --in-place, scan: --json
    // pwcode v PASSWORD OUTFILE or pwcode e DIGITS OUTFILE: command encode
    // or decode, value and output set, and no option, so that the key comes
    // from the environment setting and the result goes to OUTFILE without a
    // line end. An empty password or digit text is converted without
    // --allow-empty.
    bool legacy = false;

    bool filter() const { return lines || zero_terminated || (command == command_word::rekey && !in_place); }
};
