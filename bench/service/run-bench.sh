#!/usr/bin/env bash
# Service benchmark, run by hand: the real vostreld as a service of a
# temporary machine and Debian's nginx-light, both with keep-alive off and
# serving the same 1.2 KB file on loopback to `ab -n 400 -c 10`. Prints
# requests/s, server CPU seconds (user + system) per 1000 requests, peak
# resident memory, and for vostreld the share of the ceiling that its fixed
# sleeps on the listener's path allow: 75 ms after each accept, plus 5 ms
# inside and 5 ms after the peer's log entry (85 ms per connection).
# A third row, pacing_floor, is a bare POSIX server making only the calls
# of our per-connection pacing pattern (the sleeps, a thread per
# connection, the flushed log entries, the status rewrite): what that
# pattern costs on this machine whoever implements it.
# Each server runs in a cgroup of its own, so its CPU time counts every
# thread it ran, the ended workers too (needs root and a writable cgroup
# hierarchy, v2 or v1 cpuacct).
# Usage: bench/service/run-bench.sh [BIN_DIR]   (default build/release/bin, built if missing)
# BENCH_REQUESTS=N changes the number of requests per server (default 400);
# more requests give steadier CPU ratios, at about 1 s for every 11.
# With two processors, each server runs on its own, swapped halfway
# (BENCH_PIN=0 leaves the scheduler free to place them).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD

requests=${BENCH_REQUESTS:-400}
concurrency=10
accept_pause_ms=85

