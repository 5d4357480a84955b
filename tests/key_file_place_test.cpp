// SPDX-License-Identifier: MIT
// The installation's key file: found beside the installed program, so that
// the package under /usr reads /etc/pwcode/key whatever prefix its build
// tree was configured with.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../platform/posix/key_file_place.h"
#include "program_under_test.h"
#include "run_program.h"

namespace {

TEST(KeyLocation, FollowsThePrefixTheProgramIsInstalledUnder) {
    struct {
        const char* program;
        const char* key_file;
    } cases[] = {
        {"/usr/bin/pwcode", "/etc/pwcode/key"},
        {"/usr/local/bin/pwcode", "/usr/local/etc/pwcode/key"},
        {"/opt/pwcode/bin/pwcode", "/opt/pwcode/etc/pwcode/key"},
        {"/bin/pwcode", "/etc/pwcode/key"},
        {"/pwcode", "/etc/pwcode/key"},
        {"/usr//bin/pwcode", "/etc/pwcode/key"},
        // Replaced while it runs: the directories still hold.
        {"/usr/bin/pwcode (deleted)", "/etc/pwcode/key"},
        {"/srv/tools/bin/pwcode (deleted)", "/srv/tools/etc/pwcode/key"},
        // Nothing to go by: the system's own place.
        {"pwcode", "/etc/pwcode/key"},
        {"", "/etc/pwcode/key"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_file_beside(c.program), c.key_file) << c.program;
}

// The library's, from its own place and the directory the build installs
// it in.
TEST(KeyLocation, FollowsThePrefixTheLibraryIsInstalledUnder) {
    struct {
        const char* library;
        const char* libdir;
        const char* key_file;
    } cases[] = {
        {"/usr/lib/x86_64-linux-gnu/libpwcode.so.1.2.0", "lib/x86_64-linux-gnu", "/etc/pwcode/key"},
        {"/usr/lib/libpwcode.so.1", "lib", "/etc/pwcode/key"},
        {"/usr/local/lib/libpwcode.so.1", "lib", "/usr/local/etc/pwcode/key"},
        {"/opt/p/lib64/libpwcode.so.1", "lib64", "/opt/p/etc/pwcode/key"},
        {"/opt/p/lib/aarch64-linux-gnu/libpwcode.so.1", "lib/aarch64-linux-gnu", "/opt/p/etc/pwcode/key"},
        {"/opt/p/lib/aarch64-linux-gnu/libpwcode.so.1", "lib/aarch64-linux-gnu/", "/opt/p/etc/pwcode/key"},
        // Not where the build puts it: PREFIX/DIR, as for the program.
        {"/opt/p/lib/libpwcode.so.1", "lib/x86_64-linux-gnu", "/opt/p/etc/pwcode/key"},
        {"/srv/build/libpwcode.so.1", "lib", "/srv/etc/pwcode/key"},
        {"/opt/p/lib/libpwcode.so.1", "/opt/p/lib", "/opt/p/etc/pwcode/key"},
        {"/libpwcode.so.1", "lib", "/etc/pwcode/key"},
        {"libpwcode.so.1", "lib", "/etc/pwcode/key"},
        {"", "lib", "/etc/pwcode/key"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(key_file_beside_library(c.library, c.libdir), c.key_file) << c.library << " in " << c.libdir;
}

TEST(KeyLocation, TheBuiltProgramLooksBesideItself) {
    std::string expected = key_file_beside(std::filesystem::canonical(program_under_test()).string());
    program_run run;
    run.args = {"encode", "x"};
    program_result r = run_program(run);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    run.args = {"--help"};
    r = run_program(run);
    EXPECT_NE(r.out.find("(for this program: " + expected + ")"), std::string::npos) << r.out;
}

}  // namespace
