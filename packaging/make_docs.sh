#!/usr/bin/env bash
# Writes the package's man pages and changelog from the built programs:
#   make_docs.sh LOADER SIM SOURCE_DIR OUT_DIR MAINTAINER
# The version is the one `tesk_loader -v` prints and the option lists are the
# programs' own help, so neither can drift from what is installed. The date is
# SOURCE_DATE_EPOCH's, else the last commit's, so a rebuild of one commit gives
# the same files.
set -euo pipefail
loader=$1 sim=$2 src=$3 out=$4 maintainer=$5
here="$src/packaging"

version=$("$loader" -v | sed -n 's/^tesk_loader version \([^: ]*\):.*/\1/p')
if [ -z "$version" ]; then
  echo "make_docs: $loader -v printed no version" >&2
  exit 1
fi
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$src" log -1 --format=%ct 2>/dev/null || true)}
[ -n "$epoch" ] || epoch=$(date +%s)
day=$(date -u -d "@$epoch" +%Y-%m-%d)
stamp=$(LC_ALL=C date -u -d "@$epoch" -R)

mkdir -p "$out"

# The program's help for "@HELP program args...@", as man page markup.
help_markup() {
  local program=$1; shift
  local path
  case $program in
    tesk_loader) path=$loader ;;
    tesk_sim) path=$sim ;;
    *) echo "make_docs: unknown program $program" >&2; return 1 ;;
  esac
  local markup
  markup=$("$path" "$@" | awk -f "$here/help_to_man.awk")
  if ! grep -q '^\.TP' <<<"$markup"; then
    echo "make_docs: no options found in the help of $program $*" >&2
    return 1
  fi
  printf '%s\n' "$markup"
}

fill() {
  local line
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ $line =~ ^@HELP\ (.*)@$ ]]; then
      # shellcheck disable=SC2086  # the words of the help command line
      help_markup ${BASH_REMATCH[1]}
    else
      line=${line//@VERSION@/$version}
      line=${line//@DATE@/$day}
      line=${line//@STAMP@/$stamp}
      line=${line//@MAINTAINER@/$maintainer}
      printf '%s\n' "$line"
    fi
  done <"$1"
}

for page in tesk_loader tesk_sim; do
  fill "$here/$page.1.in" >"$out/$page.1.tmp"
  mv "$out/$page.1.tmp" "$out/$page.1"
  gzip -9n -c "$out/$page.1" >"$out/$page.1.gz"
done
fill "$here/changelog.in" >"$out/changelog"
gzip -9n -c "$out/changelog" >"$out/changelog.gz"
printf '%s\n' "$version" >"$out/version"
