#pragma once

// The program's dialog templates, held as data: MAINCTRL, PROGRESSBAR and
// PROGRESSBAR2. Positions and sizes are dialog units; the window system turns
// them into pixels from its font.

#include <string>
#include <vector>

namespace vastrel::ws {

enum class ControlKind {
  PushButton,
  DefaultPushButton,
  Text,  // left-aligned static text
  HorizontalScrollBar,
  AutoRadioButton,
  ProgressBar,
};

struct ControlTemplate {
  int id;
  ControlKind kind;
  std::string text;
  int x, y, width, height;
  bool starts_group;
  bool tab_stop;
};

struct DialogTemplate {
  std::string name;  // looked up without regard to case
  std::string caption;
  int width, height;  // dialog units
  bool centred;
  std::vector<ControlTemplate> controls;  // template order: tab and painting order
};

// The template of that name, matched without regard to case, or null.
const DialogTemplate* find_dialog_template(const std::string& name);

}  // namespace vastrel::ws
