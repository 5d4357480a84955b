// SPDX-License-Identifier: MIT
// pwcode keeps its own memory out of core dumps (prepare_process); a
// program it starts gets the limit pwcode itself was started with.
#pragma once

void restore_core_limit();
