// Test fixtures with a folder of their own for each test.
#pragma once

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

// A new empty folder named "<Prefix>_<the running test's name>_XXXXXX" (see
// MakeTempFolder). The caller removes it.
inline std::filesystem::path MakeTestFolder(const std::string& Prefix)
{
    return MakeTempFolder(Prefix + "_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// A fixture whose every test gets a new empty folder, removed with everything
// in it after the test. A fixture that skips its tests checks before calling
// SetUp, so that a skipped test makes no folder.
class TFolderTest : public ::testing::Test {
protected:
    explicit TFolderTest(std::string Prefix) : FPrefix(std::move(Prefix)) {}
    void SetUp() override { folder = MakeTestFolder(FPrefix); }
    void TearDown() override
    {
        std::error_code ignored;
        if (!folder.empty())
            std::filesystem::remove_all(folder, ignored);
    }

    std::filesystem::path folder;

private:
    std::string FPrefix;
};
