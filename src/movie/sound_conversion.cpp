/*
 * Builds a chain of three filters, source to format to sink, that reshapes decoded sound into one
 * fixed sample format, rate and channel layout. The decoder's properties describe the input, so it
 * must be open before this runs. The caller then feeds frames to the source and reads them from
 * the sink.
 */
#include "movie/sound_conversion.h"

#include <cstdio>

#include "movie/ffmpeg_library.h"

namespace vastrel {

bool open_sound_conversion(const AVCodecContext& decoder, const char* sample_format,
                           int sample_rate, const char* channel_layout,
                           SoundConversion* conversion) {
  conversion->graph = ffmpeg().avfilter_graph_alloc();
  // Later failures also return false but leave the graph set, so the caller frees it in either
  // case.
  if (!conversion->graph) return false;
  char layout[128] = {0};
  ffmpeg().av_channel_layout_describe(&decoder.ch_layout, layout, sizeof layout);
  // Such a layout knows only its number of channels, not their places. The default layout for that
  // number is named instead: two channels become stereo.
  if (decoder.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) {
    AVChannelLayout plain{};
    ffmpeg().av_channel_layout_default(&plain, decoder.ch_layout.nb_channels);
    ffmpeg().av_channel_layout_describe(&plain, layout, sizeof layout);
    ffmpeg().av_channel_layout_uninit(&plain);
  }
  char source_arguments[320];
  // A time base of 1 / rate makes one tick one sample.
  std::snprintf(source_arguments, sizeof source_arguments,
                "time_base=1/%d:sample_rate=%d:sample_fmt=%s:channel_layout=%s",
                decoder.sample_rate, decoder.sample_rate,
                ffmpeg().av_get_sample_fmt_name(decoder.sample_fmt), layout);
  char format_arguments[320];
  // Each list has a single entry, which leaves the format filter no choice of output.
  std::snprintf(format_arguments, sizeof format_arguments,
                "sample_fmts=%s:sample_rates=%d:channel_layouts=%s", sample_format, sample_rate,
                channel_layout);
  AVFilterContext* shape = nullptr;
  AVFilterGraph* graph = conversion->graph;
  // The chain stops at the first step that fails. Configuring comes last because it checks the
  // finished links and settles the formats between them.
  return ffmpeg().avfilter_graph_create_filter(&conversion->source,
                                               ffmpeg().avfilter_get_by_name("abuffer"), "in",
                                               source_arguments, nullptr, graph) >= 0 &&
         ffmpeg().avfilter_graph_create_filter(&shape, ffmpeg().avfilter_get_by_name("aformat"),
                                               "shape", format_arguments, nullptr, graph) >= 0 &&
         ffmpeg().avfilter_graph_create_filter(&conversion->sink,
                                               ffmpeg().avfilter_get_by_name("abuffersink"), "out",
                                               nullptr, nullptr, graph) >= 0 &&
         ffmpeg().avfilter_link(conversion->source, 0, shape, 0) >= 0 &&
         ffmpeg().avfilter_link(shape, 0, conversion->sink, 0) >= 0 &&
         ffmpeg().avfilter_graph_config(graph, nullptr) >= 0;
}

}  // namespace vastrel
