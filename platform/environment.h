// SPDX-License-Identifier: MIT
// Reading a setting from the environment.
#pragma once

// The value of the environment variable name, or null when it is not set.
// In a program that runs with more rights than its user (set-user-ID),
// the environment is the user's: there it names nothing, where the system
// can tell.
const char* environment_setting(const char* name);
