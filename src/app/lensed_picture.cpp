#include "app/lensed_picture.h"

#include <cstring>
#include <new>

#include "base/float_bits.h"
#include "lens/deflection.h"
#include "lens/frame_renderer.h"

namespace vastrel {

bool LensedPicture::Key::operator==(const Key& other) const {
  return source == other.source && buffer == other.buffer && width == other.width &&
         height == other.height && channels == other.channels && alpha == other.alpha &&
         magnification == other.magnification && bh_x == other.bh_x && bh_y == other.bh_y &&
         output_height == other.output_height && model == other.model && distance == other.distance;
}

LensedPicture::LensedPicture() = default;
LensedPicture::~LensedPicture() = default;

LensedPicture::Key LensedPicture::key_of(const RasterImage& source, const LensParameters& lens) {
  Key key;
  key.source = &source;
  key.buffer = source.buffer();
  key.width = source.width();
  key.height = source.height();
  key.channels = source.channels();
  key.alpha = bits_of(lens.alpha);
  key.magnification = bits_of(lens.magnification);
  key.bh_x = bits_of(lens.bh_x);
  key.bh_y = bits_of(lens.bh_y);
  key.output_height = lens.output_height;
  key.model = lens.model;
  // Kept even for the models that do not read it: a change to it costs one
  // render, and the key stays a plain copy of the settings.
  key.distance = bits_of(lens.distance);
  return key;
}

bool LensedPicture::is_current(const RasterImage& source, const LensParameters& lens) const {
  return current_ && key_ == key_of(source, lens);
}

void LensedPicture::forget_source() {
  current_ = false;
  // The renderer recognises its source the same way: a new one starts clean.
  renderer_.reset();
}

bool LensedPicture::shape_picture(std::int32_t width, std::int32_t height) {
  std::int32_t samples = 0;
  if (!checked_sample_count(width, height, 3, &samples)) return false;
  if (picture_.width() == width && picture_.height() == height && picture_.channels() == 3) {
    return true;
  }
  return picture_.create(width, height, 3);
}

bool LensedPicture::refresh(const RasterImage& source, const LensParameters& lens) {
  if (is_current(source, lens)) return true;
  current_ = false;
  const std::int32_t height = lens.output_height;
  const std::int32_t width = output_width_for(height);
  if (width <= 0 || height <= 0) {
    picture_ = RasterImage();
  } else {
    if (!shape_picture(width, height)) {
      picture_ = RasterImage();
      return false;
    }
    if (!renderer_) {
      try {
        renderer_ = std::make_unique<FrameRenderer>();
      } catch (const std::exception&) {  // no memory, or no thread to be had
        picture_ = RasterImage();
        return false;
      }
    }
    // A still starts from a cleared buffer: the points that fall outside the
    // source stay black. The picture is the buffer, so it is cleared.
    std::memset(picture_.buffer(), 0, static_cast<std::size_t>(picture_.length()));
    const auto no_progress = [](std::int32_t) {};
    if (!renderer_->render_frame(source, nullptr, picture_, still_lens(lens), false, no_progress)) {
      picture_ = RasterImage();
      return false;
    }
  }
  key_ = key_of(source, lens);
  current_ = true;
  ++renders_;
  return true;
}

}  // namespace vastrel
