/*
 * Forwards the program's FFmpeg calls to shared libraries opened at run time, so it can start
 * without FFmpeg and needs it only at the first real call. One macro table lists the functions and
 * is expanded three times: into a struct of pointers, into the lookups that fill it, and into
 * definitions with FFmpeg's own names that call through the pointers. A single process-wide state
 * holds the table and the outcome of the load, which runs once and keeps its result, success or
 * failure. Ordinary calls start the load and throw EVideoFileError if it failed; freeing calls
 * neither load nor throw. Library replacements must come before the first load.
 */
#include "FfmpegLibraries.h"

#include "VideoFile.h"

#include <array>
#include <atomic>
#include <cstdarg>
#include <mutex>

#include <dlfcn.h>

// The functions defined here stay inside the program (hidden), so a library
// loaded later never binds its own calls of FFmpeg to them.
#pragma GCC visibility push(hidden)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/macros.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/version.h>
#include <libswscale/swscale.h>
}

namespace {

// Each value indexes three arrays in parallel: SoNames, the state's Names and the handles in Load.
// Their order must therefore agree, and a library inserted here needs its entry at the same place
// in the other lists. LibraryCount stays last, since it gives the arrays their size: with Util = 0
// to Filter = 5 it is 6. The first argument of each table row is one of these names.
enum ELibrary { Util, Resample, Scale, Codec, Format, Filter, LibraryCount };

// Each library's soname from the major version of its headers; libavutil
// first, so that a missing library is named by its own load rather than by
// the load of one that needs it.
const std::array<const char*, LibraryCount> SoNames = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libswscale.so." AV_STRINGIFY(LIBSWSCALE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
    "libavfilter.so." AV_STRINGIFY(LIBAVFILTER_VERSION_MAJOR),
};

}  // namespace

