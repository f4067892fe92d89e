#include "cli/clip_render.h"

#include <unistd.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/interruption.h"
#include "cli/animation_render.h"
#include "cli/progress_bar.h"
#include "formats/picture_files.h"
#include "lens/deflection.h"
#include "lens/frame_buffers.h"
#include "lens/frame_renderer.h"
#include "movie/avi_writer.h"
#include "movie/avifile.h"
#include "movie/clip_reader.h"
#include "movie/encoder_settings.h"
#include "movie/ffmpeg_library.h"
#include "movie/movie_formats.h"
#include "movie/movie_writer.h"
#include "movie/pcm_sound.h"

namespace vastrel::cli {
namespace {

// The whole-number rates that AVI, GIF and WebP keep to: a clip's rate
// rounded, within what their players show.
constexpr std::int32_t kMinWholeRate = 1;
constexpr std::int32_t kMaxWholeRate = 240;
// The sound's packets held while the first frame is decoded: enough for
// seconds of any codec's, and a bound on what a clip of sound before its
// first picture can cost.
constexpr std::size_t kMostHeldSoundPackets = 2048;
// An AVI's sound waits for the frame it belongs before, but no longer than
// this many seconds of it (a clip whose sound comes late in the file), and
// goes into the file in chunks of at most a second.
constexpr std::int64_t kMostWaitingSoundSeconds = 2;

int fail(const std::string& message) {
  std::fflush(stdout);
  std::fprintf(stderr, "vastrel-render: %s\n", message.c_str());
  return 1;
}

// The video frames of the clip, by its packets: the frame count that the
// progress bar and --animate run over, read without decoding.
std::int64_t count_frames(const RenderOptions& options) {
  ClipReader counter;
  if (!counter.open(options.source.c_str(), 1)) return 0;
  return counter.count_remaining_frames();
}

std::int32_t whole_rate_of(AVRational rate) {
  if (rate.num <= 0 || rate.den <= 0) return 30;
  const double value = std::round(static_cast<double>(rate.num) / rate.den);
  if (value < kMinWholeRate) return kMinWholeRate;
  if (value > kMaxWholeRate) return kMaxWholeRate;
  return static_cast<std::int32_t>(value);
}

// The two kinds of movie, behind one face: AVI through the program's movie
// writer, the others through MovieWriter.
class ClipMovie {
 public:
  ClipMovie(const RenderOptions& options, const ClipReader& clip)
      : options_(options), container_(movie_container_for(options.output)) {
    avi_ = container_.container == MovieContainer::Avi;
    const bool whole_rate = avi_ || container_.container == MovieContainer::Gif ||
                            container_.container == MovieContainer::WebP;
    if (options.fps_given) {
      rate_ = {options.movie.frames_per_second, 1};
    } else if (avi_ && clip.frame_rate().num > 0) {
      rate_ = clip.frame_rate();  // AVI keeps a rational rate, 30000/1001
    } else if (whole_rate) {
      rate_ = {whole_rate_of(clip.frame_rate()), 1};
    }
    // The clip's own times where the container keeps them.
    own_times_ = !options.fps_given && !whole_rate;
    if (!own_times_ && rate_.num <= 0) rate_ = {30, 1};
    if (own_times_) rate_ = clip.frame_rate();
    time_base_ = own_times_ ? clip.time_base() : AVRational{rate_.den, rate_.num};
  }

