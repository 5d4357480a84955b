// The option table against the bash completion, made from the table's
// source text when the program is built.
#include "cli/dispatch/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string long_form(const option_spec& o) { return std::string("--") + o.long_name; }
std::string short_form(const option_spec& o) { return o.short_name != 0 ? std::string{'-', o.short_name} : ""; }

// As the completion lists them: the long names, then the short ones.
std::string completion_list(command_word c) {
    std::string longs;
    std::string shorts;
    for (const option_spec& o : option_table()) {
        if (!takes_option(c, o) || (c == command_word::none && o.id != option_id::help && o.id != option_id::version))
            continue;
        longs += (longs.empty() ? "" : " ") + long_form(o);
        if (o.short_name != 0) shorts += " " + short_form(o);
    }
    return longs + shorts;
}

TEST(OptionTable, TheCompletionOffersTheOptionsOfTheTable) {
    std::string script = read_file(PWCODE_COMPLETION_FILE);
    ASSERT_FALSE(script.empty()) << PWCODE_COMPLETION_FILE;
    struct { command_word command; const char* name; } commands[] = {
        {command_word::encode, "encode"}, {command_word::decode, "decode"}, {command_word::rekey, "rekey"},
        {command_word::scan, "scan"},     {command_word::keygen, "keygen"}, {command_word::exec, "exec"},
    };
    for (const auto& c : commands) {
        std::string line = std::string("    ") + c.name + ") options=\"" + completion_list(c.command) + "\" ;;\n";
        EXPECT_NE(script.find(line), std::string::npos) << line;
    }
    std::string general = "compgen -W '" + completion_list(command_word::none) + "'";
    EXPECT_NE(script.find(general), std::string::npos) << general;
    std::string files;
    for (const option_spec& o : option_table()) {
        if (o.value != option_value::file) continue;
        files += (files.empty() ? "" : " ") + long_form(o);
        if (o.short_name != 0) files += " " + short_form(o);
    }
    files = "local files=\"" + files + "\"\n";
    EXPECT_NE(script.find(files), std::string::npos) << files;
    EXPECT_EQ(script.find("@PWCODE_"), std::string::npos) << "a placeholder of the template is left";
}

}  // namespace
