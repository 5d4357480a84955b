// The command-line front end: argument vector in, exit status out.
#pragma once

// Exit statuses.
enum exit_status : int {
    exit_ok = 0,
    exit_undecodable = 1,  // the input cannot be converted
    exit_usage = 2,        // wrong arguments
    exit_key = 3,          // the key setting is missing or invalid
    exit_io = 4,           // an input or output file cannot be read or written
};

int run(int argc, const char* const* argv);
