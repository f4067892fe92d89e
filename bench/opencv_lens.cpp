// The lens job as a user would write it with OpenCV: build the maps of the
// lens mapping, cv::remap with bilinear interpolation, then cv::imwrite for
// a still or cv::VideoWriter for an animation in which the strength grows to
// alpha. The yardstick of bench/compare_opencv.sh; its pictures are close to
// vastrel-render's, not byte for byte. The maps are built on OpenCV's
// threads, as remap runs. OUTPUT's extension chooses the file: a still's
// .png (zlib level 4, as vastrel-render writes), .jpg (quality 95, optimised
// Huffman tables, as vastrel-render writes) or .bmp; a movie's .avi (MJPEG)
// or .mp4 (H.264; OPENCV_FFMPEG_WRITER_OPTIONS passes the encoder's
// settings).
// The maps mode writes the same maps for ffmpeg's remap filter instead:
// 16-bit grey frames (little-endian, top row first) of whole source
// columns and rows, nearest to the mapped point, 65535 where it falls
// outside; one frame for a still (FRAMES 0), else one a frame.
//
// usage: opencv_lens still SOURCE OUTPUT HEIGHT THREADS
//        opencv_lens movie SOURCE OUTPUT HEIGHT THREADS FRAMES
//        opencv_lens maps SOURCE XMAP YMAP HEIGHT FRAMES

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>
#include <cstdlib>
#include <string>

namespace {

constexpr double kAlpha = 0.2, kMagnification = 1.0, kBhX = 0.66, kBhY = 0.5, kZoomX = 0.633;

void build_maps(int source_height, int height, double strength, cv::Mat& map_x, cv::Mat& map_y) {
  const int width = 4 * height / 3;
  map_x.create(height, width, CV_32F);
  map_y.create(height, width, CV_32F);
  const double s = 1.0 / height;
  cv::parallel_for_(cv::Range(0, height), [&](const cv::Range& rows) {
    for (int row = rows.start; row < rows.end; ++row) {
      // Output rows are counted from the bottom in the lens plane.
      const double v = ((height - 1 - row) * s - 0.5) / kMagnification + 0.5;
      float* xs = map_x.ptr<float>(row);
      float* ys = map_y.ptr<float>(row);
      for (int k = 0; k < width; ++k) {
        const double u = (k * s - kZoomX) / kMagnification + kZoomX;
        const double dx = u - kBhX, dy = v - kBhY;
        const double r = std::sqrt(dx * dx + dy * dy);
        const double q = r < 1e-10 ? 0.0 : 1.0 / r;
        xs[k] = static_cast<float>(source_height * (u - q * dx * strength));
        ys[k] = static_cast<float>(source_height - 1 - source_height * (v - q * dy * strength));
      }
    }
  });
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// One map as 16-bit whole positions: nearest, 65535 outside [0, limit).
void append_map(const cv::Mat& map, int limit, std::FILE* out) {
  std::vector<std::uint16_t> row(static_cast<std::size_t>(map.cols));
  for (int y = 0; y < map.rows; ++y) {
    const float* values = map.ptr<float>(y);
    for (int x = 0; x < map.cols; ++x) {
      const float nearest = std::floor(values[x] + 0.5f);
      row[x] = nearest >= 0 && nearest < limit ? static_cast<std::uint16_t>(nearest) : 65535;
    }
    std::fwrite(row.data(), sizeof(std::uint16_t), row.size(), out);
  }
}

int write_maps(char** argv) {
  const cv::Mat source = cv::imread(argv[2], cv::IMREAD_COLOR);
  if (source.empty()) return 1;
  const int height = std::atoi(argv[5]);
  const int frames = std::atoi(argv[6]);
  std::FILE* xs = std::fopen(argv[3], "wb");
  std::FILE* ys = std::fopen(argv[4], "wb");
  if (!xs || !ys) return 1;
  cv::Mat map_x, map_y;
  for (int n = frames == 0 ? 0 : 1; n <= frames; ++n) {
    build_maps(source.rows, height, frames == 0 ? kAlpha : kAlpha * n / frames, map_x, map_y);
    append_map(map_x, source.cols, xs);
    append_map(map_y, source.rows, ys);
  }
  return std::fclose(xs) == 0 && std::fclose(ys) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s still|movie SOURCE OUTPUT HEIGHT THREADS [FRAMES]\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  if (kind == "maps") return argc >= 7 ? write_maps(argv) : 2;
  const int height = std::atoi(argv[4]);
  cv::setNumThreads(std::atoi(argv[5]));
  const cv::Mat source = cv::imread(argv[2], cv::IMREAD_COLOR);
  if (source.empty()) return 1;
  cv::Mat map_x, map_y, frame;
  if (kind == "still") {
    build_maps(source.rows, height, kAlpha, map_x, map_y);
    cv::remap(source, frame, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    const std::string output = argv[3];
    std::vector<int> settings;
    if (ends_with(output, ".png")) settings = {cv::IMWRITE_PNG_COMPRESSION, 4};
    if (ends_with(output, ".jpg"))
      settings = {cv::IMWRITE_JPEG_QUALITY, 95, cv::IMWRITE_JPEG_OPTIMIZE, 1};
    return cv::imwrite(output, frame, settings) ? 0 : 1;
  }
  const int frames = argc > 6 ? std::atoi(argv[6]) : 90;
  const int fourcc = ends_with(argv[3], ".mp4") ? cv::VideoWriter::fourcc('a', 'v', 'c', '1')
                                                : cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
  cv::VideoWriter writer(argv[3], cv::CAP_FFMPEG, fourcc, 30, cv::Size(4 * height / 3, height));
  if (!writer.isOpened()) return 1;
  for (int n = 1; n <= frames; ++n) {
    build_maps(source.rows, height, kAlpha * n / frames, map_x, map_y);
    cv::remap(source, frame, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    writer.write(frame);
  }
  return 0;
}
