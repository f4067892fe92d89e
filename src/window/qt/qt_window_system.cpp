// The window system on Qt 6 Widgets. Dialogs are built from the templates in
// dialog_templates.cpp and laid out the way Windows lays out dialog units;
// Qt signals become the Windows messages the dialog procedures expect.

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QScreen>
#include <QScrollBar>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTranslator>
#include <QTreeView>
#include <QtGui/qguiapplication_platform.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <unordered_map>

#include "image/raster_image.h"
#include "window/dialog_templates.h"
#include "window/progress_bar_state.h"
#include "window/qt/qt_window_system.h"
#include "window/qt/x11_desktop.h"

namespace vastrel::ws {
namespace {

// ---- Handles -----------------------------------------------------------------

// What the layer knows about one handle. Handles count up from 1 and are never
// reused, so a handle kept after its window went away names nothing.
struct Entry {
  QPointer<QWidget> widget;
  Window dialog = kNoWindow;                 // a control's dialog; a dialog's own handle
  const ControlTemplate* control = nullptr;  // controls only
  DialogProcedure procedure = nullptr;       // dialogs only
  bool ended = false;                        // dialogs only
};

constexpr const char* kHandleProperty = "vastrel_window";

// One refresh of a 60 Hz display: the least time between two paint flushes.
constexpr std::chrono::microseconds kPaintFlushInterval{16667};

struct Registry {
  std::unordered_map<Window, Entry> entries;
  Window next_handle = 1;
  std::function<void(QWidget*)> modal_shown_hook;
  std::function<void()> paint_flush_hook;
  bool painting_only = false;
  std::chrono::steady_clock::time_point last_paint_flush{};
  std::vector<unsigned long> foreign_windows;  // X windows of the program made outside Qt
  // The window that was active when the program started, and whether it
  // still is: see another_application_active().
  unsigned long launcher_window = 0;
  bool launching = false;
};

// Never destroyed: widgets may still report their destruction while the
// process exits.
Registry& registry() {
  static Registry* instance = new Registry;
  return *instance;
}

Entry* find_entry(Window handle) {
  auto it = registry().entries.find(handle);
  return it == registry().entries.end() ? nullptr : &it->second;
}

Window register_widget(QWidget* widget, Window dialog, const ControlTemplate* control) {
  Registry& r = registry();
  const Window handle = r.next_handle++;
  Entry& entry = r.entries[handle];
  entry.widget = widget;
  entry.dialog = dialog == kNoWindow ? handle : dialog;
  entry.control = control;
  widget->setProperty(kHandleProperty, QVariant::fromValue<qlonglong>(handle));
  QObject::connect(widget, &QObject::destroyed, [handle] { registry().entries.erase(handle); });
  return handle;
}

// Runs the dialog procedure of a dialog that has not been ended.
std::intptr_t call_procedure(Window dialog, unsigned message, WParam wparam, LParam lparam) {
  const Entry* entry = find_entry(dialog);
  if (!entry || entry->ended || !entry->procedure || entry->control) return 0;
  const DialogProcedure procedure = entry->procedure;  // the entry may move meanwhile
  return procedure(dialog, message, wparam, lparam);
}

QString text_of(const std::string& text) { return QString::fromUtf8(text.c_str()); }
std::string text_of(const QString& text) { return text.toUtf8().toStdString(); }

// ---- The UI font -------------------------------------------------------------

struct UiFont {
  QFont font;
  int cx = 7;
  int cy = 13;
};

// Every character the dialogs, the labels and the message boxes show.
QString japanese_sample() {
  QString sample = QString::fromUtf8("はいいえ終了しますか？全秒倍率アルファ");
  for (const char* name : {"MAINCTRL", "PROGRESSBAR", "PROGRESSBAR2"}) {
    const DialogTemplate* source = find_dialog_template(name);
    sample += text_of(source->caption);
    for (const ControlTemplate& control : source->controls) sample += text_of(control.text);
  }
  return sample;
}

bool covers(const QString& family, const QString& sample) {
  const QRawFont raw = QRawFont::fromFont(QFont(family));
  if (!raw.isValid()) return false;
  for (const QChar c : sample) {
    if (!c.isSpace() && !raw.supportsCharacter(c)) return false;
  }
  return true;
}

// A Japanese Gothic with Windows-like metrics first (IPA P Gothic's line is as
// tall as its em, like MS UI Gothic's), then any family that has the glyphs.
QString choose_family() {
  const QString sample = japanese_sample();
  const QStringList installed = QFontDatabase::families();
  for (const char* preferred :
       {"IPAPGothic", "IPAGothic", "Noto Sans CJK JP", "VL PGothic", "TakaoPGothic"}) {
    const QString family = QString::fromLatin1(preferred);
    if (installed.contains(family) && covers(family, sample)) return family;
  }
  for (const QString& family : QFontDatabase::families(QFontDatabase::Japanese)) {
    if (covers(family, sample)) return family;
  }
  std::printf("no installed font has the Japanese glyphs; install fonts-ipafont-gothic\n");
  return QApplication::font().family();
}

const UiFont& ui() {
  static UiFont* chosen = nullptr;
  if (!chosen) {
    chosen = new UiFont;
    chosen->font = QFont(choose_family(), 9);
    QApplication::setFont(chosen->font);
    // Windows' dialog base units: the letters' mean width rounded, and the
    // font's height.
    const QFontMetrics metrics(chosen->font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    chosen->cx = (letters / 26 + 1) / 2;
    chosen->cy = metrics.height();
  }
  return *chosen;
}

// MulDiv, as MapDialogRect uses it: rounded to nearest.
int mul_div(int value, int numerator, int denominator) {
  const long long product = static_cast<long long>(value) * numerator;
  return static_cast<int>((product >= 0 ? product + denominator / 2 : product - denominator / 2) /
                          denominator);
}
int pixels_x(int units) { return mul_div(units, ui().cx, 4); }
int pixels_y(int units) { return mul_div(units, ui().cy, 8); }

// ---- The desktop: who is in front ---------------------------------------------

// Windows' rules on focus hold here. SetFocus never takes the focus from another
// application, and SetForegroundWindow from a program that is not in front
// only asks for attention. On X the active window says who is in front.

_XDisplay* x_display() {
  auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}

bool is_program_window(unsigned long x_window) {
  const std::vector<unsigned long>& foreign = registry().foreign_windows;
  if (std::find(foreign.begin(), foreign.end(), x_window) != foreign.end()) return true;
  for (const QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->internalWinId() == x_window) return true;
  }
  return false;
}

// True while a window of another application is the active one. Without an
// X display (the offscreen platform) the program is alone. As on Windows, a
// program just started may come to the front over the application that
// started it (a terminal, a launcher): until the active window first
// changes, that one does not count.
bool another_application_active() {
  _XDisplay* display = x_display();
  if (!display) return false;
  const unsigned long active = x11::active_window(display);
  Registry& r = registry();
  if (r.launching) {
    if (active == r.launcher_window) return false;
    r.launching = false;
  }
  return active != 0 && !is_program_window(active);
}

// SetForegroundWindow: brings a top-level window to the front and activates
// it while no other application is in front; otherwise it only asks for
// attention (the task bar entry flashes).
void activate(QWidget* window) {
  if (another_application_active()) {
    QApplication::alert(window);
    return;
  }
  window->raise();
  window->activateWindow();
}

// ---- Widgets -----------------------------------------------------------------

// Fusion draws a scroll bar's thumb in nearly the colour of its track. The
// thumb is drawn over in the palette's mid tone with a dark outline, as
// Windows draws a grey thumb on a light track, so that it stands out.
class ThumbStyle : public QProxyStyle {
 public:
  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override {
    QProxyStyle::drawComplexControl(control, option, painter, widget);
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar || bar->minimum >= bar->maximum) return;
    const QRect thumb = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
    if (thumb.width() < 3 || thumb.height() < 3) return;
    const bool dragged =
        (bar->activeSubControls & SC_ScrollBarSlider) && (bar->state & State_Sunken);
    QColor fill = bar->palette.color(QPalette::Mid);
    if (dragged) fill = fill.darker(115);
    painter->save();
    painter->setPen(bar->palette.color(QPalette::Dark));
    painter->setBrush(fill);
    painter->drawRect(thumb.adjusted(1, 1, -2, -2));
    painter->restore();
  }
};

// Enter, Escape, Tab and the arrow keys do nothing in the dialogs: the program
// routes no keys through dialog navigation.
class DialogKeyFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
      switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_Left:
        case Qt::Key_Right: return event->type() == QEvent::KeyPress;
        default: break;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

// A dialog from a template is an ordinary top-level window, as an unowned
// Windows dialog is. Not Qt::Dialog, which Qt makes transient for the whole
// program: message boxes and file dialogs are that (show_above_program), so
// that they stay above the template dialogs and the preview.
class DialogWidget : public QWidget {
 public:
  DialogWidget(QWidget* owner)
      : QWidget(owner, (owner ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {}
  void set_handle(Window handle) { handle_ = handle; }

 protected:
  // The close box (and Alt+F4) is the Cancel command, as on Windows; the
  // procedure decides whether the dialog goes.
  void closeEvent(QCloseEvent* event) override {
    event->ignore();
    call_procedure(handle_, WM_COMMAND, make_wparam(IDCANCEL, 0), 0);
  }

 private:
  Window handle_ = kNoWindow;
};

// A horizontal scroll bar that reports Windows scroll codes and whose thumb
// only moves when the procedure sets it.
class ScrollBarControl : public QScrollBar {
 public:
  ScrollBarControl(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {
    setRange(0, 0);
    setSingleStep(1);
    setPageStep(1);  // the smallest thumb, as a bar without a page size has
    setFocusPolicy(Qt::NoFocus);
    // Qt's own menu (in English) would send half a scroll sequence.
    setContextMenuPolicy(Qt::PreventContextMenu);
    connect(this, &QAbstractSlider::actionTriggered, this, &ScrollBarControl::on_action);
  }
  void set_handles(Window dialog, Window self) {
    dialog_ = dialog;
    self_ = self;
  }
  // SetScrollPos: the only way the thumb moves.
  void set_thumb(int position) { setValue(position); }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    mouse_ = event->position().toPoint();
    tracked_ = value();
    QScrollBar::mousePressEvent(event);
    pressed_ = pressed_ || isSliderDown() || repeatAction() != SliderNoAction;
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    mouse_ = event->position().toPoint();
    QScrollBar::mouseMoveEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    const bool dragging = isSliderDown();
    QScrollBar::mouseReleaseEvent(event);
    if (event->buttons() != Qt::NoButton || !pressed_) return;
    pressed_ = false;
    QPointer<ScrollBarControl> alive(this);
    if (dragging) notify(SB_THUMBPOSITION, tracked_);
    if (alive) notify(SB_ENDSCROLL, 0);
  }
  // The wheel steps the bar one line a notch, as its arrows do: turned away
  // from the user (or tilted left) a line left, towards the user (or tilted
  // right) a line right, each line followed by its end-scroll as after an
  // arrow click. The finer steps of smooth wheels add up to whole notches.
  void wheelEvent(QWheelEvent* event) override {
    event->accept();
    const QPoint delta = event->angleDelta();
    wheel_ += delta.y() != 0 ? delta.y() : delta.x();
    const int notches = wheel_ / QWheelEvent::DefaultDeltasPerStep;
    wheel_ -= notches * QWheelEvent::DefaultDeltasPerStep;
    QPointer<ScrollBarControl> alive(this);
    for (int i = 0; i < std::abs(notches) && alive; ++i) {
      notify(notches > 0 ? SB_LINELEFT : SB_LINERIGHT, 0);
      if (alive) notify(SB_ENDSCROLL, 0);
    }
  }

 private:
  // Emitted after Qt moved its slider position and before it takes it over as
  // the value: the procedure hears of the action, then the slider goes back to
  // the value the procedure left.
  void on_action(int action) {
    int code = -1;
    int position = 0;
    switch (action) {
      case SliderSingleStepSub: code = SB_LINELEFT; break;
      case SliderSingleStepAdd: code = SB_LINERIGHT; break;
      case SliderPageStepSub: code = SB_PAGELEFT; break;
      case SliderPageStepAdd: code = SB_PAGERIGHT; break;
      case SliderToMinimum: code = SB_LEFT; break;
      case SliderToMaximum: code = SB_RIGHT; break;
      case SliderMove:
        code = SB_THUMBTRACK;
        position = tracked_ = sliderPosition();
        break;
      default: break;
    }
    // Paging repeats until the thumb reaches the pointer, as on Windows.
    if ((code == SB_PAGELEFT || code == SB_PAGERIGHT) && thumb_rect().contains(mouse_)) {
      setRepeatAction(SliderNoAction);
      code = -1;
    }
    QPointer<ScrollBarControl> alive(this);
    if (code >= 0) notify(code, position);
    if (alive) setSliderPosition(value());
  }

  QRect thumb_rect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.sliderPosition = option.sliderValue = value();
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
  }

  void notify(int code, int position) {
    call_procedure(dialog_, WM_HSCROLL,
                   make_wparam(static_cast<unsigned>(code), static_cast<unsigned>(position)),
                   static_cast<LParam>(self_));
  }

  Window dialog_ = kNoWindow;
  Window self_ = kNoWindow;
  QPoint mouse_;
  int tracked_ = 0;
  bool pressed_ = false;
  int wheel_ = 0;  // wheel turns short of a notch
};

// A progress bar with the Windows bar's state and messages
// (ProgressBarState), shown by a QProgressBar.
class ProgressBarControl : public QProgressBar {
 public:
  ProgressBarControl(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    show_state();
  }

