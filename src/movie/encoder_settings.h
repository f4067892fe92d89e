#pragma once

// Encoder choices that every movie container shares: which pixel format an
// encoder gets, how the 0..10000 quality becomes a quantiser or a rate
// factor, the encoder's threads and colour description, and the exact
// conversion from the rendered frames. The AVI service and the writer of the
// other containers both set up their encoders with these, so a codec
// behaves alike in each container.

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace vastrel::movie_encoding {

bool encoder_takes(const AVCodec* codec, AVPixelFormat format);

// The pixel format an encoder gets in an AVI movie (and for the same codecs
// in Matroska). Lossless encoders get RGB, so that the movie decodes to
// exactly the frames written; lossy ones get the 4:2:0 YUV that players
// expect, or 4:4:4 where 4:2:0 would need even sizes.
AVPixelFormat pixel_format_for(const AVCodec* codec, bool lossless, std::int32_t width,
                               std::int32_t height);

// Quality 0..10000 as an MPEG quantiser, 31 (worst) to 1 (best).
int quantiser_for(std::uint32_t quality);
// Quality 0..10000 as a rate factor from `worst` (quality 0) down to 0:
// x264's CRF runs to 51, libvpx's and SVT-AV1's to 63.
int rate_factor_for(std::uint32_t quality, int worst);
constexpr int kX264WorstRateFactor = 51;

// The threads a movie may use beside the renderer's: encoders get at most
// four of them (x264 more), the colour conversion all. 0 (the default) means one per
// hardware thread; vastrel-render sets its --threads here.
void set_movie_threads(int threads);
int movie_threads();

// At most four threads (and no more than movie_threads()) for encoders that
// have threads; x264, unless `lossless`, one and a half for each thread of
// movie_threads().
void set_encoder_threads(AVCodecContext* encoder, const AVCodec* codec, bool lossless);
// The colour range and matrix that libswscale's conversion into `format`
// gives, as the movie's metadata.
void set_colour_description(AVCodecContext* encoder, AVPixelFormat format);

// A conversion of width × height pictures from `from` (packed, one plane)
// to `to` that keeps RGB to RGB conversions lossless and converts to YUV the
// same way each time (point sampling, exact rounding, bit-exact), on
// `threads` threads: libswscale's slices, the same result as one.
class FrameConverter {
 public:
  FrameConverter() = default;
  ~FrameConverter();
  FrameConverter(const FrameConverter&) = delete;
  FrameConverter& operator=(const FrameConverter&) = delete;

  // 0, or the negative AVERROR of what failed (AVERROR(ENOMEM) when memory
  // ran out).
  int open(std::int32_t width, std::int32_t height, AVPixelFormat from, AVPixelFormat to,
           int threads);
  // `top_row` is the top row of the picture in memory and `stride` the
  // step to the next row down (negative for bottom-up rows). `picture` is
  // allocated and writable. False when libswscale fails.
  bool convert(const std::uint8_t* top_row, int stride, AVFrame* picture);

 private:
  SwsContext* context_ = nullptr;
  AVFrame* source_ = nullptr;
  std::int64_t source_bytes_ = 0;
};

}  // namespace vastrel::movie_encoding
