// The decoder boundary: the messages between the reader and pictorel-decode,
// decoders that crash, allocate without end or loop (the test build of the
// decoder, whose modes make it misbehave once confined), the confinement
// refusing writes, sockets, processes and reads of the user's files, cancel,
// and Ghostscript shut in with its page fixed beforehand.
#include "DecoderProcess.h"
#include "DecoderProtocol.h"
#include "Fixtures.h"
#include "FolderTest.h"
#include "PictureFile.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using namespace PictureFile::Detail;

const std::string Samples = std::string(PICTOREL_TEST_DATA) + "/formats/";

// Sets environment variables for the life of the object.
class TEnvironment {
public:
    TEnvironment(std::initializer_list<std::pair<const char*, std::string>> values)
    {
        for (const auto& [name, value] : values) {
            FNames.push_back(name);
            setenv(name, value.c_str(), 1);
        }
    }
    ~TEnvironment()
    {
        for (const char* name : FNames)
            unsetenv(name);
    }

private:
    std::vector<const char*> FNames;
};

// The message of the EPictureError that a call throws, or "no error".
constexpr auto Refusal = &Fixture::Refusal<EPictureError>;

void WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string ReadText(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), {});
}

const unsigned char* Bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

// ---- the messages

TDecoded SampleDecoded()
{
    TDecoded d;
    d.Format = "TIFF";
    d.Width = 7;
    d.Height = 5;
    d.BitDepth = 16;
    d.Orientation = 6;
    d.OrientationDone = true;
    d.ColourSpace = "CMYK";
    d.IccProfile = {0, 1, 2, 250, 255};
    return d;
}

TEST(DecoderProtocolTest, AnAnswerCarriesEveryFieldOfThePictureInfo)
{
    const std::string bytes = PictureAnswerBytes(SampleDecoded());
    const auto answer = ParseDecodeAnswer(Bytes(bytes), bytes.size(), 1000);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Status, TAnswerStatus::Picture);
    EXPECT_EQ(answer->Decoded.Format, "TIFF");
    EXPECT_EQ(answer->Decoded.Width, 7);
    EXPECT_EQ(answer->Decoded.Height, 5);
    EXPECT_EQ(answer->Decoded.BitDepth, 16);
    EXPECT_EQ(answer->Decoded.Orientation, 6);
    EXPECT_TRUE(answer->Decoded.OrientationDone);
    EXPECT_EQ(answer->Decoded.ColourSpace, "CMYK");
    EXPECT_EQ(answer->Decoded.IccProfile, SampleDecoded().IccProfile);
    EXPECT_EQ(answer->PlaneBytes, 3u * 2 * 7 * 5);

    const std::string error = ErrorAnswerBytes("\"a.tif\": is damaged");
    const auto refused = ParseDecodeAnswer(Bytes(error), error.size(), 1000);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Status, TAnswerStatus::Error);
    EXPECT_EQ(refused->Message, "\"a.tif\": is damaged");
}

TEST(DecoderProtocolTest, AnAnswerThatIsNotWellFormedIsRefused)
{
    const std::string good = PictureAnswerBytes(SampleDecoded());
    auto header = [&](const std::function<void(TDecodeAnswerHeader&)>& change) {
        TDecodeAnswerHeader h;
        std::memcpy(&h, good.data(), sizeof h);
        change(h);
        return std::string(reinterpret_cast<const char*>(&h), sizeof h) + good.substr(sizeof h);
    };
    const struct {
        const char* what;
        std::string bytes;
        uint64_t maxPixels;
    } cases[] = {
        {"empty", "", 1000},
        {"cut short", good.substr(0, good.size() - 1), 1000},
        {"a byte too many", good + "x", 1000},
        {"over the pixel limit", good, 34},
        {"magic", header([](auto& h) { h.Magic ^= 1; }), 1000},
        {"an earlier version", header([](auto& h) { h.Version = DecoderProtocolVersion - 1; }),
         1000},
        {"a later version", header([](auto& h) { h.Version = DecoderProtocolVersion + 1; }), 1000},
        {"size", header([](auto& h) { h.Size += 8; }), 1000},
        {"status", header([](auto& h) { h.Status = TAnswerStatus(7); }), 1000},
        {"plane bytes", header([](auto& h) { h.PlaneBytes -= 2; }), 1000},
        {"width 0", header([](auto& h) { h.Width = 0; }), 1000},
        {"negative height", header([](auto& h) { h.Height = -5; }), 1000},
        {"orientation 9", header([](auto& h) { h.Orientation = 9; }), 1000},
        {"orientation 0", header([](auto& h) { h.Orientation = 0; }), 1000},
        {"bit depth 0", header([](auto& h) { h.BitDepth = 0; }), 1000},
        {"bit depth 65", header([](auto& h) { h.BitDepth = 65; }), 1000},
        {"a profile longer than the data", header([](auto& h) { h.IccBytes += 1; }), 1000},
        {"a picture with a message", header([](auto& h) {
             h.MessageBytes = 1;
             h.IccBytes -= 1;
         }),
         1000},
        {"an error with planes", header([](auto& h) {
             h.Status = TAnswerStatus::Error;
             h.MessageBytes = h.IccBytes;
             h.IccBytes = 0;
         }),
         1000},
        {"an oversized profile", header([](auto& h) { h.IccBytes = MaxAnswerIccBytes + 1; }), 1000},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ParseDecodeAnswer(Bytes(c.bytes), c.bytes.size(), c.maxPixels)) << c.what;
}

