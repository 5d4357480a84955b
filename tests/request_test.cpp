// The command line becomes one request: the legacy form v/e fills the same
// fields as encode/decode -o, with its arguments taken literally.
#include "cli/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

parse_outcome parse(std::vector<const char*> args) {
    args.insert(args.begin(), "pwcode");
    return parse_arguments(static_cast<int>(args.size()), args.data());
}

std::string shown(const char* text) { return text == nullptr ? "(none)" : text; }

TEST(Request, TheLegacyFormFillsTheRequestOfEncodeOrDecode) {
    struct {
        std::vector<const char*> args;
        command_word command;
        const char* value;
        const char* output;
        bool legacy;
    } cases[] = {
        {{"v", "hunter2", "out"}, command_word::encode, "hunter2", "out", true},
        {{"e", "12345", "-"}, command_word::decode, "12345", "-", true},
        {{"v", "", ""}, command_word::encode, "", "", true},
        // Options of the modern form are values here.
        {{"v", "-k", "-"}, command_word::encode, "-k", "-", true},
        {{"v", "--help", "--lines"}, command_word::encode, "--help", "--lines", true},
        {{"e", "-z", "-o"}, command_word::decode, "-z", "-o", true},
        {{"v", "--", "out"}, command_word::encode, "--", "out", true},
        // The modern forms of the same request.
        {{"encode", "-o", "out", "hunter2"}, command_word::encode, "hunter2", "out", false},
        {{"decode", "--output=-", "12345"}, command_word::decode, "12345", "-", false},
    };
    for (const auto& c : cases) {
        std::string what = std::string(c.args[0]) + " " + c.args[1];
        parse_outcome p = parse(c.args);
        ASSERT_TRUE(p.ok) << what << ": " << p.error;
        const arguments& a = p.args;
        EXPECT_EQ(a.command, c.command) << what;
        EXPECT_EQ(shown(a.value), shown(c.value)) << what;
        EXPECT_EQ(shown(a.output), shown(c.output)) << what;
        EXPECT_EQ(a.legacy, c.legacy) << what;
        // The legacy form takes its key from the environment setting only
        // and is never a filter, a help or another command.
        EXPECT_TRUE(a.key_files.empty()) << what;
        EXPECT_FALSE(a.show_help || a.filter() || a.allow_empty) << what;
    }
}

TEST(Request, TheLegacyFormNeedsExactlyThreeArguments) {
    for (const std::vector<const char*>& args : std::vector<std::vector<const char*>>{
             {"v"}, {"e", "12345"}, {"v", "hunter2", "out", "more"}, {"e", "-o", "out", "12345"}}) {
        parse_outcome p = parse(args);
        EXPECT_FALSE(p.ok) << args.size();
        EXPECT_EQ(p.usage_of, command_word::legacy) << args.size();
        EXPECT_FALSE(p.args.legacy) << args.size();
    }
}

}  // namespace
