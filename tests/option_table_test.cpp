// SPDX-License-Identifier: MIT
// The option table against what is made or written from it elsewhere: the
// bash completion, printed by the program when it is built, the usage
// lines, and the manual, written by hand.
#include "cli/dispatch/command_table.h"
#include "cli/dispatch/help.h"
#include "cli/dispatch/options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::string long_form(const option_spec& o) { return std::string("--") + o.long_name; }
std::string short_form(const option_spec& o) { return o.short_name != 0 ? std::string{'-', o.short_name} : ""; }

// As the completion lists them: the long names, then the short ones.
std::string completion_list(command_word c) {
    std::string longs;
    std::string shorts;
    for (const option_spec& o : option_table()) {
        if (!takes_option(c, o) || (c == command_word::none && !o.is("help") && !o.is("version"))) continue;
        longs += (longs.empty() ? "" : " ") + long_form(o);
        if (o.short_name != 0) shorts += " " + short_form(o);
    }
    return longs + shorts;
}

TEST(OptionTable, TheCompletionOffersTheOptionsOfTheTable) {
    std::string script = read_file(PWCODE_COMPLETION_FILE);
    ASSERT_FALSE(script.empty()) << PWCODE_COMPLETION_FILE;
    for (const command_entry& c : command_table()) {
        if (!c.listed() || c.word == command_word::help) continue;
        std::string line = "    " + std::string(c.name) + ") options=\"" + completion_list(c.word) + "\" ;;\n";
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

// The usage line after a usage error, made from the command's forms and
// their options, names every option of the command but -h.
TEST(OptionTable, EachUsageLineNamesTheOptionsOfItsCommand) {
    for (const command_entry& entry : command_table()) {
        if (!entry.listed() || entry.word == command_word::help) continue;
        command_word c = entry.word;
        std::string line(usage_line(c));
        line = line.substr(0, line.find("; try"));
        std::set<const option_spec*> named;
        for (std::string word : words_of(line)) {
            word.erase(0, word.find_first_not_of("[|"));
            word.erase(word.find_last_not_of("]|.") + 1);
            if (word.size() < 2 || word[0] != '-' || word == "--") continue;
            const option_spec* o = word[1] == '-' ? find_long_option(word.substr(2), c) : find_short_option(word[1], c);
            if (o == nullptr) ADD_FAILURE() << "names " << word << ", not an option of its command: " << line;
            else named.insert(o);
        }
        for (const option_spec& o : option_table()) {
            if (!takes_option(c, o) || o.is("help")) continue;
            EXPECT_TRUE(named.count(&o)) << "does not name --" << o.long_name << ": " << line;
        }
    }
}

// An option as the manual's list items give it: "-o --output file".
std::string documented(const std::string& short_name, const std::string& long_name, const std::string& value) {
    return short_name + (short_name.empty() ? "" : " ") + long_name + (value.empty() ? "" : " ") + value;
}

std::string documented(const option_spec& o) {
    std::string value(value_placeholder(o.value));
    for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return documented(short_form(o), long_form(o), value);
}

// The options named by the manual's ".It Fl ..." items, in the form above:
// ".It Fl o Ar file , Fl -output Ns = Ns Ar file" is "-o --output file".
std::set<std::string> manual_items(const std::string& page) {
    std::set<std::string> items;
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> w = words_of(line);
        if (w.size() < 3 || w[0] != ".It" || w[1] != "Fl") continue;
        std::string short_name, long_name, value;
        for (std::size_t i = 1; i < w.size(); ++i) {
            if (w[i] == "Fl" && i + 1 < w.size()) {
                std::string flag = "-" + w[++i];
                (flag.starts_with("--") ? long_name : short_name) = flag;
                value.clear();
            } else if (w[i] == "Ar" && i + 1 < w.size()) {
                value += w[++i];
            } else if (w[i] == "=" && !value.empty()) {
                value += "=";
            }
        }
        items.insert(documented(short_name, long_name, value));
    }
    return items;
}

TEST(OptionTable, TheManualDocumentsExactlyTheOptionsOfTheTable) {
    std::string page = read_file(PWCODE_MANUAL);
    ASSERT_FALSE(page.empty()) << PWCODE_MANUAL;
    std::set<std::string> table;
    for (const option_spec& o : option_table()) table.insert(documented(o));
    std::set<std::string> items = manual_items(page);
    for (const std::string& option : table) EXPECT_TRUE(items.count(option)) << "the manual has no item for " << option;
    for (const std::string& item : items) EXPECT_TRUE(table.count(item)) << "the manual has an item for " << item;

    // Every option the text names is one of the table; "Fl -" alone is "--".
    std::set<std::string> names{"--"};
    for (const option_spec& o : option_table()) {
        names.insert(long_form(o));
        if (o.short_name != 0) names.insert(short_form(o));
    }
    std::istringstream lines(page);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> w = words_of(line);
        for (std::size_t i = 0; i < w.size(); ++i) {
            if (w[i] != "Fl") continue;
            std::string next = i + 1 < w.size() ? w[i + 1] : "";
            std::string flag =
                next.starts_with("-") || (next.size() == 1 && std::isalpha(static_cast<unsigned char>(next[0])))
                    ? "-" + next
                    : "-";
            EXPECT_TRUE(names.count(flag)) << "the manual names " << flag << ": " << line;
        }
    }
}

}  // namespace
