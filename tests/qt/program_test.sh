#!/bin/bash
# Starts the program as a user would and checks its windows and its ends:
# both windows appear with their titles, the panel's close box leaves it
# running, closing the preview ends it with status 0.
# Usage: program_test.sh VASTREL CLOSE_WINDOW (run under xvfb-run).
set -u
program=$1
close_window=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

fail() { echo "FAIL: $*"; cat "$out/stdout" 2>/dev/null; exit 1; }

"$program" >"$out/stdout" 2>"$out/stderr" &
pid=$!

. "$(dirname "$0")/window_helpers.sh"

preview=$(find_window "元画像 — L でレンズ効果") || fail "no preview window"
panel=$(find_window "Vastrel ver.0.84") || fail "no window titled Vastrel ver.0.84"

# Without a window manager the windows stand exactly where the program puts
# them: the panel 16 pixels in from the screen's top left, the preview to its
# right, 32 pixels apart, their tops level.
read -r px py pw ph <<<"$(geometry "$preview")"
read -r qx qy qw qh <<<"$(geometry "$panel")"
[ "$qx $qy" = "16 16" ] || fail "panel at $qx,$qy, not 16,16"
[ "$px $py $pw $ph" = "$(( qx + qw + 32 )) 16 320 240" ] ||
  fail "preview at $px,$py size ${pw}x$ph, not beside the panel ($qx,$qy ${qw}x$qh)"

# The load button opens the open dialog; the picture typed there is loaded,
# the preview takes its size and shows it pixel for pixel.
convert -size 211x97 gradient:red-blue -depth 8 -type TrueColor "BMP3:$out/picture.bmp" ||
  fail "convert could not make the test picture"
xdotool mousemove $(( qx + qw * 69 / 372 )) $(( qy + qh * 92 / 172 )) click 1
dialog=$(find_window "イメージファイルを指定") || fail "the load dialog did not open"
sleep 0.3
xdotool windowfocus --sync "$dialog"
xdotool type "$out/picture.bmp"
xdotool key Return
wait_for_size "$preview" 211 97 ||
  fail "preview is $(geometry "$preview" | cut -d' ' -f3,4) after the load, not 211 97"
# The picture is drawn once the window has its size: read until it shows.
for _ in $(seq 50); do
  import -window "$preview" "$out/shown.png"
  differing=$(compare -metric AE "$out/picture.bmp" "$out/shown.png" null: 2>&1)
  [ "$differing" = "0" ] && break
  sleep 0.1
done
[ "$differing" = "0" ] || fail "the preview differs from the picture in $differing pixels"

# The panel's close box does nothing.
"$close_window" "$panel"
round_trip "$panel" || fail "the program did not answer after its panel's close box"
kill -0 "$pid" 2>/dev/null || fail "closing the panel ended the program"
xdotool search --onlyvisible --name '^Vastrel ver.0.84$' >/dev/null || fail "the panel went away"

# Closing the preview ends the program at once, with status 0.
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
[ "$status" -eq 0 ] || { cat "$out/stderr"; fail "exit status $status"; }
echo "PASS"