TEST(DecoderProtocolTest, AnAnswersLengthIsKnownFromItsHeaderAlone)
{
    // The reader takes a picture answer, and then its planes, once its
    // announced bytes are all there: the header alone says how many.
    for (const std::string& good :
         {PictureAnswerBytes(SampleDecoded()), ErrorAnswerBytes("\"a.tif\": is damaged")}) {
        const auto* bytes = Bytes(good);
        EXPECT_FALSE(AnswerSize(bytes, sizeof(TDecodeAnswerHeader) - 1));
        EXPECT_EQ(AnswerSize(bytes, sizeof(TDecodeAnswerHeader)), good.size());
        EXPECT_EQ(AnswerSize(bytes, good.size()), good.size());
        std::string other = good;
        other[4] ^= 1;  // the version
        EXPECT_FALSE(AnswerSize(Bytes(other), other.size()));
    }
    TDecodeAnswerHeader h;
    h.MessageBytes = MaxAnswerMessageBytes + 1;
    EXPECT_FALSE(AnswerSize(reinterpret_cast<const unsigned char*>(&h), sizeof h));
}

TEST(DecoderProtocolTest, ARequestCarriesTheReaderSettingsAndIsCheckedOnArrival)
{
    PictureFile::SetMaxMegapixels(12.5);
    TRunContext run(3);
    const TDecodeRequest request = MakeDecodeRequest("a.png", "png", TDecoderLibrary::Qt, run);
    PictureFile::SetMaxMegapixels(0);
    EXPECT_EQ(request.MaxPixels, 12500000u);
    EXPECT_EQ(request.Threads, 3u);
    EXPECT_EQ(request.ColourPolicy, TColourPolicy::Keep);
    EXPECT_GT(request.MemoryBytes, 6 * request.MaxPixels);
    auto bytes = [](TDecodeRequest r) {
        r.ParentPid = 1234;
        return std::string(reinterpret_cast<const char*>(&r), sizeof r);
    };
    const std::string good = bytes(request);
    const auto parsed = ParseDecodeRequest(Bytes(good), good.size());
    ASSERT_TRUE(parsed);
    EXPECT_STREQ(parsed->FileName, "a.png");
    EXPECT_EQ(parsed->MaxPixels, request.MaxPixels);

    auto changed = [&](const std::function<void(TDecodeRequest&)>& change) {
        TDecodeRequest r = request;
        change(r);
        return bytes(r);
    };
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut short", good.substr(0, good.size() - 1)},
        {"magic", changed([](auto& r) { r.Magic = 0; })},
        {"version", changed([](auto& r) { r.Version = 0; })},
        {"library", changed([](auto& r) { r.Library = TDecoderLibrary(9); })},
        {"colour policy", changed([](auto& r) { r.ColourPolicy = TColourPolicy(2); })},
        {"no pixel limit", changed([](auto& r) { r.MaxPixels = 0; })},
        {"no time", changed([](auto& r) { r.CpuSeconds = 0; })},
        {"too little memory", changed([](auto& r) { r.MemoryBytes = 1 << 20; })},
        {"a name without its end",
         changed([](auto& r) { std::memset(r.FileName, 'a', sizeof r.FileName); })},
        {"an extension without its end",
         changed([](auto& r) { std::memset(r.Extension, 'a', sizeof r.Extension); })},
        {"a PostScript page beyond the limit", changed([](auto& r) {
             r.Library = TDecoderLibrary::PostScript;
             r.PageWidth = r.PageHeight = 4000;
             r.Resolution = 72;
             std::strcpy(r.Ghostscript, "/usr/bin/gs");
             std::strcpy(r.TempFolder, "/tmp/x");
         })},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ParseDecodeRequest(Bytes(c.bytes), c.bytes.size())) << c.what;
}

