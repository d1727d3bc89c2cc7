// Batch files: a written batch reads back and replays identically; missing
// fields take defaults; malformed files are refused with what and where.
#include "BatchFile.h"
#include "Operations.h"
#include "SettingsTable.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Sends batches through BatchToJson and BatchFromJson as text, and through SaveBatchFile and
// LoadBatchFile on disk, and compares what comes back with what went in. Batches are built as a
// recording would build them: StartRecording first, then settings fed into one running
// TFilterSettings, with StoreStep called at each point worth keeping. Faulty text must end in
// EBatchFileError, and a file that cannot be read at all in EBatchFileIOError. Messages are
// searched for fragments and not compared whole, so the wording around those fragments may change.
TEST(BatchFile, WrittenBatchReadsBackAndReplaysIdentically)
{
    TBatch batch;
    TFilterSettings current = DefaultSettings();
    batch.StartRecording(false);
    FeedSetting(current, "Brightness", 130);
    FeedSetting(current, "MaximizeLuminance", true);
    // The values fed here differ from the defaults because a missing field reads back as its
    // default: a width the writer dropped would return as 800, not 640.
    FeedSettingText(current, SettingField("NewWidth"), "640");
    FeedSetting(current, "Hue", -30);
    // Deblock defaults to true, so only false shows that the flag itself was written.
    current.Deblock = false;
    batch.StoreStep(0, current, IdentityConvolutionMatrix());
    TConvolutionMatrix matrix = IdentityConvolutionMatrix();
    // A convolution step without a matrix reads back as the identity, so this one must differ from
    // it for the comparison below to prove anything.
    matrix.Coefficients[0] = -3;
    matrix.Add = 12;
    matrix.Reserved[2] = 77;  // kept as loaded and written back
    batch.StoreStep(12, current, matrix);
    // Changed between two steps, so that settings mixed up between early and late steps would be
    // noticed.
    FeedSetting(current, "IceyRadius", 7);
    batch.StoreStep(17, current, IdentityConvolutionMatrix());
    batch.StoreStep(1, current, IdentityConvolutionMatrix());

    // Two different values, one of them negative, reveal a swapped pair or a lost sign.
    const std::string text = BatchToJson(batch, 12, -4);
    const TBatchFile file = BatchFromJson(text);
    EXPECT_EQ(file.LightX, 12);
    EXPECT_EQ(file.LightY, -4);
    // An assertion that ends the test, since the loop below indexes four steps.
    ASSERT_EQ(file.Batch.BatchCount, 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(file.Batch.BatchCodes[i], batch.BatchCodes[i]);
        for (const TSettingField& f : SettingFields()) {
            // Fields without InStep are not part of a step's comparison.
            if (!f.InStep)
                continue;
            EXPECT_EQ(GetSetting(file.Batch.BatchSettings[i], f),
                      GetSetting(batch.BatchSettings[i], f))
                << "step " << i << " " << f.Name;
        }
    }
    // Step 1 has code 12, the convolution; a "Matrix" is accepted on convolution steps only, so
    // the other steps' matrices are not compared.
    EXPECT_EQ(file.Batch.BatchMatrices[1], matrix);
    // Writing what was read gives the same text.
    EXPECT_EQ(BatchToJson(file.Batch, file.LightX, file.LightY), text);

    // And both replay to the same picture.
    TPixelArray picture(20, 24);
    // The modulo keeps samples within 0..4095. For example p = 2, r = 19, c = 23 gives 7270, which
    // wraps to 3174.
    for (int p = 0; p < 3; ++p)
        for (int r = 0; r < 20; ++r)
            for (int c = 0; c < 24; ++c)
                picture(p, r, c) = static_cast<uint16_t>((r * 200 + c * 90 + p * 700) % 4096);
    TImageDocument a, b;
    // LoadPlanes takes width before height, while TPixelArray above was given rows before columns.
    a.LoadPlanes(picture, 24, 20, 0);
    b.LoadPlanes(picture, 24, 20, 0);
    batch.Run(a);
    file.Batch.Run(b);
    EXPECT_EQ(a.Planes(), b.Planes());
    // Two replays that did nothing would also be equal, so the batch must have changed the
    // picture.
    EXPECT_NE(a.Planes(), picture);
}

