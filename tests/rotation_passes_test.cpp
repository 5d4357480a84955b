// SPDX-License-Identifier: MIT
// rekey --in-place --strict in process: a file that changes between the
// pass that looks at every file and the pass that writes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../cli/common/status.h"
#include "../platform/posix/file_ops.h"
#include "file_pass_in_process.h"
#include "gcrypt_oracle.h"
#include "scratch_dir.h"

namespace {

const std::string key_a = "K3y-7ch";  // the current key
const std::string key_n = "N3w.k3y";  // the new key

// 20 digits that no given key decodes, though some key could have made them.
const std::string account = "ACCOUNT=12345012340123401234\n";

// When the first file written is renamed into place, the second file gets
// a run that no key decodes: the first pass found none.
std::string second_file;
bool appended;
file_ops appending_ops() {
    static const file_ops real = system_file_ops();
    file_ops ops = real;
    ops.rename = [](int dir, const char* from, const char* to, unsigned flags) {
        if (!appended) {
            appended = true;
            scratch_dir::write(second_file, scratch_dir::read(second_file) + account);
        }
        return real.rename(dir, from, to, flags);
    };
    return ops;
}

TEST(StrictRotation, AFileThatGainedAnUndecodableRunSinceTheFirstPassIsNotWritten) {
    scratch_dir dir;
    std::string a = dir / "a.key", n = dir / "n.key", first = dir / "a.conf";
    second_file = dir / "b.conf";
    appended = false;
    scratch_dir::write_key(a, key_a + "\n");
    scratch_dir::write_key(n, key_n + "\n");
    scratch_dir::write(first, "PW=" + oracle_encode("one", key_a.c_str()) + "\n");
    std::string second_before = "PW=" + oracle_encode("two", key_a.c_str()) + "\n";
    scratch_dir::write(second_file, second_before);

    static const file_ops ops = appending_ops();
    auto [status, out, err] = file_pass_in_process(
        {"rekey", "--in-place", "--strict", "--key-file=" + a, "--new-key-file=" + n, first, second_file}, ops);

    ASSERT_TRUE(appended) << "the first file was not written";
    EXPECT_EQ(status, exit_undecodable);
    EXPECT_NE(err.find(second_file + ":2:9: a digit run that no given key decodes"), std::string::npos) << err;
    EXPECT_EQ(scratch_dir::read(first), "PW=" + oracle_encode("one", key_n.c_str()) + "\n");
    EXPECT_EQ(scratch_dir::read(second_file), second_before + account);
    EXPECT_EQ(dir.entries(), 4u);  // two keys, two files, no temporary file
}

}  // namespace
