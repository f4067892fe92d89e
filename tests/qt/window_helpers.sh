# Shell helpers for the desktop tests that drive the program from outside.
# Sourced, not run.

find_window() {  # waits for a visible window titled exactly $1, prints its id
  local id
  for _ in $(seq 100); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

geometry() {  # prints x y width height of window $1
  xwininfo -id "$1" | awk '/Absolute upper-left X/{x=$NF} /Absolute upper-left Y/{y=$NF}
    /Width:/{w=$NF} /Height:/{h=$NF} END{print x, y, w, h}'
}

wait_for_size() {  # waits until window $1 is $2 pixels wide and $3 high
  local x y w h
  for _ in $(seq 100); do
    read -r x y w h <<<"$(geometry "$1")"
    [ "$w $h" = "$2 $3" ] && return 0
    sleep 0.1
  done
  return 1
}

round_trip() {  # returns once the program has handled every event sent to its Qt window $1 so far
  python3 -c "import sys; sys.path.insert(0, sys.argv[1]); from desktop_session import round_trip; round_trip(int(sys.argv[2]))" \
    "$(dirname "${BASH_SOURCE[0]}")/../e2e" "$1"
}