  std::intptr_t handle(unsigned message, WParam wparam, LParam lparam) {
    const std::intptr_t result = state_.handle(message, wparam, lparam);
    show_state();
    return result;
  }
  int position() const { return state_.position(); }

 private:
  // QProgressBar shows a busy animation for an empty range; the Windows bar
  // shows an empty bar. A new value is painted with the next paint flush or
  // run of the event loop: QProgressBar would paint it at once, a round of
  // requests to the X server at each of the dozen steps a movie's frame makes.
  void show_state() {
    setUpdatesEnabled(false);
    if (state_.maximum() > state_.minimum()) {
      setRange(state_.minimum(), state_.maximum());
      setValue(state_.position());
    } else {
      setRange(0, 1);
      setValue(0);
    }
    setUpdatesEnabled(true);  // and asks for a paint
  }

  ProgressBarState state_;
};

// A static text is as wide as its template says, or as its text needs when
// the font runs wider, up to the dialog's edge: the text is never cut.
void fit_label(QLabel* label, const ControlTemplate& control) {
  const int dialog_width = label->parentWidget()->width();
  const int left = pixels_x(control.x);
  int width = pixels_x(control.width);
  const int needed = label->fontMetrics().horizontalAdvance(label->text()) + 1;
  if (needed > width) width = std::max(width, std::min(needed, dialog_width - left));
  label->setGeometry(left, pixels_y(control.y), width, pixels_y(control.height));
}

QWidget* make_control(DialogWidget* dialog, Window dialog_handle, const ControlTemplate& control,
                      QButtonGroup* radio_group) {
  const QString text = text_of(control.text);
  QWidget* widget = nullptr;
  switch (control.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefaultPushButton: {
      auto* button = new QPushButton(text, dialog);
      button->setAutoDefault(false);
      button->setDefault(control.kind == ControlKind::DefaultPushButton);
      widget = button;
      break;
    }
    case ControlKind::AutoRadioButton: {
      auto* radio = new QRadioButton(text, dialog);
      radio->setAutoExclusive(false);
      if (radio_group) radio_group->addButton(radio);
      widget = radio;
      break;
    }
    case ControlKind::Text: {
      auto* label = new QLabel(text, dialog);
      label->setTextFormat(Qt::PlainText);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      widget = label;
      break;
    }
    case ControlKind::HorizontalScrollBar: widget = new ScrollBarControl(dialog); break;
    case ControlKind::ProgressBar: widget = new ProgressBarControl(dialog); break;
  }
  widget->setGeometry(pixels_x(control.x), pixels_y(control.y), pixels_x(control.width),
                      pixels_y(control.height));
  if (auto* label = qobject_cast<QLabel*>(widget)) fit_label(label, control);
  const Window handle = register_widget(widget, dialog_handle, &control);
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    // An auto radio button has checked itself (and cleared its group) by the
    // time clicked() is emitted.
    QObject::connect(button, &QAbstractButton::clicked, [dialog_handle, handle, &control] {
      call_procedure(dialog_handle, WM_COMMAND, make_wparam(static_cast<unsigned>(control.id), 0),
                     static_cast<LParam>(handle));
    });
  }
  if (auto* bar = dynamic_cast<ScrollBarControl*>(widget)) bar->set_handles(dialog_handle, handle);
  return widget;
}

template <typename T>
T* control_as(Window window) {
  const Entry* entry = find_entry(window);
  return entry && entry->control ? dynamic_cast<T*>(entry->widget.data()) : nullptr;
}

// Waits in a local loop until `finished` is emitted, unless it already was.
template <typename Dialog>
void wait_for(Dialog* dialog) {
  QEventLoop loop;
  bool done = false;
  QObject::connect(dialog, &QDialog::finished, &loop, [&] {
    done = true;
    loop.quit();
  });
  qt::show_above_program(dialog);
  if (registry().modal_shown_hook) registry().modal_shown_hook(dialog);
  if (!done && dialog->isVisible()) loop.exec();
}

// Qt sizes the file dialog's columns for short English texts ("128.88 GB"):
// the size and type columns follow their contents, and the dialog opens wide
// enough for them next to a readable name column.
void fit_file_dialog(QFileDialog* dialog) {
  if (auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = list->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column) {
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    }
  }
  const QFontMetrics metrics(dialog->font());
  const QSize wanted(metrics.averageCharWidth() * 110, metrics.height() * 30);
  QSize size = dialog->sizeHint().expandedTo(wanted);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  }
  dialog->resize(size);
}

