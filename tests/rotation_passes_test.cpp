// rekey --in-place --strict in process: a file that changes between the
// pass that looks at every file and the pass that writes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../cli/args.h"
#include "../cli/platform/posix/file_ops.h"
#include "../cli/rotate.h"
#include "../cli/status.h"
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

    std::string key_option = "--key-file=" + a, new_option = "--new-key-file=" + n;
    const char* argv[] = {"pwcode", "rekey", "--in-place", "--strict", key_option.c_str(), new_option.c_str(),
                          first.c_str(), second_file.c_str()};
    parse_outcome parsed = parse_arguments(8, argv);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    static const file_ops ops = appending_ops();
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = run_rotation(parsed.args, ops);
    std::string err = ::testing::internal::GetCapturedStderr();
    (void)::testing::internal::GetCapturedStdout();

    ASSERT_TRUE(appended) << "the first file was not written";
    EXPECT_EQ(status, exit_undecodable);
    EXPECT_NE(err.find(second_file + ":2:9: a digit run that no given key decodes"), std::string::npos) << err;
    EXPECT_EQ(scratch_dir::read(first), "PW=" + oracle_encode("one", key_n.c_str()) + "\n");
    EXPECT_EQ(scratch_dir::read(second_file), second_before + account);
    EXPECT_EQ(dir.entries(), 4u);  // two keys, two files, no temporary file
}

}  // namespace
