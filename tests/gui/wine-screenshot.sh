#!/usr/bin/env bash
# A screenshot of a Windows program's window under Wine:
#   wine-screenshot.sh PREFIX WINTEXTS.exe OUT.png CAPTION PROGRAM.exe [ARGS...]
# Shows the program on a 640x480 Wine desktop (so its window has the frame
# and caption bar Wine draws) on an Xvfb display of its own, waits for the
# window CAPTION to appear, saves the desktop as OUT.png and prints the
# window's text. Xvfb and the prefix's wineserver are ended on every way out.
set -uo pipefail
prefix="$1"
wintexts="$2"
out="$3"
caption="$4"
shift 4
here="$(cd "$(dirname "$0")" && pwd)"
run="$here/../../cmake/wine-run.sh"
scratch="$(mktemp -d)"
xvfb_pid=""
program_pid=""

finish() {
  local rc=$?
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1
  [[ -n "$program_pid" ]] && wait "$program_pid" 2>/dev/null
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
  fi
  rm -rf "$scratch"
  exit "$rc"
}
trap finish EXIT
trap 'exit 130' INT TERM

# Every window of the prefix on one desktop of Wine's own.
DISPLAY= "$run" "$prefix" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
DISPLAY= "$run" "$prefix" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 640x480 /f >/dev/null 2>&1
"$here/wine-prefix-fonts.sh" "$prefix"
# The desktop takes its size when a session of the prefix starts.
WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1

Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 300); do
  [[ -s "$scratch/display" ]] && break
  sleep 0.1
done
if [[ ! -s "$scratch/display" ]]; then
  echo "wine-screenshot: Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$scratch/display")"

"$run" "$prefix" "$@" >"$scratch/program.log" 2>&1 &
program_pid=$!
if ! "$run" "$prefix" "$wintexts" --wait 60000 "$caption"; then
  echo "wine-screenshot: no window \"$caption\"" >&2
  cat "$scratch/program.log" >&2
  exit 1
fi
sleep 1  # let it finish painting
mkdir -p "$(dirname "$out")"
import -window root "$out"
cat "$scratch/program.log" >&2