QWidget* owner_widget(Window owner) {
  QWidget* widget = qt::widget_of(owner);
  return widget ? widget->window() : nullptr;
}

void show_fatal_notice(const char* text, const char* caption) {
  message_box(kNoWindow, text, caption, MB_OK);
}

}  // namespace

// ---- Message boxes -----------------------------------------------------------

// A window manager cuts a title that is wider than its window's title bar
// ("こまり…たわ"): a short text would leave the box that narrow. The box is
// kept at least as wide as its caption in a bold title font, with room for
// the title bar's buttons beside it.
namespace {

constexpr int kTitleBarButtonsRoom = 120;

int caption_width(const QWidget* window) {
  QFont title_font = window->font();
  title_font.setBold(true);
  return QFontMetrics(title_font).horizontalAdvance(window->windowTitle()) + kTitleBarButtonsRoom;
}

void reserve_caption_width(QMessageBox* box) {
  auto* grid = qobject_cast<QGridLayout*>(box->layout());
  if (!grid) return;
  grid->addItem(new QSpacerItem(caption_width(box), 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
}

}  // namespace

int message_box(Window owner, const std::string& text, const std::string& caption,
                unsigned buttons) {
  const bool question = buttons == MB_YESNO;
  if (!qApp) {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    return question ? IDNO : IDOK;
  }
  ui();
  QWidget* parent = owner_widget(owner);
  auto* box = new QMessageBox(parent);
  box->setWindowTitle(text_of(caption));
  box->setTextFormat(Qt::PlainText);
  box->setText(text_of(text));
  box->setIcon(QMessageBox::NoIcon);
  QPushButton* yes = nullptr;
  QPushButton* no = nullptr;
  QPushButton* ok = nullptr;
  if (question) {
    yes = box->addButton(QString::fromUtf8("はい"), QMessageBox::YesRole);
    no = box->addButton(QString::fromUtf8("いいえ"), QMessageBox::NoRole);
    box->setDefaultButton(yes);
    box->setEscapeButton(no);
  } else {
    ok = box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
  }
  reserve_caption_width(box);
  // Without an owner the box blocks no other window, as an ownerless Windows
  // box does; with one, it blocks its owner.
  box->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
  wait_for(box);
  const QAbstractButton* clicked = box->clickedButton();
  delete box;
  if (question) return clicked == yes ? IDYES : IDNO;
  return IDOK;
}

// ---- Dialogs from templates --------------------------------------------------

Window create_dialog(const std::string& template_name, Window parent, DialogProcedure procedure,
                     LParam parameter) {
  const DialogTemplate* source = find_dialog_template(template_name);
  if (!source || !qApp) return kNoWindow;
  ui();
  auto* dialog = new DialogWidget(owner_widget(parent));
  dialog->setWindowTitle(text_of(source->caption));
  dialog->setFont(ui().font);
  dialog->setFixedSize(pixels_x(source->width), pixels_y(source->height));
  const Window handle = register_widget(dialog, kNoWindow, nullptr);
  dialog->set_handle(handle);
  find_entry(handle)->procedure = procedure;

  auto* keys = new DialogKeyFilter(dialog);
  dialog->installEventFilter(keys);
  // Auto radio buttons exclude each other within their group: from a control
  // that starts a group up to the next one that does.
  std::map<std::size_t, QButtonGroup*> radio_groups;
  std::size_t group_start = 0;
  for (std::size_t i = 0; i < source->controls.size(); ++i) {
    const ControlTemplate& control = source->controls[i];
    if (control.starts_group) group_start = i;
    QButtonGroup* group = nullptr;
    if (control.kind == ControlKind::AutoRadioButton) {
      QButtonGroup*& slot = radio_groups[group_start];
      if (!slot) {
        slot = new QButtonGroup(dialog);
        slot->setExclusive(true);
      }
      group = slot;
    }
    make_control(dialog, handle, control, group)->installEventFilter(keys);
  }

  if (source->centred) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) dialog->move(screen->availableGeometry().center() - dialog->rect().center());
  }
  if (procedure) procedure(handle, WM_INITDIALOG, 0, parameter);
  return handle;
}

