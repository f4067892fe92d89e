#include "formats/jpeg.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstddef>
#include <cstdio>
#include <csetjmp>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "formats/picture_size.h"

namespace vastrel {
namespace {

// libjpeg's standard error manager with three changes: a fatal error returns
// control to the operation instead of ending the program; messages go to
// standard output, as the other readers' and writers' diagnostics do; and
// the reader learns where a file's coded data ran out.
struct RecoveringErrorManager {
  jpeg_error_mgr standard;  // first, so that cinfo->err points at the whole
  std::jmp_buf recovery;
  void (*standard_emit)(j_common_ptr, int) = nullptr;
  bool data_ran_out = false;
  // The first row, top first, of the picture that no scan reached: none
  // until the file's data runs out in a scan that builds the picture
  // rather than refining it.
  JDIMENSION first_missing_row = std::numeric_limits<JDIMENSION>::max();
};

RecoveringErrorManager& manager_of(j_common_ptr cinfo) {
  return *reinterpret_cast<RecoveringErrorManager*>(cinfo->err);
}

void print_to_stdout(j_common_ptr cinfo) {
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  std::printf("JPEG: %s\n", text);
}

[[noreturn]] void recover_from_error(j_common_ptr cinfo) {
  // The standard error_exit prints the message this way before it exits.
  (*cinfo->err->output_message)(cinfo);
  std::longjmp(manager_of(cinfo).recovery, 1);
}

// A Huffman decoder that needs bits past the data's end says so with
// JWRN_HIT_MARKER (it reads a little ahead first, which JWRN_JPEG_EOF
// reports); an arithmetic decoder reads no further than it needs and says
// nothing but JWRN_JPEG_EOF. Either way the current iMCU row is the first
// that lacks data. A progressive file cut in a refining scan has its whole
// picture, less sharp.
void note_where_data_ends(j_common_ptr cinfo, int level) {
  RecoveringErrorManager& manager = manager_of(cinfo);
  if (level < 0 && cinfo->is_decompressor && !manager.data_ran_out) {
    const auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    const int code = cinfo->err->msg_code;
    if (code == JWRN_HIT_MARKER || (d->arith_code && code == JWRN_JPEG_EOF)) {
      manager.data_ran_out = true;
      if (!d->progressive_mode || (d->Ss == 0 && d->Ah == 0)) {
        manager.first_missing_row =
            std::min<JDIMENSION>(d->image_height,
                                 d->input_iMCU_row * static_cast<JDIMENSION>(d->max_v_samp_factor) *
                                     DCTSIZE);
      }
    }
  }
  manager.standard_emit(cinfo, level);
}

jpeg_error_mgr* install_error_manager(RecoveringErrorManager& manager) {
  jpeg_error_mgr* err = jpeg_std_error(&manager.standard);
  err->error_exit = recover_from_error;
  err->output_message = print_to_stdout;
  manager.standard_emit = err->emit_message;
  err->emit_message = note_where_data_ends;
  return err;
}

// Every scan of a progressive file passes over the whole picture, and a file
// may hold any number of them: a 500 KB file of 20000 tiny scans kept the
// reader busy for half a minute. Real files have a few dozen at most.
constexpr int kMaxJpegScans = 500;

// What a scan is charged for its blocks. A sequential scan gives each block a
// DC difference and then its AC coefficients or an end-of-block code, with
// Huffman codes of at least one bit: two bits. A progressive scan is charged
// one bit for every block it passes over. A DC scan takes that much at the
// least (one difference, or one correction bit when it refines); an AC scan
// can pass over 32767 blocks with one end-of-band run of 15 bits, but
// decoding it costs a pass over every one of them, so a file of a few
// kilobytes with hundreds of such scans would cost minutes. Real progressive
// files pass over each block about ten times in a few bits a block, far
// within the charge. Arithmetic coding can take a block of a flat picture
// in far less than a bit; such files are held to the same figures, which
// real ones are far above.
std::int64_t least_scan_bits(bool progressive, std::int64_t blocks) {
  return progressive ? blocks : 2 * blocks;
}

std::int64_t blocks_of(const jpeg_component_info& component) {
  return std::int64_t{component.width_in_blocks} * component.height_in_blocks;
}

// What the scans begun so far must hold, and what the file holds: every block
// of every component is coded at least once, and every scan that has ended
// was coded in full.
struct ScanBudget {
  jpeg_progress_mgr monitor;  // first, so that cinfo->progress points at the whole
  std::int64_t present = -1;  // bytes from the first scan to the end of the file
  std::int64_t picture_bits = 0;
  std::int64_t ended_bits = 0;  // the scans before the current one
  std::int64_t current_bits = 0;
  int current_scan = 0;
};

std::int64_t current_scan_bits(const jpeg_decompress_struct& cinfo) {
  std::int64_t blocks = 0;
  for (int i = 0; i < cinfo.comps_in_scan; ++i) blocks += blocks_of(*cinfo.cur_comp_info[i]);
  return least_scan_bits(cinfo.progressive_mode != 0, blocks);
}

bool budget_holds(const jpeg_decompress_struct& cinfo, const ScanBudget& budget) {
  const std::int64_t bits = std::max(budget.picture_bits, budget.ended_bits);
  return holds_enough_of_picture("JPEG", "scans", budget.present, (bits + 7) / 8, cinfo.image_width,
                                 cinfo.image_height);
}

// Called by libjpeg before each step of its input: a new scan ends the one
// before it.
void watch_scans(j_common_ptr cinfo) {
  const auto* decompress = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* budget = reinterpret_cast<ScanBudget*>(cinfo->progress);
  const int scan = decompress->input_scan_number;
  if (scan == budget->current_scan) return;
  if (scan > kMaxJpegScans) {
    // A refusal of ours, on standard output like the other readers' refusals.
    std::printf("JPEG: the file has more than %d scans and is refused\n", kMaxJpegScans);
    std::longjmp(reinterpret_cast<RecoveringErrorManager*>(cinfo->err)->recovery, 1);
  }
  budget->ended_bits += budget->current_bits;
  budget->current_bits = current_scan_bits(*decompress);
  budget->current_scan = scan;
  if (!budget_holds(*decompress, *budget)) {
    std::longjmp(reinterpret_cast<RecoveringErrorManager*>(cinfo->err)->recovery, 1);
  }
}

// The decompression object and the picture live outside the function that
// sets the recovery point, so that neither is indeterminate after a longjmp.
struct JpegReadState {
  jpeg_decompress_struct cinfo{};
  RecoveringErrorManager errors;
  ScanBudget scans{};
  RasterImage decoded;
};

bool decode_jpeg(JpegReadState& state, std::FILE* stream) {
  jpeg_decompress_struct* cinfo = &state.cinfo;
  if (setjmp(state.errors.recovery)) return false;

  // Created after the recovery point: creating can fail too (no memory).
  jpeg_create_decompress(cinfo);
  jpeg_stdio_src(cinfo, stream);
  jpeg_read_header(cinfo, TRUE);
  // The size is checked before jpeg_start_decompress: for a progressive file
  // that call already allocates coefficients for the whole picture the header
  // claims, gigabytes for a tiny hostile file.
  jpeg_calc_output_dimensions(cinfo);
  const int channels = cinfo->output_components;
  std::int32_t sample_count = 0;
  if (!accept_picture_size("JPEG", cinfo->output_width, cinfo->output_height, channels,
                           &sample_count)) {
    return false;
  }
  // Before jpeg_start_decompress, which for a progressive file reads every
  // scan: the file, from its first scan on, against the least its picture
  // and its scans take. libjpeg reads ahead into its own buffer.
  ScanBudget& scans = state.scans;
  const std::int64_t after_buffer = bytes_left_in(stream);
  scans.present =
      after_buffer < 0 ? -1 : after_buffer + static_cast<std::int64_t>(cinfo->src->bytes_in_buffer);
  for (int c = 0; c < cinfo->num_components; ++c) {
    scans.picture_bits +=
        least_scan_bits(cinfo->progressive_mode != 0, blocks_of(cinfo->comp_info[c]));
  }
  scans.current_scan = cinfo->input_scan_number;
  scans.current_bits = current_scan_bits(*cinfo);
  if (!budget_holds(*cinfo, scans)) return false;
  scans.monitor.progress_monitor = watch_scans;
  cinfo->progress = &scans.monitor;
  jpeg_start_decompress(cinfo);
  RasterImage& picture = state.decoded;
  if (!allocate_picture("JPEG", picture, static_cast<std::int32_t>(cinfo->output_width),
                        static_cast<std::int32_t>(cinfo->output_height), channels)) {
    return false;
  }
  const std::size_t row_length = static_cast<std::size_t>(picture.width()) * channels;
  // Scanlines come top first; each goes straight into its bottom-up row.
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row =
        picture.buffer() +
        (static_cast<std::size_t>(picture.height()) - 1 - cinfo->output_scanline) * row_length;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  // A cut file's missing part reads as 255, as in the other readers; libjpeg
  // decodes it as blocks of no coefficients, grey.
  const JDIMENSION missing = state.errors.first_missing_row;
  if (missing < cinfo->output_height) {
    std::memset(picture.buffer(), 255, (cinfo->output_height - missing) * row_length);
  }
  return true;
}

struct JpegWriteState {
  jpeg_compress_struct cinfo{};
  RecoveringErrorManager errors;
};

bool encode_jpeg(JpegWriteState& state, const RasterImage& image, std::FILE* stream) {
  jpeg_compress_struct* cinfo = &state.cinfo;
  if (setjmp(state.errors.recovery)) return false;

  jpeg_create_compress(cinfo);
  jpeg_stdio_dest(cinfo, stream);
  cinfo->image_width = static_cast<JDIMENSION>(image.width());
  cinfo->image_height = static_cast<JDIMENSION>(image.height());
  cinfo->input_components = image.channels();
  cinfo->in_color_space = JCS_RGB;
  jpeg_set_defaults(cinfo);
  cinfo->optimize_coding = TRUE;
  jpeg_set_quality(cinfo, kJpegQuality, FALSE);
  // Refuses any channel count but 3 ("Bogus input colorspace") before a
  // scanline is taken.
  jpeg_start_compress(cinfo, TRUE);
  const std::size_t row_length = static_cast<std::size_t>(image.width()) * 3;
  while (cinfo->next_scanline < cinfo->image_height) {
    // libjpeg only reads the scanline.
    JSAMPROW row =
        const_cast<JSAMPLE*>(image.buffer()) +
        (static_cast<std::size_t>(image.height()) - 1 - cinfo->next_scanline) * row_length;
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  // Flushes the stream; a failed write is a fatal error here.
  jpeg_finish_compress(cinfo);
  return true;
}

}  // namespace

bool read_jpeg(RasterImage& image, std::FILE* stream) {
  JpegReadState state;
  state.cinfo.err = install_error_manager(state.errors);
  const bool ok = decode_jpeg(state, stream);
  // Safe on an object whose creation failed: nothing was allocated.
  jpeg_destroy_decompress(&state.cinfo);
  if (ok) image = std::move(state.decoded);
  return ok;
}

bool write_jpeg(const RasterImage& image, std::FILE* stream) {
  JpegWriteState state;
  state.cinfo.err = install_error_manager(state.errors);
  const bool ok = encode_jpeg(state, image, stream);
  jpeg_destroy_compress(&state.cinfo);
  return ok;
}

}  // namespace vastrel
