#!/usr/bin/env bash
# Runs a cross-built program under Wine in the build's own Wine prefix:
#   wine-run.sh PREFIX PROGRAM.exe [ARGS...]
# $WINEPREFIX, when set, wins over PREFIX. The prefix is made on first use,
# under a lock so that tests started side by side make it once.
set -euo pipefail
prefix="${WINEPREFIX:-$1}"
shift
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer, no dialogs: the tests need neither.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [[ ! -f "$prefix/system.reg" ]]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [[ ! -f "$prefix/system.reg" ]]; then
    DISPLAY= wineboot --init >/dev/null 2>&1 || true
    # wineboot returns before the registry is written out.
    wineserver -w || true
  fi
  exec 9>&-
fi
exec "${WINE:-wine}" "$@"