void end_dialog(Window dialog, std::intptr_t) {
  Entry* entry = find_entry(dialog);
  if (!entry || entry->control || entry->ended) return;
  entry->ended = true;
  if (QWidget* widget = entry->widget) {
    widget->hide();
    // Never used again: freed once the loop runs.
    widget->deleteLater();
  }
}

void show_window(Window window, int show_command) {
  const Entry* entry = find_entry(window);
  if (!entry || entry->ended) return;
  QWidget* widget = entry->widget;
  if (!widget) return;
  if (show_command == SW_HIDE) {
    widget->hide();
    return;
  }
  if (entry->control) {
    widget->show();
    return;
  }
  // Showing a window that is already visible changes nothing: it neither
  // comes to the front nor takes the focus.
  if (widget->isVisible()) return;
  if (show_command == SW_SHOWNA) {
    widget->setAttribute(Qt::WA_ShowWithoutActivating, true);
    widget->show();
    return;
  }
  qt::show_activated(widget);
}

bool is_window_visible(Window window) {
  const QWidget* widget = qt::widget_of(window);
  return widget && widget->isVisible();
}

Window dialog_item(Window dialog, int control_id) {
  const Entry* owner = find_entry(dialog);
  if (!owner || owner->control || !owner->widget) return kNoWindow;
  for (QWidget* child : owner->widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    const Window handle = qt::window_of(child);
    const Entry* entry = find_entry(handle);
    if (entry && entry->control && entry->control->id == control_id) return handle;
  }
  return kNoWindow;
}