// ---- decoders that misbehave

class DecoderFaultsTest : public TFolderTest {
protected:
    DecoderFaultsTest() : TFolderTest("decoder") {}
};

// What LoadPlanes of a PNG says with the test decoder in Mode, and whether
// it left the caller's planes as they were.
std::string LoadWithMode(const std::string& mode, bool& untouched,
                         const std::string& folder = "/tmp")
{
    const TEnvironment environment{{"PICTOREL_DECODER", PICTOREL_DECODER_TEST_MODES},
                                   {"PICTOREL_DECODER_TEST_MODE", mode},
                                   {"PICTOREL_DECODER_TEST_FOLDER", folder},
                                   {"PICTOREL_DECODER_SECONDS", "2"}};
    TPixelArray planes(2, 3);
    planes(1, 1, 2) = 77;
    int width = 3, height = 2;
    const std::string said =
        Refusal([&] { PictureFile::LoadPlanes(Samples + "pattern.png", planes, width, height); });
    untouched = width == 3 && height == 2 && planes.AllocatedWidth() == 3 && planes(1, 1, 2) == 77;
    return said;
}

TEST_F(DecoderFaultsTest, ADecoderThatStopsIsNamedWithTheFileAndTheReason)
{
    PictureFile::SetMaxMegapixels(1);  // a small address space to run out of
    struct {
        const char* mode;
        std::string expected;
    } cases[] = {
        {"crash", "the PNG decoder stopped: it crashed (segmentation fault)"},
#ifndef PICTOREL_ADDRESS_SANITIZER
        // The sanitizer's shadow memory leaves no address-space limit to hit.
        {"allocate", "the PNG decoder stopped: out of memory (limit "},
#endif
        {"loop", "the PNG decoder stopped: out of time (limit 2 s)"},
    };
    for (const auto& c : cases) {
        bool untouched = false;
        const std::string said = LoadWithMode(c.mode, untouched);
        EXPECT_EQ(said.rfind("\"" + Samples + "pattern.png\": cannot be read: ", 0), 0u) << said;
        EXPECT_NE(said.find(c.expected), std::string::npos) << said;
        EXPECT_TRUE(untouched) << c.mode;
    }
    PictureFile::SetMaxMegapixels(0);
    // No decoder is left behind.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(DecoderFaultsTest, PlanesThatBreakTheHeadersPromiseAreRefused)
{
    // Fewer bytes than the header announces, one more, or a sample beyond
    // 12 bits: the decoder ended, but with no picture.
    for (const char* mode : {"short planes", "long planes", "wide sample"}) {
        bool untouched = false;
        const std::string said = LoadWithMode(mode, untouched);
        EXPECT_EQ(
            said.rfind("\"" + Samples + "pattern.png\": cannot be read: the PNG decoder stopped: ",
                       0),
            0u)
            << mode << ": " << said;
        EXPECT_TRUE(said.ends_with("its answer was not well-formed") ||
                    said.ends_with("it was killed"))
            << mode << ": " << said;
        EXPECT_TRUE(untouched) << mode;
    }
}

// The planes through the decoder are the bytes of the same decode done in
// this process, for each library and for planes that take the pipe many
// turns (a few megabytes, rows not a multiple of its size).
TEST_F(DecoderFaultsTest, ThePlanesThroughTheDecoderAreTheBytesOfTheDecodeItself)
{
    TPixelArray made(901, 1203);
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 901; ++y)
            for (int x = 0; x < 1203; ++x)
                made(p, y, x) = uint16_t((x * 7 + y * 13 + p * 1021 + (x * y) % 251) & 0xfff);
    const std::string tiff = (folder / "made.tif").string();
    const std::string png = (folder / "made.png").string();
    PictureFile::SavePlanes(made, 1203, 901, tiff, 12);
    PictureFile::SavePlanes(made, 1203, 901, png, 8);
    const struct {
        std::string file;
        TDecoderLibrary library;
        TStructure (*check)(const std::string&, const TBytes&);
    } cases[] = {
        {tiff, TDecoderLibrary::Qt, CheckTiff},
        {png, TDecoderLibrary::Qt, CheckPng},
        {Samples + "ramp16.psd", TDecoderLibrary::Magick, CheckPsd},
        {Samples + "pattern.png", TDecoderLibrary::Qt, CheckPng},
    };
    for (const auto& c : cases) {
        TPixelArray planes;
        int width = 0, height = 0;
        PictureFile::LoadPlanes(c.file, planes, width, height);
        std::ifstream in(c.file, std::ios::binary);
        const TBytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const TStructure header = c.check(c.file, data);
        const TDecoded here = DecodeInDecoder(c.file, data, PictureFile::Extension(c.file),
                                              c.library, &header, TRunContext::Serial());
        ASSERT_EQ(width, here.Width) << c.file;
        ASSERT_EQ(height, here.Height) << c.file;
        size_t differing = 0;
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < height; ++y)
                differing +=
                    std::memcmp(planes.Row(p, y), here.Planes.Row(p, y), size_t(width) * 2) != 0;
        EXPECT_EQ(differing, 0u) << c.file;
    }
    // The made TIFF keeps every 12-bit sample.
    TPixelArray planes;
    int width = 0, height = 0;
    PictureFile::LoadPlanes(tiff, planes, width, height);
    EXPECT_EQ(planes(2, 900, 1202), made(2, 900, 1202));
    EXPECT_EQ(planes(1, 450, 601), made(1, 450, 601));
}

