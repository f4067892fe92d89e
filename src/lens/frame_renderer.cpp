/*
 * Computes lensed frames row by row with SIMD kernels on a pool of threads, writing floats, packed
 * bytes or both. A frame passes through three preparation steps, for the source texels, the column
 * and row terms and the lens rule, each reusing what still fits its key. Those steps may refuse
 * for lack of memory, so they come before any row is announced. One argument block then describes
 * the frame, and the row sharing hands each row to a worker, which uses scratch memory found by
 * its worker number. The q schedule carries state from frame to frame and decides whether q is
 * computed, stored or read back.
 */
#include "lens/frame_renderer.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <iterator>
#include <thread>

#include "base/float_bits.h"
#include "base/huge_pages.h"
#include "base/worker_pool.h"
#include "lens/frame_kernels.h"
#include "lens/mapping_terms.h"

namespace vastrel {
namespace {

// A level whose kernel set is null breaks out of the switch to the portable set, so the reference
// returned is valid for each level. The processor is not asked here: that check belongs to
// supports().
const kernels::KernelSet& kernels_for(SimdLevel level) {
  switch (level) {
    case SimdLevel::Avx512:
      if (kernels::avx512_kernels()) return *kernels::avx512_kernels();
      break;
    case SimdLevel::Avx2:
      if (kernels::avx2_kernels()) return *kernels::avx2_kernels();
      break;
    case SimdLevel::Sse2:
      if (kernels::sse2_kernels()) return *kernels::sse2_kernels();
      break;
    case SimdLevel::Portable: break;
  }
  return kernels::portable_kernels();
}

// The builtin exists only in GCC and Clang on x86-64. Any other build answers false, which keeps
// supports() from offering the level.
bool processor_has_avx2() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool processor_has_avx512() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl");
#else
  return false;
#endif
}

// Hints to the processor that this is a spin loop. Where the instruction is missing it does
// nothing, and the waiting loop in share_rows still works, since it turns to yielding after 64
// spins.
void relax() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  __builtin_ia32_pause();
#endif
}

int hardware_threads() {
  const unsigned count = std::thread::hardware_concurrency();
  // The standard lets hardware_concurrency return 0 when the count is unknown; the pool still
  // needs the calling thread, hence 1.
  return count == 0 ? 1 : static_cast<int>(count);
}

// Rows announced ahead of the rows finished, per computing thread: enough to
// keep every thread busy while the calling thread computes a row of its own,
// few enough that the progress reports follow the work.
constexpr std::int32_t kRowsAheadPerThread = 4;
// Below this many pixels a second thread costs more than it saves.
constexpr std::int64_t kPixelsWorthSharing = 16384;
// Pixels per piece of a shared pack or source copy.
constexpr std::int64_t kPackPiece = 32768;

}  // namespace

const char* simd_level_name(SimdLevel level) {
  switch (level) {
    case SimdLevel::Portable: return "portable";
    case SimdLevel::Sse2: return "sse2";
    case SimdLevel::Avx2: return "avx2";
    case SimdLevel::Avx512: return "avx512";
  }
  return "unknown";
}

// Compares addresses and shape, not samples. A default key has a null image, so it matches no real
// source; assigning one is how the code forces the table to be rebuilt.
bool FrameRenderer::SourceKey::operator==(const SourceKey& other) const {
  return image == other.image && buffer == other.buffer && width == other.width &&
         height == other.height && channels == other.channels;
}

// The floats are compared as bit patterns: a NaN equals itself and does not force a rebuild each
// frame, while 0.0 and -0.0 count as different and cost one harmless rebuild. The default width of
// -1 matches no frame, as compute_frame turns away widths below 1.
bool FrameRenderer::GeometryKey::operator==(const GeometryKey& other) const {
  return width == other.width && height == other.height && magnification == other.magnification &&
         bh_x == other.bh_x && bh_y == other.bh_y;
}

