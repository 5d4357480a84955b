// SPDX-License-Identifier: MIT
// pwcode serve: the credential server for systemd's LoadCredential=ID:SOCKET.
// Each connection of the service manager asks for one credential of one
// unit (peer_name.h); the policy (policy.h) says where its digit text is,
// and the answer is the password's bytes, then the end. The key and the
// policy are read afresh for every request, so that a rotation or a new
// rule needs no restart; the key stays with the server alone.
#pragma once

#include "../common/request.h"

// Returns only when the server cannot start or its socket fails: the exit
// status.
int run_serve(const arguments& args);
