#pragma once

// The lensed picture of the preview: the still that the current settings
// would save, rendered again whenever one of the things it is made from
// changes, by a renderer of its own that keeps its tables from one render to
// the next.

#include <cstdint>
#include <memory>

#include "image/raster_image.h"
#include "lens/lens_parameters.h"

namespace vastrel {

class FrameRenderer;

class LensedPicture {
 public:
  LensedPicture();
  ~LensedPicture();
  LensedPicture(const LensedPicture&) = delete;
  LensedPicture& operator=(const LensedPicture&) = delete;

  // Whether picture() is the still of `source` through `lens`: the same
  // source picture, lens model, strength, magnification, lens centre,
  // distance and output height. The duration plays no part in a still.
  bool is_current(const RasterImage& source, const LensParameters& lens) const;

  // Makes picture() the still of `source` through `lens`, red-green-blue,
  // bottom row first, byte for byte what the render job's still holds;
  // renders only when it is not current. Reads both where they are, copying
  // neither. False when the memory for the picture or the renderer's tables
  // is not there: the picture is then empty, and the next call tries again.
  bool refresh(const RasterImage& source, const LensParameters& lens);

  // Forgets what the picture was made from, so the next refresh renders.
  // Needed after a picture is loaded: a new picture's buffer may lie where
  // an older one's did, and would then be taken for it.
  void forget_source();

  const RasterImage& picture() const { return picture_; }
  // Renders made so far.
  int renders() const { return renders_; }

 private:
  struct Key {
    const RasterImage* source = nullptr;
    const std::uint8_t* buffer = nullptr;
    std::int32_t width = -1, height = -1, channels = -1;
    std::uint32_t alpha = 0, magnification = 0, bh_x = 0, bh_y = 0;  // bit patterns
    std::int32_t output_height = -1;
    LensModel model = LensModel::Sis;
    std::uint32_t distance = 0;  // bit pattern
    bool operator==(const Key& other) const;
  };
  static Key key_of(const RasterImage& source, const LensParameters& lens);
  // Shapes the picture for W × H; memory is allocated only when the size
  // changes.
  bool shape_picture(std::int32_t width, std::int32_t height);

  std::unique_ptr<FrameRenderer> renderer_;  // made at the first render
  // Also the render's accumulation buffer: the renderer computes each row
  // from the picture's own bytes and packs it back.
  RasterImage picture_;
  Key key_;
  bool current_ = false;
  int renders_ = 0;
};

}  // namespace vastrel