// Every FFmpeg function the program calls: its library, result, name,
// parameters as in the library's header (the compiler checks them against
// it) and the arguments passed on. CALL loads the libraries first; RELEASE
// (freeing or closing what FFmpeg made) does nothing before a load has
// succeeded, since nothing can exist to free, and gives a zero result.
// av_log, variadic, passes its arguments on to av_vlog.
#define PICTOREL_FFMPEG_FUNCTIONS(CALL, RELEASE)                                                   \
    CALL(Util, void, av_log_set_level, (int level), (level))                                       \
    CALL(Util, void, av_log_set_callback, (void (*callback)(void*, int, const char*, va_list)),    \
         (callback))                                                                               \
    CALL(Util, void, av_log_default_callback,                                                      \
         (void* avcl, int level, const char* fmt, va_list vl), (avcl, level, fmt, vl))             \
    CALL(Util, void, av_vlog, (void* avcl, int level, const char* fmt, va_list vl),                \
         (avcl, level, fmt, vl))                                                                   \
    CALL(Util, int, av_strerror, (int errnum, char* errbuf, size_t errbuf_size),                   \
         (errnum, errbuf, errbuf_size))                                                            \
    CALL(Util, char*, av_strdup, (const char* s), (s))                                             \
    CALL(Util, AVRational, av_d2q, (double d, int max), (d, max))                                  \
    CALL(Util, int, av_dict_set,                                                                   \
         (AVDictionary * *pm, const char* key, const char* value, int flags),                      \
         (pm, key, value, flags))                                                                  \
    RELEASE(Util, void, av_dict_free, (AVDictionary * *m), (m))                                    \
    CALL(Util, AVDictionaryEntry*, av_dict_get,                                                    \
         (const AVDictionary* m, const char* key, const AVDictionaryEntry* prev, int flags),       \
         (m, key, prev, flags))                                                                    \
    CALL(Util, AVFrame*, av_frame_alloc, (void), ())                                               \
    RELEASE(Util, void, av_frame_free, (AVFrame * *frame), (frame))                                \
    RELEASE(Util, void, av_frame_unref, (AVFrame * frame), (frame))                                \
    CALL(Util, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))             \
    CALL(Util, int, av_frame_make_writable, (AVFrame * frame), (frame))                            \
    CALL(Util, int, av_get_bytes_per_sample, (enum AVSampleFormat sample_fmt), (sample_fmt))       \
    CALL(Util, const char*, av_get_sample_fmt_name, (enum AVSampleFormat sample_fmt),              \
         (sample_fmt))                                                                             \
    CALL(Util, const char*, av_get_pix_fmt_name, (enum AVPixelFormat pix_fmt), (pix_fmt))          \
    CALL(Util, int, av_channel_layout_copy, (AVChannelLayout * dst, const AVChannelLayout* src),   \
         (dst, src))                                                                               \
    CALL(Util, void, av_channel_layout_default, (AVChannelLayout * ch_layout, int nb_channels),    \
         (ch_layout, nb_channels))                                                                 \
    CALL(Util, int, av_channel_layout_describe,                                                    \
         (const AVChannelLayout* channel_layout, char* buf, size_t buf_size),                      \
         (channel_layout, buf, buf_size))                                                          \
    RELEASE(Scale, void, sws_freeContext, (struct SwsContext * swsContext), (swsContext))          \
    CALL(Scale, struct SwsContext*, sws_getContext,                                                \
         (int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, int dstH,                    \
          enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter, SwsFilter* dstFilter,     \
          const double* param),                                                                    \
         (srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter, param))       \
    CALL(Scale, struct SwsContext*, sws_getCachedContext,                                          \
         (struct SwsContext * context, int srcW, int srcH, enum AVPixelFormat srcFormat, int dstW, \
          int dstH, enum AVPixelFormat dstFormat, int flags, SwsFilter* srcFilter,                 \
          SwsFilter* dstFilter, const double* param),                                              \
         (context, srcW, srcH, srcFormat, dstW, dstH, dstFormat, flags, srcFilter, dstFilter,      \
          param))                                                                                  \
    CALL(Scale, const int*, sws_getCoefficients, (int colorspace), (colorspace))                   \
    CALL(Scale, int, sws_setColorspaceDetails,                                                     \
         (struct SwsContext * c, const int inv_table[4], int srcRange, const int table[4],         \
          int dstRange, int brightness, int contrast, int saturation),                             \
         (c, inv_table, srcRange, table, dstRange, brightness, contrast, saturation))              \
    CALL(Scale, int, sws_scale,                                                                    \
         (struct SwsContext * c, const uint8_t* const srcSlice[], const int srcStride[],           \
          int srcSliceY, int srcSliceH, uint8_t* const dst[], const int dstStride[]),              \
         (c, srcSlice, srcStride, srcSliceY, srcSliceH, dst, dstStride))                           \
    CALL(Codec, AVPacket*, av_packet_alloc, (void), ())                                            \
    RELEASE(Codec, void, av_packet_free, (AVPacket * *pkt), (pkt))                                 \
    RELEASE(Codec, void, av_packet_unref, (AVPacket * pkt), (pkt))                                 \
    CALL(Codec, int, av_packet_ref, (AVPacket * dst, const AVPacket* src), (dst, src))             \
    CALL(Codec, void, av_packet_move_ref, (AVPacket * dst, AVPacket * src), (dst, src))            \
    CALL(Codec, void, av_packet_rescale_ts,                                                        \
         (AVPacket * pkt, AVRational tb_src, AVRational tb_dst), (pkt, tb_src, tb_dst))            \
    CALL(Codec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))                   \
    CALL(Codec, const AVCodec*, avcodec_find_encoder, (enum AVCodecID id), (id))                   \
    CALL(Codec, const AVCodec*, avcodec_find_encoder_by_name, (const char* name), (name))          \
    CALL(Codec, const AVCodecDescriptor*, avcodec_descriptor_get, (enum AVCodecID id), (id))       \
    CALL(Codec, const char*, avcodec_get_name, (enum AVCodecID id), (id))                          \
    CALL(Codec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))          \
    RELEASE(Codec, void, avcodec_free_context, (AVCodecContext * *avctx), (avctx))                 \
    CALL(Codec, int, avcodec_open2,                                                                \
         (AVCodecContext * avctx, const AVCodec* codec, AVDictionary** options),                   \
         (avctx, codec, options))                                                                  \
    CALL(Codec, int, avcodec_parameters_to_context,                                                \
         (AVCodecContext * codec, const AVCodecParameters* par), (codec, par))                     \
    CALL(Codec, int, avcodec_parameters_from_context,                                              \
         (AVCodecParameters * par, const AVCodecContext* codec), (par, codec))                     \
    CALL(Codec, void, avcodec_flush_buffers, (AVCodecContext * avctx), (avctx))                    \
    CALL(Codec, int, avcodec_parameters_copy,                                                      \
         (AVCodecParameters * dst, const AVCodecParameters* src), (dst, src))                      \
    CALL(Codec, int, avcodec_send_packet, (AVCodecContext * avctx, const AVPacket* avpkt),         \
         (avctx, avpkt))                                                                           \
    CALL(Codec, int, avcodec_receive_frame, (AVCodecContext * avctx, AVFrame * frame),             \
         (avctx, frame))                                                                           \
    CALL(Codec, int, avcodec_send_frame, (AVCodecContext * avctx, const AVFrame* frame),           \
         (avctx, frame))                                                                           \
    CALL(Codec, int, avcodec_receive_packet, (AVCodecContext * avctx, AVPacket * avpkt),           \
         (avctx, avpkt))                                                                           \
    CALL(Format, int, avformat_open_input,                                                         \
         (AVFormatContext * *ps, const char* url, const AVInputFormat* fmt,                        \
          AVDictionary** options),                                                                 \
         (ps, url, fmt, options))                                                                  \
    RELEASE(Format, void, avformat_close_input, (AVFormatContext * *s), (s))                       \
    CALL(Format, int, avformat_find_stream_info, (AVFormatContext * ic, AVDictionary * *options),  \
         (ic, options))                                                                            \
    CALL(Format, int, av_find_best_stream,                                                         \
         (AVFormatContext * ic, enum AVMediaType type, int wanted_stream_nb, int related_stream,   \
          const AVCodec** decoder_ret, int flags),                                                 \
         (ic, type, wanted_stream_nb, related_stream, decoder_ret, flags))                         \
    CALL(Format, int, av_read_frame, (AVFormatContext * s, AVPacket * pkt), (s, pkt))              \
    CALL(Format, int, av_seek_frame,                                                               \
         (AVFormatContext * s, int stream_index, int64_t timestamp, int flags),                    \
         (s, stream_index, timestamp, flags))                                                      \
    CALL(Format, int, avformat_alloc_output_context2,                                              \
         (AVFormatContext * *ctx, const AVOutputFormat* oformat, const char* format_name,          \
          const char* filename),                                                                   \
         (ctx, oformat, format_name, filename))                                                    \
    RELEASE(Format, void, avformat_free_context, (AVFormatContext * s), (s))                       \
    CALL(Format, AVStream*, avformat_new_stream, (AVFormatContext * s, const AVCodec* c), (s, c))  \
    CALL(Format, int, avformat_write_header, (AVFormatContext * s, AVDictionary * *options),       \
         (s, options))                                                                             \
    CALL(Format, int, av_interleaved_write_frame, (AVFormatContext * s, AVPacket * pkt), (s, pkt)) \
    CALL(Format, int, av_write_trailer, (AVFormatContext * s), (s))                                \
    CALL(Format, int, avio_open, (AVIOContext * *s, const char* url, int flags), (s, url, flags))  \
    RELEASE(Format, int, avio_closep, (AVIOContext * *s), (s))                                     \
    CALL(Filter, const AVFilter*, avfilter_get_by_name, (const char* name), (name))                \
    CALL(Filter, AVFilterGraph*, avfilter_graph_alloc, (void), ())                                 \
    RELEASE(Filter, void, avfilter_graph_free, (AVFilterGraph * *graph), (graph))                  \
    CALL(Filter, int, avfilter_graph_create_filter,                                                \
         (AVFilterContext * *filt_ctx, const AVFilter* filt, const char* name, const char* args,   \
          void* opaque, AVFilterGraph* graph_ctx),                                                 \
         (filt_ctx, filt, name, args, opaque, graph_ctx))                                          \
    CALL(Filter, int, avfilter_graph_parse_ptr,                                                    \
         (AVFilterGraph * graph, const char* filters, AVFilterInOut** inputs,                      \
          AVFilterInOut** outputs, void* log_ctx),                                                 \
         (graph, filters, inputs, outputs, log_ctx))                                               \
    CALL(Filter, int, avfilter_graph_config, (AVFilterGraph * graphctx, void* log_ctx),            \
         (graphctx, log_ctx))                                                                      \
    CALL(Filter, AVFilterInOut*, avfilter_inout_alloc, (void), ())                                 \
    RELEASE(Filter, void, avfilter_inout_free, (AVFilterInOut * *inout), (inout))                  \
    CALL(Filter, int, av_buffersrc_add_frame_flags,                                                \
         (AVFilterContext * buffer_src, AVFrame * frame, int flags), (buffer_src, frame, flags))   \
    CALL(Filter, int, av_buffersink_get_frame, (AVFilterContext * ctx, AVFrame * frame),           \
         (ctx, frame))                                                                             \
    CALL(Filter, void, av_buffersink_set_frame_size, (AVFilterContext * ctx, unsigned frame_size), \
         (ctx, frame_size))

