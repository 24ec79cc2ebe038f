#!/usr/bin/env bash
# Makes a program's manual page from its own --help text, so that the two
# never disagree: NAME from the one-line summary given here, the help text
# verbatim as SYNOPSIS AND OPTIONS, then the hand-written sections of
# NAME.sections (roff) after it. Writes OUT (gzip -9n, as Debian ships them).
#   make-man.sh PROGRAM NAME "SUMMARY" SECTIONS-FILE VERSION OUT
set -euo pipefail
program=$1 name=$2 summary=$3 sections=$4 version=$5 out=$6
help=$(QT_QPA_PLATFORM=offscreen "$program" --help)
{
  echo ".TH \"$(echo "$name" | tr '[:lower:]' '[:upper:]')\" 1 \"\" \"LUMAR $version\" \"LUMAR commissioning\""
  echo ".SH NAME"
  echo "$name \\- $summary"
  echo ".SH SYNOPSIS AND OPTIONS"
  echo "As the program itself describes them when asked for help:"
  echo ".PP"
  echo ".nf"
  # roff: a backslash is \e, a minus sign \-, a line may not start with . or '
  printf '%s\n' "$help" | sed -e 's/\\/\\e/g' -e 's/-/\\-/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
  echo ".fi"
  cat "$sections"
} > "${out%.gz}"
gzip -9nf "${out%.gz}"
