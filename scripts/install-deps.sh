#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vastrel
# needs. Packages already present are skipped; apt-get update runs only when
# something is missing. Works as root, or through sudo otherwise.
set -euo pipefail

packages=(
  # toolchain
  build-essential g++ cmake pkg-config ninja-build clang libclang-rt-14-dev clang-format
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # Qt 6 widgets
  qt6-base-dev qt6-base-dev-tools libqt6widgets6 libqt6test6 qt6-qpa-plugins
  # preview: freeglut and Mesa (libGL with its software driver)
  freeglut3-dev libx11-dev libgl1-mesa-dev libgl1-mesa-dri libglx-mesa0 mesa-utils
  # picture formats
  libjpeg62-turbo-dev libpng-dev zlib1g-dev
  # movies: FFmpeg's libraries and tools (libavfilter for GIF's palette)
  libavformat-dev libavcodec-dev libavfilter-dev libswscale-dev libavutil-dev ffmpeg
  # animated WebP: libwebp's decoder and tools read the movies back in tests
  libwebp-dev webp
  # desktop tests, and a window manager and another application for them
  xvfb xauth xdotool x11-utils imagemagick python3 openbox xterm desktop-file-utils
  # reading what the program copied to the X clipboard
  xclip
  # Qt's own texts (the file dialogs) in the user's language
  qt6-translations-l10n
  # the user's pictures folder, where saves start when the proposed folder is read-only
  xdg-user-dirs
  # the icon's PNG sizes, rendered from its SVG at build time
  librsvg2-bin
  # the Shift_JIS locale that the path tests build with localedef
  locales
  # fonts with Japanese glyphs
  fonts-ipafont-gothic fonts-noto-cjk
  # the Schwarzschild lens's high-precision reference
  python3-mpmath
  # measuring
  time
  # the manual pages: a test reads them with man and groff
  man-db groff-base
  # the Python module and its tests (matplotlib: the README's example)
  pybind11-dev python3-dev python3-numpy python3-pytest python3-matplotlib
  # the Debian package: CPack's dependency list, its checks, and its test
  dpkg-dev lintian appstream file binutils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
