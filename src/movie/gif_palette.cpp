/*
 * Runs a movie's frames through two libavfilter graphs, one after the other. In the first, start()
 * links a buffer source to palettegen and a sink, and add() feeds it; make_palette() ends that
 * stream, pulls out the single palette frame and replaces the graph with the second. There
 * paletteuse takes frames from map() on one input and the palette on the other, and next() pulls
 * the results. The filter pointers double as state: a null one makes a step called out of order
 * fail.
 */
#include "movie/gif_palette.h"

#include <string>

#include "movie/ffmpeg_library.h"

namespace vastrel {
namespace {

// palettegen's picture of the palette: 16 × 16 colours.
constexpr int kPaletteSide = 16;

// A 640 × 480 movie at 1/30 gives
// "video_size=640x480:pix_fmt=bgra:time_base=1/30:pixel_aspect=1/1". The palette picture is
// described the same way, as 16 × 16.
std::string source_arguments(int width, int height, AVRational time_base) {
  return "video_size=" + std::to_string(width) + "x" + std::to_string(height) +
         ":pix_fmt=bgra:time_base=" + std::to_string(time_base.num) + "/" +
         std::to_string(time_base.den) + ":pixel_aspect=1/1";
}

// The graph owns the new filter, so callers keep only a borrowed pointer and never free it; null
// means failure.
AVFilterContext* add_filter(AVFilterGraph* graph, const char* filter, const char* name,
                            const std::string& arguments) {
  AVFilterContext* context = nullptr;
  if (ffmpeg().avfilter_graph_create_filter(&context, ffmpeg().avfilter_get_by_name(filter), name,
                                            arguments.empty() ? nullptr : arguments.c_str(),
                                            nullptr, graph) < 0) {
    return nullptr;
  }
  return context;
}

}  // namespace

GifPalette::~GifPalette() { clear(); }

void GifPalette::clear() {
  ffmpeg().avfilter_graph_free(&counting_);
  ffmpeg().avfilter_graph_free(&mapping_);
  ffmpeg().av_frame_free(&palette_);
  // These pointed into the graphs just freed; nulled, they make add(), map() and next() fail
  // rather than touch freed filters.
  counting_in_ = counting_out_ = nullptr;
  mapping_in_ = mapping_palette_ = mapping_out_ = nullptr;
}

bool GifPalette::start(int width, int height, AVRational time_base) {
  clear();
  // Kept for build_mapping(), whose frame source must match this one.
  width_ = width;
  height_ = height;
  time_base_ = time_base;
  counting_ = ffmpeg().avfilter_graph_alloc();
  if (!counting_) return false;
  counting_in_ =
      add_filter(counting_, "buffer", "frames", source_arguments(width, height, time_base));
  // One palette of up to 256 colours for all frames together; none is kept
  // for transparency, since the frames are opaque.
  AVFilterContext* count =
      add_filter(counting_, "palettegen", "count", "stats_mode=full:reserve_transparent=0");
  counting_out_ = add_filter(counting_, "buffersink", "palette", "");
  return counting_in_ && count && counting_out_ &&
         ffmpeg().avfilter_link(counting_in_, 0, count, 0) == 0 &&
         ffmpeg().avfilter_link(count, 0, counting_out_, 0) == 0 &&
         ffmpeg().avfilter_graph_config(counting_, nullptr) >= 0;
}

bool GifPalette::add(const AVFrame* picture) {
  // Pushed through at once: palettegen counts the frame's colours and lets
  // it go, where a frame merely queued would wait in the graph, with every
  // other one, until the palette is asked for.
  return counting_in_ &&
         ffmpeg().av_buffersrc_add_frame_flags(counting_in_, const_cast<AVFrame*>(picture),
                                               AV_BUFFERSRC_FLAG_KEEP_REF |
                                                   AV_BUFFERSRC_FLAG_PUSH) >= 0;
}

bool GifPalette::make_palette() {
  // A null frame ends the stream, and only then does palettegen give out its palette.
  if (!counting_in_ || ffmpeg().av_buffersrc_add_frame(counting_in_, nullptr) < 0) return false;
  palette_ = ffmpeg().av_frame_alloc();
  if (!palette_ || ffmpeg().av_buffersink_get_frame(counting_out_, palette_) < 0) return false;
  palette_->pts = 0;  // in force from the first frame on
  // The palette frame holds its own reference to its pixels, so it outlives this graph. With
  // counting_in_ null, a later add() or second make_palette() returns false.
  ffmpeg().avfilter_graph_free(&counting_);
  counting_in_ = counting_out_ = nullptr;
  return build_mapping();
}

bool GifPalette::build_mapping() {
  mapping_ = ffmpeg().avfilter_graph_alloc();
  if (!mapping_) return false;
  mapping_in_ =
      add_filter(mapping_, "buffer", "frames", source_arguments(width_, height_, time_base_));
  mapping_palette_ = add_filter(mapping_, "buffer", "palette",
                                source_arguments(kPaletteSide, kPaletteSide, time_base_));
  // Input 0 takes the frames and input 1 the palette.
  AVFilterContext* use = add_filter(mapping_, "paletteuse", "map", "");
  mapping_out_ = add_filter(mapping_, "buffersink", "mapped", "");
  if (!mapping_in_ || !mapping_palette_ || !use || !mapping_out_ ||
      ffmpeg().avfilter_link(mapping_in_, 0, use, 0) != 0 ||
      ffmpeg().avfilter_link(mapping_palette_, 0, use, 1) != 0 ||
      ffmpeg().avfilter_link(use, 0, mapping_out_, 0) != 0 ||
      ffmpeg().avfilter_graph_config(mapping_, nullptr) < 0) {
    return false;
  }
  // paletteuse keeps the one palette it is given for every frame.
  return ffmpeg().av_buffersrc_add_frame_flags(mapping_palette_, palette_,
                                               AV_BUFFERSRC_FLAG_KEEP_REF) >= 0 &&
         ffmpeg().av_buffersrc_add_frame(mapping_palette_, nullptr) >= 0;
}

// Without the push flag the frame waits in the graph until next() asks the sink for output. The
// caller keeps its own reference.
bool GifPalette::map(const AVFrame* picture) {
  return mapping_in_ &&
         ffmpeg().av_buffersrc_add_frame_flags(mapping_in_, const_cast<AVFrame*>(picture),
                                               AV_BUFFERSRC_FLAG_KEEP_REF) >= 0;
}

bool GifPalette::next(AVFrame* mapped, bool* failed) {
  *failed = false;
  if (!mapping_out_) {
    *failed = true;
    return false;
  }
  const int status = ffmpeg().av_buffersink_get_frame(mapping_out_, mapped);
  // EAGAIN means the graph wants another frame first, EOF that map(nullptr) has been drained;
  // other negative statuses are errors.
  if (status >= 0) return true;
  *failed = status != AVERROR(EAGAIN) && status != AVERROR_EOF;
  return false;
}

}  // namespace vastrel