int control_id_of(Window control) {
  const Entry* entry = find_entry(control);
  return entry && entry->control ? entry->control->id : 0;
}

void set_dialog_item_text(Window dialog, int control_id, const std::string& text) {
  const Window item = dialog_item(dialog, control_id);
  const Entry* entry = find_entry(item);
  if (!entry || !entry->widget) return;
  const QString value = text_of(text);
  if (auto* label = qobject_cast<QLabel*>(entry->widget.data())) {
    label->setText(value);
    fit_label(label, *entry->control);
  } else if (auto* button = qobject_cast<QAbstractButton*>(entry->widget.data())) {
    button->setText(value);
  }
}

std::string dialog_item_text(Window dialog, int control_id) {
  QWidget* widget = qt::widget_of(dialog_item(dialog, control_id));
  if (auto* label = qobject_cast<QLabel*>(widget)) return text_of(label->text());
  if (auto* button = qobject_cast<QAbstractButton*>(widget)) return text_of(button->text());
  return std::string();
}

std::intptr_t send_message(Window window, unsigned message, WParam wparam, LParam lparam) {
  const Entry* entry = find_entry(window);
  if (!entry) return 0;
  if (!entry->control) {
    const std::intptr_t result = call_procedure(window, message, wparam, lparam);
    if (message == WM_PAINT) {
      if (QWidget* widget = qt::widget_of(window)) widget->repaint();
    }
    return result;
  }
  if (auto* bar = control_as<ProgressBarControl>(window)) {
    if (message != WM_PAINT) return bar->handle(message, wparam, lparam);
  }
  // Painted now, not when the loop next runs: the caller may be computing
  // and pumping nothing.
  if (message == WM_PAINT && entry->widget) entry->widget->repaint();
  return 0;
}

