// Video files in and out, through FFmpeg's libraries: a video file read frame
// by frame into the engine's 8-bit planes (any pixel format the decoder gives,
// converted by libswscale), and the rendered frames written as a video file,
// with the source's sound carried over, retimed when the speed changes.
// The rest of the program sees only these classes; FFmpeg stays inside.
#pragma once

#include "Planes.h"
#include "VideoRender.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A video file that cannot be read or written; the message names the file.
class EVideoFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TVideoFileInfo {
    int32_t Width = 0;
    int32_t Height = 0;
    double FrameRate = 0;  // frames per second of the video stream
    // Pictures the decoder gives from the video stream: packets of a stream
    // cut in its middle or at its end that give no picture are not counted.
    int64_t FrameCount = 0;
    // The stream's field order as a field mode (UpperFieldFirst,
    // LowerFieldFirst or Progressive of VideoRender.h): from the stream's
    // header, else from its first picture, else progressive.
    int32_t FieldMode = 2;
    bool HasAudio = false;
    // Presentation time of picture 0 in seconds, on the file's clock: the
    // sound keeps its place beside it.
    double StartTime = 0;
    // The stream holds fewer pictures than its container declares (its
    // frame count, or its duration at its rate, by more than a picture):
    // the file was cut, and FrameCount counts what is there.
    bool EndsEarly = false;
    std::string Codec;  // the decoder's name
    // Whether a picture far ahead or behind is reached without decoding the
    // pictures before it: by a seek to a key frame before it, or in an
    // MPEG-1/2 stream read from its start (a program stream) by passing the
    // packets before its group of pictures undecoded. Else every picture
    // from the first one is decoded.
    bool Seekable = false;
};

// The set-up of a render from a video file, for the window and the command
// line alike: what the user did not choose comes from the stream (its field
// order as the source mode, its rate as the source rate), and the
// destination rate stays the source rate, so that only the speed changes the
// duration.
struct TChosenSetup {
    bool SourceMode = false;
    bool SourceRate = false;
    bool DestinationRate = false;
};
void TakeSetupFromStream(const TVideoFileInfo& Info, const TChosenSetup& Chosen,
                         TVideoSetup& Setup);
// The tempo the source's sound is played at so that it keeps pace with the
// pictures: the speed, and a source rate chosen over the stream's.
double SoundTempo(const TVideoFileInfo& Info, const TVideoSetup& Setup);

// Reads the pictures of a video file's first video stream in presentation
// order, numbered from 0.
class TVideoFileReader {
public:
    // Opens FileName and counts its pictures (by reading the stream through
    // once, decoding only its first and last groups of pictures, whose
    // packets may give no picture: the first ones of a stream cut in the
    // middle of a group of pictures lack what they are predicted from, the
    // last one of a stream cut short is incomplete). Throws EVideoFileError.
    explicit TVideoFileReader(const std::string& FileName);
    ~TVideoFileReader();
    TVideoFileReader(const TVideoFileReader&) = delete;
    TVideoFileReader& operator=(const TVideoFileReader&) = delete;

    const TVideoFileInfo& Info() const;

    // Picture Index into Planes, which keep their size: the picture is drawn
    // at their top-left corner, black where it does not reach. Pictures are
    // decoded in order. A picture far ahead or behind is reached by a seek
    // when every picture has its timestamp on the frame rate's grid, the
    // codec's key frames need nothing before them for what follows them
    // (intra-only codecs, FFV1, MPEG-1/2, H.264), and a seek to the last
    // pictures, tried on opening, numbered them right; in other MPEG-1/2
    // files (program streams) by reading the packets before the I picture at
    // or before it without decoding them, the pictures numbered by their
    // groups of pictures and temporal references. Either way the picture is
    // the same, byte for byte, as decoded from the start; any other file is
    // decoded from its start up to the picture. Throws EVideoFileError.
    void ReadFrame(int64_t Index, TByteImage& Planes);

private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

// Whether FileName names a video file the writer can make: .mkv (FFV1,
// lossless) or .mp4 (H.264).
bool IsVideoOutputName(const std::string& FileName);

// Writes frames as a video file: .mkv with FFV1 (lossless, the planes'
// 8-bit RGB as it is), .mp4 with H.264 at CRF 18 through libx264, or, when
// this system's libavcodec has no libx264, the best encoder it has. The file
// is written under a temporary name beside FileName and renamed into place
// by Finish, so a failed or cancelled write leaves no half file.
class TVideoFileWriter {
public:
    struct TOptions {
        double FrameRate = 25;
        // Field mode of the frames (UpperFieldFirst, LowerFieldFirst,
        // Progressive), recorded in the stream.
        int32_t FieldMode = 2;
        // A file whose first sound stream is carried over; empty: none.
        std::string AudioSource;
        // Playing speed of the video relative to the source (speed percent /
        // 100): the sound is retimed by the same factor, keeping its pitch.
        double AudioTempo = 1.0;
        // Time of the first frame on the sound source's clock, in seconds
        // (TVideoFileInfo::StartTime): the sound starts as long after the
        // first frame, divided by the tempo, as it does after that time in
        // the source; a sound that starts before it is cut.
        double PictureStart = 0;
        // A chunk of a render: output frames First .. Last of Total. The
        // file (.mkv) carries no sound; it names AudioSource (an absolute
        // path), AudioTempo and PictureStart, its frames and the frame rate
        // in its tags,
        // so that JoinVideoChunks gives the joined file the sound of the
        // whole render.
        struct TChunk {
            int64_t First = 0, Last = 0, Total = 0;
        };
        std::optional<TChunk> Chunk;
    };

    // Throws EVideoFileError for a name that is not an output video file.
    TVideoFileWriter(const std::string& FileName, const TOptions& Options);
    ~TVideoFileWriter();
    TVideoFileWriter(const TVideoFileWriter&) = delete;
    TVideoFileWriter& operator=(const TVideoFileWriter&) = delete;

    // The video encoder, as said to the user: "FFV1 (lossless)", "H.264
    // (libx264, CRF 18)", or the encoder taken instead of libx264 and why.
    std::string EncoderDescription() const;
    // The sound written: "none", or its encoder and tempo.
    std::string AudioDescription() const;

    // Appends one frame of 12-bit planes (8 bits of each sample are kept).
    // The first frame sets the video's size; later frames of another size
    // are drawn at the top-left corner, black where they do not reach.
    void WriteFrame(const TPixelArray& Planes, int Width, int Height);
    // Writes the rest of the sound, closes the file and renames it into
    // place. Without it the destructor removes the temporary file.
    void Finish();

private:
    struct TImpl;
    std::unique_ptr<TImpl> F;
};

// Joins the chunk files of one render (.mkv files written with
// TOptions::Chunk, given in any order) into FileName (.mkv): their frames in
// the order of the render, copied as they are (a chunk starts with a key
// frame and its frames need nothing from another chunk), at the render's
// frame rate, and the sound of the whole render, taken from the source the
// chunks name, retimed as theirs and cut at the last frame's end, as a render
// into one file writes it. Refuses chunks of
// different renders and chunks that leave frames out or repeat them, naming
// the frames. The file is written under a temporary name and renamed into
// place when complete. Cancelled is asked between frames (TRunCancelled).
// Returns the number of frames. Throws EVideoFileError.
int64_t JoinVideoChunks(const std::vector<std::string>& Chunks, const std::string& FileName,
                        const std::function<bool()>& Cancelled);
