#!/usr/bin/env bash
# Checks the launcher's Debian package with Debian's own tools. One step per call, so CTest shows
# each on its own line:
#
#   check_package.sh make     <build dir> <work dir>   make the .deb with CPack into <work dir>
#   check_package.sh contents <work dir> <version> <identifier>
#   check_package.sh lintian  <work dir>
#   check_package.sh desktop  <work dir> <identifier> <screenshots dir>
#   check_package.sh install  <work dir> <expected --version line> <identifier>
#   check_package.sh embedded <work dir> <stripped window module> <configuration text> <trusted roots>
#
# "install" puts the package into the running system with dpkg -i (as CI does, as root), starts
# the program from its installed path (once for --version, once with its window in a virtual
# display to read the window's class) and purges the package again; it is skipped (status 77)
# for a user who is not root.
#
# The program is one file with its window module inside (the section .velmoran_window); the
# contents step takes the module back out of the packaged program to check what it links and
# how it was built.
set -euo pipefail

# Whether a line of the text on stdin matches the pattern. It reads the text to its end:
# `grep -q` stops at the first match, and the writer's SIGPIPE would then fail the pipeline
# under pipefail, a match read as none.
has_line() {
  grep -c -- "$1" >/dev/null
}

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

the_deb() {
  local work=$1
  local debs=("$work"/out/*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb in $work/out"
  echo "${debs[0]}"
}

# The package's files below /, unpacked once per step into a folder of its own.
unpack() {
  local deb=$1 root=$2
  rm -rf "$root"
  mkdir -p "$root"
  dpkg-deb -x "$deb" "$root"
}

# The places where dpkg may know a library from: the path it unpacked may lie on either side of
# the /lib -> /usr/lib merge or of a version symlink.
library_candidates() {
  local path=$1
  printf '%s\n' "$path" "$(readlink -f "$path")" "${path#/usr}" "/usr$path"
}

# The packages that installed the given libraries, one a line. One dpkg query for all of them:
# each query reads the whole file database, which takes most of a second.
owners_of() {
  local path candidate owner found
  local candidates=()
  for path in "$@"; do
    mapfile -t -O "${#candidates[@]}" candidates < <(library_candidates "$path")
  done
  found=$(dpkg -S "${candidates[@]}" 2>/dev/null || true)
  for path in "$@"; do
    owner=""
    while read -r candidate; do
      owner=$(awk -v file="$candidate" -F': ' '$2 == file { print $1; exit }' <<<"$found")
      [ -n "$owner" ] && break
    done < <(library_candidates "$path")
    [ -n "$owner" ] || fail "no package owns $path"
    echo "${owner%%:*}"
  done
}

field() {
  dpkg-deb --field "$1" "$2"
}

make_deb() {
  local build=$1 work=$2
  rm -rf "$work"
  mkdir -p "$work/out"
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack could not make the package"; }
  rm -rf "$work/out/_CPack_Packages"
  the_deb "$work" >/dev/null
}

check_contents() {
  local work=$1 version=$2 id=$3
  local deb
  deb=$(the_deb "$work")

  # Exactly these files, nothing of the tests or the test build of the program.
  local expected actual
  expected=$(
    {
      echo ./usr/bin/velmoran-launcher
      echo "./usr/share/applications/$id.desktop"
      echo ./usr/share/doc/velmoran-launcher/changelog.gz
      echo ./usr/share/doc/velmoran-launcher/copyright
      for size in 16 24 32 48 64 128 256; do
        echo "./usr/share/icons/hicolor/${size}x${size}/apps/$id.png"
      done
      echo "./usr/share/icons/hicolor/scalable/apps/$id.svg"
      echo ./usr/share/man/man1/velmoran-launcher.1.gz
      echo "./usr/share/metainfo/$id.metainfo.xml"
    } | sort
  )
  actual=$(dpkg-deb --fsys-tarfile "$deb" | tar -t --no-recursion | grep -v '/$' | sort)
  if [ "$expected" != "$actual" ]; then
    diff <(echo "$expected") <(echo "$actual") >&2 || true
    fail "the package's files differ from the expected list (< expected, > packaged)"
  fi

  local name value
  while IFS='|' read -r name value; do
    [ "$(field "$deb" "$name")" = "$value" ] || fail "$name is '$(field "$deb" "$name")', not '$value'"
  done <<EOF
Package|velmoran-launcher
Version|$version
Architecture|$(dpkg --print-architecture)
Section|misc
Priority|optional
EOF

  local root="$work/contents-root"
  unpack "$deb" "$root"
  local program="$root/usr/bin/velmoran-launcher"
  local window_module="$work/window-module.so"
  one_program_file "$root"
  objcopy -O binary --only-section=.velmoran_window "$program" "$window_module"
  file -b "$window_module" | has_line '^ELF 64-bit LSB shared object' ||
    fail "the packaged program carries no window module: $(file -b "$window_module")"

  # Depends: the two the desktop program needs by name, and the package of every library the
  # program or its window module links directly, as dpkg-shlibdeps finds them.
  local depends
  depends=$(field "$deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//; s/:.*//')
  local wanted=(libwebkit2gtk-4.1-0 libgtk-3-0)
  local binary loaded soname path
  local libraries=()
  for binary in "$program" "$window_module"; do
    loaded=$(ldd "$binary")
    while read -r soname; do
      # The dynamic loader (which a module that keeps thread-local data names) comes with libc.
      [[ $soname == ld-linux* ]] && continue
      path=$(awk -v so="$soname" '$1 == so && $2 == "=>" { print $3; exit }' <<<"$loaded")
      [ -n "$path" ] || fail "the loader finds no library $soname"
      libraries+=("$path")
    done < <(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
  done
  local owners
  owners=$(owners_of "${libraries[@]}")  # an assignment, so a failure ends the check
  mapfile -t -O "${#wanted[@]}" wanted <<<"$owners"
  local package
  for package in "${wanted[@]}"; do
    grep -qx "$package" <<<"$depends" || fail "Depends lacks $package: $(field "$deb" Depends)"
  done

  # The toolkit comes with the window module alone, so the modes without a window never load it.
  readelf -d "$window_module" | has_line '(NEEDED).*\[libwebkit2gtk-4\.1\.' ||
    fail "the embedded window module does not link WebKitGTK"
  if readelf -d "$program" | grep -E '\((NEEDED)\).*\[lib(gtk-3|gdk-3|webkit2gtk-4\.1|javascriptcoregtk-4\.1)\.'; then
    fail "the packaged program links the window toolkit above itself"
  fi

  # The packaged program is the release build: it reads none of the test build's settings.
  if grep -a -o 'VELMORAN_TEST_[A-Z_]*' "$program" | sort -u | grep .; then
    fail "the packaged program knows the test build's settings above"
  fi

  # The program and its window module are stripped (their debug data would triple the
  # download), and both carry the distribution's hardening.
  for binary in "$program" "$window_module"; do
    file -L "$binary" | has_line ', stripped' || fail "the packaged $binary is not stripped"
  done
  hardened "$program" program
  hardened "$window_module" module

  # Each PNG icon has the size its folder names.
  local png size
  for png in "$root"/usr/share/icons/hicolor/*x*/apps/*.png; do
    size=$(basename "$(dirname "$(dirname "$png")")")
    file "$png" | has_line "PNG image data, ${size/x/ x }," || fail "$png is not a $size PNG: $(file -b "$png")"
  done
}

# The packaged program carries what this build made and configured, byte for byte: its
# .velmoran_window section is the stripped window module, and its configuration text (with the
# site address and the updater key) and trusted roots are the files CMake configured, each
# embedded with one NUL after it. An object compiled from older bytes (a build tool or compiler
# cache that did not see a new embedded file) would ship an old window, key or roots.
check_embedded() {
  local work=$1 module=$2 config_text=$3 roots=$4
  local deb root program section
  deb=$(the_deb "$work")
  root="$work/embedded-root"
  unpack "$deb" "$root"
  program="$root/usr/bin/velmoran-launcher"
  section="$work/window-section.so"
  objcopy -O binary --only-section=.velmoran_window "$program" "$section"
  cmp -s "$section" "$module" ||
    fail "the packaged program's window section ($(stat -c %s "$section") bytes) is not $module ($(stat -c %s "$module") bytes)"
  local file
  for file in "$config_text" "$roots"; do
    /usr/bin/python3 - "$program" "$file" <<'PYTHON' || fail "the packaged program does not carry $file as it is now"
import sys
program, embedded = (open(path, "rb").read() for path in sys.argv[1:3])
sys.exit(0 if embedded + b"\0" in program else 1)
PYTHON
  done
}

# One program file, the launcher itself: no window module or other shared object beside it,
# so an update that replaces the program replaces all of it.
one_program_file() {
  local root=$1
  local elf_files
  elf_files=$(cd "$root" && find . -type f -exec file {} + | sed -n 's/^\(.*\): *ELF .*/\1/p')
  [ "$elf_files" = ./usr/bin/velmoran-launcher ] ||
    fail "the package's ELF files are '$(echo $elf_files)', not the program alone"
  if (cd "$root" && find . -name '*.so' -o -name '*.so.*' | grep .); then
    fail "the package carries the shared objects above"
  fi
}

# The hardening the build gives every binary: a stack protector, fortified calls (the module
# makes none that could be fortified), all relocations done at load and then read-only, and a
# program that loads at a random address.
hardened() {
  local binary=$1 kind=$2
  local imports dynamic
  imports=$(nm -D --undefined-only "$binary")
  dynamic=$(readelf -d "$binary")
  grep -qw __stack_chk_fail <<<"$imports" || fail "the $kind has no stack protector"
  if [ "$kind" = program ]; then
    grep -v __stack_chk_fail <<<"$imports" | has_line '__[a-z_]*_chk\b' ||
      fail "the $kind calls no fortified function (_FORTIFY_SOURCE)"
    readelf -h "$binary" | has_line 'Type:.*DYN (Position-Independent Executable' ||
      fail "the $kind is not position-independent"
    grep -q '(FLAGS_1).*PIE' <<<"$dynamic" || fail "the $kind has no PIE flag"
  fi
  grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" ||
    fail "the $kind binds lazily (no BIND_NOW)"
  readelf -lW "$binary" | has_line GNU_RELRO || fail "the $kind has no read-only relocations (RELRO)"
}

# Warnings kept, each for a reason given here; any other warning or error fails the check, and
# so does any hardening tag, whatever its level (pedantic ones included).
#  - no tag is kept at present.
check_lintian() {
  local work=$1
  local deb
  deb=$(the_deb "$work")
  local kept=()
  local args=(--fail-on error,warning --display-info --pedantic --tag-display-limit 0)
  if [ ${#kept[@]} -gt 0 ]; then
    args+=(--suppress-tags "$(IFS=,; echo "${kept[*]}")")
  fi
  local report status=0
  report=$(lintian "${args[@]}" "$deb" 2>&1) || status=$?
  [ -z "$report" ] || printf '%s\n' "$report"
  [ "$status" -eq 0 ] || fail "lintian reports an error or a warning"
  if grep -E '^[A-Z]: [^ ]+: hardening-' <<<"$report"; then
    fail "lintian finds the package's binaries without the hardening above"
  fi
}

check_desktop() {
  local work=$1 id=$2 screenshots=$3
  local deb root
  deb=$(the_deb "$work")
  root="$work/desktop-root"
  unpack "$deb" "$root"
  local desktop="$root/usr/share/applications/$id.desktop"
  local metainfo="$root/usr/share/metainfo/$id.metainfo.xml"

  desktop-file-validate "$desktop"
  appstreamcli validate --no-net --explain "$metainfo"
  # The installed tree as a software centre reads it: the description names the desktop entry,
  # the entry its icon.
  appstreamcli validate-tree --no-net --explain "$root"

  # One identity: the entry's file name, its icon, its window class and the description's id.
  entry() { sed -n "s/^$1=//p" "$desktop"; }
  [ "$(entry Icon)" = "$id" ] || fail "Icon is '$(entry Icon)', not $id"
  [ "$(entry StartupWMClass)" = "$id" ] || fail "StartupWMClass is '$(entry StartupWMClass)', not $id"
  [ "$(entry Exec)" = velmoran-launcher ] || fail "Exec is '$(entry Exec)'"
  grep -q "<id>$id</id>" "$metainfo" || fail "the AppStream id is not $id"
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the AppStream description does not launch $id.desktop"

  # The screenshots it names on the website are the ones the repository keeps (and publishes).
  local image named=0
  while read -r image; do
    [ -f "$screenshots/$image" ] || fail "the AppStream description names $image, not in $screenshots"
    named=$((named + 1))
  done < <(sed -n 's|.*<image>.*/\([^/<]*\)</image>.*|\1|p' "$metainfo")
  [ "$named" -gt 0 ] || fail "the AppStream description names no screenshot"
}

# The desktop groups a window with the entry whose StartupWMClass names the window's class
# (WM_CLASS on X11): the installed program's window must carry it as instance and class.
check_window_class() {
  local id=$1
  local expected
  expected=$(sed -n 's/^StartupWMClass=//p' "/usr/share/applications/$id.desktop")
  [ -n "$expected" ] || fail "the installed desktop entry has no StartupWMClass"
  local session
  session=$(mktemp -d)
  mkdir -m 700 "$session/runtime"
  # Without a network where the system allows a namespace of its own: the release program
  # would otherwise reach for the real website while its page loads.
  local isolate=()
  if unshare --net true 2>/dev/null; then isolate=(unshare --net --); fi
  local wm_class
  wm_class=$(cd / && "${isolate[@]}" env -i PATH=/usr/bin:/bin HOME="$session" \
    XDG_RUNTIME_DIR="$session/runtime" NO_AT_BRIDGE=1 xvfb-run -a dbus-run-session -- \
    /usr/bin/python3 "$(dirname "$0")/window_class.py" velmoran-launcher) || wm_class=""
  rm -rf "$session"
  [ "$wm_class" = "$expected $expected" ] ||
    fail "the window's WM_CLASS is '$wm_class', not '$expected $expected' (instance, class)"
}

check_install() {
  local work=$1 version_line=$2 id=$3
  if [ "$(id -u)" -ne 0 ]; then
    echo "not root: the package is not installed into this system"
    exit 77
  fi
  local deb
  deb=$(the_deb "$work")
  # Test runs of several work trees on one machine install the same package: one at a time.
  exec 9>/run/lock/velmoran-launcher-package-test.lock
  flock 9
  trap 'dpkg --purge velmoran-launcher >/dev/null 2>&1 || true' EXIT

  dpkg -i "$deb"
  [ "$(dpkg-query -W -f='${Status}' velmoran-launcher)" = "install ok installed" ] ||
    fail "dpkg does not list the package as installed"
  [ "$(command -v velmoran-launcher)" = /usr/bin/velmoran-launcher ] ||
    fail "velmoran-launcher is not found at /usr/bin on the PATH"
  local output
  output=$(cd / && env -i PATH=/usr/bin:/bin HOME=/nonexistent velmoran-launcher --version)
  [ "$output" = "$version_line" ] || fail "--version printed '$output', not '$version_line'"
  check_window_class "$id"

  dpkg --purge velmoran-launcher
  trap - EXIT
  [ ! -e /usr/bin/velmoran-launcher ] || fail "/usr/bin/velmoran-launcher is left after the purge"
}

step=$1
shift
case "$step" in
  make) make_deb "$@" ;;
  contents) check_contents "$@" ;;
  lintian) check_lintian "$@" ;;
  desktop) check_desktop "$@" ;;
  install) check_install "$@" ;;
  embedded) check_embedded "$@" ;;
  *) fail "unknown step $step" ;;
esac
