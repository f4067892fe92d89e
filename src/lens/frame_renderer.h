#pragma once

// The fast lens render: the same bytes as deflect_frame and pack_frame in
// lens/deflection.h, computed with per-job tables, SIMD and a pool of threads.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/huge_pages.h"
#include "image/raster_image.h"
#include "lens/deflection.h"
#include "lens/frame_lens.h"
#include "lens/q_table_schedule.h"
#include "lens/radial_rule.h"

namespace vastrel {

// The instruction sets the renderer can compute with. Portable is plain C++
// and runs everywhere; the others exist on x86-64 only. Avx512 needs the F,
// BW, DQ and VL parts.
enum class SimdLevel { Portable, Sse2, Avx2, Avx512 };

const char* simd_level_name(SimdLevel level);

class WorkerPool;
namespace kernels {
struct KernelSet;
struct DeflectArgs;
}

// Sources of more pixels than this are sampled where they lie instead of
// being copied to texels: the copy takes 4 bytes a pixel beside the
// picture's own 3, and for the largest pictures would more than double the
// memory a render holds.
constexpr std::int64_t kMaxTexelCopyPixels = std::int64_t{1} << 24;

// One renderer serves one render job, a still or an animation. It keeps
// tables for the job: the source as texels, made when a source is first seen
// (recognised by the image's address, its buffer's address and its shape:
// a picture loaded anew always comes in a new buffer, but samples changed in
// place are not noticed), unless the source is larger than
// kMaxTexelCopyPixels, and the mapping's column, row and per-pixel terms,
// made again when the output size, the magnification or the lens centre
// change. Frames allocate nothing.
class FrameRenderer {
 public:
  // threads: how many threads compute a frame, the calling one included;
  // 0 means one per hardware thread.
  explicit FrameRenderer(int threads = 0);
  ~FrameRenderer();

  FrameRenderer(const FrameRenderer&) = delete;
  FrameRenderer& operator=(const FrameRenderer&) = delete;

  // Same contract and bytes as vastrel::deflect_frame. before_row(i) is called
  // for every row in order on the calling thread, always before row i is
  // computed; the other threads compute rows that have been announced.
  // False, with nothing computed and no row announced, when the memory for
  // the job's tables is not there.
  bool deflect_frame(const RasterImage& source, float* accumulation, std::int32_t width,
                     std::int32_t height, const FrameLens& lens, BeforeRow before_row);

  // Same bytes as vastrel::pack_frame, the clamped values stored back too.
  void pack_frame(float* accumulation, RasterImage& output, bool reverse_channels);

  // deflect_frame and then pack_frame into `output` (whose size gives the
  // frame's), in one pass: each row is packed as soon as it is computed,
  // while it is still in the cache, which saves reading the whole buffer
  // back from memory. The same bytes as the two calls. False as for
  // deflect_frame.
  //
  // With a null accumulation (and a three-channel output) the output is its
  // own accumulation buffer: each row is taken from the output, computed and
  // packed back, so a pixel whose source point leaves the picture keeps the
  // colour it had. The bytes are those of a float buffer that began as the
  // output did (zero for a zero picture), since that buffer only ever holds
  // whole numbers 0 to 255; a frame moves 3 bytes a pixel instead of 12.
  bool render_frame(const RasterImage& source, float* accumulation, RasterImage& output,
                    const FrameLens& lens, bool reverse_channels, BeforeRow before_row);

  // render_frame with samples × samples points per output pixel: the bytes
  // of vastrel::deflect_frame_supersampled and then pack_frame. Each point
  // runs through the same row kernel as a pixel does, so a frame costs about
  // samples² times one of render_frame. samples 1 is render_frame itself.
  // False as for deflect_frame.
  bool render_frame_supersampled(const RasterImage& source, float* accumulation,
                                 RasterImage& output, const FrameLens& lens, std::int32_t samples,
                                 bool reverse_channels, BeforeRow before_row);

  // The source's samples changed in place (the next frame of a clip, in
  // the same picture): its texel table is made again at the next frame.
  void source_samples_changed() { source_key_ = SourceKey{}; }

  int threads() const { return threads_; }

  // The best level this processor runs, and whether it runs a given one.
  static SimdLevel best_simd_level();
  static bool supports(SimdLevel level);
  // The level for a run, from VASTREL_SIMD's value `name` (portable, sse2,
  // avx2, avx512): unset or empty, the best `runs` allows; a name that is
  // none of those, or one that `runs` refuses, the best too, and *warning
  // says why. Every level computes the same bytes, so a fallback changes
  // the speed only. Renderers start at simd_level_asked(getenv(...)).
  static SimdLevel simd_level_asked(const char* name, std::string* warning,
                                    bool (*runs)(SimdLevel) = supports);
  SimdLevel simd_level() const { return level_; }
  // For tests and benchmarks: compute with this level from now on. Returns
  // false (and changes nothing) when the processor cannot run it.
  bool force_simd_level(SimdLevel level);
  // For tests and benchmarks: sample sources of more than this many pixels
  // where they lie (kMaxTexelCopyPixels unless told). Sources whose texel
  // table would not fit 32-bit positions are always sampled so.
  void sample_directly_above(std::int64_t source_pixels) { texel_copy_limit_ = source_pixels; }

 private:
  struct SourceKey {
    const RasterImage* image = nullptr;
    const std::uint8_t* buffer = nullptr;
    std::int32_t width = -1, height = -1, channels = -1;
    bool operator==(const SourceKey& other) const;
  };
  struct GeometryKey {
    std::int32_t width = -1, height = -1;
    std::uint32_t magnification = 0, bh_x = 0, bh_y = 0;  // bit patterns
    bool operator==(const GeometryKey& other) const;
  };

