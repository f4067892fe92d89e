// GoogleTest on a QApplication: the desktop tests need the real widgets.

#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>

#include "window/qt/qt_window_system.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  application.setQuitOnLastWindowClosed(false);
  vastrel::ws::qt::install();
  return RUN_ALL_TESTS();
}
