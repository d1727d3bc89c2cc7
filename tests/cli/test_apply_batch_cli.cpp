// pictorel-cli ops, apply and batch, run as a program: a batch file gives the
// same picture as its operations applied one after another; bad settings and
// bad batch files are refused with exit status 1 and a message naming them.
#include "CliRun.h"
#include "FolderTest.h"
#include "PictureFile.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace {

// Runs the built program on a photo in a temporary folder and judges it by its exit status, its
// messages and the files it leaves. Arguments go in as one string, so paths are put in single
// quotes first. One table supplies the same settings as --set arguments and as batch steps, which
// lets two routes to one picture be compared. The other tests expect status 1 for a command line
// written wrong, 2 for an input or batch file that fails, and 3 for a folder run that finished
// with a failed picture.
const std::string Photo = std::string(PICTOREL_TEST_DATA) + "/photo.jpg";

// Reads in binary so that nothing is translated. A file that cannot be opened gives an empty
// string, not an error, so a caller comparing two files must know by other means that they were
// written.
std::string Bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CliBatchTest : public TFolderTest {
protected:
    CliBatchTest() : TFolderTest("pictorel_cli") {}
    // The quotes are for command lines only. Calls that open or look for a file use folder / name
    // directly, since quotes would become part of the name.
    std::string Path(const std::string& name) const { return "'" + (folder / name).string() + "'"; }
};

// Candidate steps: op, --set arguments for apply, the same fields for the batch file.
struct TStep {
    const char* op;
    const char* sets;
    const char* json;
};
// The two forms of a row must set the same values, or the comparison fails for no fault of the
// program. Table order is the order of application in both routes. The convolution matrix has 30
// numbers in both forms: five rows of five, then five more.
const TStep Candidates[] = {
    {"brightness-contrast", "--set Brightness=130 --set Contrast=90",
     R"({"op": "brightness-contrast", "Brightness": 130, "Contrast": 90})"},
    {"hue-saturation", "--set Hue=25 --set Saturation=130 --set HighQuality=false",
     R"({"op": "hue-saturation", "Hue": 25, "Saturation": 130, "HighQuality": false})"},
    {"convolution", "--set Matrix=0,0,0,0,0,0,0,-1,0,0,0,-1,5,-1,0,0,0,-1,0,0,0,0,0,0,0,1,0,0,0,0",
     R"({"op": "convolution", "Matrix": [0,0,0,0,0, 0,0,-1,0,0, 0,-1,5,-1,0, 0,0,-1,0,0, 0,0,0,0,0, 1,0, 0,0,0]})"},
    {"levels", "--set InputMin=20 --set OutputGamma=60",
     R"({"op": "levels", "InputMin": 20, "OutputGamma": 60})"},
    {"rotation", "--set RoughRotation=1 --set HorizontalMirror=1",
     R"({"op": "rotation", "RoughRotation": 1, "HorizontalMirror": true})"},
    {"icey", "--set IceyRadius=3", R"({"op": "icey", "IceyRadius": 3})"},
    {"denoise", "--set DeNoiseStrength=70", R"({"op": "denoise", "DeNoiseStrength": 70})"},
    {"sharpen-blur", "--set Sharpness=40", R"({"op": "sharpen-blur", "Sharpness": 40})"},
};

