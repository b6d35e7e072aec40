#!/usr/bin/env bash
# Hostile-client benchmark, run by hand: the real vostreld as a service of a
# temporary machine under Debian's slowhttptest, while a normal client asks
# for a small page every half second. Prints how many of the normal requests
# were served during the attack and after it, and how long they waited.
# Usage: bench/service/slow-clients.sh [BIN_DIR] [MODE] [CONNECTIONS] [SECONDS]
#   MODE: -X slow read of a 4 MB file (default), -H slowloris, -B slow body
set -euo pipefail
cd "$(dirname "$0")/../.."

bin=${1:-build/release/bin}
mode=${2:--X}
connections=${3:-12}
seconds=${4:-60}
if [[ ! -x $bin/vostreld || ! -x $bin/vostrel-sc ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target vostreld vostrel-sc
fi
bin=$(cd "$bin" && pwd)
if ! command -v slowhttptest >/dev/null; then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y slowhttptest curl
fi

work=$(mktemp -d /tmp/vostrel-slow-XXXXXX)
export VOSTREL_MACHINE=$work/machine
attack_pid=""
cleanup() {
  if [[ -n $attack_pid ]]; then kill "$attack_pid" 2>/dev/null || true; fi
  "$bin/vostrel-sc" stop vostrelserver >/dev/null 2>&1 || true
  "$bin/vostrel-sc" wait vostrelserver stopped 30 >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$((20000 + RANDOM % 40000))
mkdir -p "$VOSTREL_MACHINE/c/WINDOWS/system" "$VOSTREL_MACHINE/c/WINDOWS/system32" "$VOSTREL_MACHINE/c/www"
cp "$bin/vostreld" "$VOSTREL_MACHINE/c/WINDOWS/system/vostreld.exe"
printf '<HTML><BODY>normal page</BODY></HTML>\n' >"$VOSTREL_MACHINE/c/www/index.htm"
head -c $((4 * 1024 * 1024)) /dev/zero | tr '\0' 'v' >"$VOSTREL_MACHINE/c/www/big.htm"
printf '127.0.0.1\r\n%s\r\nC:\\www\\\r\nbench\r\n' "$port" >"$VOSTREL_MACHINE/c/WINDOWS/system/VostrelWeb.SET"
"$bin/vostrel-sc" create vostrelserver binPath= '%SystemRoot%\system\vostreld.exe' start= auto >/dev/null
"$bin/vostrel-sc" start vostrelserver >/dev/null
for _ in $(seq 1 100); do curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$port/" && break; sleep 0.1; done

url="http://127.0.0.1:$port/index.htm"
case "$mode" in
  -X) attack=(-X -u "http://127.0.0.1:$port/big.htm" -w 1 -y 2 -n 5 -z 8 -k 1) ;;
  -H | -B) attack=("$mode" -u "$url" -i 5 -x 10) ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
slowhttptest "${attack[@]}" -c "$connections" -r "$connections" -l "$seconds" -p 5 >"$work/attack.txt" 2>&1 &
attack_pid=$!
sleep 2

# One normal GET every half second: seconds taken, or "-" when not served.
probe() {
  local t
  t=$(curl -s -o /dev/null -w '%{http_code} %{time_total}' --max-time 10 "$url" 2>/dev/null || true)
  [[ $t == 200\ * ]] && echo "${t#200 }" || echo "-"
}
report() {  # label file
  awk -v label="$1" '{n++} $1 != "-" {ok++; s += $1; if ($1 > max) max = $1}
    END {printf "%-14s %4d of %4d served, mean %.2f s, longest %.2f s\n", label, ok, n, ok ? s / ok : 0, max}' "$2"
}
: >"$work/during.txt"
while kill -0 "$attack_pid" 2>/dev/null; do probe >>"$work/during.txt"; sleep 0.5; done
attack_pid=""
: >"$work/after.txt"
for _ in $(seq 1 20); do probe >>"$work/after.txt"; sleep 0.5; done

echo "slowhttptest $mode, $connections connections, ${seconds} s, against $bin/vostreld"
report "during attack" "$work/during.txt"
report "after it" "$work/after.txt"