TEST(BatchFile, MissingFieldsTakeTheControlsDefaults)
{
    // MaximizeLuminance is given as 1 and must read as true; for a flag, 2 is refused, as the
    // malformed cases show.
    const TBatchFile file = BatchFromJson(R"({"format": "pictorel-batch", "version": 1,
        "steps": [{"op": "brightness-contrast", "Brightness": 120, "MaximizeLuminance": 1},
                  {"op": "convolution"}, {"op": "painting"}]})");
    EXPECT_EQ(file.LightX, 0);
    ASSERT_EQ(file.Batch.BatchCount, 3);
    const TFilterSettings& step = file.Batch.BatchSettings[0];
    EXPECT_EQ(step.Brightness, 120);
    EXPECT_TRUE(step.MaximizeLuminance);
    EXPECT_EQ(step.Contrast, 100);
    EXPECT_EQ(step.NewWidth, 800);
    EXPECT_TRUE(step.Deblock);
    // The operation names map to the numeric codes that StoreStep takes: "convolution" is 12 and
    // "painting" is 18.
    EXPECT_EQ(file.Batch.BatchCodes[1], 12);
    EXPECT_EQ(file.Batch.BatchMatrices[1], IdentityConvolutionMatrix());
    EXPECT_EQ(file.Batch.BatchCodes[2], 18);
    EXPECT_EQ(file.Batch.BatchSettings[2].PaintingBrushRadius, 2);
}

TEST(BatchFile, MalformedFilesAreRefusedSayingWhatAndWhere)
{
    // Ends inside the open "steps" array, so each text built on it must supply its steps and then
    // close with "]}".
    const std::string head = R"({"format": "pictorel-batch", "version": 1, "steps": [)";
    std::string tooMany = head;
    // One step more than the 256 allowed, with a comma before each step but the first.
    for (int i = 0; i < 257; ++i)
        tooMany += std::string(i ? "," : "") + R"({"op": "denoise"})";
    tooMany += "]}";
    // The message must contain every one of the mentions, in any order.
    struct Case {
        std::string text;
        std::vector<std::string> mentions;
    };
    // Messages count steps from 1, but paths such as "steps[0]" count from 0, so both forms can
    // name the same step. Of the large numbers, 1e400 does not fit a double and fails in the
    // parser, while 1e300 fits and is refused later for not being an integer.
    const Case cases[] = {
        {"this is not json", {"not a JSON document", "line 1"}},
        {"[1, 2]", {"JSON object"}},
        {R"({"format": "other", "version": 1, "steps": []})", {"format"}},
        {R"({"format": "pictorel-batch", "version": 2, "steps": []})", {"version"}},
        {R"({"format": "pictorel-batch", "version": 1})", {"steps"}},
        {R"({"format": "pictorel-batch", "version": 1, "steps": [], "extra": 1})", {"extra"}},
        {head + R"({"op": "blur"}]})", {"step 1", "unknown operation \"blur\"", "denoise"}},
        {head + R"({"op": "red-eye"}]})", {"step 1", "\"red-eye\""}},
        {head + R"({"op": "denoise"}, {"Hue": 3}]})", {"step 2", "\"op\""}},
        {head + R"({"op": "denoise", "Strength": 5}]})",
         {"step 1 (\"denoise\")", "unknown field \"Strength\""}},
        {head + R"({"op": "denoise", "EyeX": 5}]})", {"unknown field \"EyeX\""}},
        {head + R"({"op": "denoise"}, {"op": "hue-saturation", "Hue": 500}]})",
         {"step 2 (\"hue-saturation\")", "\"Hue\"", "500", "-180..180"}},
        {head + R"({"op": "denoise", "DeNoiseStrength": 5.5}]})", {"DeNoiseStrength", "integer"}},
        {head + R"({"op": "denoise", "DeNoiseStrength": "5"}]})", {"DeNoiseStrength"}},
        {head + R"({"op": "denoise", "Deblock": 2}]})", {"Deblock", "true or false"}},
        {head + R"({"op": "denoise", "Matrix": []}]})", {"convolution steps only"}},
        {head + R"({"op": "convolution", "Matrix": [1, 2]}]})", {"30 integers"}},
        {head + R"({"op": "levels", "InputMin": 200, "InputMax": 100}]})",
         {"step 1 (\"levels\")", "InputMin", "InputMax"}},
        {R"({"format": "pictorel-batch", "version": 1, "LightX": "a", "steps": []})", {"LightX"}},
        {tooMany, {"257", "at most 256"}},
        // Hostile files: nesting that would exhaust the stack, numbers the
        // parser cannot hold, keys given twice, a version that is not 1.
        {head + std::string(100000, '[') + std::string(100000, ']') + "]}",
         {"nested deeper than 16 levels", "\"steps[0][0][0]"}},
        {head + R"({"op": "denoise", "DeNoiseStrength": )" + std::string(100000, '[') +
             std::string(100000, ']') + "}]}",
         {"nested deeper than 16 levels", "\"steps[0].DeNoiseStrength[0]"}},
        {head + R"({"op": "denoise", "DeNoiseStrength": 1e400}]})", {"number overflow", "1e400"}},
        {head + R"({"op": "denoise", "DeNoiseStrength": 1e300}]})", {"DeNoiseStrength", "integer"}},
        {head + R"({"op": "denoise", "DeNoiseStrength": 99999999999999999999999}]})",
         {"DeNoiseStrength", "integer"}},
        {head + R"({"op": "denoise", "DeNoiseStrength": 5, "DeNoiseStrength": 6}]})",
         {"\"DeNoiseStrength\" appears twice in \"steps[0]\""}},
        {R"({"format": "pictorel-batch", "format": "pictorel-batch", "version": 1, "steps": []})",
         {"\"format\" appears twice in the document"}},
        {R"({"format": "pictorel-batch", "version": 1.0, "steps": []})", {"integer 1", "1.0"}},
        {R"({"format": "pictorel-batch", "version": true, "steps": []})", {"integer 1"}},
    };
    for (const Case& c : cases) {
        try {
            BatchFromJson(c.text);
            // Records the failure and goes on to the next case. The text is cut because some cases
            // hold 200,000 brackets.
            ADD_FAILURE() << "accepted: " << c.text.substr(0, 80);
        } catch (const EBatchFileError& e) {
            for (const std::string& m : c.mentions)
                EXPECT_NE(std::string(e.what()).find(m), std::string::npos)
                    << e.what() << " lacks " << m;
        }
    }
}

