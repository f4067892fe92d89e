// The clipboard on Qt: QClipboard holds the text for the X server's
// CLIPBOARD and PRIMARY selections and answers the programs that paste it.

#include <QClipboard>
#include <QGuiApplication>

#include "window/window_system.h"

namespace vastrel::ws {

void set_clipboard_text(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return;
  const QString copied = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  clipboard->setText(copied, QClipboard::Clipboard);
  if (clipboard->supportsSelection()) clipboard->setText(copied, QClipboard::Selection);
}

}  // namespace vastrel::ws