namespace {

// VASTREL_SIMD, read once a run: its warning is printed once, on standard
// error, named after the program.
SimdLevel level_for_this_run() {
  // A function-local static is initialised once even when several threads construct renderers
  // together, so later changes to the environment variable have no effect.
  static const SimdLevel level = [] {
    std::string warning;
    const SimdLevel asked = FrameRenderer::simd_level_asked(std::getenv("VASTREL_SIMD"), &warning);
    if (!warning.empty()) {
      std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, warning.c_str());
    }
    return asked;
  }();
  return level;
}

}  // namespace

FrameRenderer::FrameRenderer(int threads)
    : threads_(threads > 0 ? threads : hardware_threads()), level_(level_for_this_run()) {
  pool_ = std::make_unique<WorkerPool>(threads_);
  // The pool's own size replaces the requested one, because scratch tables are sized by threads_
  // and indexed by the pool's worker numbers.
  threads_ = pool_->size();
}

// Defined here, where WorkerPool is a complete type; the header only declares it, and unique_ptr
// needs the full type to delete it.
FrameRenderer::~FrameRenderer() = default;

SimdLevel FrameRenderer::best_simd_level() {
  std::string no_warning;
  return simd_level_asked(nullptr, &no_warning);
}

// Walks the levels from widest to plainest, so the first one that runs is the best. The name must
// match exactly, case included. For example, "avx2" where only sse2 and portable run finds its
// level, is refused by runs, and returns Sse2 with a warning; "AVX2" matches nothing and gets the
// warning that lists the names. The warning pointer must not be null, and it is cleared first, so
// an empty string means no complaint.
SimdLevel FrameRenderer::simd_level_asked(const char* name, std::string* warning,
                                          bool (*runs)(SimdLevel)) {
  constexpr SimdLevel kLevels[] = {SimdLevel::Avx512, SimdLevel::Avx2, SimdLevel::Sse2,
                                   SimdLevel::Portable};
  SimdLevel best = SimdLevel::Portable;
  for (const SimdLevel level : kLevels) {
    if (runs(level)) {
      best = level;
      break;
    }
  }
  warning->clear();
  if (!name || !*name) return best;
  for (const SimdLevel level : kLevels) {
    if (std::strcmp(name, simd_level_name(level)) != 0) continue;
    if (runs(level)) return level;
    *warning = std::string("VASTREL_SIMD=") + name + ": this processor cannot run the " + name +
               " kernels; computing with " + simd_level_name(best);
    return best;
  }
  std::string names;
  // Walked backwards so that the message lists the names from portable up to avx512.
  for (auto level = std::rbegin(kLevels); level != std::rend(kLevels); ++level) {
    names += names.empty() ? "" : ", ";
    names += simd_level_name(*level);
  }
  *warning = std::string("VASTREL_SIMD=") + name + " is none of " + names + "; computing with " +
             simd_level_name(best);
  return best;
}

// A level needs both its kernels in this build and a processor that runs them. Sse2 has no
// processor check because SSE2 is part of the x86-64 baseline.
bool FrameRenderer::supports(SimdLevel level) {
  switch (level) {
    case SimdLevel::Portable: return true;
    case SimdLevel::Sse2: return kernels::sse2_kernels() != nullptr;
    case SimdLevel::Avx2: return kernels::avx2_kernels() != nullptr && processor_has_avx2();
    case SimdLevel::Avx512: return kernels::avx512_kernels() != nullptr && processor_has_avx512();
  }
  return false;
}

bool FrameRenderer::force_simd_level(SimdLevel level) {
  if (!supports(level)) return false;
  level_ = level;
  // Every table is rebuilt by the new level's own code.
  source_key_ = SourceKey{};
  geometry_key_ = GeometryKey{};
  supersample_key_ = SupersampleKey{};
  return true;
}

