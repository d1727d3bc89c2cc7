// A sound write holds its temporary file locked from its creation to its
// rename, so that the clean-up of a resumed run, which removes the unlocked
// temporaries a killed run left, never takes one that is being written.
#include "FileAccess.h"
#include "FolderTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class SoundFileTest : public TFolderTest {
protected:
    SoundFileTest() : TFolderTest("pictorel_sound_file") {}
    std::string Bytes(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(SoundFileTest, TheTemporaryIsLockedUntilItIsRenamed)
{
    const fs::path target = folder / "a.jpg";
    std::ofstream(target) << "old";
    const std::vector<std::string> targets = {"a.jpg"};
    std::string temporary;
    {
        FileAccess::TSoundFile file(target.string());
        temporary = file.TemporaryName();
        EXPECT_EQ(fs::path(temporary).parent_path(), folder);
        EXPECT_EQ(fs::path(temporary).filename().string().rfind(".a.jpg.", 0), 0u) << temporary;
        file.Write("new ");
        // Another process (here another open file) cannot take its lock, and
        // the clean-up leaves it.
        const int other = ::open(temporary.c_str(), O_RDONLY);
        ASSERT_GE(other, 0);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
        EXPECT_TRUE(FileAccess::RemoveStaleTemporaries(folder.string(), targets).empty());
        file.Write("bytes");
        EXPECT_EQ(Bytes(target), "old");
        file.Commit();
    }
    EXPECT_EQ(Bytes(target), "new bytes");
    EXPECT_FALSE(fs::exists(temporary));

    // Not committed: the temporary goes, the target stays; one left unlocked
    // (its writer killed) is removed by the clean-up.
    {
        FileAccess::TSoundFile file(target.string());
        temporary = file.TemporaryName();
        file.Write("lost");
    }
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(Bytes(target), "new bytes");
    std::ofstream(folder / ".a.jpg.k1LLed") << "half";
    EXPECT_EQ(FileAccess::RemoveStaleTemporaries(folder.string(), targets),
              std::vector<std::string>{".a.jpg.k1LLed"});
    EXPECT_FALSE(fs::exists(folder / ".a.jpg.k1LLed"));
}

}  // namespace
