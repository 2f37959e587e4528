#!/usr/bin/env bash
# Formats each manual page as man(1) and lintian do and fails on anything
# they say on standard error: a warning there is a garbled or lost line on
# some reader's terminal. Also fails when the program's --help names an
# option its page does not, so that the page keeps up with the program.
#   check_pages.sh PAGE=PROGRAM...
# PAGE is the page as built (roff), with its compressed copy PAGE.gz beside
# it; PROGRAM is the program it describes.
set -uo pipefail

for tool in groff man lexgrog; do
  command -v "$tool" >/dev/null \
    || { echo "FAIL: $tool not found (Debian packages man-db and groff-base)" >&2; exit 1; }
done

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# Runs the command with the environment lintian gives it; prints its
# standard error only.
errors_of() {
  env -i PATH="$PATH" LC_ALL=C.UTF-8 MANROFFSEQ= "$@" 2>&1 >/dev/null
}

for pair in "$@"; do
  page=${pair%%=*} program=${pair#*=}
  name=$(basename "$page")
  [ -s "$page" ] && [ -s "$page.gz" ] || { fail "$name: not built"; continue; }

  # Every warning, on each kind of terminal a reader may have.
  for device in utf8 latin1 ascii; do
    said=$(errors_of groff -man -T$device -ww -z "$page")
    [ -z "$said" ] || fail "$name: groff -ww -T$device says:"$'\n'"$said"
  done
  # lintian formats at 120 columns; a terminal has 80.
  for width in 80 120; do
    said=$(errors_of env MANWIDTH=$width man --warnings -E UTF-8 -l -Tutf8 -Z "$page.gz")
    [ -z "$said" ] || fail "$name: man at $width columns says:"$'\n'"$said"
  done

  # The whatis line apropos(1) shows, "name - what it is", as lintian
  # reads it.
  whatis=$(env -i PATH="$PATH" LC_ALL=C.UTF-8 lexgrog "$page.gz")
  [[ $whatis == *": \"${name%.*} - "* ]] || fail "$name: whatis entry: $whatis"

  text=$(env -i PATH="$PATH" LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$page.gz" 2>/dev/null)
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES \
      EXAMPLES "SEE ALSO"; do
    grep -qx "$section" <<<"$text" || fail "$name: no section $section"
  done
  for leftover in '???' '@PROJECT_VERSION@'; do
    ! grep -qF -- "$leftover" <<<"$text" || fail "$name: reads \"$leftover\""
  done

  # Every option --help shows is described on the page, as the page writes
  # it (\- for each hyphen, so that it copies as typed), as a whole word:
  # --journal\-file does not stand for --journal.
  options=$("$program" --help | grep -oE -- '--[a-z][a-z0-9-]*' | sort -u)
  [ -n "$options" ] || fail "$name: $program --help names no option"
  for option in $options; do
    grep -qP -- "${option//-/\\\\-}(?![a-z0-9]|\\\\-)" "$page" \
      || fail "$name: $option is not described"
  done
done

[ "$failures" -eq 0 ] && echo "manual pages: $# checked"
