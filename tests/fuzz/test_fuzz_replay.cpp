// Every fuzz target replays its seed corpus and every crash input ever found
// (fuzz/corpus/<target>/, fuzz/crashes/<target>/): an input that once crashed
// a reader or broke a round trip aborts this test if the fault comes back.
#include "FuzzTarget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> Inputs(const std::string& Target)
{
    std::vector<fs::path> inputs;
    for (const char* kind : {"corpus", "crashes"}) {
        const fs::path folder = fs::path(PICTOREL_FUZZ_DATA) / kind / Target;
        if (!fs::is_directory(folder))
            continue;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file() && entry.path().filename() != "README.md")
                inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

class FuzzReplay : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzReplay, EverySeedAndEveryCrashInputRunsClean)
{
    const std::vector<fs::path> inputs = Inputs(GetParam());
    // Each target ships seeds: an empty corpus would replay nothing.
    ASSERT_FALSE(inputs.empty()) << "no inputs for " << GetParam();
    const TFuzzFunction target = FuzzTargets().at(GetParam());
    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.string());
        std::ifstream in(input, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
        EXPECT_EQ(target(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0);
    }
}

std::vector<std::string> TargetNames()
{
    std::vector<std::string> names;
    for (const auto& [name, function] : FuzzTargets())
        names.push_back(name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(, FuzzReplay, ::testing::ValuesIn(TargetNames()),
                         [](const auto& param) { return param.param; });

}  // namespace
