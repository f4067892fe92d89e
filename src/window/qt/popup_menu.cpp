// Pop-up menus on Qt: a QMenu shown without a loop of its own, so that a
// GLUT callback can open one and return at once.

#include <QAction>
#include <QMenu>
#include <QPointer>

#include "window/qt/qt_window_system.h"
#include "window/window_system.h"

namespace vastrel::ws {

void show_popup_menu(const std::vector<MenuEntry>& entries, int screen_x, int screen_y,
                     MenuChoice chosen) {
  static QPointer<QMenu> shown;
  if (shown) shown->close();
  auto* menu = new QMenu;
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setFont(qt::ui_font());
  for (const MenuEntry& entry : entries) {
    if (entry.separator_before && !menu->isEmpty()) menu->addSeparator();
    QAction* action = menu->addAction(QString::fromUtf8(entry.text.c_str()));
    action->setCheckable(entry.checkable);
    action->setChecked(entry.checked);
    const int id = entry.id;
    QObject::connect(action, &QAction::triggered, menu, [chosen, id] {
      if (chosen) chosen(id);
    });
  }
  shown = menu;
  menu->popup(QPoint(screen_x, screen_y));
}

}  // namespace vastrel::ws