// Makes the texel table, or chooses to do without it. At the default limit of 16,777,216 pixels a
// 4000 by 3000 source (12,000,000) is copied, while 5000 by 4000 (20,000,000) is sampled directly.
// The second test counts the extra column, the extra row and the slack, since positions in those
// must fit 32 bits as well. The products are 64-bit, so the tests themselves do not overflow int.
bool FrameRenderer::prepare_source(const RasterImage& source, bool* direct) {
  const std::int64_t width = source.width();
  const std::int64_t height = source.height();
  // The texel table is indexed with 32-bit positions.
  *direct = !source.empty() && (width * height > texel_copy_limit_ ||
                                (width + 1) * (height + 1) + kernels::kTexelSlack >
                                    std::numeric_limits<std::int32_t>::max());
  if (*direct) {
    // A table made for an earlier source would only add to the memory held.
    source_key_ = SourceKey{};
    texel_stride_ = 0;
    texels_.release();
    return true;
  }
  const SourceKey key{&source, source.buffer(), source.width(), source.height(), source.channels()};
  if (key == source_key_) return true;
  // Cleared before the table is touched: if the resize below fails, the old key must not vouch for
  // a table that is gone or half made.
  source_key_ = SourceKey{};
  if (source.empty()) {
    texel_stride_ = 0;
    source_key_ = key;
    return true;
  }
  texel_stride_ = static_cast<std::int32_t>(width + 1);
  const std::size_t texel_count = static_cast<std::size_t>((width + 1) * (height + 1));
  if (!texels_.resize(texel_count + kernels::kTexelSlack)) return false;
  source_key_ = key;
  // The row copies fill only the first texel_count entries, so the slack behind them gets its
  // value here.
  std::memset(texels_.data() + texel_count, 0, kernels::kTexelSlack * sizeof(std::uint32_t));
  const std::int32_t channels = source.channels();
  const kernels::TexelRowFn texel_row = kernels_for(level_).texel_row;
  const std::uint8_t* samples = source.buffer();
  std::uint32_t* texels = texels_.data();
  const std::int64_t stride = texel_stride_;
  // Each thread copies one block of whole rows: touching memory of its own,
  // the threads do not queue behind each other's first-touch page faults.
  const std::int64_t rows = height + 1;
  const int blocks = width * height < kPixelsWorthSharing ? 1 : threads_;
  auto copy = [&](int block) {
    // The end of one block is computed by the same formula as the start of the next, so no row is
    // missed or copied twice. With 1081 rows and 4 blocks the blocks start at 0, 270, 540 and 810,
    // and the last ends at 1081.
    const std::int64_t first = rows * block / blocks;
    const std::int64_t end = rows * (block + 1) / blocks;
    for (std::int64_t y = first; y < end; ++y) {
      // The extra row above the picture repeats its top row.
      const std::int64_t from = y < height ? y : height - 1;
      const std::uint8_t* line = samples + from * width * channels;
      std::uint32_t* row = texels + y * stride;
      texel_row(line, static_cast<std::int32_t>(width), channels, row);
      row[width] = row[width - 1];
    }
  };
  if (blocks == 1) {
    copy(0);
  } else {
    pool_->run(copy);
  }
  return true;
}

// Reads texels_ and texel_stride_, so prepare_source must have run for this source. For a direct
// source the stride is 0 and the kernel has to work from samples instead. The displacements start
// out null and are set per row.
void FrameRenderer::fill_frame_args(const RasterImage& source, std::int32_t width,
                                    std::int32_t stride, const RadialRule& rule,
                                    kernels::DeflectArgs* args) {
  args->texels = texels_.data();
  args->texel_stride = texel_stride_;
  args->samples = source.buffer();
  args->source_channels = source.channels();
  args->source_width = source.width();
  args->source_height = source.height();
  args->source_width_f = static_cast<float>(source.width());
  args->source_height_f = static_cast<float>(source.height());
  args->source_scale = source.height();
  args->width = width;
  args->stride = stride;
  args->min_radius = kMinRadius;
  args->displacement_constant = rule.constant;
  args->displacement_per_q = rule.per_q;
  args->displacements = nullptr;
}