  // The clip's sound goes in unless told otherwise (or the container holds
  // none); `notice` says why it was left out.
  void choose_sound(const ClipReader& clip, std::string* notice) {
    if (options_.no_audio || !clip.audio_parameters()) return;
    if (container_.container == MovieContainer::Gif ||
        container_.container == MovieContainer::WebP) {
      *notice = std::string("the clip's sound is left out: ") + container_.extension +
                " movies hold none";
    } else if (options_.fps_given) {
      *notice = "the clip's sound is left out: --fps changes the movie's length";
    } else if (avi_ && !pcm_.open(clip.audio_parameters(), clip.audio_time_base())) {
      *notice = "the clip's sound is left out: " + pcm_.error();
    } else {
      audio_ = clip.audio_parameters();
      audio_time_base_ = clip.audio_time_base();
    }
  }
  bool has_sound() const { return audio_ != nullptr; }
  AVRational sound_time_base() const { return audio_time_base_; }
  bool write_sound(AVPacket* packet) {
    if (!avi_) return writer_.write_audio(packet);
    if (!pcm_.take(packet)) {
      sound_error_ = " (" + pcm_.error() + ")";
      return false;
    }
    // A clip whose sound runs ahead of its pictures in the file: what waits
    // too long goes in now.
    const std::int64_t most = kMostWaitingSoundSeconds * pcm_.sample_rate();
    return pcm_.pending_samples() <= most || write_pcm(pcm_.pending_samples() - most);
  }
  const std::string& sound_description() const { return sound_description_; }

  bool open(RasterImage& frame) {
    if (avi_) {
      avi_writer_.frames_per_second = rate_.num;
      avi_writer_.frame_rate_scale = rate_.den;
      if (audio_) {
        avi_writer_.sound_channels = pcm_.channels();
        avi_writer_.sound_rate = pcm_.sample_rate();
        sound_description_ = pcm_.copies() ? "copied (pcm_s16le)" : "decoded to pcm_s16le";
      }
      choose_avi_codec(options_.movie, avi_writer_);
      if (avi_writer_.open(options_.output.c_str(), frame)) return true;
      error_ = reason_of_avi();
      return false;
    }
    MovieSettings settings = movie_settings_for(options_.movie, container_);
    settings.frames_per_second = own_times_ ? whole_rate_of(rate_) : rate_.num;
    if (own_times_) {
      settings.time_base = time_base_;
      settings.frame_rate = rate_;
    }
    settings.audio = audio_;
    settings.audio_time_base = audio_time_base_;
    if (writer_.open(options_.output.c_str(), settings, frame.width(), frame.height())) {
      sound_description_ = writer_.audio_description();
      return true;
    }
    error_ = ": " + writer_.error();
    return false;
  }
  bool needs_analysis() { return !avi_ && writer_.needs_analysis(); }
  bool analyse(const RasterImage& frame) { return writer_.analyse_frame(frame.buffer()); }
  bool end_analysis() { return writer_.end_analysis(); }
  // `pts` in the clip's time base; the frame's `index` from 0.
  bool write(const RasterImage& frame, std::int64_t pts, std::int64_t index) {
    if (avi_) {
      // The sound before this frame's time goes in first.
      if (audio_) {
        const std::int64_t due = ffmpeg().av_rescale_q(index, AVRational{rate_.den, rate_.num},
                                                       AVRational{1, pcm_.sample_rate()});
        if (!write_pcm(due - pcm_.position())) return false;
      }
      return avi_writer_.write_frame(frame.buffer());
    }
    return writer_.write_frame(frame.buffer(), own_times_ ? pts : index);
  }
  // Finishes the movie (an interrupted one: a replacement is given up).
  bool close(bool replaces) {
    if (avi_) {
      // The sound after the last frame, unless a signal ends the movie.
      if (audio_ && avi_writer_.avi_file && !interruption_requested()) {
        const bool finished = pcm_.finish();
        if (!finished) sound_error_ = " (" + pcm_.error() + ")";
        if (!finished || !write_pcm(pcm_.pending_samples())) {
          avi_writer_.abandon();
          return false;
        }
      }
      return avi_writer_.close();
    }
    if (interruption_requested() && replaces) {
      writer_.abandon();
      return false;
    }
    return writer_.close();
  }
  std::int64_t frames_in_file() const {
    return avi_ ? avi_writer_.frames_in_file() : writer_.frames_in_file();
  }
  bool removed() const { return avi_ ? avi_writer_.frames_in_file() == 0 : writer_.removed(); }
  // ": No space left on device", or the writer's own words.
  std::string reason() const {
    if (!sound_error_.empty()) return sound_error_;
    return avi_ ? reason_of_avi() : " (" + writer_.error() + ")";
  }
  const std::string& open_error() const { return error_; }
  AVRational rate() const { return rate_; }
  std::int32_t movie_width(const RasterImage& frame) const {
    return avi_ ? frame.width() : writer_.movie_width();
  }
  std::int32_t movie_height(const RasterImage& frame) const {
    return avi_ ? frame.height() : writer_.movie_height();
  }
  const MovieContainerInfo& container() const { return container_; }