std::intptr_t send_dialog_item_message(Window dialog, int control_id, unsigned message,
                                       WParam wparam, LParam lparam) {
  const Window item = dialog_item(dialog, control_id);
  return item == kNoWindow ? 0 : send_message(item, message, wparam, lparam);
}

void enable_window(Window window, bool enabled) {
  if (QWidget* widget = qt::widget_of(window)) widget->setEnabled(enabled);
}

bool is_window_enabled(Window window) {
  const QWidget* widget = qt::widget_of(window);
  return widget && widget->isEnabled();
}

void check_radio_button(Window dialog, int first_id, int last_id, int checked_id) {
  for (int id = first_id; id <= last_id; ++id) {
    auto* button = qobject_cast<QAbstractButton*>(qt::widget_of(dialog_item(dialog, id)));
    if (!button) continue;
    // An exclusive group refuses to clear its checked button; lift the rule
    // while the range is set.
    QButtonGroup* group = button->group();
    const bool exclusive = group && group->exclusive();
    if (group) group->setExclusive(false);
    button->setChecked(id == checked_id);
    if (group) group->setExclusive(exclusive);
  }
}

bool is_dialog_button_checked(Window dialog, int control_id) {
  const auto* button =
      qobject_cast<QAbstractButton*>(qt::widget_of(dialog_item(dialog, control_id)));
  return button && button->isChecked();
}

