#include "../../tree_walk.h"

// Walking a tree safely needs what the POSIX walk has from openat and
// O_NOFOLLOW: a directory handle to open each name in, links refused.
// Until that is written with NtCreateFile, every path is refused, so that
// rekey --in-place and scan never touch a file they cannot judge.
void walk_paths(const std::vector<const char*>& paths, bool, const tree_visitor& visitor) {
    for (const char* p : paths)
        visitor.failure(std::string("cannot read ") + p + ": rekey --in-place and scan are not available on Windows");
}
