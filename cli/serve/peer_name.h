// SPDX-License-Identifier: MIT
// What systemd says of a credential request: before it connects for
// LoadCredential=ID:SOCKET, it binds its end to the abstract address
// "\0<hex>/unit/<UNIT>/<ID>", hex being a random number of 1 to 16
// lower-case hex digits. Only the service manager's own connections are
// believed (the server checks who connected): anyone may bind any name.
#pragma once

#include <string>
#include <string_view>

struct credential_request {
    std::string unit;  // a unit name: letters, digits and ":-_.\@", with a '.' before its type
    std::string id;    // the credential's name: no '/', no zero byte, not "." or ".."
};

// The request in the peer's address (as getpeername gives it), strictly:
// anything else is no request. why, when false: what is wrong, without
// repeating the address.
bool parse_peer_name(std::string_view address, credential_request& request, std::string& why);
