// The compression-options dialog on Qt 6 Widgets: the compressors the movie
// writer offers, its quality, a key-frame interval and a data rate, as the
// Windows "Video Compression" dialog shows them, in Japanese under a Japanese
// locale and in English otherwise, as Windows' own dialog speaks the
// system's language. Like an ownerless Windows dialog it leaves the other
// windows usable; the call returns when it is dismissed, from a local event
// loop.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QGridLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include "window/qt/qt_window_system.h"
#include "window/window_system.h"

namespace vastrel::ws {
namespace {

constexpr int kQualityScale = 100;  // the slider shows percent, the options 0..10000
constexpr int kDefaultKeyFrameEvery = 15;
constexpr int kDefaultDataRate = 300;  // KB/sec
constexpr int kMaxKeyFrameEvery = 100000;
// store() multiplies by 1024 in 32 bits: 1000000 KB gives 1024000000 bytes, which still fits. A
// much larger limit could overflow.
constexpr int kMaxDataRate = 1000000;

// The tables below fill this by position, so a new field must go in at the same place in both of
// them.
struct DialogTexts {
  const char* title;
  const char* compressor;
  const char* quality;
  const char* key_frames;
  const char* frames;
  const char* data_rate;
  const char* rate_unit;
  const char* ok;
  const char* cancel;
  const char* full_frames;  // the name of the choice without compression
};

constexpr DialogTexts kEnglish = {"Video Compression",
                                  "Compressor:",
                                  "Compression Quality:",
                                  "key frame every",
                                  "frames",
                                  "data rate",
                                  "KB/sec",
                                  "OK",
                                  "Cancel",
                                  "Full Frames (Uncompressed)"};
constexpr DialogTexts kJapanese = {
    "ビデオの圧縮",  "圧縮プログラム:", "圧縮の品質:", "キー フレーム", "フレームごと",
    "データ レート", "KB/秒",           "OK",          "キャンセル",    "全フレーム (非圧縮)"};

// The language of the user's interface, the one Qt's own texts follow.
const DialogTexts& texts() {
  // The list is in order of preference and only its first entry decides. Matching the prefix
  // accepts both "ja" and "ja-JP"; an empty list gives English.
  const QStringList languages = QLocale().uiLanguages();
  const bool japanese = !languages.isEmpty() && languages.first().startsWith(QLatin1String("ja"));
  return japanese ? kJapanese : kEnglish;
}

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// The constructor fills the widgets from the caller's values, run() waits for the answer and
// store() reads the widgets back. The widgets are children of dialog_, which deletes them, so the
// raw pointers need no cleanup here.
class CompressionDialog {
 public:
  CompressionDialog(const std::vector<CompressorChoice>& choices,
                    const CompressionDialogValues& values)
      : choices_(choices) {
    dialog_.setObjectName("compression_dialog");
    const DialogTexts& words = texts();
    dialog_.setWindowTitle(text(words.title));

    compressor_ = new QComboBox(&dialog_);
    compressor_->setObjectName("compressor");
    // The first choice stands when no fourcc matches; if several match, the last one is selected
    // because the loop runs on.
    int selected = 0;
    for (std::size_t i = 0; i < choices.size(); ++i) {
      // Items are added in the order of the choices, one for each, so that current() can use the
      // combo box index as an index into choices_.
      compressor_->addItem(choices[i].fourcc == 0 ? text(words.full_frames)
                                                  : QString::fromStdString(choices[i].name));
      if (choices[i].fourcc == values.fourcc) selected = static_cast<int>(i);
    }
    compressor_->setCurrentIndex(selected);

    quality_ = new QSlider(Qt::Horizontal, &dialog_);
    quality_->setObjectName("quality");
    quality_->setRange(0, kQualityScale);
    // Capped while still unsigned, so a huge value cannot turn negative in the cast. The division
    // drops the remainder: 7550 shows as 75 and is stored as 7500.
    quality_->setValue(static_cast<int>(std::min<std::uint32_t>(values.quality, 10000) / 100));
    quality_value_ = new QLabel(&dialog_);
    quality_value_->setObjectName("quality_value");
    quality_label_ = new QLabel(text(words.quality), &dialog_);

    key_frames_ = new QCheckBox(text(words.key_frames), &dialog_);
    key_frames_->setObjectName("key_frames");
    key_frames_->setChecked(values.key_frames_chosen);
    key_frame_every_ = new QSpinBox(&dialog_);
    key_frame_every_->setObjectName("key_frame_every");
    key_frame_every_->setRange(1, kMaxKeyFrameEvery);
    // Zero means that no interval was given and shows the default of 15. Larger values are capped
    // before the cast to int.
    key_frame_every_->setValue(
        values.key_frame_every > 0
            ? static_cast<int>(std::min<std::uint32_t>(values.key_frame_every, kMaxKeyFrameEvery))
            : kDefaultKeyFrameEvery);
    frames_label_ = new QLabel(text(words.frames), &dialog_);

    data_rate_ = new QCheckBox(text(words.data_rate), &dialog_);
    data_rate_->setObjectName("data_rate");
    data_rate_->setChecked(values.data_rate_chosen);
    data_rate_kbps_ = new QSpinBox(&dialog_);
    data_rate_kbps_->setObjectName("data_rate_kbps");
    data_rate_kbps_->setRange(1, kMaxDataRate);
    // Under 1024 bytes the division would give 0, which is below the box's minimum, so the default
    // is shown instead. 1500000 bytes show as 1464 KB and are stored as 1499136 bytes.
    data_rate_kbps_->setValue(
        values.bytes_per_second >= 1024
            ? static_cast<int>(
                  std::min<std::uint32_t>(values.bytes_per_second / 1024, kMaxDataRate))
            : kDefaultDataRate);
    rate_label_ = new QLabel(text(words.rate_unit), &dialog_);

    auto* buttons = new QDialogButtonBox(&dialog_);
    buttons->setObjectName("buttons");
    QPushButton* ok = buttons->addButton(text(words.ok), QDialogButtonBox::AcceptRole);
    ok->setObjectName("ok");
    ok->setDefault(true);
    buttons->addButton(text(words.cancel), QDialogButtonBox::RejectRole)->setObjectName("cancel");

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(text(words.compressor), &dialog_), 0, 0);
    grid->addWidget(compressor_, 0, 1, 1, 3);
    grid->addWidget(quality_label_, 1, 0);
    grid->addWidget(quality_, 1, 1, 1, 2);
    grid->addWidget(quality_value_, 1, 3);
    grid->addWidget(key_frames_, 2, 0);
    grid->addWidget(key_frame_every_, 2, 1);
    grid->addWidget(frames_label_, 2, 2);
    grid->addWidget(data_rate_, 3, 0);
    grid->addWidget(data_rate_kbps_, 3, 1);
    grid->addWidget(rate_label_, 3, 2);
    // Constructed with the dialog as parent, this becomes the dialog's layout; the grid has no
    // parent until addLayout hands it over.
    auto* layout = new QVBoxLayout(&dialog_);
    layout->addLayout(grid);
    layout->addWidget(buttons);

