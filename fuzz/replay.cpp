// SPDX-License-Identifier: MIT
// Runs a fuzz target once over each input file (or every file in the given
// directories), without libFuzzer: the saved corpus, crash inputs included,
// becomes a regression test in the ordinary build.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (std::filesystem::is_directory(argv[i])) {
            for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
                if (entry.is_regular_file()) inputs.push_back(entry.path());
        } else {
            inputs.emplace_back(argv[i]);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    for (const auto& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            (void)std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
            return 1;
        }
        std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
        // Every input in its own allocation of exactly its size, as libFuzzer
        // hands it over, so that reading past it is caught.
        std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        LLVMFuzzerTestOneInput(data.empty() ? nullptr : data.data(), data.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    // An empty corpus would make this test pass without testing anything.
    return inputs.empty() ? 1 : 0;
}
