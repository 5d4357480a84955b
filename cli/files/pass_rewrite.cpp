// SPDX-License-Identifier: MIT
// A file of rekey --in-place replaced with its texts moved, through the
// writer, and what a writer that had it open means for it.
#include <string>
#include <string_view>
#include <vector>

#include "../../platform/file_lease.h"
#include "file_pass_state.h"

bool file_pass::rewrite(walked_file& found, const std::string& shown, std::string_view text,
                        const std::vector<digit_run>& runs, const std::vector<std::string>& replacements) {
    secret_buffer out;
    rewrite_runs(text, runs, replacements, out);
    stream_output writer(ops);
    bool replaced = writer.open_rewrite(found) && writer.write({out.data(), out.size()}) && writer.commit();
    if (!replaced) fail(writer.error());
    // A writer that opened the old file just before the rename writes to
    // it once the lease is dropped: replaced, but not without loss.
    bool leased = found.lease == lease_status::held;
    if (replaced && leased && lease_broken(found.fd))
        fail(shown +
             " was opened for writing by another program as pwcode replaced it; what it wrote "
             "then went to the old file, which is gone");
    if (leased) drop_lease(found.fd, ops);
    return replaced;
}