    // Connected only after the starting values are set, so filling the widgets runs none of these
    // handlers. The two calls at the end of the constructor bring the label and the enabled states
    // up to date instead.
    QObject::connect(compressor_, &QComboBox::currentIndexChanged, &dialog_,
                     [this](int) { update_controls(); });
    QObject::connect(key_frames_, &QCheckBox::toggled, &dialog_,
                     [this](bool) { update_controls(); });
    QObject::connect(data_rate_, &QCheckBox::toggled, &dialog_,
                     [this](bool) { update_controls(); });
    QObject::connect(quality_, &QSlider::valueChanged, &dialog_,
                     [this](int value) { quality_value_->setText(QString::number(value)); });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog_, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog_, &QDialog::reject);
    quality_value_->setText(QString::number(quality_->value()));
    update_controls();
  }

  // Shows the dialog and waits for OK, Cancel or the window's close button.
  bool run() {
    // A local loop is used because QDialog::exec() would make the dialog modal and block the
    // program's other windows. Accepting, rejecting and closing the window all emit finished,
    // which ends the loop.
    QEventLoop loop;
    QObject::connect(&dialog_, &QDialog::finished, &loop, &QEventLoop::quit);
    qt::show_above_program(&dialog_);
    loop.exec();
    return dialog_.result() == QDialog::Accepted;
  }

