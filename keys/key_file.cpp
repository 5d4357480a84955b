// SPDX-License-Identifier: MIT
#include "key_file.h"

#include "../platform/descriptor.h"
#include "../platform/private_file.h"
#include "../platform/read_at_most.h"

key_file_text read_key_file(const std::string& path) {
    key_file_text result;
    private_file file = open_private_file(path);
    if (file.fd < 0) {
        result.error = file.error;
        result.refusal = std::move(file.refusal);
        result.hint = std::move(file.hint);
        return result;
    }
    bool read = read_at_most(file.fd, max_key_file_read + 1, result.text, result.error);
    close_descriptor(file.fd);
    if (!read) return result;
    result.truncated = result.text.size() > max_key_file_read;
    if (!result.truncated) result.text.resize(without_line_end(result.text.view()).size());
    result.ok = true;
    return result;
}