// The stride must be the one the column tables were made with, because fill_displacement_row
// writes rows of that width. Rules without a profile need no memory here.
bool FrameRenderer::prepare_rule(const FrameLens& lens, std::int32_t stride, RadialRule* rule) {
  if (!lens_tables_.rule_for(lens, rule)) return false;
  if (!rule->profile) return true;
  return displacement_rows_.resize(static_cast<std::size_t>(threads_) *
                                   static_cast<std::size_t>(stride));
}

const double* FrameRenderer::row_displacements(const RadialRule& rule, const double* column_dx2,
                                               double dy2, std::int32_t width, std::int32_t stride,
                                               int worker) {
  if (!rule.profile) return nullptr;
  // Workers write to separate rows: with a stride of 1920, worker 2 starts at entry 3840. The row
  // is overwritten by the same worker's next row, so it must be used up before then.
  double* row = displacement_rows_.data() + static_cast<std::size_t>(worker) * stride;
  fill_displacement_row(rule, column_dx2, dy2, width, stride, row);
  return row;
}

void FrameRenderer::in_span_blocks(void* memory, std::size_t bytes,
                                   FunctionRef<void(char*, std::size_t)> action) {
  const PageTableBlocks blocks(memory, bytes, threads_);
  if (blocks.count() <= 1) {
    if (bytes > 0) action(static_cast<char*>(memory), bytes);
    return;
  }
  auto run_block = [&](int index) {
    // The pool calls run_block once per thread, but a short range can have fewer blocks than
    // threads; the surplus calls have nothing to do.
    if (index >= blocks.count()) return;
    const auto [from, length] = blocks.block(index);
    action(from, length);
  };
  pool_->run(run_block);
}

// Writes zeros over the whole range, so it may only be given memory whose content is not needed,
// such as a table that has just grown.
void FrameRenderer::touch_in_blocks(void* memory, std::size_t bytes) {
  if (threads_ == 1) return;  // one thread faults its pages in as it goes
  in_span_blocks(memory, bytes,
                 [](char* from, std::size_t length) { std::memset(from, 0, length); });
}

void FrameRenderer::fault_in_blocks(std::uint8_t* memory, std::size_t bytes) {
  if (threads_ == 1) return;
  in_span_blocks(memory, bytes,
                 [](char* from, std::size_t length) { fault_in_for_writing(from, length); });
}

// Strength, model and distance are not in the key: the tables here depend only on size,
// magnification and centre, so an animation that changes just the strength keeps them. The key is
// cleared first and set again only after the last table is filled, so a failed resize leads to a
// fresh attempt at the next frame.
bool FrameRenderer::prepare_geometry(std::int32_t width, std::int32_t height, float magnification,
                                     float bh_x, float bh_y) {
  const GeometryKey key{width, height, bits_of(magnification), bits_of(bh_x), bits_of(bh_y)};
  if (key == geometry_key_) return true;
  geometry_key_ = GeometryKey{};
  // Stored q values belong to the old geometry, so the schedule has to start over before any frame
  // can read them.
  q_schedule_.restart();
  stride_ = padded_columns(width);
  const auto columns = static_cast<std::size_t>(stride_);
  const auto rows = static_cast<std::size_t>(height);
  if (!column_u_.resize(columns) || !column_dxs_.resize(columns) || !column_dx2_.resize(columns) ||
      !row_vs_.resize(rows) || !row_dys_.resize(rows) || !row_dy2_.resize(rows)) {
    return false;
  }

  // The step comes from the height alone and serves columns and rows alike, which keeps pixels
  // square whatever the width.
  const double step = pixel_step_of(height);
  mapping_terms::fill_columns(width, stride_, 0.0, step, magnification, bh_x, column_u_.data(),
                              column_dxs_.data(), column_dx2_.data());
  for (std::int32_t i = 0; i < height; ++i) {
    mapping_terms::row_terms(i, 0.0, step, magnification, bh_y, row_vs_.data() + i,
                             row_dys_.data() + i, row_dy2_.data() + i);
  }
  geometry_key_ = key;
  return true;
}

