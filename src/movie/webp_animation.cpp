/*
 * Takes a finished WebP file apart into chunks and writes it again with frame durations that
 * follow the movie's exact times. An animation keeps its chunks and has only its durations
 * overwritten; a still is wrapped in new animation headers. Frame times come from frame_start in
 * both cases, and the RIFF size is filled in last, when the length is known.
 */
#include "movie/webp_animation.h"

#include <cstring>
#include <new>
#include <string>

namespace vastrel {
namespace {

constexpr std::uint8_t kAnimationFlag = 0x02;
constexpr std::uint8_t kAlphaFlag = 0x10;
constexpr std::size_t kChunkHeader = 8;
// Four 3-byte fields (x, y, width, height) come first, so the duration lies at offset 12, 3 bytes
// long, with the flags in the last byte.
constexpr std::size_t kFrameHeader = 16;  // ANMF's position, size, duration, flags
constexpr std::size_t kVp8xBytes = 10;
constexpr std::size_t kAnimBytes = 6;
constexpr std::uint32_t kBackground = 0xFFFFFFFFu;  // libwebp's: opaque white

// Starts at the highest byte: E8 03 00 reads as 1000. At most 4 bytes fit the result.
std::uint32_t read_le(const std::uint8_t* at, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_le_at(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The payload points into the source file, which must outlive the chunk; size leaves out the
// padding byte.
struct Chunk {
  std::string tag;
  const std::uint8_t* payload;
  std::size_t size;
};

// The chunks after "RIFF size WEBP", or false where one runs past the end.
bool chunks_of(const std::uint8_t* webp, std::size_t size, std::vector<Chunk>* chunks) {
  if (size < 12 || std::memcmp(webp, "RIFF", 4) != 0 || std::memcmp(webp + 8, "WEBP", 4) != 0)
    return false;
  for (std::size_t at = 12; at < size;) {
    if (size - at < kChunkHeader) return false;
    const std::size_t length = read_le(webp + at + 4, 4);
    // Subtracting from what remains, rather than adding to the position, keeps a huge length from
    // wrapping around.
    if (length > size - at - kChunkHeader) return false;
    chunks->push_back({std::string(reinterpret_cast<const char*>(webp + at), 4),
                       webp + at + kChunkHeader, length});
    // A payload of odd length is followed by one padding byte: a length of 5 moves on by 14. If
    // the last padding byte is absent, the position ends one past the size and the loop stops.
    at += kChunkHeader + length + (length & 1);
  }
  return true;
}

void put_chunk(std::vector<std::uint8_t>& out, const Chunk& chunk) {
  out.insert(out.end(), chunk.tag.begin(), chunk.tag.end());
  put_le(out, static_cast<std::uint32_t>(chunk.size), 4);
  out.insert(out.end(), chunk.payload, chunk.payload + chunk.size);
  if (chunk.size & 1) out.push_back(0);
}

}  // namespace

std::int64_t frame_start(std::int64_t frame, std::int32_t frames_per_second,
                         std::int32_t units_per_second) {
  // Adding half the divisor before dividing rounds to the nearest. At 30 frames a second, frames
  // 1, 2 and 3 start at 33, 67 and 100 ms.
  return (2 * frame * units_per_second + frames_per_second) / (2 * frames_per_second);
}

bool retime_webp_animation(const std::uint8_t* webp, std::size_t size, std::int32_t frames,
                           std::int32_t frames_per_second, std::int32_t width, std::int32_t height,
                           std::vector<std::uint8_t>* retimed) {
  if (frames <= 0 || frames_per_second <= 0) return false;
  std::vector<Chunk> chunks;
  if (!chunks_of(webp, size, &chunks) || chunks.empty()) return false;
  std::vector<std::uint8_t> out;
  out.reserve(size + 64);
  const char header[] = "RIFF\0\0\0\0WEBP";
  // The length is given because the text holds zero bytes, which stand where the RIFF size goes.
  out.insert(out.end(), header, header + 12);

  const bool animated = chunks[0].tag == "VP8X" && chunks[0].size >= kVp8xBytes &&
                        (chunks[0].payload[0] & kAnimationFlag);
  if (animated) {
    // libwebp's frames begin at floor(k × 1000 / rate) ms; a frame the same
    // as the one before lengthens it instead of standing alone. Each frame
    // chunk begins at the frame whose time that is, and lasts to the next.
    std::vector<std::size_t> frame_chunks;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
      if (chunks[i].tag == "ANMF") {
        // Both the read of the duration and its overwriting below rely on this header being there.
        if (chunks[i].size < kFrameHeader) return false;
        frame_chunks.push_back(i);
      }
    }
    if (frame_chunks.empty()) return false;
    std::int64_t start_ms = 0;
    std::vector<std::uint32_t> durations;
    for (std::size_t j = 0; j < frame_chunks.size(); ++j) {
      // Rounding up undoes libwebp's rounding down: at 30 frames a second, 33 ms gives (990 + 999)
      // / 1000 = 1 and 66 ms gives 2.
      const std::int64_t first_frame = (start_ms * frames_per_second + 999) / 1000;
      start_ms += read_le(chunks[frame_chunks[j]].payload + 12, 3);
      // The last chunk lasts to the movie's end whatever duration it carries. With three frames at
      // 30 a second and chunks of 66 and 34 ms, the second starts at frame 2, and the durations
      // become 67 and 33 ms, 100 together.
      const std::int64_t next_frame =
          j + 1 == frame_chunks.size() ? frames : (start_ms * frames_per_second + 999) / 1000;
      durations.push_back(
          static_cast<std::uint32_t>(frame_start(next_frame, frames_per_second, 1000) -
                                     frame_start(first_frame, frames_per_second, 1000)));
    }
    std::size_t j = 0;
    for (const Chunk& chunk : chunks) {
      const std::size_t at = out.size();
      put_chunk(out, chunk);
      // The durations were collected in chunk order, so j steps along with the ANMF chunks.
      if (chunk.tag == "ANMF") put_le_at(out, at + kChunkHeader + 12, durations[j++], 3);
    }
  } else {
    // A still: the same picture as the one frame of an animation.
    std::uint8_t flags = kAnimationFlag;
    std::size_t first_image = 0;
    if (chunks[0].tag == "VP8X") {
      if (chunks[0].size < kVp8xBytes) return false;
      // Only the alpha bit is carried over. The old VP8X chunk is replaced by the new one, hence
      // the copying from chunk 1 on.
      flags |= chunks[0].payload[0] & kAlphaFlag;
      first_image = 1;
    } else if (chunks[0].tag == "VP8L" && chunks[0].size >= 5 && (chunks[0].payload[4] & 0x10)) {
      flags |= kAlphaFlag;  // VP8L's alpha-is-used bit
    }
    out.insert(out.end(), {'V', 'P', '8', 'X'});
    put_le(out, kVp8xBytes, 4);
    // One byte of flags and three reserved zero bytes, written as one number.
    put_le(out, flags, 4);
    // Sizes are stored less one: a width of 640 is written as 639.
    put_le(out, static_cast<std::uint32_t>(width - 1), 3);
    put_le(out, static_cast<std::uint32_t>(height - 1), 3);
    out.insert(out.end(), {'A', 'N', 'I', 'M'});
    put_le(out, kAnimBytes, 4);
    put_le(out, kBackground, 4);
    put_le(out, 0, 2);  // the muxer sets the loop count
    std::size_t image_bytes = 0;
    for (std::size_t i = first_image; i < chunks.size(); ++i)
      image_bytes += kChunkHeader + chunks[i].size + (chunks[i].size & 1);
    out.insert(out.end(), {'A', 'N', 'M', 'F'});
    // The image chunks lie inside the ANMF chunk, so their headers and padding count: one image of
    // 101 bytes takes 110, and the size is 126.
    put_le(out, static_cast<std::uint32_t>(kFrameHeader + image_bytes), 4);
    put_le(out, 0, 3);  // x / 2
    put_le(out, 0, 3);  // y / 2
    put_le(out, static_cast<std::uint32_t>(width - 1), 3);
    put_le(out, static_cast<std::uint32_t>(height - 1), 3);
    // The still stands for all the frames given, which may be many equal ones: 90 at 30 a second
    // last 3000 ms.
    put_le(out, static_cast<std::uint32_t>(frame_start(frames, frames_per_second, 1000)), 3);
    put_le(out, 0x02, 1);  // no blending, nothing disposed of
    for (std::size_t i = first_image; i < chunks.size(); ++i) put_chunk(out, chunks[i]);
  }
  // The RIFF size leaves out its own tag and size field, 8 bytes. The result is handed over only
  // after this, so a false return leaves *retimed untouched.
  put_le_at(out, 4, static_cast<std::uint32_t>(out.size() - 8), 4);
  *retimed = std::move(out);
  return true;
}

}  // namespace vastrel