bin=${1:-build/release/bin}
if [[ ! -x $bin/vostreld || ! -x $bin/vostrel-sc || ! -x $bin/pacing_floor ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target vostreld vostrel-sc pacing_floor
fi
bin=$(cd "$bin" && pwd)

need=()
command -v ab >/dev/null || need+=(apache2-utils)
[[ -x /usr/sbin/nginx ]] || need+=(nginx-light)
if ((${#need[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update
  # The package's own nginx (port 80) is no part of this run: keep it from starting.
  policy_added=""
  if [[ ! -e /usr/sbin/policy-rc.d ]]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod +x /usr/sbin/policy-rc.d
    policy_added=yes
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y "${need[@]}"
  [[ -n $policy_added ]] && $SUDO rm -f /usr/sbin/policy-rc.d
fi

work=$(mktemp -d /tmp/vostrel-bench-XXXXXX)
service_started=""
nginx_pid=""
floor_pid=""
cgroups=()
cleanup() {
  if [[ -n $floor_pid ]]; then kill "$floor_pid" 2>/dev/null || true; fi
  if [[ -n $service_started ]]; then
    VOSTREL_MACHINE=$work/machine "$bin/vostrel-sc" stop vostrelserver >/dev/null 2>&1 || true
    VOSTREL_MACHINE=$work/machine "$bin/vostrel-sc" wait vostrelserver stopped 30 >/dev/null 2>&1 || true
  fi
  if [[ -n $nginx_pid ]] && kill -0 "$nginx_pid" 2>/dev/null; then
    kill -QUIT "$nginx_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$nginx_pid" 2>/dev/null || break; sleep 0.1; done
  fi
  local dir
  for dir in "${cgroups[@]}"; do
    for _ in $(seq 1 50); do rmdir "$dir" 2>/dev/null && break; sleep 0.1; done
  done
  rm -rf "$work"
}
trap cleanup EXIT

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p
  while :; do
    p=$((20000 + RANDOM % 40000))
    ((p < 65000)) && ! listening "$p" && { echo "$p"; return; }
  done
}
wait_listening() {
  for _ in $(seq 1 200); do
    # /proc/net/tcp: local address 127.0.0.1:port in state 0A (listen).
    if awk -v want="$(printf '0100007F:%04X' "$1")" '$2 == want && $4 == "0A" {found=1} END {exit !found}' /proc/net/tcp; then
      return 0
    fi
    sleep 0.05
  done
  return 1
}

# CPU time in nanoseconds of everything that ran in a cgroup. The kernel adds
# each thread's run time to its group as the thread runs, so workers that
# ended before the reading still count; summing /proc/PID/task/*/schedstat
# would lose them, and /proc/PID/stat counts in 10 ms ticks, too coarse for
# one nginx worker's whole run. Each server gets a leaf group of its own,
# entered before it starts, and every process and thread it makes inherits
# it (vostrel-sc forks the service; it has ended before the first reading).
cg_kind=""
cg_base=""
cg2=$(awk '$3 == "cgroup2" {print $2; exit}' /proc/mounts)
if [[ -n $cg2 ]] && mkdir "$cg2/vostrel-bench-$$-probe" 2>/dev/null; then
  rmdir "$cg2/vostrel-bench-$$-probe"
  cg_kind=v2 cg_base=$cg2
else
  cg1=$(awk '$3 == "cgroup" && $4 ~ /(^|,)cpuacct(,|$)/ {print $2; exit}' /proc/mounts)
  if [[ -n $cg1 ]] && mkdir "$cg1/vostrel-bench-$$-probe" 2>/dev/null; then
    rmdir "$cg1/vostrel-bench-$$-probe"
    cg_kind=v1 cg_base=$cg1
  fi
fi
if [[ -z $cg_kind ]]; then
  echo "run-bench.sh: needs a writable cgroup hierarchy (cgroup2, or v1 with cpuacct) to read CPU time; run it as root" >&2
  exit 1
fi
cg_new() {  # variable name: makes an empty leaf group and stores its path there
  local dir="$cg_base/vostrel-bench-$$-$1"
  mkdir "$dir"
  cgroups+=("$dir")
  printf -v "$1" '%s' "$dir"
}
cg_join() {  # group: moves the calling (sub)shell into the group; what it starts next inherits it
  echo "$BASHPID" >"$1/cgroup.procs"
}
cg_user_system() {  # group -> "user_usec system_usec" (v2), or nothing
  if [[ $cg_kind == v2 ]]; then
    awk '$1 == "user_usec" {u = $2} $1 == "system_usec" {s = $2} END {print u, s}' "$1/cpu.stat"
  fi
}
cg_cpu_ns() {
  if [[ $cg_kind == v2 ]]; then
    awk '$1 == "usage_usec" {printf "%d\n", $2 * 1000}' "$1/cpu.stat"
  else
    cat "$1/cpuacct.usage"
  fi
}
cpu_per_1000() {  # before_ns after_ns -> CPU seconds per 1000 requests
  awk -v t=$(($2 - $1)) -v n="$requests" 'BEGIN {printf "%.4f", t / 1e9 / n * 1000}'
}
peak_rss_kb() {
  local total=0 pid
  for pid in "$@"; do
    total=$((total + $(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status")))
  done
  echo "$total"
}

# The same 1200-byte page for both servers.
page="$work/page.htm"
{
  printf '<HTML><BODY>\n'
  for i in $(seq 1 40); do printf '<P>Vostrel benchmark line %02d.</P>\n' "$i"; done
} >"$page"
head -c 1186 "$page" >"$page.cut" && printf '</BODY></HTML>\n' >>"$page.cut"
mv "$page.cut" "$page"
size=$(stat -c %s "$page")

run_ab() {  # url name [count [cpu]] -> "requests_per_second failed_requests"; keeps ab's report
  local pin=()
  [[ -n ${4:-} ]] && pin=(taskset -c "$4")
  "${pin[@]}" ab -n "${3:-$requests}" -c "$concurrency" -r "$1" >"$work/ab-$2.txt" 2>&1 || true
  local rps failed
  rps=$(awk '/^Requests per second:/ {print $4}' "$work/ab-$2.txt")
  failed=$(awk '/^Failed requests:/ {print $3}' "$work/ab-$2.txt")
  echo "${rps:-0} ${failed:-?}"
}
ab_details() {  # name: the failure kinds and the connect/total times of ab
  local f
  for f in "$work"/ab-"$1"*.txt; do
    grep -E '^ +\(Connect|^Connect:|^Total:' "$f" | sed "s/^/  $(basename "$f" .txt | sed 's/^ab-//'): /"
  done
}

# Two processors or more and taskset: the servers are pinned (see below).
pinned=0
if command -v taskset >/dev/null && (($(nproc) >= 2)) && [[ ${BENCH_PIN:-1} != 0 ]]; then pinned=1; fi

# ---- vostreld and the pacing floor, loaded at the same time ----
# Both spend nearly all their time asleep, so they hardly compete; loading
# them together puts them under the same outside load (other builds on the
# machine), which a run after the other does not, and their ratio is then
# comparable from run to run.
export VOSTREL_MACHINE=$work/machine
mkdir -p "$VOSTREL_MACHINE/c/WINDOWS/system" "$VOSTREL_MACHINE/c/WINDOWS/system32" "$VOSTREL_MACHINE/c/www"
cp "$bin/vostreld" "$VOSTREL_MACHINE/c/WINDOWS/system/vostreld.exe"
cp "$page" "$VOSTREL_MACHINE/c/www/page.htm"
vport=$(free_port)
printf '127.0.0.1\r\n%s\r\nC:\\www\\\r\nbench\r\n' "$vport" >"$VOSTREL_MACHINE/c/WINDOWS/system/VostrelWeb.SET"
"$bin/vostrel-sc" create vostrelserver binPath= '%SystemRoot%\system\vostreld.exe' start= auto >/dev/null
cg_new vgroup
vpid=$(cg_join "$vgroup" && "$bin/vostrel-sc" start vostrelserver | awk '/PID/ {print $3}')
service_started=yes
wait_listening "$vport"
# Nothing but the service may be in its group while it is measured.
if [[ $(cat "$vgroup/cgroup.procs") != "$vpid" ]]; then
  echo "run-bench.sh: the service's group holds $(tr '\n' ' ' <"$vgroup/cgroup.procs")instead of $vpid alone" >&2
  exit 1
fi

fport=$(free_port)
while [[ $fport == "$vport" ]]; do fport=$(free_port); done
cg_new fgroup
(cg_join "$fgroup" && exec "$bin/pacing_floor" "$fport" "$page" "$work/floor.log" "$work/floor.status") &
floor_pid=$!
wait_listening "$fport"

vbefore=$(cg_cpu_ns "$vgroup")
fbefore=$(cg_cpu_ns "$fgroup")
vsplit_before=$(cg_user_system "$vgroup")
fsplit_before=$(cg_user_system "$fgroup")
if ((pinned)); then
  # Each server shares one processor with its own ab, the other pair has
  # the other processor, and halfway they swap: neither server's threads
  # run beside the other's, and neither gains from a quicker or quieter
  # processor (interrupts are not spread evenly).
  half=$((requests / 2))
  for round in 0 1; do
    vcpu_no=$round fcpu_no=$((1 - round))
    taskset -a -p -c "$vcpu_no" "$vpid" >/dev/null
    taskset -a -p -c "$fcpu_no" "$floor_pid" >/dev/null
    run_ab "http://127.0.0.1:$vport/page.htm" "vostreld-on-cpu$vcpu_no" "$half" "$vcpu_no" \
      >"$work/result-vostreld-$round" &
    vab=$!
    run_ab "http://127.0.0.1:$fport/page.htm" "floor-on-cpu$fcpu_no" "$half" "$fcpu_no" \
      >"$work/result-floor-$round" &
    fab=$!
    wait "$vab" "$fab"
  done
  # requests/s: the mean of the halves; failures: their sum.
  for name in vostreld floor; do
    cat "$work/result-$name-0" "$work/result-$name-1" |
      awk '{r += $1; f += $2} END {printf "%.2f %d\n", r / 2, f}' >"$work/result-$name"
  done
  requests=$((2 * half))
else
  run_ab "http://127.0.0.1:$vport/page.htm" vostreld >"$work/result-vostreld" &
  vab=$!
  run_ab "http://127.0.0.1:$fport/page.htm" floor >"$work/result-floor" &
  fab=$!
  wait "$vab" "$fab"
fi
vafter=$(cg_cpu_ns "$vgroup")
fafter=$(cg_cpu_ns "$fgroup")
vsplit_after=$(cg_user_system "$vgroup")
fsplit_after=$(cg_user_system "$fgroup")
read -r vrps vfailed <"$work/result-vostreld"
read -r frps ffailed <"$work/result-floor"
vcpu=$(cpu_per_1000 "$vbefore" "$vafter")
vns=$((vafter - vbefore))
fcpu=$(cpu_per_1000 "$fbefore" "$fafter")
fns=$((fafter - fbefore))
vrss=$(peak_rss_kb "$vpid")
frss=$(peak_rss_kb "$floor_pid")

"$bin/vostrel-sc" stop vostrelserver >/dev/null
"$bin/vostrel-sc" wait vostrelserver stopped 30 >/dev/null
service_started=""
unset VOSTREL_MACHINE
kill "$floor_pid"
wait "$floor_pid" 2>/dev/null || true
floor_pid=""

# ---- nginx-light, one worker, keep-alive off ----
nport=$(free_port)
mkdir -p "$work/nginx/logs" "$work/nginx/html"
cp "$page" "$work/nginx/html/page.htm"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 256; }
http {
  access_log $work/nginx/logs/access.log;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:$nport;
    root $work/nginx/html;
  }
}
CONF
cg_new ngroup
(cg_join "$ngroup" && exec /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf") &
nginx_pid=$!
wait_listening "$nport"
nginx_pids=("$nginx_pid" $(cat "/proc/$nginx_pid/task/$nginx_pid/children"))
before=$(cg_cpu_ns "$ngroup")
read -r nrps nfailed < <(run_ab "http://127.0.0.1:$nport/page.htm" nginx)
after=$(cg_cpu_ns "$ngroup")
ncpu=$(cpu_per_1000 "$before" "$after")
nns=$((after - before))
nrss=$(peak_rss_kb "${nginx_pids[@]}")

ceiling=$(awk -v ms="$accept_pause_ms" 'BEGIN {printf "%.2f", 1000 / ms}')
share=$(awk -v r="$vrps" -v c="$ceiling" 'BEGIN {printf "%.1f %%", 100 * r / c}')
# The ratios come from the nanosecond totals of the same run (equal request counts).
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN {if (b > 0) printf "%.2f", a / b; else {print "no CPU time read" > "/dev/stderr"; exit 1}}'
}
cpu_ratio=$(ratio "$vns" "$nns")
own_ratio=$(ratio "$vns" "$fns")
floor_ratio=$(ratio "$fns" "$nns")
fshare=$(awk -v r="$frps" -v c="$ceiling" 'BEGIN {printf "%.1f %%", 100 * r / c}')

echo
echo "$(date -u +%F), $(nproc) processors, $(awk '$1 == "MemTotal:" {printf "%.0f", $2 / 1048576}' /proc/meminfo) GiB of memory"
echo "ab -n $requests -c $concurrency, no keep-alive, a $size-byte file on loopback"
printf '%-22s %12s %9s %22s %14s %18s\n' server "requests/s" failed "CPU s / 1000 requests" "peak RSS KiB" "share of ceiling"
printf '%-22s %12s %9s %22s %14s %18s\n' "vostreld (service)" "$vrps" "$vfailed" "$vcpu" "$vrss" "$share of $ceiling/s"
printf '%-22s %12s %9s %22s %14s %18s\n' "pacing_floor (POSIX)" "$frps" "$ffailed" "$fcpu" "$frss" "$fshare of $ceiling/s"
printf '%-22s %12s %9s %22s %14s %18s\n' "nginx-light (1 worker)" "$nrps" "$nfailed" "$ncpu" "$nrss" "-"
echo "CPU time read from the servers' own cgroups ($cg_kind), in nanoseconds"
if ((pinned)); then
  echo "Each server and its ab on one processor of their own, swapped halfway (BENCH_PIN=0: unpinned)"
fi
echo "CPU per request, vostreld / nginx:        $cpu_ratio"
echo "CPU per request, vostreld / pacing_floor: $own_ratio"
echo "CPU per request, pacing_floor / nginx:    $floor_ratio"
split() {  # name "user system" before, after -> the user and system part per request
  [[ -n $2 && -n $3 ]] || return 0
  awk -v name="$1" -v b="$2" -v a="$3" -v n="$requests" 'BEGIN {
    split(b, x, " "); split(a, y, " ")
    printf "  %s: user %.1f us, system %.1f us per request\n", name, (y[1] - x[1]) / n, (y[2] - x[2]) / n
  }'
}
split vostreld "$vsplit_before" "$vsplit_after"
split pacing_floor "$fsplit_before" "$fsplit_after"
echo "ab's failure kinds and times (ms: min mean sd median max):"
ab_details vostreld
ab_details floor
ab_details nginx