  // The frame into `accumulation` and, when `packed` is given, each row
  // packed into it too.
  bool compute_frame(const RasterImage& source, float* accumulation, std::int32_t width,
                     std::int32_t height, const FrameLens& lens, BeforeRow before_row,
                     std::uint8_t* packed, bool reverse_channels);
  // Both false when their tables' memory is not there; the next frame
  // tries again. *direct: the source is sampled where it lies, without a
  // texel table.
  bool prepare_source(const RasterImage& source, bool* direct);
  // Runs compute_row(row, worker) for rows 0 to height - 1 on the pool, or
  // on the calling thread alone for a small frame (below the pixels worth
  // sharing), with before_row(row) called in order on the calling thread
  // before that row is computed. `worker` tells the threads apart (0 is the
  // calling thread), for scratch memory of their own.
  using RowWork = FunctionRef<void(std::int32_t row, int worker)>;
  void share_rows(std::int32_t height, std::int64_t pixels, BeforeRow before_row,
                  RowWork compute_row);
  static const kernels::KernelSet& kernel_set(SimdLevel level);
  // What every row of a frame shares, plain or supersampled: the source (its
  // texel table, or its samples where it lies), the width and stride of the
  // column tables, the lens's displacement. The tables themselves and the q
  // use are the caller's to add.
  void fill_frame_args(const RasterImage& source, std::int32_t width, std::int32_t stride,
                       const RadialRule& rule, kernels::DeflectArgs* args);
  // The lens model's rule for a frame, and for a model with a profile room
  // for one row of displacements per thread, `stride` wide. False when the
  // memory is not there.
  bool prepare_rule(const FrameLens& lens, std::int32_t stride, RadialRule* rule);
  // The row's displacements into the calling worker's row, for a rule with
  // a profile; null for the others, whose kernels compute it.
  const double* row_displacements(const RadialRule& rule, const double* column_dx2, double dy2,
                                  std::int32_t width, std::int32_t stride, int worker);
  // Calls action on each of the range's PageTableBlocks, side by side on
  // the pool; a range within one span on the calling thread alone.
  void in_span_blocks(void* memory, std::size_t bytes,
                      FunctionRef<void(char*, std::size_t)> action);
  // Touches new table memory in span blocks, so that its page faults happen
  // side by side rather than queued behind one another.
  void touch_in_blocks(void* memory, std::size_t bytes);
  // The same for memory whose content must stay.
  void fault_in_blocks(std::uint8_t* memory, std::size_t bytes);
  bool prepare_geometry(std::int32_t width, std::int32_t height, float magnification, float bh_x,
                        float bh_y);

  int threads_;
  SimdLevel level_;
  // The lens models' tables, and per thread one row of displacements.
  LensTables lens_tables_;
  TableStorage<double> displacement_rows_;
  std::unique_ptr<WorkerPool> pool_;

  // The source as one 32-bit texel per pixel: red, green, blue and a zero
  // byte, grey sources already spread over the three colours, so that one
  // load fetches a pixel's three samples. Each row ends in a copy of its last
  // texel and a copy of the top row follows, so a pixel's right and upper
  // neighbours are at +1 and +stride even on the last column and row.
  // Rebuilt when the source changes.
  SourceKey source_key_;
  std::int64_t texel_copy_limit_ = kMaxTexelCopyPixels;
  std::int32_t texel_stride_ = 0;
  TableStorage<std::uint32_t> texels_;

  // Values of a column (u, dxs, dx²) and of a row (vs, dys, dy²), and one q
  // per pixel (1 / r rounded to float, or -1 for a point within the minimum
  // radius of the centre), filled by the second frame of a geometry: a
  // still has only one. The column tables are padded to a whole number of
  // SIMD groups.
  GeometryKey geometry_key_;
  std::int32_t stride_ = 0;
  TableStorage<double> column_u_, column_dxs_, column_dx2_;
  TableStorage<double> row_vs_, row_dys_, row_dy2_;
  TableStorage<float> q_table_;
  // Per thread, one output row as floats while it is computed in place.
  TableStorage<float> row_scratch_;
  // The last picture rendered in place, whose pages are faulted in.
  const std::uint8_t* faulted_output_ = nullptr;
  QTableSchedule q_schedule_;

  // Supersampling (frame_renderer_supersampled.cpp): the same column and row
  // terms for each sample's column and row, the column tables as one plane
  // of `stride_` values per sample column, the row tables with `samples`
  // entries per output row; a q table per sample when it fits its budget;
  // and for each thread one row of sample values and one of their sums.
  struct SupersampleKey {
    std::int32_t width = -1, height = -1, samples = 0;
    std::uint32_t magnification = 0, bh_x = 0, bh_y = 0;  // bit patterns
    bool operator==(const SupersampleKey& other) const;
  };
  bool prepare_supersampling(std::int32_t width, std::int32_t height, float magnification,
                             float bh_x, float bh_y, std::int32_t samples);
  SupersampleKey supersample_key_;
  TableStorage<double> sample_column_u_, sample_column_dxs_, sample_column_dx2_;
  TableStorage<double> sample_row_vs_, sample_row_dys_, sample_row_dy2_;
  TableStorage<float> sample_q_table_;
  bool sample_q_fits_ = false;
  QTableSchedule sample_q_schedule_;
  TableStorage<float> sample_rows_;  // per thread: sample values, sums, the row before
};

}  // namespace vastrel
