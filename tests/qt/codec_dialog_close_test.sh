#!/bin/bash
# Closing the preview while the codec dialog of the first movie is up ends the
# program with status 0, like any other close of the preview, and without a
# message box: the movie writer still holds the new file at that moment.
# Usage: codec_dialog_close_test.sh VASTREL CLOSE_WINDOW (run under xvfb-run).
set -u
program=$1
close_window=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() { echo "FAIL: $*"; cat "$out/stdout" "$out/stderr" 2>/dev/null; exit 1; }

"$program" >"$out/stdout" 2>"$out/stderr" &
pid=$!

. "$(dirname "$0")/window_helpers.sh"
# Clicks the panel at a point given in its dialog units (186 x 172).
click_panel() { xdotool mousemove $(( qx + qw * $1 / 186 )) $(( qy + qh * $2 / 172 )) click 1; }
# Types a full path into a file dialog and confirms it.
answer_file_dialog() {
  local dialog
  dialog=$(find_window "$1") || fail "the dialog $1 did not open"
  sleep 0.3
  xdotool windowfocus --sync "$dialog"
  xdotool key ctrl+a
  xdotool type "$2"
  xdotool key Return
}

preview=$(find_window "元画像 — L でレンズ効果") || fail "no preview window"
panel=$(find_window "Vastrel ver.0.84") || fail "no window titled Vastrel ver.0.84"
read -r qx qy qw qh <<<"$(geometry "$panel")"

convert -size 64x48 gradient:red-blue -depth 8 -type TrueColor "BMP3:$out/picture.bmp" ||
  fail "convert could not make the test picture"
click_panel 34 92  # 元画像読込
answer_file_dialog "イメージファイルを指定" "$out/picture.bmp"
wait_for_size "$preview" 64 48 || fail "the picture was not loaded"
click_panel 49 125  # アニメーション製作
answer_file_dialog "ファイル名を指定" "$out/movie.avi"
find_window "Video Compression" >/dev/null || fail "the codec dialog did not open"

"$close_window" "$preview"
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill "$pid"
  fail "still running after the preview was closed"
fi
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
echo "PASS"