 private:
  // Up to `count` of the waiting sample frames into the AVI, in chunks of
  // at most a second.
  bool write_pcm(std::int64_t count) {
    if (count > pcm_.pending_samples()) count = pcm_.pending_samples();
    while (count > 0) {
      const std::int64_t chunk = count < pcm_.sample_rate() ? count : pcm_.sample_rate();
      if (!avi_writer_.write_sound(pcm_.pending(), static_cast<std::int32_t>(chunk))) return false;
      pcm_.consume(chunk);
      count -= chunk;
    }
    return true;
  }

  std::string reason_of_avi() const { return reason_of(avi_writer_); }

  const RenderOptions& options_;
  const MovieContainerInfo& container_;
  bool avi_ = false;
  bool own_times_ = false;
  AVRational rate_{0, 1};
  AVRational time_base_{1, 30};
  const AVCodecParameters* audio_ = nullptr;
  AVRational audio_time_base_{1, 1};
  std::string sound_description_;
  AviWriter avi_writer_;
  PcmSound pcm_;  // an AVI's sound, as it waits for its frames
  std::string sound_error_;
  MovieWriter writer_;
  std::string error_;
};

}  // namespace

std::int32_t output_width_of(const RenderOptions& options, std::int32_t height,
                             std::int32_t source_width, std::int32_t source_height) {
  if (!options.aspect_source || source_width <= 0 || source_height <= 0) {
    return output_width_for(height);
  }
  const double width = std::floor(static_cast<double>(height) * source_width / source_height + 0.5);
  if (width < 1.0) return 1;
  if (width > 2147483647.0) return 2147483647;
  return static_cast<std::int32_t>(width);
}

int render_clip(const RenderOptions& options) {
  ClipReader clip;
  if (!clip.open(options.source.c_str(), options.threads)) {
    switch (clip.open_failure()) {
      case ClipReader::OpenFailure::NotAMovie:
        // Neither a picture by its name nor a movie by its content.
        return fail("no reader for the extension of " + options.source + " (" +
                    join_extensions(reader_extensions(), " ", " ") +
                    "), and FFmpeg finds no movie in it");
      default: return fail(clip.error());
    }
  }
  if (has_picture_writer(options.output.c_str())) {
    return fail("a clip makes a movie, and " + options.output + " is a picture's name (" +
                movie_extensions() + "or .avi)");
  }
  std::error_code ignored;
  if (std::filesystem::equivalent(options.source, options.output, ignored)) {
    return fail(options.output + " is the clip; the movie needs another name");
  }
  movie_encoding::set_movie_threads(options.threads);
  LensParameters lens = options.lens;
  if (!options.height_given) lens.output_height = clip.height();
  const std::int32_t height = lens.output_height;
  const std::int32_t width = output_width_of(options, height, clip.width(), clip.height());
  std::int32_t samples = 0;
  if (!checked_sample_count(width, height, 3, &samples)) {
    return fail("a picture of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels does not fit");
  }
  if (!avifile::frame_size_readable(width, height)) {
    return fail("a movie of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels is larger than players read");
  }
  const std::int64_t counted = count_frames(options);
  const std::int32_t frame_count =
      counted > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(counted < 1 ? 1 : counted);

  FrameBuffers buffers;
  if (!buffers.allocate(width, height)) {
    return fail("memory ran out: a picture " + std::to_string(height) + " pixels high asked for " +
                std::to_string(samples >> 20) + " MiB");
  }
  RasterImage& output = buffers.output();
  RasterImage source;
  FrameRenderer renderer(options.threads);
  const bool show_bar = !options.quiet && isatty(fileno(stderr));
  ProgressBar bar(stderr, show_bar);
  const char* line_start = show_bar ? "\n" : "";
  const bool replaces = std::filesystem::is_regular_file(options.output, ignored);

  ClipMovie movie(options, clip);
  std::string sound_notice;
  movie.choose_sound(clip, &sound_notice);
  if (!sound_notice.empty()) std::fprintf(stderr, "vastrel-render: %s\n", sound_notice.c_str());
  // The sound's packets come as the video is read. Those before the movie
  // is started (while the first frame is decoded) wait here. Times count
  // from the first video frame; sound before it (an encoder's priming)
  // keeps its place before it, which the muxer keeps in sync.
  std::vector<AVPacket*> held_sound;
  bool sound_started = false;
  bool sound_failed = false;
  const auto hand_on_sound = [&](AVPacket* packet) {
    const std::int64_t offset =
        ffmpeg().av_rescale_q(clip.start_time(), clip.time_base(), movie.sound_time_base());
    if (packet->pts != AV_NOPTS_VALUE) packet->pts -= offset;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= offset;
    if (movie.write_sound(packet)) return true;
    sound_failed = true;
    return false;
  };
  const auto take_sound = [&](AVPacket* packet) {
    if (sound_started) return hand_on_sound(packet);
    if (held_sound.size() >= kMostHeldSoundPackets) return true;
    AVPacket* copy = ffmpeg().av_packet_alloc();
    if (!copy || ffmpeg().av_packet_ref(copy, packet) < 0) {
      ffmpeg().av_packet_free(&copy);
      return true;
    }
    held_sound.push_back(copy);
    return true;
  };
  struct HeldSound {
    std::vector<AVPacket*>& packets;
    ~HeldSound() {
      for (AVPacket*& packet : packets) ffmpeg().av_packet_free(&packet);
    }
  } free_held{held_sound};
  ClipReader::AudioSink sound_sink(take_sound);
  if (movie.has_sound()) clip.set_audio_sink(&sound_sink);
  DeferredInterruption defer;
  // Frames are made when the first comes; the movie is started with it.
  std::int64_t pts = 0;
  ClipReader::Next next = clip.next_frame(source, &pts);
  if (next != ClipReader::Next::Frame) {
    return fail(
        options.source + ": " +
        (next == ClipReader::Next::End ? std::string("the clip has no frame") : clip.error()));
  }
  if (!movie.open(output)) {
    if (interruption_requested()) end_after_interruption();
    return fail("could not start the movie " + options.output + movie.open_error());
  }
  sound_started = true;
  for (AVPacket* packet : held_sound) {
    if (!hand_on_sound(packet)) break;
  }
  // What a failed movie left at OUTPUT, once it is closed.
  const auto left = [&]() -> std::string {
    if (replaces) return "is unchanged";
    if (movie.removed()) return "was removed: no whole frame reached it";
    return "holds " + std::to_string(movie.frames_in_file()) + " whole frames";
  };
  const LensMotion& motion = options.movie.motion;
  const bool two_passes = movie.needs_analysis();
  std::int32_t written = 0;
  for (int pass = two_passes ? 0 : 1; pass < 2; ++pass) {
    if (pass == 1 && two_passes) {
      // GIF's palette is made from every frame first; the clip is read again.
      if (!movie.end_analysis() || !clip.open(options.source.c_str(), options.threads)) {
        movie.close(replaces);
        return fail(std::string(line_start) + "the palette could not be made; " + options.output +
                    " " + left());
      }
      next = clip.next_frame(source, &pts);
    }
    std::int32_t n = 0;
    for (; next == ClipReader::Next::Frame; next = clip.next_frame(source, &pts)) {
      if (interruption_requested()) break;
      ++n;
      const std::int32_t shown_total = n > frame_count ? n : frame_count;
      bar.update((two_passes ? pass * shown_total : 0) + n - 1, (two_passes ? 2 : 1) * shown_total);
      const FrameLens frame_lens =
          motion.empty() ? still_lens(lens)
                         : motion.frame_lens(n < frame_count ? n : frame_count, frame_count, lens);
      // Every frame from black, as its still: a pixel whose source point
      // falls outside is black, not the frame before's (another scene).
      std::memset(output.buffer(), 0, static_cast<std::size_t>(output.length()));
      renderer.source_samples_changed();
      if (!renderer.render_frame_supersampled(source, nullptr, output, frame_lens,
                                              options.samples_per_side, true,
                                              [](std::int32_t) {})) {
        movie.close(replaces);
        return fail(std::string(line_start) + "not enough memory for frame " + std::to_string(n) +
                    "; " + options.output + " " + left());
      }
      const bool stored = pass == 0 ? movie.analyse(output) : movie.write(output, pts, n - 1);
      if (!stored) {
        const std::string reason = movie.reason();
        movie.close(replaces);
        return fail(std::string(line_start) + "frame " + std::to_string(n) + " of " +
                    std::to_string(frame_count) + " could not be written" + reason + "; " +
                    options.output + " " + left());
      }
      if (pass == 1) written = n;
    }
    if (interruption_requested()) {
      const bool kept = movie.close(replaces) && !replaces;
      std::fprintf(stderr, "%svastrel-render: interrupted; %s %s\n", line_start,
                   options.output.c_str(), kept ? "holds the frames before it" : left().c_str());
      end_after_interruption();
    }
    if (next == ClipReader::Next::Failed || sound_failed) {
      const std::string why = sound_failed ? "the sound could not be written" + movie.reason()
                                           : options.source + ": " + clip.error();
      movie.close(replaces);
      return fail(std::string(line_start) + why + "; " + options.output + " " + left());
    }
  }
  const bool cut = next == ClipReader::Next::Cut;
  const std::string cut_line = cut ? clip.error() : std::string();
  if (!movie.close(replaces)) {
    if (interruption_requested()) {
      std::fprintf(stderr, "%svastrel-render: interrupted; %s %s\n", line_start,
                   options.output.c_str(), left().c_str());
      end_after_interruption();
    }
    return fail(std::string(line_start) + "the end of the movie could not be written" +
                movie.reason() + "; " + options.output + " " + left());
  }
  if (interruption_requested()) end_after_interruption();
  bar.finish();
  if (cut) {
    // A clip cut short, as a picture cut short: what it holds is lensed.
    std::printf("clip: %s; the movie holds the %d frames before it.\n", cut_line.c_str(), written);
    std::fflush(stdout);
  }
  if (!options.quiet) {
    const AVRational rate = movie.rate();
    char rate_text[32];
    if (rate.den == 1) {
      std::snprintf(rate_text, sizeof rate_text, "%d", rate.num);
    } else {
      std::snprintf(rate_text, sizeof rate_text, "%.4g",
                    rate.den > 0 ? static_cast<double>(rate.num) / rate.den : 0.0);
    }
    const std::string sound = movie.has_sound() ? ", sound " + movie.sound_description() : "";
    std::fprintf(stderr, "vastrel-render: wrote %s (%d frames at %s a second, %d x %d, %s%s)\n",
                 options.output.c_str(), written, rate_text, movie.movie_width(output),
                 movie.movie_height(output), options.movie.codec.c_str(), sound.c_str());
  }
  return 0;
}

}  // namespace vastrel::cli