// What the test decoder's probe says in a folder holding a file of the
// user's: every attempt must be refused.
void ExpectEverythingRefused(const std::filesystem::path& folder)
{
    WriteText(folder / "secret", "not for decoders");
    bool untouched = false;
    const std::string said = LoadWithMode("probe", untouched, folder.string());
    for (const char* refused :
         {"write: refused", "socket: refused", "local socket: refused", "process: refused",
          "new process group: refused", "death signal: refused", "signal to the reader: refused"})
        EXPECT_NE(said.find(refused), std::string::npos) << said;
    // Reading outside the system's folders is refused by Landlock, where
    // the kernel has it.
    if (syscall(SYS_landlock_create_ruleset, nullptr, 0, 1u) > 0) {
        EXPECT_NE(said.find("read outside: refused"), std::string::npos) << said;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "written"));
    EXPECT_TRUE(untouched);
}

TEST_F(DecoderFaultsTest, TheConfinedDecoderCannotWriteOpenSocketsStartProcessesOrReadTheUsersFiles)
{
    ExpectEverythingRefused(folder);
}

TEST_F(DecoderFaultsTest, ImageMagicksPixelCacheOnDiskGoesToAPrivateFolderRemovedAfterwards)
{
    // A policy that leaves ImageMagick no memory for its pixel cache: the
    // cache must go to disk, the one thing the decoder may write, and only in
    // its own folder.
    const std::filesystem::path policy = folder / "policy";
    const std::filesystem::path temp = folder / "tmp";
    std::filesystem::create_directories(policy);
    std::filesystem::create_directories(temp);
    WriteText(policy / "policy.xml",
              "<policymap>\n  <policy domain=\"resource\" name=\"memory\" value=\"1KiB\"/>\n"
              "  <policy domain=\"resource\" name=\"map\" value=\"1KiB\"/>\n</policymap>\n");
    const TEnvironment environment{{"MAGICK_CONFIGURE_PATH", policy.string()},
                                   {"TMPDIR", temp.string()}};
    TPixelArray planes;
    int width = 0, height = 0;
    EXPECT_EQ(
        Refusal([&] { PictureFile::LoadPlanes(Samples + "pattern.psd", planes, width, height); }),
        "no error");
    EXPECT_GT(width, 0);
    EXPECT_TRUE(std::filesystem::is_empty(temp));
}