bool FrameRenderer::deflect_frame(const RasterImage& source, float* accumulation,
                                  std::int32_t width, std::int32_t height, const FrameLens& lens,
                                  BeforeRow before_row) {
  return compute_frame(source, accumulation, width, height, lens, before_row, nullptr, false);
}

bool FrameRenderer::render_frame(const RasterImage& source, float* accumulation,
                                 RasterImage& output, const FrameLens& lens, bool reverse_channels,
                                 BeforeRow before_row) {
  // An output without three channels takes two separate passes and needs a float buffer, so a null
  // accumulation is refused there. Only three-channel output can be packed row by row or serve as
  // its own buffer.
  if (output.channels() != 3) {
    if (!accumulation) return false;
    if (!deflect_frame(source, accumulation, output.width(), output.height(), lens, before_row)) {
      return false;
    }
    pack_frame(accumulation, output, reverse_channels);
    return true;
  }
  return compute_frame(source, accumulation, output.width(), output.height(), lens, before_row,
                       output.buffer(), reverse_channels);
}

bool FrameRenderer::compute_frame(const RasterImage& source, float* accumulation,
                                  std::int32_t width, std::int32_t height, const FrameLens& lens,
                                  BeforeRow before_row, std::uint8_t* packed,
                                  bool reverse_channels) {
  if (width <= 0 || height <= 0) {
    // A frame without width still reports its rows, in order, so the caller's progress count comes
    // out the same.
    for (std::int32_t i = 0; i < height; ++i) before_row(i);
    return true;
  }
  bool direct = false;
  // The order of the three calls matters: stride_ is set by prepare_geometry and read for
  // prepare_rule, and || evaluates them left to right, stopping at the first failure.
  RadialRule rule;
  if (!prepare_source(source, &direct) ||
      !prepare_geometry(width, height, lens.magnification, lens.bh_x, lens.bh_y) ||
      !prepare_rule(lens, stride_, &rule)) {
    return false;
  }

  kernels::DeflectArgs args{};
  fill_frame_args(source, width, stride_, rule, &args);
  args.column_u = column_u_.data();
  args.column_dxs = column_dxs_.data();
  args.column_dx2 = column_dx2_.data();
  args.row_vs = row_vs_.data();
  args.row_dys = row_dys_.data();
  args.row_dy2 = row_dy2_.data();
  args.q_table = nullptr;
  args.q_use = q_schedule_.q_use();
  // Only the frame that stores q sizes the table. A refusal does not fail the frame: the schedule
  // is told and q is computed without being kept. Memory that grew is touched in blocks first,
  // which may clear it because this frame writes the values anew.
  if (args.q_use == kernels::kComputeAndStoreQ) {
    const std::size_t count = static_cast<std::size_t>(stride_) * static_cast<std::size_t>(height);
    bool grew = false;
    if (q_table_.resize(count, &grew)) {
      if (grew) touch_in_blocks(q_table_.data(), count * sizeof(float));
    } else {
      q_schedule_.table_refused();
      args.q_use = kernels::kComputeQ;
    }
  }
  if (args.q_use != kernels::kComputeQ) args.q_table = q_table_.data();
  args.accumulation = accumulation;
  // This variable shares its name with the namespace. In "kernels::" below the name still means
  // the namespace, since lookup before :: ignores variables, while "kernels." means the set for
  // the current level.
  const kernels::KernelSet& kernels = kernels_for(level_);
  const kernels::DeflectRowFn deflect_row =
      direct ? kernels::deflect_row_from_samples : kernels.deflect_row;
  // A row is packed, when asked, right after it is computed, while it is
  // still in the cache.
  const std::size_t row_values = static_cast<std::size_t>(width) * 3;
  const bool in_place = packed && !accumulation;
  // The last step that can fail. It stays ahead of share_rows so that a false return means no row
  // was announced.
  if (in_place && !row_scratch_.resize(static_cast<std::size_t>(threads_) * row_values)) {
    return false;
  }
  if (in_place && packed != faulted_output_) {
    // A picture not seen before may be pages not yet touched. Rows are
    // shared out one at a time, so every thread would fault pages of the
    // same part of memory at once, and those faults queue on one lock;
    // faulted in blocks, one a thread, they do not.
    fault_in_blocks(packed, static_cast<std::size_t>(height) * row_values);
    // Only the address is remembered. If another picture later lies at the same address, skipping
    // the early faults affects speed, not the bytes.
    faulted_output_ = packed;
  }
  auto compute_row = [&](std::int32_t row, int worker) {
    if (in_place) {
      // The row's bytes as floats, computed and packed back: the row
      // tables start at this row, so the kernel computes it as its row 0.
      std::uint8_t* bytes = packed + row * row_values;
      float* values = row_scratch_.data() + static_cast<std::size_t>(worker) * row_values;
      // The row's present colours are loaded first, so pixels the kernel leaves alone are packed
      // back with the colour they had.
      kernels.unpack_row(bytes, values, width, reverse_channels);
      kernels::DeflectArgs row_args = args;
      row_args.accumulation = values;
      row_args.row_vs += row;
      row_args.row_dys += row;
      row_args.row_dy2 += row;
      // The q table moves along with the row tables, but by the padded stride rather than the
      // width; without this the kernel, told it is at row 0, would use the first row's q for each
      // row.
      if (row_args.q_table) row_args.q_table += static_cast<std::size_t>(row) * stride_;
      row_args.displacements =
          row_displacements(rule, args.column_dx2, args.row_dy2[row], width, stride_, worker);
      deflect_row(row_args, 0);
      // Must follow deflect_row, which would otherwise overwrite the black, and precede the
      // packing, so that the bytes show it.
      if (row_args.displacements) blacken_dark_pixels(row_args.displacements, width, values);
      kernels.pack_pixels(values, bytes, 0, width, reverse_channels);
      return;
    }
    // Each row works on its own copy of the arguments, because displacements points into the
    // worker's scratch and other threads read args at the same time.
    kernels::DeflectArgs row_args = args;
    row_args.displacements =
        row_displacements(rule, args.column_dx2, args.row_dy2[row], width, stride_, worker);
    deflect_row(row_args, row);
    if (row_args.displacements) {
      blacken_dark_pixels(row_args.displacements, width,
                          accumulation + static_cast<std::int64_t>(row) * width * 3);
    }
    if (packed) {
      kernels.pack_pixels(accumulation, packed, static_cast<std::int64_t>(row) * width, width,
                          reverse_channels);
    }
  };
  share_rows(height, static_cast<std::int64_t>(width) * height, before_row, compute_row);
  // Reached only after the rows are computed, so a frame that failed earlier does not move the
  // schedule on to reading a table that was never filled.
  q_schedule_.frame_done();
  return true;
}

