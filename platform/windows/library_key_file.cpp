// SPDX-License-Identifier: MIT
#include "../installation_key.h"

// On Windows the installation's key file is the machine's, whatever the
// place of the program or the library.
std::string library_key_file() { return installation_key_file(); }
