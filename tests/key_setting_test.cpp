#include <gtest/gtest.h>

#include <string>

#include "../cli/key_setting.h"
#include "scratch_dir.h"

namespace {

struct KeySetting : ::testing::Test {
    scratch_dir dir;
    key_sources sources;
    void SetUp() override { sources.config_file = dir / "missing-config"; }
};

TEST_F(KeySetting, SourcesInOrder) {
    scratch_dir::write(dir / "option", "option1");
    scratch_dir::write(dir / "envfile", "envfil2\n");
    scratch_dir::write(dir / "config", "config3\r\n");
    sources.config_file = dir / "config";
    EXPECT_EQ(std::string(load_key_text(sources).key.c_str()), "config3");
    sources.env_key_file = nullptr;
    std::string envfile = dir / "envfile";
    sources.env_key_file = envfile.c_str();
    EXPECT_EQ(std::string(load_key_text(sources).key.c_str()), "envfil2");
    sources.env_key = "envkey4";
    EXPECT_EQ(std::string(load_key_text(sources).key.c_str()), "envkey4");
    sources.key_file_option = dir / "option";
    EXPECT_EQ(std::string(load_key_text(sources).key.c_str()), "option1");
}

TEST_F(KeySetting, MissingKeySaysHowToSetOne) {
    key_result r = load_key_text(sources);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("PWCODE_KEY"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("missing-config"), std::string::npos) << r.error;
}

TEST_F(KeySetting, RefusesBadTextsWithoutShowingThem) {
    struct { const char* what; std::string file_content; const char* expected; } cases[] = {
        {"empty", "", "0 characters"},
        {"six", "Secre6", "6 characters"},
        {"eight", "Secret78", "8 characters"},
        {"two line ends", "Secret7\n\n", "8 characters"},
        {"NUL inside", std::string("Sec\0et7", 7), "position 4"},
        {"high byte", "Secr\xE4t7", "position 5"},
    };
    for (const auto& c : cases) {
        std::string file = dir / "key";
        scratch_dir::write(file, c.file_content);
        sources.key_file_option = file;
        key_result r = load_key_text(sources);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_NE(r.error.find(c.expected), std::string::npos) << c.what << ": " << r.error;
        EXPECT_NE(r.error.find(file), std::string::npos) << c.what << ": " << r.error;
        EXPECT_EQ(r.error.find("Sec"), std::string::npos) << c.what << " shows the key: " << r.error;
    }
    sources.key_file_option.clear();
    sources.env_key = "TooLongKey";
    key_result r = load_key_text(sources);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("PWCODE_KEY is 10 characters"), std::string::npos) << r.error;
    EXPECT_EQ(r.error.find("TooLong"), std::string::npos) << r.error;
}

TEST_F(KeySetting, UnreadableKeyFileIsNamed) {
    for (const std::string& path : {dir / "nowhere", dir.path.string()}) {
        sources.key_file_option = path;
        key_result r = load_key_text(sources);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.error.find("cannot read the key file " + path), std::string::npos) << r.error;
    }
}

}  // namespace