TEST_F(CliBatchTest, BatchEqualsItsOperationsAppliedOneAfterAnother)
{
    const TRun ops = RunCli("ops");
    ASSERT_EQ(ops.status, 0);
    // The added newline lets an operation on the very first line match the same "newline, name,
    // (code" pattern as the rest, so a name is found only as a whole word at the start of a line.
    const std::string listing = "\n" + ops.output;
    std::vector<const TStep*> steps;
    for (const TStep& step : Candidates) {
        const std::string heading = std::string(step.op) + " (code ";
        const auto at = listing.find("\n" + heading);
        ASSERT_NE(at, std::string::npos) << step.op;
        // Pointers into the constant table stay valid. A missing operation ends the test above, so
        // past this loop steps holds the whole table.
        steps.push_back(&step);
    }

    std::string json = R"({"format": "pictorel-batch", "version": 1, "steps": [)";
    std::string previous = "'" + Photo + "'";
    for (size_t i = 0; i < steps.size(); ++i) {
        json += (i ? ", " : "") + std::string(steps[i]->json);
        const std::string next = Path("step" + std::to_string(i) + ".ppm");
        // Each run reads the file the run before wrote. PPM is uncompressed, so the step files add
        // no compression loss that the single batch run would not have.
        const TRun applied = RunCli("apply " + previous + " " + next + " --op " + steps[i]->op +
                                    " " + steps[i]->sets + " --depth 12");
        ASSERT_EQ(applied.status, 0) << steps[i]->op << ": " << applied.output;
        previous = next;
    }
    json += "]}";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the program reads it.
    std::ofstream(folder / "steps.json") << json;
    const TRun batch = RunCli("batch '" + Photo + "' " + Path("batch.ppm") + " --batch " +
                              Path("steps.json") + " --depth 12");
    ASSERT_EQ(batch.status, 0) << batch.output;

    // Eight steps are numbered from 0, so the last picture is step7.ppm.
    const std::string last = "step" + std::to_string(steps.size() - 1) + ".ppm";
    EXPECT_EQ(Bytes(folder / "batch.ppm"), Bytes(folder / last));
    TPixelArray original, result;
    int w = 0, h = 0;
    PictureFile::LoadPlanes(Photo, original, w, h);
    PictureFile::LoadPlanes((folder / "batch.ppm").string(), result, w, h);
    // Two routes that both left the photo untouched would also agree, so the result must differ
    // from the original too.
    EXPECT_NE(original, result);
}

