/*
 * Holds the three dialog layouts as constant objects and finds one by name. A window system asks
 * find_dialog_template for a layout and then walks its controls in the order listed here. The
 * returned pointers, and pointers to the controls inside, stay good until the program exits, so
 * callers may keep them instead of copying. The vectors must therefore not be changed at run time.
 */
#include "window/dialog_templates.h"

#include <strings.h>

#include "window/control_ids.h"

namespace vastrel::ws {
namespace {

using K = ControlKind;
namespace P = ids::panel;
namespace G = ids::progress;

// The two flags at the end of a row are starts_group and tab_stop. Row order carries meaning for
// the radio buttons: the group opened by kAppearRadio runs through kPassRadio and kDurationBar and
// ends where k15fpsRadio sets its own flag. Without that flag, picking a frame rate would also
// clear the appear/pass choice.
const DialogTemplate kMainControl{
    "MAINCTRL",
    "Vastrel ver.0.84",
    186,
    172,
    true,
    {
        {P::kExitButton, K::DefaultPushButton, "終了", 129, 151, 50, 14, false, true},
        {P::kAlphaBar, K::HorizontalScrollBar, "", 7, 7, 123, 11, false, false},
        {P::kAlphaLabel, K::Text, "アルファ0.000", 133, 8, 42, 8, true, false},
        {P::kBhXBar, K::HorizontalScrollBar, "", 7, 38, 124, 11, false, false},
        {P::kBhXLabel, K::Text, "BH X 0.000", 133, 40, 36, 8, true, false},
        {P::kBhYBar, K::HorizontalScrollBar, "", 7, 54, 124, 11, false, false},
        {P::kBhYLabel, K::Text, "BH Y 0.000", 133, 56, 36, 8, true, false},
        {P::kStillButton, K::PushButton, "レンズによる変形", 7, 101, 84, 14, false, true},
        {P::kOutputHeightLabel, K::Text, "出力画像サイズ（縦）0000", 83, 73, 84, 8, true, false},
        {P::kOutputHeightBar, K::HorizontalScrollBar, "", 7, 72, 71, 11, false, false},
        {ids::kStatic, K::Text, "※出力画像の縦横比は４：３です", 67, 89, 106, 8, true, false},
        {P::kAnimationButton, K::PushButton, "アニメーション製作", 7, 118, 84, 14, false, true},
        {P::kAppearRadio, K::AutoRadioButton, "ＢＨ出現", 94, 120, 44, 10, true, false},
        {P::kPassRadio, K::AutoRadioButton, "ＢＨ通過", 136, 120, 44, 10, false, false},
        {P::kDurationBar, K::HorizontalScrollBar, "", 7, 137, 124, 11, false, false},
        {P::k15fpsRadio, K::AutoRadioButton, "15fps", 7, 152, 34, 10, true, false},
        {P::k30fpsRadio, K::AutoRadioButton, "30fps", 53, 152, 34, 10, false, false},
        {P::kDurationLabel, K::Text, "全00.0秒", 137, 139, 32, 8, true, false},
        {P::kMagnificationBar, K::HorizontalScrollBar, "", 7, 23, 123, 11, false, false},
        {P::kMagnificationLabel, K::Text, "倍率0.000", 133, 24, 36, 8, true, false},
        {P::kLoadButton, K::PushButton, "元画像読込", 7, 85, 55, 14, false, true},
    },
};

const DialogTemplate kProgressBar{
    "PROGRESSBAR",
    "作業進展度",
    166,
    73,
    true,
    {
        {ids::kOk, K::DefaultPushButton, "OK", 7, 52, 50, 14, false, true},
        {ids::kCancel, K::PushButton, "キャンセル", 109, 52, 50, 14, false, true},
        {G::kPictureMessage, K::Text, "メッセージ", 7, 39, 152, 8, true, false},
        {G::kPictureBar, K::ProgressBar, "", 7, 21, 152, 14, false, false},
        {G::kMainMessage, K::Text, "メインメッセージ", 7, 7, 152, 8, true, false},
    },
};

// Adds a second bar and message for frames to the layout above, and moves the picture pair down to
// make room. Control ids are unique per template, not across them: kFrameBar is 1004 here, and
// 1004 is kAlphaBar in MAINCTRL, so an id means nothing without its dialog.
const DialogTemplate kProgressBar2{
    "PROGRESSBAR2",
    "Dialog",
    166,
    111,
    true,
    {
        {ids::kOk, K::DefaultPushButton, "OK", 7, 90, 50, 14, false, true},
        {ids::kCancel, K::PushButton, "キャンセル", 109, 90, 50, 14, false, true},
        {G::kPictureMessage, K::Text, "メッセージ", 7, 75, 152, 8, true, false},
        {G::kPictureBar, K::ProgressBar, "", 7, 56, 152, 14, false, false},
        {G::kFrameBar, K::ProgressBar, "", 7, 22, 152, 14, false, false},
        {G::kFrameMessage, K::Text, "メッセージ", 7, 41, 152, 8, true, false},
        {G::kMainMessage, K::Text, "メインメッセージ", 7, 7, 152, 8, true, false},
    },
};

}  // namespace

// Compares whole names with strcasecmp, so "mainctrl" finds MAINCTRL but "PROGRESSBAR" does not
// match PROGRESSBAR2.
const DialogTemplate* find_dialog_template(const std::string& name) {
  for (const DialogTemplate* candidate : {&kMainControl, &kProgressBar, &kProgressBar2}) {
    if (strcasecmp(candidate->name.c_str(), name.c_str()) == 0) return candidate;
  }
  return nullptr;
}

}  // namespace vastrel::ws
