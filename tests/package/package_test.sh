#!/usr/bin/env bash
# The Debian package, made from this build, installed into a throwaway root
# with dpkg --root (the dependencies are those of this machine) and used
# from there: vastrel-render on the installed sample, the Python module, the
# manual page, the bash completion, the desktop files. Its Depends are
# checked against what the programs link and what they load at run time
# (FFmpeg, numpy); lintian must report no errors; and purging the package
# leaves nothing behind.
#
#   package_test.sh BUILD-FOLDER VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d /tmp/vastrel-package-XXXXXX)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "package test: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$work/pack" > "$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$work/pack/vastrel_${version}_amd64.deb
[ -f "$deb" ] || fail "no $(basename "$deb")"

lintian --fail-on error "$deb" 2>&1 | grep -v "root privileges" || true
lintian --fail-on error "$deb" > /dev/null 2>&1 || fail "lintian reports errors"

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
# The root has no shell or ldconfig of its own; the package has no
# maintainer scripts that would need them.
dpkg_root=(dpkg --root="$root" --force-depends --force-script-chrootless --log=/dev/null)
PATH=/usr/sbin:/usr/bin:/sbin:/bin "${dpkg_root[@]}" --install "$deb" > "$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg could not install the package"; }

usr=$root/usr
for file in bin/vastrel bin/vastrel-render share/vastrel/starfield.png \
            share/applications/vastrel.desktop share/icons/hicolor/scalable/apps/vastrel.svg \
            share/icons/hicolor/48x48/apps/vastrel.png share/man/man1/vastrel.1.gz \
            share/man/man1/vastrel-render.1.gz share/bash-completion/completions/vastrel-render \
            share/metainfo/org.vastrel.Vastrel.metainfo.xml share/doc/vastrel/copyright \
            lib/python3/dist-packages/vastrel.pyi; do
  [ -e "$usr/$file" ] || fail "the package has no /usr/$file"
done
for binary in "$usr/bin/vastrel" "$usr/bin/vastrel-render" "$usr"/lib/python3/dist-packages/vastrel.*.so; do
  file "$binary" | grep -q ", stripped" || fail "$binary is not stripped"
done

# The installed renderer on the installed sample: the build's bytes, and a
# movie, with FFmpeg's libraries recorded as they are loaded.
"$usr/bin/vastrel-render" --quiet --height 60 "$usr/share/vastrel/starfield.png" "$work/installed.png"
"$build/src/cli/vastrel-render" --quiet --height 60 "$usr/share/vastrel/starfield.png" "$work/built.png"
cmp "$work/installed.png" "$work/built.png" || fail "the installed vastrel-render draws other bytes"
LD_DEBUG=files LD_DEBUG_OUTPUT=$work/loads "$usr/bin/vastrel-render" --quiet --animation \
  --height 60 --duration 0.2 "$usr/share/vastrel/starfield.png" "$work/movie.mp4"
[ -s "$work/movie.mp4" ] || fail "the installed vastrel-render wrote no movie"

# The installed module, not the build's.
PYTHONPATH=$usr/lib/python3/dist-packages /usr/bin/python3 - "$root" "$usr/share/vastrel/starfield.png" \
  > "$work/python.txt" <<'PYTHON'
import sys
import vastrel
root, sample = sys.argv[1:]
assert vastrel.__file__.startswith(root), vastrel.__file__
assert vastrel.render(sample, height=60).shape == (60, 80, 3)
import numpy
print(numpy.__file__)
PYTHON

man -l "$usr/share/man/man1/vastrel-render.1.gz" 2>/dev/null | grep -q -- "--lens" ||
  fail "man vastrel-render shows no --lens"
completions() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _vastrel_render
           echo "${COMPREPLY[*]}"' completion "$usr/share/bash-completion/completions/vastrel-render" "$@"
}
[ "$(completions vastrel-render --le)" = "--lens" ] || fail "no completion of --le"
[ "$(completions vastrel-render --lens "")" = "sis point-mass schwarzschild" ] ||
  fail "--lens completes to '$(completions vastrel-render --lens "")'"
completions vastrel-render --animation --codec "" | grep -qw h264 || fail "--codec does not complete h264"
appstreamcli validate --no-net "$usr/share/metainfo/org.vastrel.Vastrel.metainfo.xml" > /dev/null ||
  fail "appstreamcli validate fails"
desktop-file-validate "$usr/share/applications/vastrel.desktop" || fail "the desktop entry is not valid"

# Depends: the package of every library the programs and the module link
# (their NEEDED entries), of every library loaded at run time (FFmpeg's) and
# of numpy, which the module imports.
depends=$(dpkg-deb -f "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//; s/:.*//')
# dpkg knows a file by the name it was packed under: /lib or /usr/lib.
package_of() {
  local name
  for name in "$1" "$(readlink -f "$1")" "${1#/usr}" "/usr$1"; do
    dpkg -S "$name" 2> /dev/null | sed -n "1s/:.*//p" | grep . && return
  done
  return 0
}
library_path() { /sbin/ldconfig -p | awk -v name="$1" '$1 == name && /x86-64/ && !found {print $NF; found = 1}'; }
needed=()
for binary in "$usr/bin/vastrel" "$usr/bin/vastrel-render" "$usr"/lib/python3/dist-packages/vastrel.*.so; do
  while read -r soname; do
    needed+=("$(library_path "$soname")")
  done < <(objdump -p "$binary" | awk '$1 == "NEEDED" {print $2}')
done
loaded=$(cat "$work"/loads.* | sed -n 's/.*file=\([^ ]*\) .*dynamically loaded by .*/\1/p' | sort -u)
echo "$loaded" | grep -q "^libavcodec" || fail "the movie loaded no FFmpeg library"
for soname in $loaded; do
  needed+=("$(library_path "$soname")")
done
needed+=("$(head -n 1 "$work/python.txt")")
for path in "${needed[@]}"; do
  [ -n "$path" ] || fail "a library could not be found"
  package=$(package_of "$path")
  [ -n "$package" ] || fail "no package holds $path"
  echo "$depends" | grep -qx "$package" || fail "Depends lacks $package (for $path)"
done

# Purged, the package leaves nothing but dpkg's own records.
"${dpkg_root[@]}" --purge vastrel > "$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg could not remove the package"; }
left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' \
         -not -path './var/lib/dpkg' -not -path './var/lib/dpkg/*')
[ -z "$left" ] || fail "removal left $left"
echo "package test: $(basename "$deb") installed, used and removed"
