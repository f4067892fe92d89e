#pragma once

// The desktop benchmarks' movie job: run as the user runs it, its file
// chosen in the real dialog.

#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include "app/render_job.h"
#include "window/qt/qt_window_system.h"

namespace vastrel::bench {

// One movie by the render job, in the mode the program is set to, the file
// dialog answered with `movie`; the job's wall time. The job prints its
// progress state after every frame: to /dev/null here.
inline double timed_movie_job(const QString& movie) {
  ws::qt::set_modal_shown_hook([movie](QWidget* shown) {
    auto* dialog = qobject_cast<QFileDialog*>(shown);
    if (!dialog) return;
    QTimer::singleShot(0, dialog, [dialog, movie] {
      dialog->findChild<QLineEdit*>("fileNameEdit")->setText(movie);
      static_cast<QDialog*>(dialog)->accept();
    });
  });
  QFile::remove(movie);
  std::fflush(stdout);
  const int kept_stdout = dup(STDOUT_FILENO);
  const int null_device = open("/dev/null", O_WRONLY);
  dup2(null_device, STDOUT_FILENO);
  const auto start = std::chrono::steady_clock::now();
  run_render_job();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fflush(stdout);
  dup2(kept_stdout, STDOUT_FILENO);
  close(kept_stdout);
  close(null_device);
  ws::qt::set_modal_shown_hook({});
  return seconds;
}

}  // namespace vastrel::bench
