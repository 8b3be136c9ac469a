#!/usr/bin/env bash
# Checks a built package without installing it:
#   check_package.sh DEB
# lintian finds no errors; unpacked into a temporary root, both programs run
# from their installed paths (the version, and a short download into the
# unpacked tesk_sim, checked in the chip's saved flash), the man pages open
# without warnings and list every option the programs' help lists, the bash
# completion offers subcommands, options and values, and the udev rule passes
# `udevadm verify` or, where that does not exist, check_udev_rules.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
deb=$(realpath "$1")

work=$(mktemp -d /tmp/tesk_package.XXXXXX)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
step() { printf '== %s\n' "$*"; }

step "lintian $(basename "$deb")"
# lintian says so when run as root; that is no finding about the package.
if ! lintian --fail-on error --display-level '>=pedantic' "$deb" 2> >(grep -v 'running with root privileges' >&2); then
  fail "lintian reports errors"
fi

step "unpack into $work/root"
dpkg-deb -x "$deb" "$work/root"
root=$work/root
loader=$root/usr/bin/tesk_loader
sim=$root/usr/bin/tesk_sim
for f in usr/bin/tesk_loader usr/bin/tesk_sim \
         usr/share/man/man1/tesk_loader.1.gz usr/share/man/man1/tesk_sim.1.gz \
         usr/share/bash-completion/completions/tesk_loader usr/lib/udev/rules.d/70-tesk-loader.rules \
         usr/share/doc/tesk-loader/copyright usr/share/doc/tesk-loader/changelog.gz; do
  [ -e "$root/$f" ] || fail "the package has no /$f"
done

step "tesk_loader -v"
version_line=$("$loader" -v || true)
echo "$version_line"
package_version=$(dpkg-deb -f "$deb" Version)
[[ $version_line == "tesk_loader version $package_version:"* ]] ||
  fail "the package's version $package_version is not the program's: $version_line"
changelog_version=$(zcat "$root/usr/share/doc/tesk-loader/changelog.gz" | sed -n '1s/^tesk-loader (\(.*\)) .*/\1/p')
[ "$changelog_version" = "$package_version" ] || fail "the changelog's version $changelog_version is not $package_version"

step "download into the unpacked tesk_sim"
"$sim" --link "$work/tty" --state "$work/chip" --reset-on-open >"$work/sim.out" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -e "$work/tty" ] && break; sleep 0.1; done
if [ ! -e "$work/tty" ]; then
  cat "$work/sim.out" >&2
  fail "tesk_sim did not start"
else
  head -c 8192 /dev/urandom >"$work/app.bin"
  rc=0
  (cd "$work" && "$loader" download -p 0 --device "$work/tty" -i app.bin -s 11000 -o "$work") >"$work/loader.out" 2>&1 || rc=$?
  kill -TERM "$sim_pid"; wait "$sim_pid" 2>/dev/null || true; sim_pid=
  # The tool reports a finished run with exit code 1.
  if [ "$rc" -ne 1 ] || ! grep -q 'All Finished Successfully' "$work/loader.out"; then
    tail -n 20 "$work/loader.out" >&2
    fail "the download ended with exit code $rc"
  elif ! cmp -s -n 8192 -i $((0x11000)):0 "$work/chip/flash.bin" "$work/app.bin"; then
    fail "the chip's flash at 0x11000 does not hold the image"
  else
    echo "the chip's flash holds the image at 0x11000"
  fi
fi

step "man pages"
# Every option the help lists, as "-x" or "--name", in order of the help.
help_options() { "$@" | sed -n 's/^  \(-[^ ]*\).*/\1/p' | tr ',' '\n' | grep -v -x -e -h -e --help; }
check_page() { # page, then help command lines separated by "--"
  local page=$root/usr/share/man/man1/$1.1.gz; shift
  local warnings
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  local text option
  text=$(LC_ALL=C MANWIDTH=200 man -l "$page" 2>/dev/null | col -b)
  [ -n "$text" ] || fail "man -l $(basename "$page") shows nothing"
  while [ $# -gt 0 ]; do
    local cmd=()
    while [ $# -gt 0 ] && [ "$1" != -- ]; do cmd+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    for option in $(help_options "${cmd[@]}"); do
      grep -q -e "^ *$option\b" -e ", $option\b" <<<"$text" || fail "$(basename "$page") does not list $option (${cmd[*]##*/})"
    done
  done
  echo "$(basename "$page"): $(wc -l <<<"$text") lines"
}
check_page tesk_loader "$loader" download -h --detail -- "$loader" erase -h --detail -- "$loader" read -h --detail
check_page tesk_sim "$sim" --help

step "bash completion"
mkdir -p "$work/files/subdir"
: >"$work/files/image.bin"
# words (the last one is completed) | offered | not offered
completion_cases=(
  "|download erase read|--skip-unchanged"
  "do|download|erase"
  "download --sk|--skip-unchanged|"
  "erase -|-f --freedom-erase -c --device|--skip-unchanged --freedom-read"
  "read -|-f --freedom-read -t --target-bin|--freedom-erase"
  "download -i $work/files/i|$work/files/image.bin|"
  "read -o $work/files/|$work/files/subdir|$work/files/image.bin"
  "read --output = $work/files/|$work/files/subdir|$work/files/image.bin"
  "read -b 3||3000000"
  "download -b 3|3000000|"
  "download --uart_type C|CH340 CP210|OTHER"
  "download -s |||"
  "read -c |||"
)
for case in "${completion_cases[@]}"; do
  IFS='|' read -r words offered absent _ <<<"$case"
  # A case that ends in a space (or is empty) completes an empty word.
  got=$(bash -c '
    source "$1"
    read -r -a COMP_WORDS <<<"$2 $3"
    [[ -z $3 || $3 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _tesk_loader
    printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/tesk_loader" "$loader" "$words" 2>&1)
  for w in $offered; do grep -q -x -F -e "$w" <<<"$got" || fail "completing \"$words\" does not offer $w: $(tr '\n' ' ' <<<"$got")"; done
  for w in $absent; do ! grep -q -x -F -e "$w" <<<"$got" || fail "completing \"$words\" offers $w"; done
  if [[ -z $offered && -z $absent && -n ${got//[[:space:]]/} ]]; then fail "completing \"$words\" offers: $(tr '\n' ' ' <<<"$got")"; fi
done
echo "${#completion_cases[@]} completions"

step "udev rule"
rules=$root/usr/lib/udev/rules.d/70-tesk-loader.rules
if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
  udevadm verify --resolve-names=never "$rules" || fail "udevadm verify rejects the udev rule"
else
  echo "no udevadm verify here: check_udev_rules.sh"
  "$here/check_udev_rules.sh" "$rules" || fail "the udev rule has errors"
  printf 'SUBSYSTEM=="tty", ATTRS{idVendor}="1a86", GOTO="none"\n' >"$work/broken.rules"
  if "$here/check_udev_rules.sh" "$work/broken.rules" 2>/dev/null; then fail "check_udev_rules.sh takes a broken rule"; fi
fi

if [ "$failures" -ne 0 ]; then
  echo "package check: $failures failures" >&2
  exit 1
fi
echo "package check: ok"
