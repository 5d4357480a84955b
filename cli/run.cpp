#include "run.h"

#include <string_view>

#include "key_setting.h"
#include "legacy.h"
#include "report.h"

namespace {

constexpr std::string_view usage = "usage: pwcode v PASSWORD OUTFILE | pwcode e DIGITS OUTFILE";

int usage_error(std::string_view message) {
    report(message);
    report(usage);
    return exit_usage;
}

}  // namespace

int run(int argc, const char* const* argv) {
    if (argc != 4) return usage_error("expected a command word and two arguments");
    std::string_view command = argv[1];
    if (command != "v" && command != "e") return usage_error("unknown command word; use v or e");

    key_result key = load_key_text(key_sources_from_environment());
    if (!key.ok) {
        report(key.error);
        return exit_key;
    }
    if (command == "v") return legacy_encode(argv[2], argv[3], key.key);
    return legacy_decode(argv[2], argv[3], key.key);
}
