#!/usr/bin/env bash
# Prints, one a line, those of the NAMEs that the ninja build in BUILD_DIR
# defines as targets (vostrelmon and vostrelsetup exist only where FLTK was
# found). Non-zero when ninja cannot list the build's targets.
# Usage: scripts/defined-targets.sh BUILD_DIR NAME...
set -euo pipefail
build=$1
shift
# The whole list is read first. "ninja ... | grep -q" stops reading at the
# first match, and ninja, still writing, dies of SIGPIPE; under pipefail the
# pipe then fails and the name counts as missing.
list=$'\n'$(ninja -C "$build" -t targets all)
for name in "$@"; do
  if [[ $list == *$'\n'"$name: "* ]]; then
    echo "$name"
  fi
done
