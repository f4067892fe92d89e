#include "lens/deflection.h"

#include <cmath>

#include "lens/radial_rule.h"

namespace vastrel {
namespace {

struct PlanePoint {
  float x;
  float y;
  bool dark;
};

// One output point through the lens, at column k and row i in pixel units (a
// pixel's own position is its whole column and row numbers). Every rounding
// to float below is part of the mapping's definition; the rest is double.
inline PlanePoint deflect_point(double k, double i, float s, double source_height,
                                double magnification, double bh_x, double bh_y,
                                const RadialRule& rule) {
  const double t = i * static_cast<double>(s) - 0.5;
  const double v = t / magnification + 0.5;
  const double u = (k * static_cast<double>(s) - kZoomCentreX) / magnification + kZoomCentreX;
  const float vs = static_cast<float>(v);
  const double dx = u - bh_x;
  const double dy = v - bh_y;
  const float dxs = static_cast<float>(dx);
  const float dys = static_cast<float>(dy);
  const double r = std::sqrt(dx * dx + dy * dy);
  // A model's profile says for every point, the centre's too, whether it is
  // dark.
  const double profile_d = rule.profile ? profile_displacement(rule, r) : 0.0;
  double u_shown = u;
  double v_shown = vs;
  if (!(r < kMinRadius)) {
    const float q = static_cast<float>(1.0 / r);
    const double d = rule.profile ? profile_d : rule.constant + rule.per_q * static_cast<double>(q);
    u_shown = u - (static_cast<double>(q) * dxs) * d;
    v_shown = vs - (static_cast<double>(q) * dys) * d;
  }
  return {static_cast<float>(source_height * u_shown), static_cast<float>(source_height * v_shown),
          rule.profile != nullptr && std::isnan(profile_d)};
}

// The source as the reference samples it.
class ReferenceSource {
 public:
  explicit ReferenceSource(const RasterImage& source)
      : source_(source),
        width_(static_cast<float>(source.width())),
        rows_(static_cast<float>(source.height())),
        channel_{source_channel_for(source.channels(), 0), source_channel_for(source.channels(), 1),
                 source_channel_for(source.channels(), 2)} {}

  double height() const { return source_.height(); }
  // Strict tests: a point on the left or bottom edge is outside. NaN fails
  // every test and so stays outside too.
  bool contains(const PlanePoint& p) const {
    return p.x > 0.0f && p.x < width_ && p.y > 0.0f && p.y < rows_;
  }
  // Output channel c (0 red, 1 green, 2 blue) at a point inside.
  float sample(const PlanePoint& p, int c) const {
    return static_cast<float>(source_.sample_bilinear(p.x, p.y, channel_[c]));
  }

 private:
  const RasterImage& source_;
  float width_;
  float rows_;
  std::int32_t channel_[3];
};

// The reference's tables: kept per thread from call to call, so that a
// sequence of frames of one model and distance builds its profile once.
LensTables& reference_tables() {
  thread_local LensTables tables;
  return tables;
}

}  // namespace

SourcePoint map_output_pixel(std::int32_t column, std::int32_t row, std::int32_t height,
                             std::int32_t source_height, const FrameLens& lens) {
  RadialRule rule;
  if (!reference_tables().rule_for(lens, &rule)) return {0.0f, 0.0f, true};
  const PlanePoint p = deflect_point(column, row, pixel_step_of(height), source_height,
                                     lens.magnification, lens.bh_x, lens.bh_y, rule);
  return {p.x, p.y, p.dark};
}

bool deflect_frame(const RasterImage& source, float* accumulation, std::int32_t width,
                   std::int32_t height, const FrameLens& lens, BeforeRow before_row) {
  RadialRule rule;
  if (!reference_tables().rule_for(lens, &rule)) return false;
  const float s = pixel_step_of(height);
  const ReferenceSource picture(source);
  for (std::int32_t i = 0; i < height; ++i) {
    before_row(i);
    float* row = accumulation + static_cast<std::int64_t>(i) * width * 3;
    for (std::int32_t k = 0; k < width; ++k) {
      const PlanePoint p =
          deflect_point(k, i, s, picture.height(), lens.magnification, lens.bh_x, lens.bh_y, rule);
      float* out = row + k * 3;
      if (p.dark) {
        out[0] = out[1] = out[2] = 0.0f;
        continue;
      }
      if (!picture.contains(p)) continue;
      for (int c = 0; c < 3; ++c) out[c] = picture.sample(p, c);
    }
  }
  return true;
}

bool deflect_frame_supersampled(const RasterImage& source, float* accumulation, std::int32_t width,
                                std::int32_t height, const FrameLens& lens, std::int32_t samples,
                                BeforeRow before_row) {
  RadialRule rule;
  if (!reference_tables().rule_for(lens, &rule)) return false;
  const float s = pixel_step_of(height);
  const ReferenceSource picture(source);
  // Sample values are whole numbers up to 255, so float sums of up to 64 of
  // them are exact, and the quotient below, rounded once, truncates to the
  // exact mean's whole part: with `half` added first, the mean rounded to
  // nearest.
  const float count = static_cast<float>(samples * samples);
  const float half = static_cast<float>(samples * samples / 2);
  for (std::int32_t i = 0; i < height; ++i) {
    before_row(i);
    float* row = accumulation + static_cast<std::int64_t>(i) * width * 3;
    for (std::int32_t k = 0; k < width; ++k) {
      float* out = row + k * 3;
      float sums[3] = {0.0f, 0.0f, 0.0f};
      for (std::int32_t b = 0; b < samples; ++b) {
        for (std::int32_t a = 0; a < samples; ++a) {
          const PlanePoint p =
              deflect_point(k + sample_offset(a, samples), i + sample_offset(b, samples), s,
                            picture.height(), lens.magnification, lens.bh_x, lens.bh_y, rule);
          if (p.dark) continue;  // black adds nothing
          const bool inside = picture.contains(p);
          for (int c = 0; c < 3; ++c) sums[c] += inside ? picture.sample(p, c) : out[c];
        }
      }
      for (int c = 0; c < 3; ++c) {
        out[c] = static_cast<float>(static_cast<std::int32_t>((sums[c] + half) / count));
      }
    }
  }
  return true;
}

void pack_frame(float* accumulation, RasterImage& output, bool reverse_channels) {
  const std::int32_t width = output.width();
  const std::int32_t height = output.height();
  std::uint8_t* bytes = output.buffer();
  for (std::int32_t j = 0; j < height; ++j) {
    for (std::int32_t k = 0; k < width; ++k) {
      float* pixel = accumulation + (static_cast<std::int64_t>(j) * width + k) * 3;
      for (std::int32_t c = 0; c < 3; ++c) {
        float& value = pixel[reverse_channels ? 2 - c : c];
        if (value > kSampleCeiling) value = kSampleCeiling;
        bytes[output.index_of(k, j, c)] =
            static_cast<std::uint8_t>(static_cast<std::int32_t>(value));
      }
    }
  }
}

}  // namespace vastrel
