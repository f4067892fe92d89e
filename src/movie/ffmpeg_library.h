#pragma once

// FFmpeg's libraries, loaded when the first movie is made rather than when the
// program starts. With the libraries they need in turn they are some 160
// shared objects, whose loading takes longer than rendering a small still;
// a still, the program's most common job, never needs them.

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vastrel {

// Every FFmpeg function the movie code calls, with the library that holds it.
#define VASTREL_FFMPEG_FUNCTIONS(X)             \
  X(avutil, av_buffer_create)                   \
  X(avutil, av_buffer_unref)                    \
  X(avutil, av_dict_free)                       \
  X(avutil, av_dict_parse_string)               \
  X(avutil, av_dict_set)                        \
  X(avutil, av_dict_set_int)                    \
  X(avutil, av_frame_alloc)                     \
  X(avutil, av_frame_free)                      \
  X(avutil, av_frame_get_buffer)                \
  X(avutil, av_frame_make_writable)             \
  X(avutil, av_frame_unref)                     \
  X(avutil, av_free)                            \
  X(avutil, av_freep)                           \
  X(avutil, av_get_padded_bits_per_pixel)       \
  X(avutil, av_log_get_level)                   \
  X(avutil, av_log_set_level)                   \
  X(avutil, av_malloc)                          \
  X(avutil, av_opt_set_int)                     \
  X(avutil, av_pix_fmt_desc_get)                \
  X(avutil, av_strerror)                        \
  X(swscale, sws_alloc_context)                 \
  X(swscale, sws_freeContext)                   \
  X(swscale, sws_init_context)                  \
  X(swscale, sws_scale_frame)                   \
  X(avcodec, av_packet_alloc)                   \
  X(avcodec, av_packet_free)                    \
  X(avcodec, av_packet_rescale_ts)              \
  X(avcodec, av_packet_unref)                   \
  X(avcodec, avcodec_alloc_context3)            \
  X(avcodec, avcodec_find_encoder_by_name)      \
  X(avcodec, avcodec_free_context)              \
  X(avcodec, avcodec_open2)                     \
  X(avcodec, avcodec_parameters_from_context)   \
  X(avcodec, avcodec_receive_packet)            \
  X(avcodec, avcodec_send_frame)                \
  X(avformat, av_read_frame)                    \
  X(avformat, av_write_frame)                   \
  X(avformat, av_write_trailer)                 \
  X(avformat, avformat_alloc_context)           \
  X(avformat, avformat_alloc_output_context2)   \
  X(avformat, avformat_close_input)             \
  X(avformat, avformat_free_context)            \
  X(avformat, avformat_new_stream)              \
  X(avformat, avformat_open_input)              \
  X(avformat, avformat_write_header)            \
  X(avformat, avio_alloc_context)               \
  X(avformat, avio_context_free)                \
  X(avformat, avio_flush)                       \
  X(avfilter, av_buffersink_get_frame)          \
  X(avfilter, av_buffersrc_add_frame)           \
  X(avfilter, av_buffersrc_add_frame_flags)     \
  X(avfilter, avfilter_get_by_name)             \
  X(avfilter, avfilter_graph_alloc)             \
  X(avfilter, avfilter_graph_config)            \
  X(avfilter, avfilter_graph_create_filter)     \
  X(avfilter, avfilter_graph_free)              \
  X(avfilter, avfilter_link)                    \
  /* reading clips */                           \
  X(avutil, av_max_alloc)                       \
  X(avutil, av_rescale_q)                       \
  X(swscale, sws_getContext)                    \
  X(swscale, sws_getCoefficients)               \
  X(swscale, sws_scale)                         \
  X(swscale, sws_setColorspaceDetails)          \
  X(avcodec, av_packet_ref)                     \
  X(avcodec, avcodec_find_decoder)              \
  X(avcodec, avcodec_find_encoder)              \
  X(avcodec, avcodec_parameters_copy)           \
  X(avcodec, avcodec_parameters_to_context)     \
  X(avcodec, avcodec_receive_frame)             \
  X(avcodec, avcodec_send_packet)               \
  X(avformat, av_guess_frame_rate)              \
  X(avformat, av_interleaved_write_frame)       \
  X(avformat, av_stream_get_side_data)          \
  X(avformat, avformat_find_stream_info)        \
  /* a clip's sound, copied or encoded again */ \
  X(avutil, av_channel_layout_copy)             \
  X(avutil, av_channel_layout_default)          \
  X(avutil, av_channel_layout_describe)         \
  X(avutil, av_channel_layout_uninit)           \
  X(avutil, av_get_sample_fmt_name)             \
  X(avcodec, avcodec_descriptor_get)            \
  X(avformat, avformat_query_codec)             \
  X(avformat, av_probe_input_buffer2)           \
  X(avfilter, av_buffersink_set_frame_size)

// What a function does before the libraries are loaded: nothing, and it
// returns zero or a null pointer. Only the freeing functions can be reached
// then (a writer let go before it opened anything), and FFmpeg's do nothing
// with a null pointer either.
template <typename Result, typename... Args>
Result unloaded(Args...) {
  return Result();
}
template <typename Result, typename... Args>
constexpr auto unloaded_like(Result (*)(Args...)) {  // by the type alone
  return &unloaded<Result, Args...>;
}

struct FfmpegFunctions {
#define VASTREL_FFMPEG_POINTER(library, name) \
  decltype(&::name) name = unloaded_like(static_cast<decltype(&::name)>(nullptr));
  VASTREL_FFMPEG_FUNCTIONS(VASTREL_FFMPEG_POINTER)
#undef VASTREL_FFMPEG_POINTER
};

// Loads the libraries on the first call (the same ones, by the sonames this
// program was built against, as the dynamic linker would have loaded at
// start) and looks every function up. True when all of them are there;
// false otherwise, on every later call too, and then errno is ELIBACC and
// ffmpeg_load_failure() says what was missing.
bool load_ffmpeg();
const std::string& ffmpeg_load_failure();

// The functions. Only after load_ffmpeg() returned true: every movie path
// calls it first (opening a movie file, listing the encoders).
const FfmpegFunctions& ffmpeg();

// FFmpeg's words for an AVERROR status ("No space left on device").
std::string av_message(int status);

}  // namespace vastrel
