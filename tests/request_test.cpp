// SPDX-License-Identifier: MIT
// The command line becomes one request: the legacy form v/e fills the same
// fields as encode/decode -o, with its arguments taken literally.
#include "cli/dispatch/args.h"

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

// exec: its options end at PROGRAM, whose own options are its own; each
// route comes out as given, in order.
TEST(Request, ExecTakesBindingsAndEndsItsOptionsAtTheProgram) {
    parse_outcome p = parse({"exec", "--env", "A=a.digits", "--decode-env=B", "-k", "key", "--file", "C=app.conf",
                             "--strict", "--allow-empty", "psql", "-h", "--env", "--", "{C}"});
    ASSERT_TRUE(p.ok) << p.error;
    const arguments& a = p.args;
    EXPECT_EQ(a.command, command_word::exec);
    ASSERT_EQ(a.bindings.size(), 3u);
    EXPECT_EQ(a.bindings[0].route, exec_route::env);
    EXPECT_EQ(a.bindings[0].name, "A");
    EXPECT_STREQ(a.bindings[0].file, "a.digits");
    EXPECT_EQ(a.bindings[1].route, exec_route::decode_env);
    EXPECT_EQ(a.bindings[1].name, "B");
    EXPECT_EQ(a.bindings[2].route, exec_route::file);
    EXPECT_STREQ(a.bindings[2].file, "app.conf");
    EXPECT_TRUE(a.strict && a.allow_empty);
    ASSERT_EQ(a.key_files.size(), 1u);
    EXPECT_STREQ(a.key_files[0], "key");
    std::vector<std::string> program(a.paths.begin(), a.paths.end());
    EXPECT_EQ(program, (std::vector<std::string>{"psql", "-h", "--env", "--", "{C}"}));
}

// What exec refuses as usage, and that no message repeats a NAME or FILE:
// either may be a password typed in the wrong place.
TEST(Request, ExecUsageErrorsShowNoValue) {
    const std::vector<std::vector<const char*>> cases = {
        {"exec", "--env", "hunter2!", "--", "true"},
        {"exec", "--env", "hunter2!=", "--", "true"},
        {"exec", "--env", "=hunter2!", "--", "true"},
        {"exec", "--decode-env", "hunter2!", "--", "true"},
        {"exec", "--decode-env", "9hunter", "--", "true"},
        {"exec", "--file", "hunter2!=x", "--", "true"},
        {"exec", "--env", "hunter2=x", "--file", "hunter2=y", "--", "true"},
        {"exec", "--env", "A=x"},
        {"exec", "--", "true"},
        {"exec", "-z", "--env", "A=x", "--", "true"},
        {"exec", "--lines", "--env", "A=x", "--", "true"},
    };
    for (const auto& args : cases) {
        parse_outcome p = parse(args);
        EXPECT_FALSE(p.ok) << args[2];
        EXPECT_EQ(p.usage_of, command_word::exec) << args[2];
        EXPECT_EQ(p.error.find("hunter"), std::string::npos) << p.error;
    }
}

// rekey's two forms each refuse the options of the other, with one message
// for each group of them (the first in the option table's order).
TEST(Request, RekeyRefusesTheOptionsOfItsOtherForm) {
    const std::string in_place_only =
        "--recursive, --strict, --diff, --check, --old-key-file and --baseline go with rekey --in-place";
    const std::string filter_only = "rekey --in-place rewrites the files it is given; it takes no -o, --lines or -z";
    const struct {
        std::vector<const char*> args;
        std::string error;  // empty: accepted
    } cases[] = {
        {{"rekey", "--new-key-file", "k", "-r"}, in_place_only},
        {{"rekey", "--new-key-file", "k", "--strict"}, in_place_only},
        {{"rekey", "--new-key-file", "k", "--diff"}, in_place_only},
        {{"rekey", "--new-key-file", "k", "--check"}, in_place_only},
        {{"rekey", "--new-key-file", "k", "--old-key-file", "o"}, in_place_only},
        {{"rekey", "--new-key-file", "k", "--baseline", "b"}, in_place_only},
        {{"rekey", "--new-key-file", "k", "--json"}, "--json goes with rekey --in-place"},
        {{"rekey", "--new-key-file", "k", "--json", "--strict"}, in_place_only},
        {{"rekey", "--in-place", "-o", "f", "p"}, filter_only},
        {{"rekey", "--in-place", "--lines", "p"}, filter_only},
        {{"rekey", "--in-place", "-z", "p"}, filter_only},
        {{"rekey", "--in-place", "-z"}, filter_only},
        {{"rekey", "--in-place", "-r", "--strict", "--diff", "--check", "--json", "--old-key-file", "o", "--baseline",
          "b", "-k", "k", "p"},
         ""},
        {{"rekey", "--new-key-file", "k", "-k", "k", "-o", "f", "-z"}, ""},
        {{"scan", "-r", "--strict", "--json", "--baseline", "b", "p"}, ""},
    };
    for (const auto& c : cases) {
        parse_outcome p = parse(c.args);
        EXPECT_EQ(p.ok, c.error.empty()) << c.args.back();
        EXPECT_EQ(p.error, c.error) << c.args.back();
        if (!p.ok) {
            EXPECT_EQ(p.usage_of, command_word::rekey);
        }
    }
}

// The commands a mistyped word is compared with are those the help lists;
// 'completion', which the build runs, is none of them.
TEST(Request, UnknownCommandsNameTheListedCommands) {
    const std::string all =
        "unknown command; the commands are encode, decode, rekey, scan, keygen, seal, exec, serve and help";
    EXPECT_EQ(parse({"frobnicate"}).error, all);
    EXPECT_EQ(parse({"completio"}).error, all);
    EXPECT_EQ(parse({"encod"}).error, "unknown command; did you mean 'encode'?");
    EXPECT_EQ(parse({"hlep"}).error, "unknown command; did you mean 'help'?");
}

TEST(Request, CompletionTakesTheNameOfOneShell) {
    for (const char* shell : {"bash", "zsh", "fish"}) {
        parse_outcome p = parse({"completion", shell});
        EXPECT_TRUE(p.ok) << shell;
        EXPECT_EQ(p.args.command, command_word::completion);
    }
    for (const std::vector<const char*>& args : std::vector<std::vector<const char*>>{
             {"completion"}, {"completion", "csh"}, {"completion", "bash", "zsh"}, {"completion", "--lines", "bash"}}) {
        parse_outcome p = parse(args);
        EXPECT_FALSE(p.ok) << args.back();
        EXPECT_EQ(p.usage_of, command_word::completion) << args.back();
    }
}

}  // namespace
