#include "VideoFile.h"

#include "FileAccess.h"
#include "VideoRender.h"

#include "FileAccess.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string AvError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

[[noreturn]] void Fail(const std::string& fileName, const std::string& what)
{
    throw EVideoFileError("\"" + fileName + "\": " + what);
}

// FFmpeg calls report failure as a negative code, while zero and positive results, such as counts,
// are successes and pass through. A failure becomes an EVideoFileError naming the file, so code
// after a Check can rely on the call having worked.
void Check(int code, const std::string& fileName, const std::string& what)
{
    if (code < 0)
        Fail(fileName, what + " (" + AvError(code) + ")");
}

// The FFmpeg free functions take the address of a pointer so that they can null it. Here that is
// the operator's own copy, which is enough because unique_ptr drops its pointer itself and never
// calls the deleter on null.
struct TInputCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct TCodecFreer {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct TFrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct TPacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct TScaleFreer {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct TGraphFreer {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
using TInput = std::unique_ptr<AVFormatContext, TInputCloser>;
using TCodec = std::unique_ptr<AVCodecContext, TCodecFreer>;
using TFrame = std::unique_ptr<AVFrame, TFrameFreer>;
using TPacket = std::unique_ptr<AVPacket, TPacketFreer>;
using TScale = std::unique_ptr<SwsContext, TScaleFreer>;
using TGraph = std::unique_ptr<AVFilterGraph, TGraphFreer>;

TFrame NewFrame()
{
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        throw std::bad_alloc();
    return TFrame(frame);
}
TPacket NewPacket()
{
    AVPacket* packet = av_packet_alloc();
    if (!packet)
        throw std::bad_alloc();
    return TPacket(packet);
}

// FFmpeg's own chatter stays quiet, and so do its complaints about the
// pictures of a cut stream that it cannot decode (they are left out); its
// errors come back as messages.
void QuietLibraries()
{
    static const bool once = [] {
        av_log_set_level(AV_LOG_FATAL);
        return true;
    }();
    static_cast<void>(once);
}

// Opens a file and reads enough of it to know its streams. The folder and existence tests come
// first because they give clearer messages than the demuxer's error; with an error_code they
// return false instead of throwing.
TInput OpenInput(const std::string& fileName)
{
    QuietLibraries();
    std::error_code error;
    if (fs::is_directory(fileName, error))
        Fail(fileName, "is a folder, not a video file");
    if (!fs::exists(fileName, error))
        Fail(fileName, "file not found");
    AVFormatContext* context = nullptr;
    Check(avformat_open_input(&context, fileName.c_str(), nullptr, nullptr), fileName,
          "cannot be read as a video file");
    // avformat_open_input frees the context itself when it fails, so ownership is taken after the
    // check. From here on, an exception closes the file.
    TInput input(context);
    Check(avformat_find_stream_info(context, nullptr), fileName, "has no readable streams");
    return input;
}

// A decoder for stream Index of Input; with FrameThreads false, a video
// decoder gives each picture as soon as the stream's order allows, whatever
// the number of cores (it may still share a picture's slices out).
TCodec OpenDecoder(AVFormatContext* Input, int Index, const std::string& fileName,
                   bool FrameThreads = true)
{
    const AVCodecParameters* parameters = Input->streams[Index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec)
        Fail(fileName, std::string("has no decoder for its ") +
                           (parameters->codec_type == AVMEDIA_TYPE_AUDIO ? "sound" : "video") +
                           " stream (" + avcodec_get_name(parameters->codec_id) + ")");
    TCodec decoder(avcodec_alloc_context3(codec));
    if (!decoder)
        throw std::bad_alloc();
    Check(avcodec_parameters_to_context(decoder.get(), parameters), fileName,
          "has a stream that cannot be decoded");
    decoder->pkt_timebase = Input->streams[Index]->time_base;
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO)
        decoder->thread_count = 0;  // as many as the decoder finds useful
    if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && !FrameThreads)
        decoder->thread_type = FF_THREAD_SLICE;
    Check(avcodec_open2(decoder.get(), codec, nullptr), fileName, "cannot be decoded");
    return decoder;
}

// The fewest pictures the container's header promises: the stream's frame
// count where it keeps one, else its duration at its rate (the stream's own,
// or the file's when the video is its only stream), less one picture for
// the rounding of durations; 0 when it says nothing. A duration FFmpeg only
// guessed from the bit rate promises nothing.
int64_t DeclaredFrameCount(const AVFormatContext& input, const AVStream& video, double rate)
{
    if (video.nb_frames > 0)
        return video.nb_frames;
    if (input.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        return 0;
    double seconds = 0;
    if (video.duration > 0 && video.duration != AV_NOPTS_VALUE)
        seconds = static_cast<double>(video.duration) * av_q2d(video.time_base);
    else if (input.nb_streams == 1 && input.duration > 0 && input.duration != AV_NOPTS_VALUE)
        seconds = static_cast<double>(input.duration) / AV_TIME_BASE;
    if (!(seconds > 0) || !(rate > 0) || seconds * rate > 1e12)
        return 0;
    return std::max<int64_t>(0, std::llround(seconds * rate) - 1);
}

int32_t FieldModeOf(AVFieldOrder order)
{
    switch (order) {
    case AV_FIELD_TT:
    case AV_FIELD_TB:
        return UpperFieldFirst;
    case AV_FIELD_BB:
    case AV_FIELD_BT:
        return LowerFieldFirst;
    default:
        return Progressive;
    }
}

// libswscale's coefficient set for a frame's colour space (BT.601 when the
// frame does not say).
const int* Coefficients(AVColorSpace space)
{
    switch (space) {
    case AVCOL_SPC_BT709:
        return sws_getCoefficients(SWS_CS_ITU709);
    case AVCOL_SPC_FCC:
        return sws_getCoefficients(SWS_CS_FCC);
    case AVCOL_SPC_SMPTE240M:
        return sws_getCoefficients(SWS_CS_SMPTE240M);
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return sws_getCoefficients(SWS_CS_BT2020);
    default:
        return sws_getCoefficients(SWS_CS_ITU601);
    }
}

// The result keeps its dot, so "CLIP.MKV" gives ".mkv", and it is empty for a name without an
// extension. The lambda takes unsigned char because tolower is undefined for negative values,
// which plain char can hold for non-ASCII bytes.
std::string LowerExtension(const std::string& fileName)
{
    std::string extension = fs::path(fileName).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// Copies an 8-bit planar G, B, R picture of Width x Height (rows of Width
// samples) to the top-left corner of Planes, black beyond it.
void DrawGbrTopLeft(const std::array<std::vector<uint8_t>, 3>& gbr, int Width, int Height,
                    TByteImage& Planes)
{
    // The copied area is the overlap of both sizes, so a larger picture is cropped and a smaller
    // one padded. A 720 x 576 picture in a 768 x 576 image fills 720 columns and leaves the last
    // 48 of each row black; rows below the picture keep x at 0 and are blackened whole.
    const int height = Planes.AllocatedHeight(), width = Planes.AllocatedWidth();
    const int rows = std::min(height, Height), columns = std::min(width, Width);
    static constexpr int FromPlane[3] = {2, 0, 1};  // red, green, blue from G, B, R
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < height; ++y) {
            uint8_t* to = Planes.Row(p, y);
            int x = 0;
            if (y < rows) {
                const uint8_t* from = gbr[FromPlane[p]].data() + static_cast<size_t>(y) * Width;
                std::copy(from, from + columns, to);
                x = columns;
            }
            std::fill(to + x, to + width, uint8_t(0));
        }
}

// Whether the codec's key frames need nothing before them for the pictures
// shown after them.
bool KeyFramesStartAll(AVCodecID Id)
{
    const AVCodecDescriptor* codec = avcodec_descriptor_get(Id);
    return codec && ((codec->props & AV_CODEC_PROP_INTRA_ONLY) ||
                     codec->id == AV_CODEC_ID_MPEG1VIDEO || codec->id == AV_CODEC_ID_MPEG2VIDEO ||
                     codec->id == AV_CODEC_ID_H264 || codec->id == AV_CODEC_ID_FFV1);
}

// Only stream Stream of Input is read.
void KeepOnlyStream(AVFormatContext* Input, int Stream)
{
    for (unsigned i = 0; i < Input->nb_streams; ++i)
        Input->streams[i]->discard =
            static_cast<int>(i) == Stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
}

// What an MPEG-1/2 packet's picture header says: its place in its group of
// pictures in presentation order, and whether it is an I picture; and
// whether a group of pictures starts with it.
struct TMpegPicture {
    int TemporalReference = 0;
    bool Intra = false;
    bool GroupStart = false;
};
// False when the packet holds no picture header (then nothing is known of
// the stream's order).
bool ReadMpegPicture(const AVPacket& packet, TMpegPicture& picture)
{
    picture.GroupStart = false;
    const uint8_t* data = packet.data;
    for (int i = 0; i + 5 < packet.size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        if (data[i + 3] == 0xB8) {
            picture.GroupStart = true;
        } else if (data[i + 3] == 0x00) {
            picture.TemporalReference = (data[i + 4] << 2) | (data[i + 5] >> 6);
            picture.Intra = ((data[i + 5] >> 3) & 7) == 1;
            return true;
        }
    }
    return false;
}

// A picture the decoder cannot make of its data (a packet cut off by the end
// of the file, or damaged) is not given, and the pictures after it are still
// read, as the ffmpeg program does; any other failure stops the reading.
bool Undecodable(int code)
{
    return code == AVERROR_INVALIDDATA;
}

// A decoder run over some of the video packets, each sent with its place in
// the stream as its timestamp, to learn which of them give a picture: a cut
// stream's first pictures may lack the pictures they are predicted from, and
// its last packet may be cut short, and the decoder drops those. Without
// FrameThreads it does not decode pictures in parallel, so that when they
// come out is the same on every machine.
class TDeliveryProbe {
public:
    TDeliveryProbe(AVFormatContext* Input, int Stream, const std::string& fileName,
                   std::vector<bool>& delivered, bool FrameThreads)
        : FileName(fileName), Decoder(OpenDecoder(Input, Stream, fileName, FrameThreads)),
          Delivered(delivered)
    {
        // Only which packets give a picture counts, not its samples: the
        // deblocking filter, a good part of the decoding, is left out.
        Decoder->skip_loop_filter = AVDISCARD_ALL;
    }
    void Send(const AVPacket& source, int64_t Index)
    {
        if (Index >= static_cast<int64_t>(Delivered.size()))
            Delivered.resize(static_cast<size_t>(Index) + 1);
        Check(av_packet_ref(Packet.get(), &source), FileName, "cannot be read");
        Packet->pts = Index;
        Packet->dts = AV_NOPTS_VALUE;
        for (;;) {
            const int sent = avcodec_send_packet(Decoder.get(), Packet.get());
            if (sent != AVERROR(EAGAIN)) {
                if (sent < 0 && !Undecodable(sent))
                    Check(sent, FileName, "cannot be decoded");
                break;
            }
            Receive();
        }
        av_packet_unref(Packet.get());
        Receive();
    }
    // Pictures given so far, and the last packet that gave one (-1: none).
    int64_t Given() const { return Pictures; }
    int64_t LastGiving() const { return Last; }
    // The packets that gave a picture since the last call.
    std::vector<int64_t> TakeFresh() { return std::exchange(Fresh, {}); }
    // Sends the end of the stream and takes the pictures still held.
    void Finish()
    {
        Check(avcodec_send_packet(Decoder.get(), nullptr), FileName, "cannot be decoded");
        Receive();
    }

private:
    void Receive()
    {
        for (;;) {
            const int received = avcodec_receive_frame(Decoder.get(), Frame.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return;
            if (received < 0) {
                if (!Undecodable(received))
                    Check(received, FileName, "cannot be decoded");
                continue;
            }
            const int64_t index = Frame->pts;
            if (index >= 0 && index < static_cast<int64_t>(Delivered.size())) {
                Delivered[static_cast<size_t>(index)] = true;
                Last = std::max(Last, index);
                Fresh.push_back(index);
            }
            ++Pictures;
            av_frame_unref(Frame.get());
        }
    }

    const std::string& FileName;
    TCodec Decoder;
    TFrame Frame = NewFrame();
    TPacket Packet = NewPacket();
    std::vector<bool>& Delivered;
    int64_t Pictures = 0;
    int64_t Last = -1;
    std::vector<int64_t> Fresh;
};

}  // namespace

// ---- Set-up from a stream

void TakeSetupFromStream(const TVideoFileInfo& Info, const TChosenSetup& Chosen, TVideoSetup& Setup)
{
    if (!Chosen.SourceMode)
        Setup.SourceFieldMode = Info.FieldMode;
    if (!Chosen.SourceRate && Info.FrameRate > 0)
        Setup.SourceRate = Info.FrameRate;
    if (!Chosen.DestinationRate)
        Setup.DestinationRate = Setup.SourceRate;
}

// Gives the factor by which the sound must run faster to stay with the pictures. Playing a 24 per
// second file as 25 at Speed 100 gives 1.0 x 25 / 24, about 1.042; at Speed 200 it gives about
// 2.083. Without a known file rate, the speed alone counts.
double SoundTempo(const TVideoFileInfo& Info, const TVideoSetup& Setup)
{
    double tempo = Setup.Speed / 100.0;
    if (Info.FrameRate > 0 && Setup.SourceRate > 0)
        tempo *= Setup.SourceRate / Info.FrameRate;
    return tempo;
}

// ---- Reading

struct TVideoFileReader::TImpl {
    std::string FileName;
    TVideoFileInfo Info;
    TInput Input;
    int Stream = -1;
    TCodec Decoder;
    TFrame Frame = NewFrame();
    TPacket Packet = NewPacket();
    TScale Scale;
    bool Draining = false;
    // Number of the next picture the decoder gives.
    int64_t Next = 0;
    int64_t PacketsRead = 0;  // packets of the video stream read since Start

    // MPEG-1/2 files without a timestamp for every picture (program
    // streams, whose made-up timestamps also change after a seek) are timed
    // by the stream itself: each packet's picture is numbered as the first
    // packet of its group of pictures plus its temporal reference, and the
    // packets go to the decoder with their place in the stream as their
    // timestamp, which comes back with the picture. Their seek passes the
    // packets before an I picture without decoding them (from the start
    // when it lies behind) and decodes from it.
    bool Numbered = false;
    std::vector<int64_t> PacketNumbers;  // the number of each packet's picture
    struct TKeyPicture {
        int64_t Packet;
        int64_t Number;
    };
    std::vector<TKeyPicture> KeyPictures;  // the I pictures, in stream order

    // Files whose pictures sit on a regular time grid, of a codec whose key
    // frames start all that follows them in presentation order (or
    // Numbered): pictures are numbered by their timestamps (time base units
    // from the first picture, over the units per picture of the frame rate),
    // and a read far ahead or behind seeks to a key frame before it and
    // decodes forward from there instead of from the first picture. Picture
    // i is the first one decoded whose number is at least i, read from the
    // start or after a seek alike.
    bool Timed = false;
    int64_t FirstTimestamp = 0;
    double Ticks = 1;  // stream time base units per picture
    // Numbers of the key frames, from their packets' timestamps: a seek is
    // made only when it lands past the picture at hand.
    std::vector<int64_t> KeyNumbers;
    bool HaveFrame = false;
    int64_t FrameNumber = -1;     // number of the picture in Frame
    int64_t PreviousNumber = -1;  // number of the one decoded before it
    // A seek aims this many pictures before the one wanted, so that the key
    // frame it lands on, which containers find by decoding time or by the
    // presentation time of a reordered stream, is not after it; one that
    // still lands after it is tried again further back.
    static constexpr int64_t SeekMargin = 16;
    static constexpr int SeekTries = 4;

    int64_t NumberOf(const AVFrame* frame) const
    {
        if (Numbered)
            return frame->pts >= 0 && frame->pts < static_cast<int64_t>(PacketNumbers.size())
                       ? PacketNumbers[static_cast<size_t>(frame->pts)]
                       : -1;
        int64_t stamp = frame->best_effort_timestamp;
        if (stamp == AV_NOPTS_VALUE)
            stamp = frame->pts;
        return NumberOfStamp(stamp);
    }
    int64_t NumberOfStamp(int64_t stamp) const
    {
        return std::llround(static_cast<double>(stamp - FirstTimestamp) / Ticks);
    }
    // The last pictures read, converted, for the engine's short steps back.
    struct TCached {
        int64_t Index = -1;
        TByteImage Planes;
    };
    std::array<TCached, 4> Cache;
    size_t CacheNext = 0;
    std::array<std::vector<uint8_t>, 3> Gbr;

    // The steps of opening: the read through the packets, the count of the
    // pictures and the start time, the time grid (returns the key frames'
    // times), MPEG numbering, and the seeks.
    struct TSurvey;
    void Survey(AVFormatContext* Source, int VideoStream, TSurvey& S);
    // One read through; false when the early end of the run from the start
    // (TDeliveryRuns) does not hold for the stream.
    bool ReadThrough(AVFormatContext* Source, int VideoStream, TSurvey& S, bool Early);
    void TakeCount(const AVFormatContext& Source, const AVStream& Video, const TSurvey& S);
    std::vector<int64_t> TakeGrid(const AVStream& Video, const TSurvey& S);
    void TakeMpegNumbers(TSurvey& S);
    void TakeSeeking(bool KnownOrder, const std::vector<int64_t>& KeyStamps);

    // Opens the file for decoding from its first picture.
    void Start()
    {
        Input = OpenInput(FileName);
        Stream = av_find_best_stream(Input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (Stream < 0)
            Fail(FileName, "has no video stream");
        KeepOnlyStream(Input.get(), Stream);
        Decoder = OpenDecoder(Input.get(), Stream, FileName);
        Draining = false;
        Next = 0;
        PacketsRead = 0;
        HaveFrame = false;
        FrameNumber = PreviousNumber = -1;
    }

    // After a seek: the key frame in Frame is picture Number, and stands for
    // no picture before it (those were not seen), so that a read of one of
    // them goes back.
    void Landed(int64_t Number)
    {
        HaveFrame = true;
        FrameNumber = Number;
        PreviousNumber = Number - 1;
    }

    // Positions the decoder at a key frame numbered at most Number, found by
    // seeking, so that the pictures from Number on come out as from the
    // start; the key frame is then in Frame. False when no seek found one
    // (the container cannot seek, or every try landed after Number): the
    // file is then to be started again.
    bool SeekBefore(int64_t Number)
    {
        if (Numbered)
            return PassBefore(Number);
        int64_t margin = SeekMargin;
        for (int attempt = 0; attempt < SeekTries && Number - margin > 0; ++attempt, margin *= 4) {
            const int64_t target =
                FirstTimestamp + std::llround(static_cast<double>(Number - margin) * Ticks);
            if (av_seek_frame(Input.get(), Stream, target, AVSEEK_FLAG_BACKWARD) < 0)
                return false;
            avcodec_flush_buffers(Decoder.get());
            Draining = false;
            HaveFrame = false;
            FrameNumber = PreviousNumber = -1;
            // Pictures shown before the key frame may lack their references.
            bool found = false;
            while (!found && DecodeNext())
                found = Frame->key_frame;
            const int64_t landed = found ? NumberOf(Frame.get()) : -1;
            if (landed >= 0 && landed <= Number) {
                Landed(landed);
                return true;
            }
        }
        return false;
    }

    // Whether a seek for Number lands past picture Current: a key frame lies
    // between them, so that decoding from it costs less than decoding on.
    bool SeekPays(int64_t Current, int64_t Number) const
    {
        const auto key =
            std::upper_bound(KeyNumbers.begin(), KeyNumbers.end(), Number - SeekMargin);
        return key != KeyNumbers.begin() && *std::prev(key) > std::max<int64_t>(Current, 0);
    }

    // Timed files: brings the first picture numbered at least Number into
    // Frame.
    void DecodeTimed(int64_t Number)
    {
        if (HaveFrame && FrameNumber >= Number && PreviousNumber < Number)
            return;
        const bool behind = PreviousNumber >= Number;
        if ((behind || SeekPays(HaveFrame ? FrameNumber : PreviousNumber, Number)) &&
            !SeekBefore(Number))
            Start();
        while (!HaveFrame || FrameNumber < Number) {
            // The count holds the pictures the decoder gives, so that the
            // stream does not end before the last one; but for a damaged
            // stream, which ends the read.
            if (!DecodeNext())
                Fail(FileName, "picture " + std::to_string(Number) +
                                   " cannot be read: the stream ends before it");
            if (HaveFrame)
                PreviousNumber = FrameNumber;
            FrameNumber = NumberOf(Frame.get());
            // A picture the count left out (decoding from the start does not
            // give it) is passed over.
            HaveFrame = FrameNumber >= 0;
        }
    }

    // Timed files: whether a seek to the last pictures works, and the
    // pictures from its key frame to the end are numbered one after another
    // up to the last one the packets count.
    bool SeekToTheEndHolds()
    {
        if (!SeekBefore(Info.FrameCount - 1))
            return false;
        int64_t last = FrameNumber;
        while (DecodeNext()) {
            const int64_t number = NumberOf(Frame.get());
            if (number != last + 1)
                return false;
            last = number;
        }
        return last == Info.FrameCount - 1;
    }

    // Numbered files: the seek. Brings the last I picture numbered at most
    // Number into Frame, passing the packets before it undecoded.
    bool PassBefore(int64_t Number)
    {
        const auto after = std::upper_bound(KeyPictures.begin(), KeyPictures.end(), Number,
                                            [](int64_t number, const TKeyPicture& key) {
            return number < key.Number;
        });
        if (after == KeyPictures.begin())
            return false;
        const TKeyPicture& key = *std::prev(after);
        if (key.Packet < PacketsRead)
            Start();
        else
            avcodec_flush_buffers(Decoder.get());
        Draining = false;
        HaveFrame = false;
        FrameNumber = PreviousNumber = -1;
        while (PacketsRead < key.Packet) {
            if (av_read_frame(Input.get(), Packet.get()) < 0)
                return false;
            if (Packet->stream_index == Stream)
                ++PacketsRead;
            av_packet_unref(Packet.get());
        }
        // Pictures shown before the I picture may lack their references.
        bool found = false;
        while (!found && DecodeNext())
            found = Frame->key_frame;
        if (!found || NumberOf(Frame.get()) != key.Number)
            return false;
        Landed(key.Number);
        return true;
    }

    // The next picture into Frame; false at the end of the stream.
    bool DecodeNext()
    {
        for (;;) {
            const int received = avcodec_receive_frame(Decoder.get(), Frame.get());
            if (received == 0) {
                ++Next;
                return true;
            }
            if (received == AVERROR_EOF)
                return false;
            if (Undecodable(received))
                continue;
            if (received != AVERROR(EAGAIN))
                Check(received, FileName, "picture " + std::to_string(Next) + " cannot be decoded");
            if (Draining)
                return false;
            const int read = av_read_frame(Input.get(), Packet.get());
            if (read == AVERROR_EOF) {
                Draining = true;
                Check(avcodec_send_packet(Decoder.get(), nullptr), FileName, "cannot be decoded");
                continue;
            }
            Check(read, FileName, "cannot be read after picture " + std::to_string(Next));
            if (Packet->stream_index == Stream) {
                if (Numbered) {
                    Packet->pts = PacketsRead;
                    Packet->dts = AV_NOPTS_VALUE;
                }
                ++PacketsRead;
                const int sent = avcodec_send_packet(Decoder.get(), Packet.get());
                av_packet_unref(Packet.get());
                if (sent < 0 && sent != AVERROR(EAGAIN) && !Undecodable(sent))
                    Check(sent, FileName, "cannot be decoded");
            } else {
                av_packet_unref(Packet.get());
            }
        }
    }

    // Frame, in whatever format the decoder gave, into Planes.
    void Convert(TByteImage& Planes)
    {
        const int w = Frame->width, h = Frame->height;
        const auto format = static_cast<AVPixelFormat>(Frame->format);
        // sws_getCachedContext either returns the context it was given or frees it and makes a new
        // one when size or format changed. Ownership is therefore released to it first; keeping it
        // in Scale during the call would free it twice.
        Scale.reset(sws_getCachedContext(Scale.release(), w, h, format, w, h, AV_PIX_FMT_GBRP,
                                         SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                         nullptr, nullptr, nullptr));
        if (!Scale)
            Fail(FileName, std::string("pictures of pixel format ") +
                               (av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format) : "?") +
                               " cannot be converted");
        // The source's matrix and range; ignored for sources that are RGB.
        sws_setColorspaceDetails(Scale.get(), Coefficients(Frame->colorspace),
                                 Frame->color_range == AVCOL_RANGE_JPEG,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        // The buffers take the size of this frame, which need not be the one in Info, and rows
        // follow each other without padding. That is why the strides are w and why DrawGbrTopLeft
        // steps by Width.
        for (std::vector<uint8_t>& plane : Gbr)
            plane.resize(static_cast<size_t>(w) * h);
        uint8_t* destination[4] = {Gbr[0].data(), Gbr[1].data(), Gbr[2].data(), nullptr};
        int strides[4] = {w, w, w, 0};
        sws_scale(Scale.get(), Frame->data, Frame->linesize, 0, h, destination, strides);
        DrawGbrTopLeft(Gbr, w, h, Planes);
    }
};

// ---- Counting the pictures

namespace {

// Which video packets give a picture, learnt while the stream is read
// through once: a decoder run from the start up to the first key frame after
// a picture came out (so past the pictures of a stream cut in the middle of a
// group of pictures, and the leading pictures of its first key frame), and
// one run from the key frame before the last one to the end (so over a last
// packet cut short, and the pictures it leaves without their reference). The
// packets between give their pictures: a stream is cut, if at all, at its
// start and at its end. The run from the start is not ended by sending the
// end of the stream, which makes some decoders drop held pictures that more
// packets would have brought out (H.264), but once a picture came out of the
// key frame or a packet after it: pictures come out in presentation order, so
// those of the packets before it are out by then, or never come. It decodes
// one picture at a time, so that where it stops is the same on every
// machine; the run to the end decodes as the reading does, so that it ends
// the same way.
//
// With Early, the run from the start may end sooner, which spares a stream
// of one long group of pictures a whole decode: once a picture shown at or
// after the first key frame has come out, every packet fed before it whose
// picture is shown before it is answered for (out, or never coming), and the
// packets still held (shown later) give their pictures as the ones after
// them do. That holds when no packet read after the end is shown before the
// last picture out (Holds, once the stream is read): a stream whose packets
// come further out of order is read through again without Early.
class TDeliveryRuns {
public:
    TDeliveryRuns(AVFormatContext* Input, int Stream, const std::string& FileName,
                  const std::vector<int64_t>& Stamps, bool Early)
        : FInput(Input), FStream(Stream), FFileName(FileName), FStamps(Stamps), FEarly(Early)
    {
        FHead.emplace(Input, Stream, FileName, FHeadDelivered, false);
    }

    // Whether the early end of the run from the start holds for the whole
    // stream (Stamps: the presentation times of all its packets).
    bool Holds() const
    {
        for (size_t i = static_cast<size_t>(FEarlyFed + 1); FEarlyFed >= 0 && i < FStamps.size();
             ++i)
            if (FStamps[i] == AV_NOPTS_VALUE || FStamps[i] <= FEarlyShown)
                return false;
        return true;
    }

    // Packet number Index of the video stream, in stream order (taken over
    // when kept for the run to the end).
    void Send(AVPacket& Packet, int64_t Index)
    {
        const bool key = Packet.flags & AV_PKT_FLAG_KEY;
        if (FHead) {
            if (key && FHeadEnd < 0 && FHead->Given() > 0 && !FHeadToTheEnd)
                FHeadEnd = Index;
            if (key && FFirstKey < 0)
                FFirstKey = Index;
            FStamped = FStamped && FStamps[static_cast<size_t>(Index)] != AV_NOPTS_VALUE;
            FHeld.insert(Index);
            FHead->Send(Packet, Index);
            if (FHeadEnd >= 0 && FHead->LastGiving() >= FHeadEnd && !FHeadToTheEnd)
                FHead.reset();
            else
                TryEarlyEnd(Index);
        }
        if (key) {
            if (!FTailProbe)
                while (!FTail.empty() && FTail.front().first < FLastKey) {
                    FTailBytes -= FTail.front().second->size;
                    FTail.pop_front();
                }
            FLastKey = Index;
            ++FKeys;
        }
        if (FKeys > 0 && !FHeadToTheEnd)
            Keep(Packet, Index);
    }

    // After the last of Packets packets: the runs still going are finished.
    void Finish(int64_t Packets)
    {
        if (FHead) {
            FHead->Finish();
            FHeadEnd = Packets;
        }
        // The run to the end, when the run from the start stopped before it.
        FTailRan = FHeadEnd < Packets;
        if (FTailRan) {
            StartTail();
            FTailProbe->Finish();
        }
        FTail.clear();
    }

    // Whether packet I gives a picture, as far as the runs tell.
    bool Gives(int64_t I) const
    {
        return (I >= FHeadEnd || Given(FHeadDelivered, I)) &&
               (!FTailRan || I < FLastKey || Given(FTailDelivered, I));
    }

private:
    void TryEarlyEnd(int64_t Index)
    {
        for (int64_t given : FHead->TakeFresh()) {
            FHeld.erase(given);
            FShown = std::max(FShown, FStamps[static_cast<size_t>(given)]);
            FFromKey = FFromKey || (FFirstKey >= 0 && given >= FFirstKey);
        }
        if (!FEarly || !FStamped || !FFromKey || FHeadEnd >= 0 || FHeadToTheEnd ||
            FShown < FStamps[static_cast<size_t>(FFirstKey)])
            return;
        // Held packets shown before the last picture out never give one;
        // those shown after it will. The run answers for the packets before
        // the first of the latter, so none of the former may follow it.
        int64_t firstLater = Index + 1, lastEarlier = -1;
        for (int64_t held : FHeld)
            if (FStamps[static_cast<size_t>(held)] > FShown)
                firstLater = std::min(firstLater, held);
            else
                lastEarlier = std::max(lastEarlier, held);
        if (lastEarlier > firstLater)
            return;
        FHeadEnd = firstLater;
        FEarlyFed = Index;
        FEarlyShown = FShown;
        FHead.reset();
    }
    static bool Given(const std::vector<bool>& Delivered, int64_t I)
    {
        return I < static_cast<int64_t>(Delivered.size()) && Delivered[static_cast<size_t>(I)];
    }
    // The packets from the key frame before the last one, kept for the run
    // to the end; when too many, decoded as they come instead.
    void Keep(AVPacket& Packet, int64_t Index)
    {
        if (FTailProbe) {
            FTailProbe->Send(Packet, Index);
            return;
        }
        TPacket kept = NewPacket();
        av_packet_move_ref(kept.get(), &Packet);
        FTailBytes += kept->size;
        FTail.emplace_back(Index, std::move(kept));
        if (FTail.size() <= TailPackets && FTailBytes <= TailBytes)
            return;
        if (FHead)
            FHeadToTheEnd = true;  // the last groups are too long: the head runs to the end
        else
            StartTail();
        FTail.clear();
        FTailBytes = 0;
    }
    void StartTail()
    {
        if (FTailProbe)
            return;
        FTailProbe.emplace(FInput, FStream, FFileName, FTailDelivered, true);
        for (const auto& [number, held] : FTail)
            FTailProbe->Send(*held, number);
    }

    static constexpr size_t TailPackets = 4096;
    static constexpr int64_t TailBytes = int64_t(256) << 20;
    AVFormatContext* FInput;
    int FStream;
    const std::string& FFileName;
    std::vector<bool> FHeadDelivered, FTailDelivered;
    std::optional<TDeliveryProbe> FHead, FTailProbe;
    int64_t FHeadEnd = -1;       // the first packet the head does not answer for, once found
    bool FHeadToTheEnd = false;  // the head runs to the end
    bool FTailRan = false;
    std::deque<std::pair<int64_t, TPacket>> FTail;
    int64_t FTailBytes = 0;
    int64_t FLastKey = -1, FKeys = 0;
    // The early end of the run from the start.
    const std::vector<int64_t>& FStamps;
    bool FEarly;
    bool FStamped = true;  // every packet fed has a presentation time
    int64_t FFirstKey = -1;
    bool FFromKey = false;                    // a picture came out of the first key frame or after
    int64_t FShown = AV_NOPTS_VALUE;          // the latest presentation time out
    std::set<int64_t> FHeld;                  // packets fed that gave no picture yet
    int64_t FEarlyFed = -1, FEarlyShown = 0;  // where the run ended early
};

}  // namespace

// What the read through the video packets learns, in stream order.
struct TVideoFileReader::TImpl::TSurvey {
    int64_t Packets = 0;
    std::vector<int64_t> Stamps;  // presentation times
    std::vector<int> Flags;
    // MPEG-1/2 video: each packet's picture numbered from the stream itself,
    // as the first packet of its group of pictures plus its temporal
    // reference (-1 for a packet before the first group, or without a
    // picture header), and the packets of the I pictures.
    bool Mpeg = false;
    std::vector<int64_t> Numbers;
    std::vector<int64_t> IntraPackets;
    int64_t FirstGroupStart = -1, GroupStart = -1;
    // The packets that give a picture; the demuxer's own marks for packets
    // whose pictures are not shown are kept too.
    std::vector<bool> Gives;
};

void TVideoFileReader::TImpl::Survey(AVFormatContext* Source, int VideoStream, TSurvey& S)
{
    const bool mpeg = S.Mpeg;
    if (ReadThrough(Source, VideoStream, S, true))
        return;
    // Packets out of order beyond the early end: read through again, the run
    // from the start going its whole way.
    TInput again = OpenInput(FileName);
    KeepOnlyStream(again.get(), VideoStream);
    S = TSurvey{};
    S.Mpeg = mpeg;
    ReadThrough(again.get(), VideoStream, S, false);
}

bool TVideoFileReader::TImpl::ReadThrough(AVFormatContext* Source, int VideoStream, TSurvey& S,
                                          bool Early)
{
    TDeliveryRuns runs(Source, VideoStream, FileName, S.Stamps, Early);
    TPacket packet = NewPacket();
    int read;
    while ((read = av_read_frame(Source, packet.get())) >= 0) {
        if (packet->stream_index != VideoStream) {
            av_packet_unref(packet.get());
            continue;
        }
        const int64_t index = S.Packets++;
        S.Stamps.push_back(packet->pts);
        S.Flags.push_back(packet->flags);
        if (S.Mpeg) {
            TMpegPicture picture;
            int64_t number = -1;
            if (ReadMpegPicture(*packet, picture)) {
                if (picture.GroupStart) {
                    S.GroupStart = index;
                    if (S.FirstGroupStart < 0)
                        S.FirstGroupStart = index;
                }
                if (S.GroupStart >= 0)
                    number = S.GroupStart + picture.TemporalReference;
                if (picture.Intra)
                    S.IntraPackets.push_back(index);
            }
            S.Numbers.push_back(number);
        }
        runs.Send(*packet, index);
        av_packet_unref(packet.get());
    }
    if (read != AVERROR_EOF)
        Check(read, FileName, "cannot be read through");
    if (!runs.Holds())
        return false;
    runs.Finish(S.Packets);
    S.Gives.resize(static_cast<size_t>(S.Packets));
    for (int64_t i = 0; i < S.Packets; ++i)
        S.Gives[static_cast<size_t>(i)] =
            !(S.Flags[static_cast<size_t>(i)] & AV_PKT_FLAG_DISCARD) && runs.Gives(i);
    return true;
}

void TVideoFileReader::TImpl::TakeCount(const AVFormatContext& Source, const AVStream& Video,
                                        const TSurvey& S)
{
    Info.FrameCount = std::count(S.Gives.begin(), S.Gives.end(), true);
    // Picture 0 is the one shown first of those given.
    int64_t firstStamp = AV_NOPTS_VALUE;
    for (int64_t i = 0; i < S.Packets; ++i) {
        const int64_t stamp = S.Stamps[static_cast<size_t>(i)];
        if (S.Gives[static_cast<size_t>(i)] && stamp != AV_NOPTS_VALUE &&
            (firstStamp == AV_NOPTS_VALUE || stamp < firstStamp))
            firstStamp = stamp;
    }
    if (firstStamp == AV_NOPTS_VALUE)
        firstStamp = Video.start_time;
    if (firstStamp != AV_NOPTS_VALUE)
        Info.StartTime = static_cast<double>(firstStamp) * av_q2d(Video.time_base);
    if (Info.Width <= 0 || Info.Height <= 0 || Info.FrameCount <= 0)
        Fail(FileName, "has no pictures");
    Info.EndsEarly = Info.FrameCount < DeclaredFrameCount(Source, Video, Info.FrameRate);
}

std::vector<int64_t> TVideoFileReader::TImpl::TakeGrid(const AVStream& Video, const TSurvey& S)
{
    // The presentation times of the pictures, while every one has one, and
    // those of the key frames.
    std::vector<int64_t> stamps, keyStamps;
    bool stamped = true;
    for (int64_t i = 0; stamped && i < S.Packets; ++i) {
        if (!S.Gives[static_cast<size_t>(i)])
            continue;
        const int64_t stamp = S.Stamps[static_cast<size_t>(i)];
        stamped = stamp != AV_NOPTS_VALUE;
        stamps.push_back(stamp);
        if (S.Flags[static_cast<size_t>(i)] & AV_PKT_FLAG_KEY)
            keyStamps.push_back(stamp);
    }
    // Timed reading needs every picture on the grid of the frame rate and key
    // frames that need nothing before them for the pictures that follow them
    // in presentation order. MPEG program streams give some pictures no time
    // of their own (the demuxer makes one up, and after a seek makes it half
    // a picture off the one read from the start): they are read from the
    // start, passing packets by KeyPictures.
    if (stamped && KeyFramesStartAll(Video.codecpar->codec_id) && Info.FrameRate > 0 &&
        !stamps.empty()) {
        std::sort(stamps.begin(), stamps.end());
        const double ticks = 1.0 / (Info.FrameRate * av_q2d(Video.time_base));
        bool grid = ticks >= 1.0;
        for (size_t i = 0; grid && i < stamps.size(); ++i)
            grid = std::abs(static_cast<double>(stamps[i] - stamps[0]) -
                            static_cast<double>(i) * ticks) < 0.25 * ticks;
        Timed = grid;
        FirstTimestamp = stamps[0];
        Ticks = ticks;
    }
    return keyStamps;
}

void TVideoFileReader::TImpl::TakeMpegNumbers(TSurvey& S)
{
    // MPEG-1/2 without timestamps to go by: numbered from the stream, when
    // every picture has a number, no two packets the same, and the numbers
    // run without a gap but in the last group of pictures (whose B pictures
    // may be missing from a stream cut short after their P picture). The
    // pictures are numbered by the order of those numbers, so that the
    // packets that give no picture leave no gap.
    std::vector<int64_t> all, numbers;  // of the packets; of the pictures
    bool numbered = true;
    for (int64_t i = 0; numbered && i < S.Packets; ++i) {
        const int64_t number = S.Numbers[static_cast<size_t>(i)];
        if (number >= 0)
            all.push_back(number);
        if (S.Gives[static_cast<size_t>(i)]) {
            numbers.push_back(number);
            numbered = number >= 0;
        }
    }
    std::sort(all.begin(), all.end());
    std::sort(numbers.begin(), numbers.end());
    numbered = numbered && std::adjacent_find(all.begin(), all.end()) == all.end() &&
               std::lower_bound(all.begin(), all.end(), S.GroupStart) - all.begin() ==
                   S.GroupStart - S.FirstGroupStart;
    if (!numbered)
        return;
    std::vector<TKeyPicture> keyPictures;
    for (int64_t i = 0; i < S.Packets; ++i) {
        int64_t& number = S.Numbers[static_cast<size_t>(i)];
        number = S.Gives[static_cast<size_t>(i)]
                     ? std::lower_bound(numbers.begin(), numbers.end(), number) - numbers.begin()
                     : -1;
    }
    for (int64_t i : S.IntraPackets)
        if (S.Gives[static_cast<size_t>(i)])
            keyPictures.push_back({i, S.Numbers[static_cast<size_t>(i)]});
    if (!keyPictures.empty() && std::is_sorted(keyPictures.begin(), keyPictures.end(),
                                               [](const TKeyPicture& a, const TKeyPicture& b) {
        return a.Number < b.Number;
        })) {
        Timed = Numbered = true;
        PacketNumbers = std::move(S.Numbers);
        KeyPictures = std::move(keyPictures);
    }
}

void TVideoFileReader::TImpl::TakeSeeking(bool KnownOrder, const std::vector<int64_t>& KeyStamps)
{
    // A stream that does not say its field order: its first picture may.
    // The first picture also shows whether the timestamps hold.
    Start();
    if ((!KnownOrder || Timed) && DecodeNext()) {
        if (!KnownOrder && Frame->interlaced_frame)
            Info.FieldMode = Frame->top_field_first ? UpperFieldFirst : LowerFieldFirst;
        if (Timed && NumberOf(Frame.get()) != 0)
            Timed = false;
    } else {
        Timed = false;
    }
    Numbered = Numbered && Timed;
    if (Numbered) {
        // Numbered from the stream itself, the same after a pass as from the
        // start.
        for (const TKeyPicture& key : KeyPictures)
            KeyNumbers.push_back(key.Number);
        Info.Seekable = KeyNumbers.back() > SeekMargin;
    } else if (Timed) {
        for (int64_t key : KeyStamps)
            KeyNumbers.push_back(NumberOfStamp(key));
        std::sort(KeyNumbers.begin(), KeyNumbers.end());
        // A file too short for a seek is read from its start; any other one
        // must be seen to seek to its last pictures and number them right,
        // else it is read as the pictures come. So is one whose only key
        // frame a seek could land on is its first picture (a single group of
        // pictures): a seek would only start it again, and the check would
        // decode the whole file once more.
        const int64_t last = Info.FrameCount - 1 - SeekMargin;
        if (last > 0) {
            const bool landing = std::any_of(KeyNumbers.begin(), KeyNumbers.end(),
                                             [&](int64_t key) { return key > 0 && key <= last; });
            Info.Seekable = landing && SeekToTheEndHolds();
            Timed = Info.Seekable;
        }
    }
}

TVideoFileReader::TVideoFileReader(const std::string& FileName) : F(std::make_unique<TImpl>())
{
    F->FileName = FileName;
    {
        TInput input = OpenInput(FileName);
        const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (stream < 0)
            Fail(FileName, "has no video stream");
        const AVStream* video = input->streams[stream];
        TVideoFileInfo& info = F->Info;
        info.Width = video->codecpar->width;
        info.Height = video->codecpar->height;
        AVRational rate = video->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0)
            rate = video->r_frame_rate;
        info.FrameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 0;
        info.FieldMode = FieldModeOf(video->codecpar->field_order);
        info.HasAudio =
            av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
        info.Codec = avcodec_get_name(video->codecpar->codec_id);
        KeepOnlyStream(input.get(), stream);

        // Count the pictures: one packet each, read through without decoding
        // but for the first and the last groups of pictures, whose packets
        // may give no picture (see TDeliveryRuns).
        TImpl::TSurvey survey;
        survey.Mpeg = video->codecpar->codec_id == AV_CODEC_ID_MPEG1VIDEO ||
                      video->codecpar->codec_id == AV_CODEC_ID_MPEG2VIDEO;
        F->Survey(input.get(), stream, survey);
        F->TakeCount(*input, *video, survey);
        const std::vector<int64_t> keyStamps = F->TakeGrid(*video, survey);
        if (!F->Timed && survey.Mpeg && survey.GroupStart >= 0)
            F->TakeMpegNumbers(survey);
        F->TakeSeeking(video->codecpar->field_order != AV_FIELD_UNKNOWN, keyStamps);
    }
    F->Start();
}

TVideoFileReader::~TVideoFileReader() = default;

const TVideoFileInfo& TVideoFileReader::Info() const
{
    return F->Info;
}

void TVideoFileReader::ReadFrame(int64_t Index, TByteImage& Planes)
{
    if (Index < 0 || Index >= F->Info.FrameCount)
        Fail(F->FileName, "has no picture " + std::to_string(Index));
    // A hit needs the same image size too, because cached planes were cropped or padded to the
    // size asked for then. It leaves the decoder where it is, so short steps back do not disturb
    // forward reading.
    for (const TImpl::TCached& cached : F->Cache)
        if (cached.Index == Index && cached.Planes.AllocatedHeight() == Planes.AllocatedHeight() &&
            cached.Planes.AllocatedWidth() == Planes.AllocatedWidth()) {
            Planes.CopyFrom(cached.Planes, Planes.AllocatedHeight(), Planes.AllocatedWidth());
            return;
        }
    if (F->Timed) {
        F->DecodeTimed(Index);
    } else {
        // Next is one past the picture last decoded, so any smaller number has gone by. With Next
        // at 3 and Index 5, the loop below decodes 3, 4 and 5 and ends with Next at 6 and picture
        // 5 in Frame.
        if (Index < F->Next)
            F->Start();
        while (F->Next <= Index)
            if (!F->DecodeNext())
                Fail(F->FileName, "picture " + std::to_string(Index) +
                                      " cannot be read: the stream ends after " +
                                      std::to_string(F->Next) + " pictures");
    }
    F->Convert(Planes);
    TImpl::TCached& slot = F->Cache[F->CacheNext];
    F->CacheNext = (F->CacheNext + 1) % F->Cache.size();
    slot.Index = Index;
    slot.Planes.CopyFrom(Planes, Planes.AllocatedHeight(), Planes.AllocatedWidth());
}

// ---- Writing

bool IsVideoOutputName(const std::string& FileName)
{
    const std::string extension = LowerExtension(FileName);
    return extension == ".mkv" || extension == ".mp4";
}

namespace {

// The sound of a source file, decoded, retimed, encoded and written beside
// the video, a little at a time so that the file stays interleaved.
struct TAudioCarrier {
    // Sound passes from Input through Decoder, the filters and Encoder into the stream Out, which
    // belongs to the writer's output context. Open must come before the file header, and AdvanceTo
    // then moves the sound on in step with the video.
    std::string FileName;
    TInput Input;
    int Stream = -1;
    TCodec Decoder;
    TCodec Encoder;
    AVStream* Out = nullptr;
    TGraph Graph;
    AVFilterContext* Source = nullptr;
    AVFilterContext* Sink = nullptr;
    TFrame Frame = NewFrame();
    TFrame Filtered = NewFrame();
    TPacket Packet = NewPacket();
    int64_t InputSamples = 0;   // samples given to the filters
    int64_t OutputSamples = 0;  // samples encoded
    bool SourceDone = false;
    bool Ended = false;  // nothing more is encoded
    std::string Description;

    double Tempo = 1.0;
    double PictureStart = 0;  // seconds, on the source's clock

    void Open(const std::string& source, double tempo, double pictureStart, AVFormatContext* output,
              const std::string& outputName, bool lossless)
    {
        FileName = source;
        Tempo = tempo;
        PictureStart = pictureStart;
        Input = OpenInput(source);
        Stream = av_find_best_stream(Input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (Stream < 0)
            return;
        for (unsigned i = 0; i < Input->nb_streams; ++i)
            Input->streams[i]->discard =
                static_cast<int>(i) == Stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        Decoder = OpenDecoder(Input.get(), Stream, source);
        if (Decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
            av_channel_layout_default(&Decoder->ch_layout, Decoder->ch_layout.nb_channels);

        const AVCodec* codec = avcodec_find_encoder(lossless ? AV_CODEC_ID_FLAC : AV_CODEC_ID_AAC);
        if (!codec)
            Fail(outputName,
                 std::string("no ") + (lossless ? "FLAC" : "AAC") + " encoder for the sound");
        Encoder.reset(avcodec_alloc_context3(codec));
        if (!Encoder)
            throw std::bad_alloc();
        const bool deep = av_get_bytes_per_sample(Decoder->sample_fmt) > 2;
        Encoder->sample_fmt =
            lossless ? (deep ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16) : AV_SAMPLE_FMT_FLTP;
        Encoder->sample_rate = Decoder->sample_rate;
        av_channel_layout_copy(&Encoder->ch_layout, &Decoder->ch_layout);
        Encoder->time_base = AVRational{1, Encoder->sample_rate};
        if (!lossless)
            Encoder->bit_rate = 192000;
        if (output->oformat->flags & AVFMT_GLOBALHEADER)
            Encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        Check(avcodec_open2(Encoder.get(), codec, nullptr), outputName,
              "the sound encoder cannot be opened");
        Out = avformat_new_stream(output, nullptr);
        if (!Out)
            throw std::bad_alloc();
        Out->time_base = Encoder->time_base;
        Check(avcodec_parameters_from_context(Out->codecpar, Encoder.get()), outputName,
              "the sound stream cannot be set up");

        std::ostringstream text;
        text << (lossless ? "FLAC" : "AAC") << ", " << Encoder->sample_rate << " Hz, "
             << Encoder->ch_layout.nb_channels << " channels";
        if (tempo != 1.0)
            text << ", retimed x " << tempo;
        Description = text.str();
    }

    // abuffer -> atempo (in steps of at most x 2 or / 2) -> adelay or atrim
    // -> aformat -> sink. The sound keeps its place beside the pictures: it
    // starts Lead seconds of the output after the first frame (before it
    // when negative), so silence is put before it, or its start is cut.
    void BuildFilters(double tempo, double lead, const std::string& outputName)
    {
        Graph.reset(avfilter_graph_alloc());
        if (!Graph)
            throw std::bad_alloc();
        char layout[128] = {};
        av_channel_layout_describe(&Decoder->ch_layout, layout, sizeof layout);
        std::ostringstream source;
        source << "time_base=1/" << Decoder->sample_rate << ":sample_rate=" << Decoder->sample_rate
               << ":sample_fmt=" << av_get_sample_fmt_name(Decoder->sample_fmt)
               << ":channel_layout=" << layout;
        Check(avfilter_graph_create_filter(&Source, avfilter_get_by_name("abuffer"), "in",
                                           source.str().c_str(), nullptr, Graph.get()),
              outputName, "the sound filters cannot be set up");
        Check(avfilter_graph_create_filter(&Sink, avfilter_get_by_name("abuffersink"), "out",
                                           nullptr, nullptr, Graph.get()),
              outputName, "the sound filters cannot be set up");
        std::ostringstream chain;
        double left = tempo;
        while (left > 2.0 + 1e-12) {
            chain << "atempo=2.0,";
            left /= 2.0;
        }
        while (left < 0.5 - 1e-12) {
            chain << "atempo=0.5,";
            left /= 0.5;
        }
        if (std::abs(left - 1.0) > 1e-12)
            chain << "atempo=" << left << ",";
        const int64_t leadSamples = std::llround(lead * Decoder->sample_rate);
        if (leadSamples > 0)
            chain << "adelay=delays=" << leadSamples << "S:all=1,";
        else if (leadSamples < 0)
            chain << "atrim=start_sample=" << -leadSamples << ",";
        char encoderLayout[128] = {};
        av_channel_layout_describe(&Encoder->ch_layout, encoderLayout, sizeof encoderLayout);
        chain << "aformat=sample_fmts=" << av_get_sample_fmt_name(Encoder->sample_fmt)
              << ":sample_rates=" << Encoder->sample_rate << ":channel_layouts=" << encoderLayout;

        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        outputs->name = av_strdup("in");
        outputs->filter_ctx = Source;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = Sink;
        const int parsed =
            avfilter_graph_parse_ptr(Graph.get(), chain.str().c_str(), &inputs, &outputs, nullptr);
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        Check(parsed, outputName, "the sound filters cannot be set up");
        Check(avfilter_graph_config(Graph.get(), nullptr), outputName,
              "the sound filters cannot be set up");
        if (!(Encoder->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE))
            av_buffersink_set_frame_size(Sink, static_cast<unsigned>(Encoder->frame_size));
    }

    // Encodes Frame (or flushes with nullptr) and writes its packets.
    void Encode(AVFrame* frame, AVFormatContext* output, const std::string& outputName)
    {
        Check(avcodec_send_frame(Encoder.get(), frame), outputName, "the sound cannot be encoded");
        for (;;) {
            const int received = avcodec_receive_packet(Encoder.get(), Packet.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return;
            Check(received, outputName, "the sound cannot be encoded");
            av_packet_rescale_ts(Packet.get(), Encoder->time_base, Out->time_base);
            Packet->stream_index = Out->index;
            Check(av_interleaved_write_frame(output, Packet.get()), outputName,
                  "cannot be written");
        }
    }

    // Takes the filtered sound out and encodes it; with Cut, only up to
    // Limit samples, the end of the video.
    void Drain(bool cut, int64_t limit, AVFormatContext* output, const std::string& outputName)
    {
        while (!Ended) {
            const int got = av_buffersink_get_frame(Sink, Filtered.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                return;
            Check(got, outputName, "the sound cannot be retimed");
            // With a limit of 48000 and 47104 samples encoded, a piece of 1024 would reach 48128,
            // so it is cut to 896. Earlier calls without a cut may already have passed the limit;
            // the difference is then zero or negative and the piece is dropped by the test below.
            if (cut && OutputSamples + Filtered->nb_samples >= limit) {
                // The last piece: cut at the end of the video.
                Filtered->nb_samples = static_cast<int>(limit - OutputSamples);
                Ended = true;
            }
            if (Filtered->nb_samples > 0) {
                // Times are counted anew from the samples encoded, so they run without gaps from
                // zero whatever stamps the filters gave.
                Filtered->pts = OutputSamples;
                OutputSamples += Filtered->nb_samples;
                Encode(Filtered.get(), output, outputName);
            }
            av_frame_unref(Filtered.get());
        }
    }

    // Brings the written sound up to Seconds of the output.
    void AdvanceTo(double seconds, bool finish, AVFormatContext* output,
                   const std::string& outputName)
    {
        if (!Encoder)
            return;
        const int64_t limit = static_cast<int64_t>(std::llround(seconds * Encoder->sample_rate));
        while (!Ended && !SourceDone && OutputSamples < limit) {
            const int read = av_read_frame(Input.get(), Packet.get());
            if (read == AVERROR_EOF) {
                SourceDone = true;
                Check(avcodec_send_packet(Decoder.get(), nullptr), FileName,
                      "the sound cannot be decoded");
            } else {
                Check(read, FileName, "the sound cannot be read");
                if (Packet->stream_index != Stream) {
                    av_packet_unref(Packet.get());
                    continue;
                }
                const int sent = avcodec_send_packet(Decoder.get(), Packet.get());
                av_packet_unref(Packet.get());
                if (sent < 0 && sent != AVERROR_INVALIDDATA)
                    Check(sent, FileName, "the sound cannot be decoded");
            }
            for (;;) {
                const int got = avcodec_receive_frame(Decoder.get(), Frame.get());
                if (got == AVERROR(EAGAIN) || got == AVERROR_EOF)
                    break;
                Check(got, FileName, "the sound cannot be decoded");
                if (!Graph) {
                    // The first sound: where it starts beside the first
                    // picture, in seconds of the source, is where it starts
                    // in the output, scaled by the tempo.
                    const int64_t stamp = Frame->best_effort_timestamp != AV_NOPTS_VALUE
                                              ? Frame->best_effort_timestamp
                                              : Frame->pts;
                    const AVStream* in = Input->streams[Stream];
                    double start = 0;
                    if (stamp != AV_NOPTS_VALUE)
                        start = static_cast<double>(stamp) * av_q2d(in->time_base);
                    else if (in->start_time != AV_NOPTS_VALUE)
                        start = static_cast<double>(in->start_time) * av_q2d(in->time_base);
                    else
                        start = PictureStart;
                    BuildFilters(Tempo, (start - PictureStart) / Tempo, outputName);
                }
                // Samples follow each other without gaps, whatever the
                // source's timestamps say.
                Frame->pts = InputSamples;
                InputSamples += Frame->nb_samples;
                Check(av_buffersrc_add_frame_flags(Source, Frame.get(), 0), outputName,
                      "the sound cannot be retimed");
                av_frame_unref(Frame.get());
            }
            if (!Graph) {
                if (SourceDone)
                    Ended = true;  // a sound stream without sound
                continue;
            }
            if (SourceDone)
                Check(av_buffersrc_add_frame_flags(Source, nullptr, 0), outputName,
                      "the sound cannot be retimed");
            Drain(finish, limit, output, outputName);
        }
        if (finish && !Graph) {
            Encode(nullptr, output, outputName);
            Encoder.reset();
        } else if (finish) {
            if (!SourceDone) {
                SourceDone = true;
                Check(av_buffersrc_add_frame_flags(Source, nullptr, 0), outputName,
                      "the sound cannot be retimed");
            }
            Drain(true, limit, output, outputName);
            Encode(nullptr, output, outputName);
            Encoder.reset();
        }
    }
};

}  // namespace

// The tags of a chunk file: which frames of which render it holds, and the
// sound the whole render carries.
constexpr const char* ChunkTag = "PICTOREL_CHUNK";  // "First Last Total"
constexpr const char* RateTag = "PICTOREL_FRAME_RATE";
constexpr const char* SoundTag = "PICTOREL_SOUND";
constexpr const char* TempoTag = "PICTOREL_SOUND_TEMPO";
constexpr const char* PictureStartTag = "PICTOREL_PICTURE_START";

std::string ExactNumber(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

// The time base of a video written at Rate frames per second: one tick a frame.
AVRational FrameTimeBase(double rate)
{
    return av_inv_q(av_d2q(rate > 0 ? rate : 25, 100000));
}

void TagChunk(AVFormatContext* output, const TVideoFileWriter::TOptions& options)
{
    const TVideoFileWriter::TOptions::TChunk& chunk = *options.Chunk;
    const std::string frames = std::to_string(chunk.First) + " " + std::to_string(chunk.Last) +
                               " " + std::to_string(chunk.Total);
    av_dict_set(&output->metadata, ChunkTag, frames.c_str(), 0);
    av_dict_set(&output->metadata, RateTag, ExactNumber(options.FrameRate).c_str(), 0);
    av_dict_set(&output->metadata, SoundTag, options.AudioSource.c_str(), 0);
    av_dict_set(&output->metadata, TempoTag, ExactNumber(options.AudioTempo).c_str(), 0);
    av_dict_set(&output->metadata, PictureStartTag, ExactNumber(options.PictureStart).c_str(), 0);
}

struct TVideoFileWriter::TImpl {
    std::string FileName;
    std::string TemporaryName;
    // Open (and so locked) until the file is renamed into place.
    int TemporaryFd = -1;
    unsigned Mode = 0;
    TOptions Options;
    AVFormatContext* Output = nullptr;
    bool HeaderWritten = false;
    bool Finished = false;
    AVStream* Video = nullptr;
    TCodec Encoder;
    TScale Scale;
    TFrame Rgb = NewFrame();
    TFrame Encoded = NewFrame();
    TPacket Packet = NewPacket();
    int64_t Frames = 0;
    int Width = 0, Height = 0;
    std::string EncoderText;
    TAudioCarrier Audio;
    bool Lossless = false;

    ~TImpl()
    {
        if (Output) {
            if (Output->pb)
                avio_closep(&Output->pb);
            avformat_free_context(Output);
        }
        if (!Finished && !TemporaryName.empty()) {
            std::error_code ignored;
            fs::remove(TemporaryName, ignored);
        }
        if (TemporaryFd >= 0)
            ::close(TemporaryFd);
    }

    void Open(int width, int height)
    {
        Width = width;
        Height = height;
        Lossless = LowerExtension(FileName) == ".mkv";
        Check(avformat_alloc_output_context2(&Output, nullptr, nullptr, FileName.c_str()), FileName,
              "cannot be written as a video file");
        AVDictionary* settings = nullptr;
        const TEncoderChoice choice = ChooseEncoder(settings);
        try {
            OpenEncoder(choice, settings);
        } catch (...) {
            av_dict_free(&settings);
            throw;
        }
        av_dict_free(&settings);
        AddStreams();
        SetUpFrames(choice.Format);
        OpenTemporaryOutput();
    }

    // The encoder for the target's kind and what it is fed: FFV1 for .mkv,
    // else the best H.264 (or MPEG-4) encoder this system's libavcodec has.
    struct TEncoderChoice {
        const AVCodec* Codec = nullptr;
        AVPixelFormat Format = AV_PIX_FMT_BGR0;
    };
    TEncoderChoice ChooseEncoder(AVDictionary*& settings)
    {
        TEncoderChoice choice;
        // FFV1 keeps 8-bit RGB as it is, packed with a spare byte.
        if (Lossless) {
            choice.Codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
            EncoderText = "FFV1 (lossless)";
        } else {
            // libx264 needs even sizes for 4:2:0; odd ones keep full chroma.
            const AVPixelFormat chroma =
                (Width % 2 || Height % 2) ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P;
            if ((choice.Codec = avcodec_find_encoder_by_name("libx264"))) {
                av_dict_set(&settings, "crf", "18", 0);
                av_dict_set(&settings, "preset", "medium", 0);
                if (Options.FieldMode != Progressive)
                    av_dict_set(&settings, "x264-params",
                                Options.FieldMode == UpperFieldFirst ? "tff=1" : "bff=1", 0);
                choice.Format = chroma;
                EncoderText = "H.264 (libx264, CRF 18)";
            } else if ((choice.Codec = avcodec_find_encoder_by_name("libopenh264"))) {
                choice.Format = AV_PIX_FMT_YUV420P;
                EncoderText = "H.264 (libopenh264: this system's libavcodec has no libx264)";
            } else if ((choice.Codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4))) {
                choice.Format = AV_PIX_FMT_YUV420P;
                EncoderText = "MPEG-4 Part 2 (mpeg4 at quality 2: this system's libavcodec has "
                              "no H.264 encoder)";
            }
        }
        if (!choice.Codec) {
            av_dict_free(&settings);
            Fail(FileName, "this system's libavcodec has no encoder for it");
        }
        return choice;
    }

    // The encoder set to the frame size, rate, colour description and field
    // order, and opened.
    void OpenEncoder(const TEncoderChoice& choice, AVDictionary*& settings)
    {
        const AVCodec* codec = choice.Codec;
        const AVPixelFormat format = choice.Format;
        Encoder.reset(avcodec_alloc_context3(codec));
        if (!Encoder)
            throw std::bad_alloc();
        const AVRational rate = av_inv_q(FrameTimeBase(Options.FrameRate));
        Encoder->width = Width;
        Encoder->height = Height;
        Encoder->pix_fmt = format;
        Encoder->time_base = av_inv_q(rate);
        Encoder->framerate = rate;
        Encoder->sample_aspect_ratio = AVRational{1, 1};
        if (format != AV_PIX_FMT_BGR0) {
            Encoder->colorspace = AVCOL_SPC_SMPTE170M;
            Encoder->color_range = AVCOL_RANGE_MPEG;
        }
        if (codec->id == AV_CODEC_ID_MPEG4) {
            Encoder->flags |= AV_CODEC_FLAG_QSCALE;
            Encoder->global_quality = 2 * FF_QP2LAMBDA;
        }
        const bool interlaced = Options.FieldMode != Progressive;
        if (interlaced) {
            Encoder->field_order = Options.FieldMode == UpperFieldFirst ? AV_FIELD_TT : AV_FIELD_BB;
            if (!Lossless)
                Encoder->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        } else {
            Encoder->field_order = AV_FIELD_PROGRESSIVE;
        }
        if (Output->oformat->flags & AVFMT_GLOBALHEADER)
            Encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        Check(avcodec_open2(Encoder.get(), codec, &settings), FileName,
              "the video encoder cannot be opened");
    }

    // The video stream, and the sound (or a chunk's tag) beside it.
    void AddStreams()
    {
        Video = avformat_new_stream(Output, nullptr);
        if (!Video)
            throw std::bad_alloc();
        Video->time_base = Encoder->time_base;
        Video->avg_frame_rate = av_inv_q(FrameTimeBase(Options.FrameRate));
        Check(avcodec_parameters_from_context(Video->codecpar, Encoder.get()), FileName,
              "the video stream cannot be set up");

        if (Options.Chunk)
            TagChunk(Output, Options);
        else if (!Options.AudioSource.empty())
            Audio.Open(Options.AudioSource, Options.AudioTempo, Options.PictureStart, Output,
                       FileName, Lossless);
    }

    // The RGB frame each picture is written into and, for an encoder that
    // takes YUV, the converted frame and its BT.601 conversion.
    void SetUpFrames(AVPixelFormat format)
    {
        Rgb->format = AV_PIX_FMT_BGR0;
        Rgb->width = Width;
        Rgb->height = Height;
        Check(av_frame_get_buffer(Rgb.get(), 0), FileName, "no memory for a frame");
        if (format == AV_PIX_FMT_BGR0)
            return;
        Encoded->format = format;
        Encoded->width = Width;
        Encoded->height = Height;
        Check(av_frame_get_buffer(Encoded.get(), 0), FileName, "no memory for a frame");
        Scale.reset(sws_getContext(Width, Height, AV_PIX_FMT_BGR0, Width, Height, format,
                                   SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
        if (!Scale)
            Fail(FileName, "frames cannot be converted for the encoder");
        sws_setColorspaceDetails(Scale.get(), sws_getCoefficients(SWS_CS_ITU601), 1,
                                 sws_getCoefficients(SWS_CS_ITU601), 0, 0, 1 << 16, 1 << 16);
    }

    // Written under a name of its own from mkstemp beside the target, so two
    // renders to one output never write into each other's file, then renamed
    // into place with the mode of the file it replaces.
    void OpenTemporaryOutput()
    {
        try {
            Mode = FileAccess::ReplacementMode(FileName);
            std::string name;
            TemporaryFd = FileAccess::CreateTemporaryBeside(FileName, name);
            TemporaryName = name;
        } catch (const EFileAccessError& e) {
            Fail(FileName, std::string("cannot be written (") + e.what() + ")");
        }
        Check(avio_open(&Output->pb, TemporaryName.c_str(), AVIO_FLAG_WRITE), FileName,
              "cannot be written");
        Check(avformat_write_header(Output, nullptr), FileName, "cannot be written");
        HeaderWritten = true;
    }

    void Encode(AVFrame* frame)
    {
        Check(avcodec_send_frame(Encoder.get(), frame), FileName, "the video cannot be encoded");
        for (;;) {
            const int received = avcodec_receive_packet(Encoder.get(), Packet.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return;
            Check(received, FileName, "the video cannot be encoded");
            // The same conversion as for the sound: with a rate of 25, frame 3 has time 3 in units
            // of 1/25, which is 120 in a stream that counts milliseconds.
            av_packet_rescale_ts(Packet.get(), Encoder->time_base, Video->time_base);
            Packet->stream_index = Video->index;
            Check(av_interleaved_write_frame(Output, Packet.get()), FileName, "cannot be written");
        }
    }

    // Length of the video so far, which is also how far the sound may go. It needs an opened
    // encoder.
    double Seconds() const { return static_cast<double>(Frames) * av_q2d(Encoder->time_base); }
};

TVideoFileWriter::TVideoFileWriter(const std::string& FileName, const TOptions& Options)
    : F(std::make_unique<TImpl>())
{
    if (!IsVideoOutputName(FileName))
        Fail(FileName, "a video file is written as .mkv (FFV1) or .mp4 (H.264)");
    QuietLibraries();
    F->FileName = FileName;
    F->Options = Options;
}

TVideoFileWriter::~TVideoFileWriter() = default;

// Before the first frame no encoder has been picked, so the answer follows from the extension
// alone; afterwards it names the encoder in use.
std::string TVideoFileWriter::EncoderDescription() const
{
    if (!F->EncoderText.empty())
        return F->EncoderText;
    return LowerExtension(F->FileName) == ".mkv" ? "FFV1 (lossless)" : "H.264";
}

std::string TVideoFileWriter::AudioDescription() const
{
    if (F->Options.Chunk && !F->Options.AudioSource.empty())
        return "none in a chunk (join-video adds the render's sound from \"" +
               F->Options.AudioSource + "\")";
    return F->Audio.Description.empty() ? "none" : F->Audio.Description;
}

void TVideoFileWriter::WriteFrame(const TPixelArray& Planes, int Width, int Height)
{
    if (!F->HeaderWritten)
        F->Open(Width, Height);
    Check(av_frame_make_writable(F->Rgb.get()), F->FileName, "no memory for a frame");
    const int rows = std::min(Height, F->Height), columns = std::min(Width, F->Width);
    for (int y = 0; y < F->Height; ++y) {
        uint8_t* to = F->Rgb->data[0] + static_cast<ptrdiff_t>(y) * F->Rgb->linesize[0];
        std::fill(to, to + 4 * static_cast<size_t>(F->Width), uint8_t(0));
        if (y >= rows)
            continue;
        const uint16_t* red = Planes.Row(0, y);
        const uint16_t* green = Planes.Row(1, y);
        const uint16_t* blue = Planes.Row(2, y);
        for (int x = 0; x < columns; ++x) {
            to[4 * x] = Reduce12To8(blue[x]);
            to[4 * x + 1] = Reduce12To8(green[x]);
            to[4 * x + 2] = Reduce12To8(red[x]);
        }
    }
    AVFrame* frame = F->Rgb.get();
    if (F->Scale) {
        Check(av_frame_make_writable(F->Encoded.get()), F->FileName, "no memory for a frame");
        sws_scale(F->Scale.get(), F->Rgb->data, F->Rgb->linesize, 0, F->Height, F->Encoded->data,
                  F->Encoded->linesize);
        frame = F->Encoded.get();
    }
    frame->pts = F->Frames++;
    frame->interlaced_frame = F->Options.FieldMode != Progressive;
    frame->top_field_first = F->Options.FieldMode == UpperFieldFirst;
    F->Encode(frame);
    F->Audio.AdvanceTo(F->Seconds(), false, F->Output, F->FileName);
}

void TVideoFileWriter::Finish()
{
    if (!F->HeaderWritten)
        Fail(F->FileName, "no frame was written");
    F->Encode(nullptr);
    F->Audio.AdvanceTo(F->Seconds(), true, F->Output, F->FileName);
    Check(av_write_trailer(F->Output), F->FileName, "cannot be written");
    Check(avio_closep(&F->Output->pb), F->FileName, "cannot be written");
    // On the disk before the rename makes it final, as every picture saved;
    // the descriptor (and its lock) is kept until the file has its name.
    const int fd = F->TemporaryFd;
    if (::fchmod(fd, F->Mode) != 0 || ::fsync(fd) != 0)
        Fail(F->FileName, "cannot be written (" + FileAccess::SystemReason(errno) + ")");
    if (::rename(F->TemporaryName.c_str(), F->FileName.c_str()) != 0)
        Fail(F->FileName, "cannot be written (" + FileAccess::SystemReason(errno) + ")");
    F->Finished = true;
    FileAccess::SyncFolderOf(F->FileName);
}

// ---- Joining chunks

namespace {

// One chunk file of a render, as its tags describe it.
struct TChunkFile {
    std::string Name;
    TInput Input;
    int Stream = -1;
    int64_t First = 0, Last = 0, Total = 0;
    std::string Rate, Sound, Tempo, PictureStart;
};

TChunkFile OpenChunk(const std::string& name)
{
    TChunkFile chunk;
    chunk.Name = name;
    chunk.Input = OpenInput(name);
    auto tag = [&](const char* key) -> std::optional<std::string> {
        const AVDictionaryEntry* entry = av_dict_get(chunk.Input->metadata, key, nullptr, 0);
        if (!entry)
            return std::nullopt;
        return std::string(entry->value);
    };
    const std::optional<std::string> frames = tag(ChunkTag);
    long long first = 0, last = 0, total = 0;
    char rest = 0;
    if (!frames ||
        std::sscanf(frames->c_str(), "%lld %lld %lld%c", &first, &last, &total, &rest) != 3 ||
        first < 0 || last < first || total <= last)
        Fail(name, "is not a chunk of a render (written by video --frames A-B --out CHUNK.mkv)");
    chunk.First = first;
    chunk.Last = last;
    chunk.Total = total;
    chunk.Rate = tag(RateTag).value_or("25");
    chunk.Sound = tag(SoundTag).value_or("");
    chunk.Tempo = tag(TempoTag).value_or("1");
    chunk.PictureStart = tag(PictureStartTag).value_or("0");
    chunk.Stream = av_find_best_stream(chunk.Input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (chunk.Stream < 0)
        Fail(name, "has no video stream");
    return chunk;
}

std::string FrameSpan(int64_t first, int64_t last)
{
    return first == last ? "frame " + std::to_string(first)
                         : "frames " + std::to_string(first) + "-" + std::to_string(last);
}

// The chunks, in order of their first frames, are one render: the same
// size, rate, sound and format, every frame once.
void CheckChunksMakeOneRender(const std::vector<TChunkFile>& chunks, const std::string& FileName)
{
    const TChunkFile& head = chunks.front();
    const AVCodecParameters* format = head.Input->streams[head.Stream]->codecpar;
    int64_t next = 0;
    for (const TChunkFile& chunk : chunks) {
        const AVCodecParameters* own = chunk.Input->streams[chunk.Stream]->codecpar;
        if (chunk.Total != head.Total || chunk.Rate != head.Rate || chunk.Sound != head.Sound ||
            chunk.Tempo != head.Tempo || chunk.PictureStart != head.PictureStart ||
            own->codec_id != format->codec_id || own->width != format->width ||
            own->height != format->height || own->format != format->format ||
            own->field_order != format->field_order)
            Fail(chunk.Name, "is a chunk of another render than \"" + head.Name + "\"");
        if (chunk.First > next)
            Fail(FileName, "the chunks leave out " + FrameSpan(next, chunk.First - 1) + " of " +
                               std::to_string(head.Total));
        if (chunk.First < next)
            Fail(chunk.Name, "repeats " + FrameSpan(chunk.First, std::min(next - 1, chunk.Last)) +
                                 " of another chunk");
        next = chunk.Last + 1;
    }
    if (next != head.Total)
        Fail(FileName, "the chunks leave out " + FrameSpan(next, head.Total - 1) + " of " +
                           std::to_string(head.Total));
}

// Copies every chunk's video packets into the output, each frame timed by
// its number in the whole render, with the sound carried up to it; the
// number of frames.
int64_t CopyChunkFrames(std::vector<TChunkFile>& chunks, AVFormatContext* context, AVStream* video,
                        AVRational frameTime, TAudioCarrier& audio, const std::string& FileName,
                        const std::function<bool()>& Cancelled)
{
    TPacket packet = NewPacket();
    int64_t frames = 0;
    for (TChunkFile& chunk : chunks) {
        int64_t own = 0;
        for (;;) {
            const int read = av_read_frame(chunk.Input.get(), packet.get());
            if (read == AVERROR_EOF)
                break;
            Check(read, chunk.Name, "cannot be read");
            if (packet->stream_index != chunk.Stream) {
                av_packet_unref(packet.get());
                continue;
            }
            if (Cancelled && Cancelled())
                throw TRunCancelled();
            // Each frame's time is its number in the whole render.
            packet->pts = packet->dts = frames;
            packet->duration = 1;
            packet->pos = -1;
            packet->stream_index = video->index;
            av_packet_rescale_ts(packet.get(), frameTime, video->time_base);
            Check(av_interleaved_write_frame(context, packet.get()), FileName, "cannot be written");
            ++frames;
            ++own;
            audio.AdvanceTo(static_cast<double>(frames) * av_q2d(frameTime), false, context,
                            FileName);
        }
        if (own != chunk.Last - chunk.First + 1)
            Fail(chunk.Name, "holds " + std::to_string(own) + " frames, not the " +
                                 std::to_string(chunk.Last - chunk.First + 1) + " of " +
                                 FrameSpan(chunk.First, chunk.Last));
        chunk.Input.reset();
    }
    return frames;
}

}  // namespace

int64_t JoinVideoChunks(const std::vector<std::string>& Chunks, const std::string& FileName,
                        const std::function<bool()>& Cancelled)
{
    QuietLibraries();
    if (LowerExtension(FileName) != ".mkv")
        Fail(FileName, "chunks are joined into an .mkv file (FFV1 and FLAC, as the chunks)");
    if (Chunks.empty())
        Fail(FileName, "no chunk to join");
    std::vector<TChunkFile> chunks;
    chunks.reserve(Chunks.size());
    for (const std::string& name : Chunks)
        chunks.push_back(OpenChunk(name));
    std::sort(chunks.begin(), chunks.end(),
              [](const TChunkFile& a, const TChunkFile& b) { return a.First < b.First; });

    CheckChunksMakeOneRender(chunks, FileName);
    const TChunkFile& head = chunks.front();
    const AVCodecParameters* format = head.Input->streams[head.Stream]->codecpar;

    // The output as a render into one file makes it: the video stream, then
    // the sound carried over from the source.
    AVFormatContext* context = nullptr;
    Check(avformat_alloc_output_context2(&context, nullptr, nullptr, FileName.c_str()), FileName,
          "cannot be written as a video file");
    struct TOutput {
        AVFormatContext* Context;
        ~TOutput()
        {
            if (Context->pb)
                avio_closep(&Context->pb);
            avformat_free_context(Context);
        }
    } output{context};
    const double rate = std::strtod(head.Rate.c_str(), nullptr);
    const AVRational frameTime = FrameTimeBase(rate);
    AVStream* video = avformat_new_stream(context, nullptr);
    if (!video)
        throw std::bad_alloc();
    Check(avcodec_parameters_copy(video->codecpar, format), FileName,
          "the video stream cannot be set up");
    video->codecpar->codec_tag = 0;
    video->time_base = frameTime;
    video->avg_frame_rate = av_inv_q(frameTime);
    TAudioCarrier audio;
    if (!head.Sound.empty())
        audio.Open(head.Sound, std::strtod(head.Tempo.c_str(), nullptr),
                   std::strtod(head.PictureStart.c_str(), nullptr), context, FileName, true);

    // Written under a locked temporary name, renamed into place when complete.
    std::optional<FileAccess::TSoundFile> target;
    try {
        target.emplace(FileName);
    } catch (const EFileAccessError& e) {
        Fail(FileName, std::string("cannot be written (") + e.what() + ")");
    }
    Check(avio_open(&context->pb, target->TemporaryName().c_str(), AVIO_FLAG_WRITE), FileName,
          "cannot be written");
    Check(avformat_write_header(context, nullptr), FileName, "cannot be written");

    const int64_t frames =
        CopyChunkFrames(chunks, context, video, frameTime, audio, FileName, Cancelled);
    audio.AdvanceTo(static_cast<double>(frames) * av_q2d(frameTime), true, context, FileName);
    Check(av_write_trailer(context), FileName, "cannot be written");
    Check(avio_closep(&context->pb), FileName, "cannot be written");
    try {
        target->Commit();
    } catch (const EFileAccessError& e) {
        Fail(FileName, std::string("cannot be written (") + e.what() + ")");
    }
    return frames;
}
