#!/usr/bin/env bash
# Proxy benchmark, run by hand: the same 1.2 KB page read from the real
# vostreld straight (plain HTTP) and through the nginx site of
# deploy/nginx/vostrel.conf (HTTPS, the one-second cache), with `ab` at 10 and
# 100 concurrent connections, no keep-alive (every request a new connection,
# and through nginx a new TLS handshake: a visitor's first request).
# Prints requests/s of both, their ratio, failed requests, and the CPU time
# per request of nginx and the server together (user + system, from
# /proc/PID/stat of the server process and every nginx process; the time of
# ended threads is kept there, in 10 ms ticks).
# Usage: bench/proxy/run-bench.sh [BIN_DIR]   (default build/release/bin, built if missing)
# BENCH_DIRECT=N and BENCH_PROXY=N change the requests per run (default 300
# straight, about 25 s a run at the server's pace, and 3000 through nginx).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

direct_requests=${BENCH_DIRECT:-300}
proxy_requests=${BENCH_PROXY:-3000}

bin=${1:-build/release/bin}
if [[ ! -x $bin/vostreld || ! -x $bin/vostrel-sc ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target vostreld vostrel-sc
fi
bin=$(cd "$bin" && pwd)
scripts/ensure-packages.sh proxy
command -v ab >/dev/null || {
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y apache2-utils
}
nginx=/usr/sbin/nginx
[[ -x $nginx ]] || nginx=$(command -v nginx)

work=$(mktemp -d /tmp/vostrel-proxy-bench-XXXXXX)
machine=$work/machine
service_started=""
nginx_pid=""
cleanup() {
  if [[ -n $nginx_pid ]] && kill -0 "$nginx_pid" 2>/dev/null; then
    kill -QUIT "$nginx_pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  if [[ -n $service_started ]]; then
    VOSTREL_MACHINE=$machine "$bin/vostrel-sc" stop vostrelserver >/dev/null 2>&1 || true
    VOSTREL_MACHINE=$machine "$bin/vostrel-sc" wait vostrelserver stopped 30 >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return; }
  done
}
wait_listening() {
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on $1" >&2
  return 1
}

# The same page as bench/service: 1200 bytes of HTML.
mkdir -p "$machine/c/WINDOWS/system" "$machine/c/WINDOWS/system32" "$machine/c/www"
page="$machine/c/www/page.htm"
{
  printf '<HTML><BODY>\n'
  for i in $(seq 1 40); do printf '<P>Vostrel benchmark line %02d.</P>\n' "$i"; done
} >"$page"
head -c 1186 "$page" >"$page.cut" && printf '</BODY></HTML>\n' >>"$page.cut"
mv "$page.cut" "$page"
size=$(stat -c %s "$page")

cp "$bin/vostreld" "$machine/c/WINDOWS/system/vostreld.exe"
port=$(free_port)
printf '127.0.0.1\r\n%s\r\nC:\\www\\\r\nbench\r\n' "$port" >"$machine/c/WINDOWS/system/VostrelWeb.SET"
export VOSTREL_MACHINE=$machine
"$bin/vostrel-sc" create vostrelserver binPath= '%SystemRoot%\system\vostreld.exe' start= demand >/dev/null
vpid=$("$bin/vostrel-sc" start vostrelserver | awk '/PID/ {print $3}')
service_started=yes
wait_listening "$port"

tls=$(free_port)
pace=$(free_port)
scripts/demo-proxy.sh config "$work/proxy" 127.0.0.1 "$port" 127.0.0.1 "$tls" "$pace"
"$nginx" -p "$work/proxy/" -c "$work/proxy/nginx.conf" -e "$work/proxy/logs/error.log" -g 'daemon off;' &
nginx_pid=$!
wait_listening "$tls"

ticks=$(getconf CLK_TCK)
# CPU ticks (user + system) of the server and of every nginx process.
cpu_ticks() {
  local total=0 pid
  for pid in "$vpid" "$nginx_pid" $(cat "/proc/$nginx_pid/task/$nginx_pid/children" 2>/dev/null); do
    [[ -r /proc/$pid/stat ]] || continue
    # Fields 14 and 15 (utime, stime), counted after the command's closing parenthesis.
    total=$((total + $(sed 's/.*) //' "/proc/$pid/stat" | awk '{print $12 + $13}')))
  done
  echo "$total"
}

# url requests concurrency name -> "requests/s failed cpu_ms_per_request"
measure() {
  local before after rps failed
  before=$(cpu_ticks)
  ab -n "$2" -c "$3" -r -s 60 "$1" >"$work/ab-$4.txt" 2>&1 || true
  after=$(cpu_ticks)
  rps=$(awk '/^Requests per second:/ {print $4}' "$work/ab-$4.txt")
  failed=$(awk '/^Failed requests:/ {print $3}' "$work/ab-$4.txt")
  awk -v r="${rps:-0}" -v f="${failed:-?}" -v t=$((after - before)) -v hz="$ticks" -v n="$2" \
    'BEGIN {printf "%s %s %.3f\n", r, f, t / hz / n * 1000}'
}

# One page read first, so that the cache holds it as a visitor finds it.
curl -sk -o /dev/null "https://127.0.0.1:$tls/page.htm"

echo
echo "The same $size-byte page, ab without keep-alive; CPU = nginx + vostreld, user + system"
printf '%-12s %-34s %9s %12s %8s %18s\n' concurrency path requests "requests/s" failed "CPU ms / request"
for c in 10 100; do
  read -r drps dfailed dcpu < <(measure "http://127.0.0.1:$port/page.htm" "$direct_requests" "$c" "direct-$c")
  read -r prps pfailed pcpu < <(measure "https://127.0.0.1:$tls/page.htm" "$proxy_requests" "$c" "proxy-$c")
  printf '%-12s %-34s %9s %12s %8s %18s\n' "$c" "straight to vostreld (HTTP)" "$direct_requests" "$drps" "$dfailed" "$dcpu"
  printf '%-12s %-34s %9s %12s %8s %18s\n' "$c" "through nginx (HTTPS, cached)" "$proxy_requests" "$prps" "$pfailed" "$pcpu"
  awk -v p="$prps" -v d="$drps" -v c="$c" 'BEGIN {if (d > 0) printf "%-12s requests/s through nginx / straight: %.1f\n", c, p / d}'
done
echo "ab's failure kinds, connection and total times (ms: min mean sd median max):"
for f in "$work"/ab-*.txt; do
  grep -E '^ +\(Connect|^(Connect|Total):' "$f" | sed "s/^ */  $(basename "$f" .txt | sed 's/^ab-//'): /"
done
echo "Machine: $(nproc) processors, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo); $("$nginx" -v 2>&1 | sed 's/.*version: //')"