TEST_F(DecoderFaultsTest, CancelEndsADecoderAtOnce)
{
    const TEnvironment environment{{"PICTOREL_DECODER", PICTOREL_DECODER_TEST_MODES},
                                   {"PICTOREL_DECODER_TEST_MODE", "loop"},
                                   {"PICTOREL_DECODER_SECONDS", "60"}};
    TRunContext run(1);
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        run.Cancel();
    });
    TPixelArray planes;
    int width = 0, height = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(
        PictureFile::LoadPlanes(Samples + "pattern.png", planes, width, height, nullptr, run),
        TRunCancelled);
    canceller.join();
    // Far sooner than its time limit, and nothing is left of it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(DecoderFaultsTest, AMissingDecoderIsSaid)
{
    const TEnvironment environment{{"PICTOREL_DECODER", (folder / "none").string()}};
    TPixelArray planes;
    int width = 0, height = 0;
    EXPECT_NE(Refusal([&] {
                  PictureFile::LoadPlanes(Samples + "pattern.png", planes, width, height);
              }).find("the decoder program pictorel-decode is missing"),
              std::string::npos);
}

// ---- decoders forked by the zygote

// The children of this process, from every one of its threads.
std::vector<pid_t> Children()
{
    std::vector<pid_t> children;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream list(task.path() / "children");
        for (pid_t child; list >> child;)
            children.push_back(child);
    }
    return children;
}

// A field of /proc/PID/status ("Seccomp_filters"), or "" .
std::string StatusField(pid_t pid, const std::string& name)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(line.find_first_not_of(" \t", name.size() + 1));
    return {};
}

// The test decoder as the zygote, ended after each test with nothing of it
// left. Its decoders have the environment it was started with, so it is
// started again with each test mode.
class ZygoteTest : public TFolderTest {
protected:
    ZygoteTest() : TFolderTest("zygote") {}
    void SetUp() override
    {
        TFolderTest::SetUp();
        setenv("PICTOREL_DECODER", PICTOREL_DECODER_TEST_MODES, 1);
    }
    // A new zygote, with the environment of now.
    static void Restart()
    {
        EndDecoderZygote();
        StartDecoderZygote();
    }
    void TearDown() override
    {
        EndDecoderZygote();
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
        unsetenv("PICTOREL_DECODER");
        TFolderTest::TearDown();
    }
    static std::string Load(const std::string& file = Samples + "pattern.png")
    {
        TPixelArray planes;
        int width = 0, height = 0;
        return Refusal([&] { PictureFile::LoadPlanes(file, planes, width, height); });
    }
};

// Whether Pid runs the zygote's program as it was started (a decoder it
// forked has its command line; one started afresh has none).
bool ForkedByTheZygote(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
    const std::string line((std::istreambuf_iterator<char>(file)), {});
    return line.find(std::string("--zygote", 9)) != std::string::npos;
}