const kernels::KernelSet& FrameRenderer::kernel_set(SimdLevel level) { return kernels_for(level); }

void FrameRenderer::share_rows(std::int32_t height, std::int64_t pixels, BeforeRow before_row,
                               RowWork compute_row) {
  // The limit is on pixels, not rows: 160 by 100 (16,000) stays on the calling thread, while 128
  // by 128 (16,384) is shared. A single row cannot be split, however wide it is.
  if (threads_ == 1 || height == 1 || pixels < kPixelsWorthSharing) {
    for (std::int32_t i = 0; i < height; ++i) {
      before_row(i);
      compute_row(i, 0);
    }
    return;
  }

  // Rows are claimed one at a time by whichever thread is free. Only the
  // calling thread calls before_row, in row order, and a row is computed
  // only after its call has returned ("announced").
  alignas(64) std::atomic<std::int32_t> next_row{0};
  // The counters sit on separate 64-byte lines, so threads bumping one do not keep taking the
  // cache line of another from the threads that poll it.
  alignas(64) std::atomic<std::int32_t> announced{0};
  alignas(64) std::atomic<std::int32_t> finished{0};
  const std::int32_t rows_ahead = kRowsAheadPerThread * threads_;
  auto announce = [&](std::int32_t row) {
    before_row(row);
    // The release store pairs with the acquire load in the waiting loop: a thread that sees its
    // row announced also sees whatever before_row wrote for it.
    announced.store(row + 1, std::memory_order_release);
  };
  // The first rows are announced before the pool is woken: waking its
  // threads one after another takes the calling thread a while, and the
  // threads woken first would spend it waiting for rows.
  std::int32_t announced_here = 0;  // the caller's own count
  while (announced_here < height && announced_here < rows_ahead) announce(announced_here++);
  auto work = [&](int worker) {
    for (;;) {
      if (worker == 0) {
        // A stale count is harmless, as it only makes the caller announce fewer rows this time.
        // With 8 threads and 10 rows finished, rows up to index 41 are announced (10 + 32 = 42
        // rows).
        const std::int32_t finished_now = finished.load(std::memory_order_relaxed);
        while (announced_here < height && announced_here < finished_now + rows_ahead) {
          announce(announced_here++);
        }
      }
      // Each fetch_add hands out a different row, so no two threads compute the same one. The
      // counter runs past height as the threads leave, which is why the result is checked before
      // use.
      const std::int32_t row = next_row.fetch_add(1, std::memory_order_relaxed);
      if (row >= height) {
        // Every row is claimed, but threads may hold rows past what was
        // announced when finished was read: announce the rest before leaving,
        // or they would wait for it forever.
        if (worker == 0) {
          while (announced_here < height) announce(announced_here++);
        }
        return;
      }
      // The calling thread is the only one that announces, so it must never wait for a row: that
      // would block it and the others for good. If it claims row 12 with 10 rows announced, it
      // announces rows 10, 11 and 12 itself.
      if (worker == 0) {
        while (announced_here <= row) announce(announced_here++);
      } else {
        for (int spins = 0; announced.load(std::memory_order_acquire) <= row; ++spins) {
          if (spins < 64) {
            relax();
          } else {
            std::this_thread::yield();
          }
        }
      }
      compute_row(row, worker);
      finished.fetch_add(1, std::memory_order_relaxed);
    }
  };
  // The counters and lambdas live on this stack frame, so this relies on run_shared returning only
  // when the workers are done with them, and on worker 0 being the calling thread.
  pool_->run_shared(work);
}

