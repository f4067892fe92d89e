#pragma once

// The control ids of the dialog templates (dialog_templates.cpp). The
// templates, the dialog procedures and the tests name controls through these.

namespace vastrel::ws::ids {

// Both kinds of dialog: OK (the panel's 終了 button too) and Cancel.
constexpr int kOk = 1;
constexpr int kCancel = 2;
// A static text that nothing addresses.
constexpr int kStatic = -1;

// MAINCTRL, the control panel.
namespace panel {
constexpr int kExitButton = kOk;
constexpr int kAlphaBar = 1004;
constexpr int kOutputHeightBar = 1005;
constexpr int kBhXBar = 1006;
constexpr int kAlphaLabel = 1007;
constexpr int kBhXLabel = 1008;
constexpr int kBhYBar = 1009;
constexpr int kBhYLabel = 1010;
constexpr int kDurationBar = 1011;
constexpr int kStillButton = 1012;
constexpr int kOutputHeightLabel = 1013;
constexpr int kAnimationButton = 1014;
constexpr int kAppearRadio = 1015;  // ＢＨ出現
constexpr int kPassRadio = 1016;    // ＢＨ通過
constexpr int k15fpsRadio = 1017;
constexpr int k30fpsRadio = 1018;
constexpr int kDurationLabel = 1019;
constexpr int kMagnificationBar = 1020;
constexpr int kMagnificationLabel = 1021;
constexpr int kLoadButton = 1022;
}  // namespace panel

// PROGRESSBAR and PROGRESSBAR2, the progress window.
namespace progress {
constexpr int kPictureBar = 1002;
constexpr int kPictureMessage = 1003;
constexpr int kFrameBar = 1004;      // PROGRESSBAR2 only
constexpr int kFrameMessage = 1005;  // PROGRESSBAR2 only
constexpr int kMainMessage = 1020;
}  // namespace progress

}  // namespace vastrel::ws::ids