void set_scroll_range(Window bar, int minimum, int maximum, bool) {
  if (auto* control = control_as<ScrollBarControl>(bar)) control->setRange(minimum, maximum);
}

void set_scroll_pos(Window bar, int position, bool) {
  if (auto* control = control_as<ScrollBarControl>(bar)) control->set_thumb(position);
}

int scroll_pos(Window bar) {
  const auto* control = control_as<ScrollBarControl>(bar);
  return control ? control->value() : 0;
}

void redraw_window(Window window, unsigned flags) {
  QWidget* widget = qt::widget_of(window);
  if (widget && (flags & RDW_INVALIDATE)) widget->update();
}

int progress_pos(Window bar) {
  const auto* control = control_as<ProgressBarControl>(bar);
  return control ? control->position() : 0;
}

Window get_focus() {
  for (const QWidget* widget = QApplication::focusWidget(); widget;
       widget = widget->parentWidget()) {
    if (const Window handle = qt::window_of(widget)) return handle;
    if (widget->isWindow()) break;
  }
  return kNoWindow;
}

void set_focus(Window window) {
  if (window == kNoWindow) {
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    return;
  }
  QWidget* widget = qt::widget_of(window);
  if (!widget) return;
  // The focus moves within the program. A window of the program that is not
  // active becomes so only while the program is in front; otherwise the
  // widget is what gets the focus once the user comes back to its window.
  QWidget* top = widget->window();
  if (top->isVisible() && !top->isActiveWindow() && !another_application_active()) {
    top->raise();
    top->activateWindow();
  }
  widget->setFocus(Qt::OtherFocusReason);
}

void set_foreground_window(Window window) {
  QWidget* widget = qt::widget_of(window);
  if (widget && widget->window()->isVisible()) activate(widget->window());
}

// ---- File dialogs ------------------------------------------------------------

bool run_file_dialog(const FileDialogRequest& request, std::string* chosen_path) {
  if (!qApp) return false;
  ui();
  QWidget* parent = owner_widget(request.owner);
  auto* dialog = new QFileDialog(parent, text_of(request.title));
  // Qt's own dialog, the same on every desktop, and the description alone in
  // the filter list as Windows shows it.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setOption(QFileDialog::HideNameFilterDetails);
  QStringList filters;
  for (const FileFilter& filter : request.filters) {
    QString patterns = text_of(filter.pattern);
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    filters << text_of(filter.description) + QStringLiteral(" (") + patterns + QStringLiteral(")");
  }
  if (!filters.isEmpty()) {
    dialog->setNameFilters(filters);
    dialog->selectNameFilter(filters.first());
  }
  if (request.kind == FileDialogKind::Open) {
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
  } else {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
  }
  if (!request.default_extension.empty()) {
    dialog->setDefaultSuffix(QFile::decodeName(request.default_extension.c_str()));
  }
  if (!request.initial_folder.empty()) {
    // A start location that names a file starts in that file's folder.
    const QFileInfo start(QFile::decodeName(request.initial_folder.c_str()));
    dialog->setDirectory(start.isFile() ? start.absolutePath() : start.filePath());
  }
  if (request.kind == FileDialogKind::Save && !request.proposed_name.empty()) {
    dialog->selectFile(QFile::decodeName(request.proposed_name.c_str()));
  }
  dialog->setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
  fit_file_dialog(dialog);
  wait_for(dialog);
  const bool accepted = dialog->result() == QDialog::Accepted && !dialog->selectedFiles().isEmpty();
  if (accepted) *chosen_path = QFile::encodeName(dialog->selectedFiles().first()).toStdString();
  delete dialog;
  return accepted;
}

// ---- Painting while the thread computes ---------------------------------------