void FrameRenderer::pack_frame(float* accumulation, RasterImage& output, bool reverse_channels) {
  if (output.channels() != 3) {
    // Not a frame this renderer makes; the reference handles it as it may.
    vastrel::pack_frame(accumulation, output, reverse_channels);
    return;
  }
  // Widened before multiplying, so a large picture's pixel count does not overflow 32 bits.
  const std::int64_t pixels = static_cast<std::int64_t>(output.width()) * output.height();
  if (pixels <= 0) return;
  const kernels::PackPixelsFn pack_pixels = kernels_for(level_).pack_pixels;
  std::uint8_t* bytes = output.buffer();
  if (threads_ == 1 || pixels < kPixelsWorthSharing) {
    pack_pixels(accumulation, bytes, 0, pixels, reverse_channels);
    return;
  }
  std::atomic<std::int64_t> next_piece{0};
  auto work = [&](int) {
    for (;;) {
      // Claims a piece and turns its number into a first pixel. For 100,000 pixels the pieces
      // start at 0, 32768, 65536 and 98304, the last holding 1696; a thread that draws 131072
      // leaves. Pieces do not overlap, so the clamped values can be stored back into the
      // accumulation without locking.
      const std::int64_t first = next_piece.fetch_add(1, std::memory_order_relaxed) * kPackPiece;
      if (first >= pixels) return;
      const std::int64_t count = first + kPackPiece < pixels ? kPackPiece : pixels - first;
      pack_pixels(accumulation, bytes, first, count, reverse_channels);
    }
  };
  pool_->run_shared(work);
}

}  // namespace vastrel
