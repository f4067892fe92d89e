#!/bin/bash
# vastrel --help and --version print and end with status 0 without a display:
# a program that opened a window would fail here. Usage: help_test.sh VASTREL VERSION
set -u
program=$1
version=$2
fail() { echo "FAIL: $*"; exit 1; }

for option in --help -h "--lensed --help"; do
  # shellcheck disable=SC2086
  text=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" $option 2>&1) ||
    fail "vastrel $option ended with status $?: $text"
  case "$text" in
    "usage: vastrel "*) ;;
    *) fail "vastrel $option printed: $text" ;;
  esac
  grep -q -- "--version" <<<"$text" || fail "the help text names no --version"
done
text=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$program" --version 2>&1) ||
  fail "vastrel --version ended with status $?: $text"
[ "$text" = "vastrel $version" ] || fail "vastrel --version printed: $text"
echo "PASS"
