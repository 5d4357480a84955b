// SPDX-License-Identifier: MIT
// rekey --in-place or scan run in this process, through the writer's system
// calls a test chose (to act between reading a file and replacing it), with
// standard output and standard error captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../cli/dispatch/args.h"
#include "../cli/files/file_pass.h"

struct file_pass_outcome {
    int status;
    std::string out, err;
};

// args: the command line after "pwcode".
inline file_pass_outcome file_pass_in_process(const std::vector<std::string>& args, const file_ops& ops) {
    std::vector<const char*> argv = {"pwcode"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    parse_outcome parsed = parse_arguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(parsed.ok) << parsed.error;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = run_file_pass(parsed.args, ops);
    std::string err = ::testing::internal::GetCapturedStderr();
    return {status, ::testing::internal::GetCapturedStdout(), err};
}
