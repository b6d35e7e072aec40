#!/usr/bin/env bash
# Runs a Windows program under Wine on a display of its own:
#   run-under-xvfb.sh PREFIX PROGRAM.exe [ARGS...]
# Starts Xvfb on a free display and the program in the Wine prefix PREFIX
# (made on first use); on every way out ends the prefix's wineserver, with
# every Wine process of the prefix, and Xvfb by its process id.
set -uo pipefail
prefix="$1"
shift
here="$(cd "$(dirname "$0")" && pwd)"
scratch="$(mktemp -d)"
xvfb_pid=""

finish() {
  local rc=$?
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$scratch"
  exit "$rc"
}
trap finish EXIT
trap 'exit 130' INT TERM

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 300); do
  [[ -s "$scratch/display" ]] && break
  sleep 0.1
done
if [[ ! -s "$scratch/display" ]]; then
  echo "run-under-xvfb: Xvfb did not start" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$scratch/display")"
# The prefix is made by its first program; the fonts go in before the test,
# which starts a session of the prefix of its own.
"$here/../../cmake/wine-run.sh" "$prefix" cmd /c exit >/dev/null 2>&1
"$here/wine-prefix-fonts.sh" "$prefix"
WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1
"$here/../../cmake/wine-run.sh" "$prefix" "$@"