namespace {

// The loaded functions, one pointer each, typed from the header's declaration.
struct TFunctions {
// NOLINTNEXTLINE(bugprone-macro-parentheses): name is a declaration's name
#define PICTOREL_POINTER(library, result, name, parameters, arguments)                             \
    decltype(&::name) name = nullptr;
    // Both kinds of row become the same sort of pointer, since the difference between CALL and
    // RELEASE matters only in the forwarding definitions. A row for av_strdup gives a member
    // av_strdup of type pointer to the header's av_strdup. The leading :: in the macro is needed
    // because the member has the same name as the function whose type it takes.
    PICTOREL_FFMPEG_FUNCTIONS(PICTOREL_POINTER, PICTOREL_POINTER)
#undef PICTOREL_POINTER
};

// Everything the load reads and writes, kept in one object for the process. Load is the one writer
// of Tried, Loaded, Error and Functions, and it runs under Once; Names may be changed only before
// that. Three situations can be told apart: not tried, tried and failed (Tried set, Loaded clear,
// Error filled), and loaded.
struct TState {
    // The names actually passed to dlopen, at first equal to SoNames. They are separate strings so
    // that a replacement can change one while SoNames keeps the original to look it up by.
    std::array<std::string, LibraryCount> Names{SoNames[0], SoNames[1], SoNames[2],
                                                SoNames[3], SoNames[4], SoNames[5]};
    // Lets one thread run Load while others that arrive meanwhile wait for it to finish. A Load
    // that returns after setting Error counts as done too, so a failed load is not repeated and
    // installing the library later has no effect until the program restarts.
    std::once_flag Once;
    // Set as soon as the load begins, whatever its result; from then on replacements are refused.
    std::atomic<bool> Tried{false};
    // Set last, after every pointer has been filled. It is atomic because the freeing functions
    // and FfmpegLibrariesLoaded read it without going through Once; a thread that sees true also
    // sees the complete table.
    std::atomic<bool> Loaded{false};
    std::string Error;  // why the load failed; empty once it succeeded
    // May be partly filled after a failed load, when a function was missing halfway through the
    // table. Use it only once Loaded is true.
    TFunctions Functions;
};

// Gives access to the one state object, created on first use.
TState& State()
{
    // A local static rather than a global, so that it is ready even if code in another source file
    // calls an FFmpeg function during its own static initialisation. The language makes its
    // creation safe against several threads arriving at once.
    static TState state;
    return state;
}

// Looks up one function by name and stores it in pointer, whose type is deduced from the member of
// TFunctions passed in. On failure it puts a message naming the library and the function into
// error and returns false; on success error is left as it was.
template <typename TPointer>
bool Resolve(void* handle, const std::string& library, const char* name, TPointer& pointer,
             std::string& error)
{
    // dlsym yields an untyped address and checks nothing but the name. That the signature fits
    // rests on the type taken from the header and on the library's major version, part of its
    // soname, matching that header. Searching by handle also keeps the lookup away from the
    // program's own forwarding functions of the same names.
    pointer = reinterpret_cast<TPointer>(dlsym(handle, name));
    // A null address can be taken as failure here because the table holds functions, which have no
    // valid null address; for a data symbol null would need a further look at dlerror.
    if (!pointer)
        error = "FFmpeg's library " + library + ", which video files need, has no function " + name;
    return pointer != nullptr;
}

// Loads every library and resolves every function into State, or sets its
// Error. The libraries stay loaded for the life of the process.
void Load(TState& state)
{
    // Comes before the first dlopen, so that even a load that fails at once closes the door to
    // replacements.
    state.Tried = true;
    // Needed only while the functions are resolved. The handles are not kept and not closed, on
    // failure either: the pointers in Functions stay valid only as long as the libraries remain
    // mapped.
    std::array<void*, LibraryCount> handles{};
    // All the libraries are opened before any function is looked up, so a missing library is
    // reported ahead of a missing function. The loop stops at the first failure, leaving Loaded
    // false.
    for (size_t i = 0; i < handles.size(); ++i) {
        // RTLD_NOW binds the library's own undefined symbols at once, so an incomplete
        // installation fails here with a message instead of in the middle of later work.
        // RTLD_LOCAL keeps FFmpeg's symbols out of the lookups of other libraries loaded
        // afterwards.
        handles[i] = dlopen(state.Names[i].c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            // Read straight after the failure, since dlerror reports the latest error and clears
            // it. It may return null, which must not reach the string concatenation below, hence
            // the fallback text.
            const char* why = dlerror();
            // Uses the name from Names, so with a replacement in place the message shows the file
            // that was really tried.
            state.Error = "cannot load FFmpeg's library " + state.Names[i] +
                          ", which video files need (" + (why ? why : "unknown reason") + ")";
            return;
        }
    }
    TFunctions& functions = state.Functions;
// One lookup for each row of the table. The library argument picks both the handle and the name
// for the message, and #name turns the function's name into the string for dlsym. The return
// leaves Load itself, so the first missing function in table order is the one reported and Loaded
// stays false.
#define PICTOREL_RESOLVE(library, result, name, parameters, arguments)                             \
    if (!Resolve(handles[library], state.Names[library], #name, functions.name, state.Error))      \
        return;
    // Freeing functions are resolved like the others: a library lacking just one of them,
    // avfilter_graph_free for example, makes the whole load fail. Otherwise objects could be made
    // that nothing could free.
    PICTOREL_FFMPEG_FUNCTIONS(PICTOREL_RESOLVE, PICTOREL_RESOLVE)
#undef PICTOREL_RESOLVE
    state.Loaded = true;
}

// The way in for ordinary calls: loads on the first call and throws EVideoFileError when that
// fails, so the caller gets either a complete table or no table.
const TFunctions& Functions()
{
    // Must precede the use of the table. After the first call it costs little more than a check of
    // the once flag and of Loaded.
    LoadFfmpegLibraries();
    return State().Functions;
}

// The functions once loaded; null before (nothing is loaded here).
const TFunctions* LoadedFunctions()
{
    // Once is deliberately not involved. If another thread is still loading, this returns null,
    // which is right for a freeing call: no forwarded call has returned an object yet, as each
    // waits for the load to end.
    TState& state = State();
    return state.Loaded ? &state.Functions : nullptr;
}

}  // namespace

// Returns the names as derived from the headers, not any replacements. These are also the names
// ReplaceFfmpegLibraryForTesting accepts as its first argument.
std::vector<std::string> FfmpegLibraryNames()
{
    return {SoNames.begin(), SoNames.end()};
}

// Can be called any number of times and from several threads. The first call does the work; the
// later ones just report its outcome, each throwing the same message again if the load failed.
void LoadFfmpegLibraries()
{
    TState& state = State();
    // When this returns, Load has finished in this or another thread and its writes are visible
    // here, so Error can be read below without a lock.
    std::call_once(state.Once, [&state] { Load(state); });
    if (!state.Loaded)
        throw EVideoFileError(state.Error);
}

// Tells whether FFmpeg is ready without starting a load. False covers both a load not yet tried
// and one that failed; LoadFfmpegLibraries tells them apart by trying.
bool FfmpegLibrariesLoaded()
{
    return State().Loaded;
}

// Makes the load open Replacement in place of the library whose soname is Name, for instance a
// file that does not exist in order to provoke the error for a missing library. Names is not
// locked, so call this before any thread can make an FFmpeg call. A Name that matches no library
// changes nothing and is not reported.
void ReplaceFfmpegLibraryForTesting(const std::string& Name, const std::string& Replacement)
{
    TState& state = State();
    // Once a load has begun its result is final, so a change of name could no longer have an
    // effect. The call is then ignored silently.
    if (state.Tried)
        return;
    // Compares with the original soname, not the current entry, so a library already replaced can
    // be replaced again, or restored, under the same Name.
    for (size_t i = 0; i < state.Names.size(); ++i)
        if (Name == SoNames[i])
            state.Names[i] = Replacement;
}

// The forwarding definitions of the functions FFmpeg's headers declare.
extern "C" {

// Defines an ordinary function under FFmpeg's own name. The row for av_strdup becomes a body that
// returns Functions().av_strdup(s), where the second av_strdup is the pointer member, so the
// function does not call itself. Unlike the real function, this one can throw EVideoFileError, at
// whichever FFmpeg call comes first; callers must allow for that. The return also suits void
// functions, as returning a void expression is permitted.
#define PICTOREL_CALL(library, result, name, parameters, arguments)                                \
    result name parameters                                                                         \
    {                                                                                              \
        return Functions().name arguments;                                                         \
    }
// Used for freeing functions, which often run in destructors and cleanup paths, where an exception
// from a failed load would be harmful. Without a load the arguments are left untouched, and
// result() gives the zero value: 0 for avio_closep, the one row here with an int result, and
// nothing for the void ones.
#define PICTOREL_RELEASE(library, result, name, parameters, arguments)                             \
    result name parameters                                                                         \
    {                                                                                              \
        if (const TFunctions* functions = LoadedFunctions())                                       \
            return functions->name arguments;                                                      \
        return result();                                                                           \
    }
// Here the two kinds of row finally differ. Which of the two a function is listed under decides
// whether calling it can trigger the load, so a function that creates or reads something belongs
// under CALL.
PICTOREL_FFMPEG_FUNCTIONS(PICTOREL_CALL, PICTOREL_RELEASE)
#undef PICTOREL_CALL
#undef PICTOREL_RELEASE

void av_log(void* avcl, int level, const char* fmt, ...)
{
    // Written by hand because a forwarding macro cannot pass on a variable argument list. The load
    // comes before va_start, so if it throws, no argument list is left open without its va_end.
    const TFunctions& functions = Functions();
    va_list arguments;
    va_start(arguments, fmt);
    functions.av_vlog(avcl, level, fmt, arguments);
    va_end(arguments);
}

}  // extern "C"

#pragma GCC visibility pop