  // Meant for after run() has returned true. The quality is written even when the compressor has
  // none and its slider is disabled.
  void store(CompressionDialogValues* values) const {
    const CompressorChoice* choice = current();
    values->fourcc = choice ? choice->fourcc : 0;
    values->quality = static_cast<std::uint32_t>(quality_->value()) * 100;
    // A tick can remain from a compressor chosen earlier. Testing isEnabled() as well keeps it
    // from counting for one that has no key frames.
    values->key_frames_chosen = key_frames_->isEnabled() && key_frames_->isChecked();
    values->key_frame_every =
        values->key_frames_chosen ? static_cast<std::uint32_t>(key_frame_every_->value()) : 0;
    values->data_rate_chosen = data_rate_->isEnabled() && data_rate_->isChecked();
    // Zero when no rate is chosen, otherwise KB turned back into bytes: 300 gives 307200.
    values->bytes_per_second =
        values->data_rate_chosen ? static_cast<std::uint32_t>(data_rate_kbps_->value()) * 1024 : 0;
  }

 private:
  const CompressorChoice* current() const {
    const int index = compressor_->currentIndex();
    // The index is -1 when nothing is selected. The pointer returned points into the caller's
    // vector.
    if (index < 0 || index >= static_cast<int>(choices_.size())) return nullptr;
    return &choices_[static_cast<std::size_t>(index)];
  }

  // Only what the chosen compressor honours can be set.
  void update_controls() {
    const CompressorChoice* choice = current();
    const bool quality = choice && choice->has_quality;
    const bool key_frames = choice && choice->has_key_frames;
    const bool data_rate = choice && choice->has_data_rate;
    quality_label_->setEnabled(quality);
    quality_->setEnabled(quality);
    quality_value_->setEnabled(quality);
    key_frames_->setEnabled(key_frames);
    // The number needs both a compressor that supports it and a ticked box. Disabling the box
    // leaves its tick alone, so the setting comes back when the user returns to a suitable
    // compressor.
    key_frame_every_->setEnabled(key_frames && key_frames_->isChecked());
    frames_label_->setEnabled(key_frames);
    data_rate_->setEnabled(data_rate);
    data_rate_kbps_->setEnabled(data_rate && data_rate_->isChecked());
    rate_label_->setEnabled(data_rate);
  }

  // A reference, not a copy: the caller's vector must outlive this object and stay unchanged while
  // the dialog is open.
  const std::vector<CompressorChoice>& choices_;
  QDialog dialog_;
  QComboBox* compressor_;
  QLabel* quality_label_;
  QSlider* quality_;
  QLabel* quality_value_;
  QCheckBox* key_frames_;
  QSpinBox* key_frame_every_;
  QLabel* frames_label_;
  QCheckBox* data_rate_;
  QSpinBox* data_rate_kbps_;
  QLabel* rate_label_;
};

}  // namespace

// Returns true only after OK, and only then writes to values. Without values, choices or an
// application object it returns false and shows nothing.
bool run_compression_dialog(const std::vector<CompressorChoice>& choices,
                            CompressionDialogValues* values) {
  if (!values || choices.empty() || !QApplication::instance()) return false;
  CompressionDialog dialog(choices, *values);
  if (!dialog.run()) return false;  // Cancel: the values stay as they came
  dialog.store(values);
  return true;
}

}  // namespace vastrel::ws