TEST(BatchFile, MessagesShowValuesWithoutDumpingThem)
{
    const std::string head = R"({"format": "pictorel-batch", "version": 1, "steps": [)";
    // Each value is wrong for the integer DeNoiseStrength. An array is described by its outermost
    // count: "[[[[1, 2, 3]]], 4]" has 2 values, however much is nested inside the first.
    const struct {
        std::string value, shown;
    } cases[] = {
        {"[[[[1, 2, 3]]], 4]", "not an array of 2 values"},
        {R"({"a": {"b": [1]}})", "not an object"},
        {"\"" + std::string(5000, 'x') + "\"", "not \"" + std::string(40, 'x') + "\" (cut short)"},
        {"null", "not null"},
    };
    for (const auto& c : cases) {
        try {
            BatchFromJson(head + R"({"op": "denoise", "DeNoiseStrength": )" + c.value + "}]}");
            ADD_FAILURE() << "accepted: " << c.value.substr(0, 40);
        } catch (const EBatchFileError& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.shown), std::string::npos) << message;
            // Echoing the 5000-character string in full would break this bound; the message may
            // show only its first 40 characters.
            EXPECT_LT(message.size(), 200u) << message;
        }
    }
}

TEST(BatchFile, FilesOnDisk)
{
    namespace fs = std::filesystem;
    const TTempFolder temp("pictorel_test_batch_file");
    const fs::path folder = temp.Path();
    TBatch batch;
    TFilterSettings current = DefaultSettings();
    batch.StartRecording(false);
    FeedSetting(current, "DeNoiseStrength", 70);
    batch.StoreStep(7, current, IdentityConvolutionMatrix());
    const std::string name = (folder / "steps.json").string();
    SaveBatchFile(name, batch, 3, 4);
    // Exactly one entry: saving leaves no temporary file beside the result.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    const TBatchFile file = LoadBatchFile(name);
    EXPECT_EQ(file.Batch.BatchSettings[0].DeNoiseStrength, 70);
    EXPECT_EQ(file.LightY, 4);

    // A missing file and a folder under the name are failures of access, reported by a different
    // type than bad content.
    EXPECT_THROW(LoadBatchFile((folder / "missing.json").string()), EBatchFileIOError);
    EXPECT_THROW(LoadBatchFile(folder.string()), EBatchFileIOError);
    // The unnamed stream is destroyed at the end of the statement, so the brace is on disk before
    // the file is loaded.
    std::ofstream(folder / "bad.json") << "{";
    try {
        LoadBatchFile((folder / "bad.json").string());
        ADD_FAILURE();
    } catch (const EBatchFileError& e) {
        // BatchFromJson sees only text, so the loader has to add the file's name to the message.
        EXPECT_NE(std::string(e.what()).find("bad.json"), std::string::npos);
    }
    // A value the reader would refuse is not written.
    batch.BatchSettings[0].NewWidth = 40000;
    EXPECT_THROW(BatchToJson(batch, 0, 0), EBatchFileError);
    fs::remove_all(folder);
}

}  // namespace