TEST_F(CliBatchTest, BadSettingsAreRefusedNamingThem)
{
    struct Case {
        std::string arguments;
        std::vector<std::string> mentions;
    };
    const std::string in = "'" + Photo + "' " + Path("out.png");
    // The cases are a number out of range, a number with a stray letter, a word that is no
    // boolean, a field of another operation, an unknown operation, a crop too large for this
    // picture, and no operation at all.
    const Case cases[] = {
        {in + " --op hue-saturation --set Hue=500", {"Hue", "500", "-180..180"}},
        {in + " --op hue-saturation --set Hue=12x", {"Hue", "12x", "-180..180"}},
        {in + " --op hue-saturation --set HighQuality=maybe", {"HighQuality", "true"}},
        {in + " --op hue-saturation --set Brightness=5", {"Brightness", "Hue, Saturation"}},
        {in + " --op sepia", {"sepia", "brightness-contrast", "painting"}},
        {in + " --op resize-crop --set LeftCrop=5000", {"LeftCrop", "picture"}},
        {in, {"usage"}},
    };
    for (const Case& c : cases) {
        const TRun run = RunCli("apply " + c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments << "\n" << run.output;
        for (const std::string& m : c.mentions)
            EXPECT_NE(run.output.find(m), std::string::npos) << run.output << " lacks " << m;
    }
    // Every case names the same output, so one look after the loop covers them all.
    EXPECT_FALSE(fs::exists(folder / "out.png"));
    EXPECT_EQ(RunCli("apply " + Path("missing.jpg") + " " + Path("out.png") + " --op icey").status,
              2);
}

TEST_F(CliBatchTest, BadBatchFilesRunNothing)
{
    std::ofstream(folder / "bad.json")
        << R"({"format": "pictorel-batch", "version": 1, "steps": [{"op": "icey", "IceyRadius": 99}]})";
    const TRun bad =
        RunCli("batch '" + Photo + "' " + Path("out.png") + " --batch " + Path("bad.json"));
    // A batch file that cannot run is the run's input failing: exit 2.
    EXPECT_EQ(bad.status, 2);
    // Steps are counted from 1 in messages, so the only step here is step 1.
    EXPECT_NE(bad.output.find("step 1"), std::string::npos) << bad.output;
    EXPECT_NE(bad.output.find("IceyRadius"), std::string::npos) << bad.output;
    EXPECT_FALSE(fs::exists(folder / "out.png"));
    EXPECT_EQ(
        RunCli("batch '" + Photo + "' " + Path("out.png") + " --batch " + Path("missing.json"))
            .status,
        2);
    // Hostile files are malformed like any other: exit 2, the file named.
    const std::string head = R"({"format": "pictorel-batch", "version": 1, "steps": [)";
    // The first text holds a number beyond the range of a double (about 1.8e308). The second nests
    // arrays 100000 deep with balanced brackets, so a parser that recurses without a limit could
    // run out of stack.
    for (const std::string& text :
         {head + R"({"op": "denoise", "DeNoiseStrength": 1e400}]})",
          head + std::string(100000, '[') + std::string(100000, ']') + "]}"}) {
        std::ofstream(folder / "hostile.json") << text;
        const TRun run =
            RunCli("batch '" + Photo + "' " + Path("out.png") + " --batch " + Path("hostile.json"));
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find("batch file \"" + (folder / "hostile.json").string() + "\""),
                  std::string::npos)
            << run.output;
        EXPECT_FALSE(fs::exists(folder / "out.png"));
    }
    // A batch file cut short (empty, or ending inside its document) is a file
    // that cannot be read, exit 2, not a command line written wrong.
    const std::string whole = head + R"({"op": "icey", "IceyRadius": 9}]})";
    // The lengths leave an empty file, a lone opening brace, a document ending just inside its
    // steps array, and one lacking only its last brace.
    for (const size_t kept : {size_t(0), size_t(1), head.size(), whole.size() - 1}) {
        std::ofstream(folder / "cut.json") << whole.substr(0, kept);
        const TRun run =
            RunCli("batch '" + Photo + "' " + Path("out.png") + " --batch " + Path("cut.json"));
        EXPECT_EQ(run.status, 2) << kept << ": " << run.output;
        EXPECT_NE(run.output.find("not a JSON document"), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(folder / "out.png"));
    }
}

TEST_F(CliBatchTest, FolderRunReportsEachFileAndFailures)
{
    fs::create_directories(folder / "in");
    fs::copy_file(Photo, folder / "in" / "one.jpg");
    fs::copy_file(Photo, folder / "in" / "three.jpg");
    std::ofstream(folder / "in" / "two.jpg") << "broken";
    std::ofstream(folder / "empty.json")
        << R"({"format": "pictorel-batch", "version": 1, "steps": []})";
    // With no steps, pictures are only loaded and saved. Input and output are the same folder, and
    // the results are looked for in its filtered subfolder, apart from the sources.
    const TRun run = RunCli("batch --folder " + Path("in") + " " + Path("in") + " --batch " +
                            Path("empty.json"));
    // The run finished, one picture failed: exit 3.
    EXPECT_EQ(run.status, 3) << run.output;
    // Files are expected in name order, so the broken two.jpg comes third. Its line is matched
    // only up to "failed: ", leaving the reason's wording free.
    for (const char* line :
         {"1 of 3: one.jpg\n", "2 of 3: three.jpg\n", "3 of 3: two.jpg: failed: "})
        EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(", 1 failed:\n  two.jpg\n"), std::string::npos) << run.output;
    EXPECT_TRUE(fs::exists(folder / "in" / "filtered" / "one.jpg"));
    EXPECT_TRUE(fs::exists(folder / "in" / "filtered" / "three.jpg"));
    EXPECT_FALSE(fs::exists(folder / "in" / "filtered" / "two.jpg"));
    EXPECT_EQ(Bytes(folder / "in" / "two.jpg"), "broken");
}

}  // namespace