void flush_paint_events() {
  if (!qApp) return;
  Registry& r = registry();
  // A job's progress steps come far faster than a display shows them (a
  // movie's frame makes twelve in a few milliseconds), and each paint is a
  // round of requests to the X server that the computing thread, and the
  // render threads waiting on it, then wait for. A flush within one 60 Hz
  // refresh of the last leaves its paint to the next flush or the next run
  // of the event loop.
  const auto now = std::chrono::steady_clock::now();
  if (now - r.last_paint_flush < kPaintFlushInterval) return;
  r.last_paint_flush = now;
  const bool outer = r.painting_only;
  r.painting_only = true;
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  if (r.paint_flush_hook) r.paint_flush_hook();
  r.painting_only = outer;
}

// ---- Input given while a job computes -------------------------------------------

namespace {

bool is_user_input(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove: return true;
    default: return false;
  }
}

// Eats user input aimed at a template dialog, except at one kept control.
class InputDropper : public QObject {
 public:
  explicit InputDropper(QWidget* kept) : kept_(kept) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!is_user_input(event->type())) return false;
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (!widget) return false;
    if (kept_ && (widget == kept_ || kept_->isAncestorOf(widget))) return false;
    return dynamic_cast<const DialogWidget*>(widget->window()) != nullptr;
  }

 private:
  QPointer<QWidget> kept_;
};

}  // namespace

// ---- The Qt side -------------------------------------------------------------

namespace qt {

void deliver_pending_events_dropping_input(Window kept) {
  if (!qApp) return;
  InputDropper dropper(widget_of(kept));
  qApp->installEventFilter(&dropper);
  // A round trip, then every window-system event that came is delivered.
  // Input that a paint flush set aside stays queued until the dispatcher is
  // woken: with nothing new from the server it would wait for the next event.
  QGuiApplication::sync();
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance()) {
    dispatcher->wakeUp();
  }
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  qApp->removeEventFilter(&dropper);
}

void install() {
  // The guard's "size over flow" box goes through this window system.
  set_fatal_notice_handler(show_fatal_notice);
  load_qt_translation(QLocale::system());
  QApplication::setStyle(new ThumbStyle);
  if (_XDisplay* display = x_display()) {
    registry().launcher_window = x11::active_window(display);
    registry().launching = true;
  }
}

bool load_qt_translation(const QLocale& locale) {
  static QTranslator* installed = nullptr;
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  auto* translator = new QTranslator;
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  installed = translator;
  return true;
}

void show_activated(QWidget* window) {
  if (another_application_active()) {
    // Shown behind the application in front, without the focus.
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window->show();
    QApplication::alert(window);
    return;
  }
  window->setAttribute(Qt::WA_ShowWithoutActivating, false);
  window->show();
  window->raise();
  window->activateWindow();
}

void show_above_program(QWidget* window) {
  show_activated(window);
  // Qt makes an unparented dialog transient for its client leader, a window
  // that no window manager manages; not every one reads that as the group.
  _XDisplay* display = x_display();
  if (display && !window->parentWidget() && window->internalWinId()) {
    x11::make_group_transient(display, window->internalWinId());
  }
}

bool another_application_active() { return vastrel::ws::another_application_active(); }

std::vector<WindowCorner> program_class_windows() {
  std::vector<WindowCorner> corners;
  if (_XDisplay* display = x_display()) {
    for (const x11::FrameCorner& frame : x11::frames_of_class(display, "vastrel")) {
      corners.push_back({frame.x, frame.y});
    }
  }
  return corners;
}

void adopt_foreign_window(unsigned long x_window) {
  registry().foreign_windows.push_back(x_window);
  _XDisplay* display = x_display();
  if (!display) return;
  for (const QWidget* widget : QApplication::topLevelWidgets()) {
    if (const WId model = widget->internalWinId()) {
      x11::copy_program_identity(display, model, x_window);
      return;
    }
  }
}

void set_paint_flush_hook(std::function<void()> hook) {
  registry().paint_flush_hook = std::move(hook);
}

QWidget* widget_of(Window window) {
  const Entry* entry = find_entry(window);
  return entry ? entry->widget.data() : nullptr;
}

Window window_of(const QWidget* widget) {
  if (!widget) return kNoWindow;
  const QVariant handle = widget->property(kHandleProperty);
  return handle.isValid() && find_entry(handle.toLongLong()) ? handle.toLongLong() : kNoWindow;
}

const QFont& ui_font() { return ui().font; }
int base_unit_x() { return ui().cx; }
int base_unit_y() { return ui().cy; }

bool painting_only() { return registry().painting_only; }

void set_modal_shown_hook(std::function<void(QWidget*)> hook) {
  registry().modal_shown_hook = std::move(hook);
}

}  // namespace qt
}  // namespace vastrel::ws
