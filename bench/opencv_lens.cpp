// The lens job as a user would write it with OpenCV: build the maps of the
// lens mapping, cv::remap with bilinear interpolation, then cv::imwrite for
// a still or cv::VideoWriter (MJPEG) for an animation in which the strength
// grows to alpha. The yardstick of bench/compare_opencv.sh; its pictures are
// close to vastrel-render's, not byte for byte. The maps are built on
// OpenCV's threads, as remap runs.
//
// usage: opencv_lens still SOURCE OUTPUT HEIGHT THREADS
//        opencv_lens movie SOURCE OUTPUT HEIGHT THREADS FRAMES

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s still|movie SOURCE OUTPUT HEIGHT THREADS [FRAMES]\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const int height = std::atoi(argv[4]);
  cv::setNumThreads(std::atoi(argv[5]));
  const cv::Mat source = cv::imread(argv[2], cv::IMREAD_COLOR);
  if (source.empty()) return 1;
  cv::Mat map_x, map_y, frame;
  if (kind == "still") {
    build_maps(source.rows, height, kAlpha, map_x, map_y);
    cv::remap(source, frame, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    return cv::imwrite(argv[3], frame) ? 0 : 1;
  }
  const int frames = argc > 6 ? std::atoi(argv[6]) : 90;
  cv::VideoWriter writer(argv[3], cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30,
                         cv::Size(4 * height / 3, height));
  if (!writer.isOpened()) return 1;
  for (int n = 1; n <= frames; ++n) {
    build_maps(source.rows, height, kAlpha * n / frames, map_x, map_y);
    cv::remap(source, frame, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    writer.write(frame);
  }
  return 0;
}