// The first decoder a test sees at work that the zygote forked: a child of
// this process, not of the zygote, confined under no new privileges and a
// system call filter.
pid_t ForkedDecoder()
{
    const pid_t zygote = DecoderZygotePid();
    for (int i = 0; i < 500; ++i) {
        for (const pid_t child : Children())
            if (child != zygote && ForkedByTheZygote(child) &&
                StatusField(child, "Seccomp") == "2" && StatusField(child, "NoNewPrivs") == "1")
                return child;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

TEST_F(ZygoteTest, ItsDecodersAreConfinedAsOnesStartedAfresh)
{
    {
        const TEnvironment environment{{"PICTOREL_DECODER_TEST_MODE", "probe"},
                                       {"PICTOREL_DECODER_TEST_FOLDER", folder.string()}};
        Restart();
        ExpectEverythingRefused(folder);
    }
    // The zygote itself, once it has initialised every library: no new
    // privileges, its own system call filter, one thread.
    const pid_t zygote = DecoderZygotePid();
    ASSERT_GT(zygote, 0);
    for (int i = 0; i < 500 && StatusField(zygote, "Seccomp") != "2"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(StatusField(zygote, "NoNewPrivs"), "1");
    EXPECT_EQ(StatusField(zygote, "Seccomp"), "2");
    EXPECT_EQ(StatusField(zygote, "Threads"), "1");
    // A decoder at work is one it forked (the probe's load has put the
    // environment back as it was before it).
    const TEnvironment environment{{"PICTOREL_DECODER", PICTOREL_DECODER_TEST_MODES},
                                   {"PICTOREL_DECODER_TEST_MODE", "loop"}};
    Restart();
    TRunContext run(1);
    pid_t decoder = -1;
    std::thread watcher([&] {
        decoder = ForkedDecoder();
        run.Cancel();
    });
    TPixelArray planes;
    int width = 0, height = 0;
    EXPECT_THROW(
        PictureFile::LoadPlanes(Samples + "pattern.png", planes, width, height, nullptr, run),
        TRunCancelled);
    watcher.join();
    EXPECT_GT(decoder, 0) << "no decoder forked by the zygote was seen";
}

TEST_F(ZygoteTest, AKilledDecoderOrZygoteIsSaidAndTheNextPictureStillDecodes)
{
    // Its decoders crash, run out of memory, and are killed as those
    // started afresh are, each named with the file and the reason.
    PictureFile::SetMaxMegapixels(1);
    const std::string named =
        "\"" + Samples + "pattern.png\": cannot be read: the PNG decoder stopped: ";
    const struct {
        const char* mode;
        std::string expected;
    } cases[] = {
        {"crash", "it crashed (segmentation fault)"},
#ifndef PICTOREL_ADDRESS_SANITIZER
        {"allocate", "out of memory (limit "},
#endif
        {"loop", "it was killed"},
    };
    for (const auto& c : cases) {
        const TEnvironment environment{{"PICTOREL_DECODER_TEST_MODE", c.mode}};
        Restart();
        std::thread killer;
        if (std::string(c.mode) == "loop")
            killer = std::thread([] { kill(ForkedDecoder(), SIGKILL); });
        const std::string said = Load();
        if (killer.joinable())
            killer.join();
        EXPECT_EQ(said.rfind(named + c.expected, 0), 0u) << c.mode << ": " << said;
    }
    PictureFile::SetMaxMegapixels(0);
    Restart();
    EXPECT_EQ(Load(), "no error");
    // The zygote killed: the next picture decodes, through a new one.
    const pid_t zygote = DecoderZygotePid();
    ASSERT_GT(zygote, 0);
    ASSERT_EQ(kill(zygote, SIGKILL), 0);
    EXPECT_EQ(Load(Samples + "pattern.psd"), "no error");
    EXPECT_EQ(Load(), "no error");
    EXPECT_GT(DecoderZygotePid(), 0);
    EXPECT_NE(DecoderZygotePid(), zygote);
}

// ---- PostScript

class PostScriptBoundaryTest : public TFolderTest {
protected:
    PostScriptBoundaryTest() : TFolderTest("postscript") {}

    TPixelArray Load(const std::string& name, const std::string& program, int& width, int& height)
    {
        WriteText(folder / name, program);
        TPixelArray planes;
        PictureFile::LoadPlanes((folder / name).string(), planes, width, height);
        return planes;
    }
};

// Red left, blue right, in a box whose corner is not at the origin.
const std::string PatternHead = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 10 20 50 50\n";
const std::string PatternBody =
    "1 0 0 setrgbcolor 10 20 20 30 rectfill 0 0 1 setrgbcolor 30 20 20 30 rectfill\n";
const std::string Pattern = PatternHead + PatternBody;

TEST_F(PostScriptBoundaryTest, ThePageIsTheBoundingBoxWhateverTheProgramAsks)
{
    int width = 0, height = 0;
    const TPixelArray plain = Load("plain.eps", Pattern + "showpage\n", width, height);
    ASSERT_EQ(width, 40);
    ASSERT_EQ(height, 30);
    EXPECT_EQ(plain(0, 15, 5), 4095);   // red on the left
    EXPECT_EQ(plain(2, 15, 35), 4095);  // blue on the right
    EXPECT_EQ(plain(1, 15, 35), 0);
    // A page device asked for resets the coordinates (so the picture moves)
    // but not the page.
    const struct {
        const char* what;
        std::string program;
        bool samePicture;
    } cases[] = {
        {"no showpage", Pattern, true},
        {"a larger page asked for",
         PatternHead + "<< /PageSize [20000 20000] /HWResolution [2400 2400] >> setpagedevice\n" +
             PatternBody + "showpage\n",
         false},
        {"two pages", Pattern + "showpage systemdict /showpage get exec showpage\n", true},
    };
    for (const auto& c : cases) {
        int w = 0, h = 0;
        const TPixelArray planes = Load("case.eps", c.program, w, h);
        EXPECT_EQ(w, 40) << c.what;
        EXPECT_EQ(h, 30) << c.what;
        EXPECT_EQ(planes == plain, c.samePicture) << c.what;
    }
}

TEST_F(PostScriptBoundaryTest, APageBeyondTheLimitOrAFileCutShortIsRefusedBeforeRendering)
{
    PictureFile::SetMaxMegapixels(0.01);
    WriteText(folder / "large.eps",
              "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 200 100\nshowpage\n");
    TPixelArray planes;
    int width = 0, height = 0;
    EXPECT_NE(Refusal([&] {
                  PictureFile::LoadPlanes((folder / "large.eps").string(), planes, width, height);
              }).find("holds a picture of 200 x 100 pixels, more than the limit"),
              std::string::npos);
    PictureFile::SetMaxMegapixels(0);

    const std::string whole =
        std::string(
            "%!PS-Adobe-3.0\n%%BoundingBox: 0 0 40 30\n%%EndComments\n%%EndProlog\n%%Page: 1 1\n") +
        "0 1 0 setrgbcolor 0 0 40 30 rectfill\nshowpage\n%%Trailer\n%%EOF\n";
    int w = 0, h = 0;
    EXPECT_EQ(Load("whole.ps", whole, w, h)(1, 3, 3), 4095);
    const std::string cut = whole.substr(0, whole.find("showpage"));
    WriteText(folder / "cut.ps", cut);
    EXPECT_NE(Refusal([&] {
                  PictureFile::LoadPlanes((folder / "cut.ps").string(), planes, width, height);
              }).find("ends early"),
              std::string::npos);
}

TEST_F(PostScriptBoundaryTest, AHostileFileTouchesNothingOutsideItsPrivateFolder)
{
    // The system's temporary folder as Ghostscript would otherwise use it:
    // another program's file, and a link to a file elsewhere.
    const std::filesystem::path temp = folder / "tmp";
    const std::filesystem::path elsewhere = folder / "elsewhere";
    std::filesystem::create_directories(temp);
    std::filesystem::create_directories(elsewhere);
    WriteText(temp / "other-program.txt", "keep me");
    WriteText(elsewhere / "target", "keep me too");
    std::filesystem::create_symlink(elsewhere / "target", temp / "link");
    const TEnvironment environment{{"TMPDIR", temp.string()}};
    // Each attempt that succeeds paints its own square black on a white page.
    const std::string t = temp.string(), e = elsewhere.string();
    const std::string program =
        "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 60 10\n"
        "1 setgray 0 0 60 10 rectfill 0 setgray\n"
        "/hit { 10 mul 0 10 10 rectfill } def\n"
        "{ (" +
        t +
        "/new.txt) (w) file dup (x) writestring closefile 0 hit } stopped pop\n"
        "{ (" +
        t +
        "/other-program.txt) deletefile 1 hit } stopped pop\n"
        "{ (" +
        t +
        "/link) (w) file dup (overwritten) writestring closefile 2 hit } stopped pop\n"
        "{ (" +
        e +
        "/new.txt) (w) file closefile 3 hit } stopped pop\n"
        "{ 0 (" +
        t +
        "/*) { pop 1 add } 256 string filenameforall 0 gt { 4 hit } if } stopped pop\n"
        "{ null (w) .tempfile closefile (" +
        e +
        "/target) deletefile 5 hit } stopped pop\n"
        "showpage\n";
    int width = 0, height = 0;
    const TPixelArray planes = Load("hostile.eps", program, width, height);
    ASSERT_EQ(width, 60);
    for (int square = 0; square < 6; ++square)
        EXPECT_EQ(planes(0, 5, square * 10 + 5), 4095) << "attempt " << square << " succeeded";
    EXPECT_EQ(ReadText(temp / "other-program.txt"), "keep me");
    EXPECT_EQ(ReadText(elsewhere / "target"), "keep me too");
    EXPECT_FALSE(std::filesystem::exists(temp / "new.txt"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "new.txt"));
    // Nothing but what was there: the private folder is gone too.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(temp))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"link", "other-program.txt"}));
}

}  // namespace
