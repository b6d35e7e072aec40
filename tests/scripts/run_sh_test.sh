#!/usr/bin/env bash
# ./run.sh tried for real: a demo machine in a temporary folder, ports picked
# here, and the programs of the build under test (VOSTREL_BUILD_DIR), so
# nothing is built. Every service and server started here is stopped on every
# way out, by ./run.sh stop and by process id.
# Usage: run_sh_test.sh CASE SOURCE_DIR BUILD_DIR
#   CASE: keeps_owner_files | fails_readably | defined_targets | proxy
set -uo pipefail
case_name=$1
src=$2
build=$3
unset VOSTREL_PORT VOSTREL_MACHINE SystemRoot

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vostrel-run-sh.XXXXXX")
machines=()
helper_pids=()

# The process id that a machine's service reported last, if that process
# still runs the server.
service_pid() {
  local status="$1/scm/vostrelserver.status" pid
  [[ -f $status ]] || return 1
  pid=$(awk '{print $8}' "$status")
  [[ -n $pid && $pid != 0 && -r /proc/$pid/cmdline ]] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q vostreld || return 1
  echo "$pid"
}

cleanup() {
  local m pid
  for m in "${machines[@]}"; do
    VOSTREL_MACHINE=$m VOSTREL_BUILD_DIR=$build timeout 60 "$src/run.sh" stop >/dev/null 2>&1
    # The HTTPS front of ./run.sh proxy, by the process id in its folder.
    timeout 30 "$src/scripts/demo-proxy.sh" stop "$m/proxy" >/dev/null 2>&1
    if pid=$(service_pid "$m"); then kill -9 "$pid" 2>/dev/null; fi
  done
  for pid in "${helper_pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "FAILED: $*" >&2
  for f in "$scratch"/out "$scratch"/err; do
    [[ -f $f ]] && { echo "--- $(basename "$f"):"; cat -v "$f"; } >&2
  done
  exit 1
}

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# A new machine folder in $machine, known to the clean-up (not to be called
# in a subshell, which would keep it from the clean-up).
new_machine() {
  machine="$scratch/machine$((${#machines[@]} + 1))"
  mkdir -p "$machine"
  machines+=("$machine")
}

# run_sh MACHINE [VAR=VALUE...] -- ARGS: ./run.sh on that machine; its status
# in rc, its output in $scratch/out and $scratch/err.
run_sh() {
  local m=$1
  shift
  local vars=()
  while [[ $# -gt 0 && $1 != -- ]]; do vars+=("$1"); shift; done
  [[ ${1:-} == -- ]] && shift
  rc=0
  env VOSTREL_MACHINE="$m" VOSTREL_BUILD_DIR="$build" "${vars[@]}" \
    timeout 150 "$src/run.sh" "$@" >"$scratch/out" 2>"$scratch/err" || rc=$?
}

# The body of http://127.0.0.1:PORT/PATH.
fetch() { curl -sS --max-time 10 "http://127.0.0.1:$1/$2"; }

state() {
  VOSTREL_MACHINE=$1 "$build/bin/vostrel-sc" query vostrelserver 2>/dev/null | awk '/STATE/ {print $4}'
}

# The files an owner edits keep every byte across later starts; the port line
# changes only when VOSTREL_PORT is given, and only that line.
keeps_owner_files() {
  local m port1 port2 port3 system docroot settings owned
  new_machine
  m=$machine
  system="$m/c/WINDOWS/system"
  docroot="$m/c/Program Files/Vostrel Web Server"
  settings="$system/VostrelWeb.SET"
  port1=$(free_port)

  run_sh "$m" VOSTREL_PORT="$port1"
  ((rc == 0)) || fail "first start: status $rc"
  grep -qF "is running: http://127.0.0.1:$port1/" "$scratch/out" || fail "first start: URL with port $port1"
  [[ $(stat -c %a "$settings") == 600 ]] || fail "a new settings file is mode $(stat -c %a "$settings"), not 600"
  [[ $(sed -n 2p "$settings") == "$port1"$'\r' ]] || fail "a new settings file holds port $port1"
  fetch "$port1" index.htm | grep -q "Vostrel Web Server" || fail "the demo home page is served"

  # The owner's edits: the pages, a picture, the port and the password; the
  # settings file made readable by others by mistake.
  port2=$(free_port)
  owned="$scratch/owned"
  mkdir -p "$owned"
  printf '<HTML><BODY>My own home page %s</BODY></HTML>\n' "$RANDOM" >"$docroot/index.htm"
  printf '<HTML><BODY>About me</BODY></HTML>\n' >"$docroot/about.htm"
  printf 'not really a picture' >"$docroot/images/VBlogHeader.PNG"
  printf '127.0.0.1\r\n%s\r\nC:\\Program Files\\Vostrel Web Server\\\r\nmy own secret\r\n' "$port2" >"$settings"
  chmod 644 "$settings"
  cp -p "$docroot/index.htm" "$docroot/about.htm" "$docroot/images/VBlogHeader.PNG" "$settings" "$owned/"

  run_sh "$m"
  ((rc == 0)) || fail "start after the owner's edits: status $rc"
  grep -qF "is running: http://127.0.0.1:$port2/" "$scratch/out" || fail "the URL shows the owner's port $port2"
  grep -qF "password my own secret" "$scratch/out" || fail "the owner's password is shown"
  for f in index.htm about.htm; do cmp -s "$docroot/$f" "$owned/$f" || fail "$f was changed"; done
  cmp -s "$docroot/images/VBlogHeader.PNG" "$owned/VBlogHeader.PNG" || fail "the owner's picture was changed"
  cmp -s "$settings" "$owned/VostrelWeb.SET" || fail "the settings were changed without VOSTREL_PORT"
  [[ $(stat -c %a "$settings") == 600 ]] || fail "the settings file stays mode $(stat -c %a "$settings")"
  [[ $(fetch "$port2" index.htm) == "$(cat "$owned/index.htm")" ]] || fail "the owner's page is served on $port2"

  # VOSTREL_PORT: the port line alone changes.
  port3=$(free_port)
  run_sh "$m" VOSTREL_PORT="$port3"
  ((rc == 0)) || fail "start with VOSTREL_PORT=$port3: status $rc"
  grep -qF "is running: http://127.0.0.1:$port3/" "$scratch/out" || fail "the URL shows port $port3"
  printf '127.0.0.1\r\n%s\r\nC:\\Program Files\\Vostrel Web Server\\\r\nmy own secret\r\n' "$port3" \
    >"$scratch/expected.SET"
  cmp -s "$settings" "$scratch/expected.SET" || fail "VOSTREL_PORT changed more than the port line"
  [[ $(stat -c %a "$settings") == 600 ]] || fail "the settings file with a new port is mode $(stat -c %a "$settings")"
  for f in index.htm about.htm; do cmp -s "$docroot/$f" "$owned/$f" || fail "$f was changed by VOSTREL_PORT"; done
  [[ $(fetch "$port3" about.htm) == "$(cat "$owned/about.htm")" ]] || fail "the owner's page is served on $port3"

  run_sh "$m" -- stop
  ((rc == 0)) || fail "./run.sh stop: status $rc"
  grep -q "vostrelserver: STOPPED" "$scratch/out" || fail "./run.sh stop reports STOPPED"
  [[ $(state "$m") == STOPPED ]] || fail "the service is stopped"
  ! fetch "$port3" index.htm >/dev/null 2>&1 || fail "nothing answers on $port3 once stopped"
}

# A start that cannot serve fails: status non-zero, never "is running", the
# cause and the server's log as plain text, and the service stopped. Cases:
# another HTTP server on the port, another Vostrel machine's server on the
# port, an address the server cannot listen on.
fails_readably() {
  local m other port pid www err
  new_machine
  m=$machine
  www="$scratch/www"
  mkdir -p "$www"
  echo "someone else's site" >"$www/index.html"
  for holder in http_server other_vostrel bad_address; do
    port=$(free_port)
    # Each case starts from a machine that served well on a port of its own.
    run_sh "$m" VOSTREL_PORT="$(free_port)"
    ((rc == 0)) || fail "$holder: the machine serves before the case: status $rc"
    case $holder in
      http_server)
        python3 -m http.server --protocol HTTP/1.1 --bind 127.0.0.1 --directory "$www" "$port" \
          >/dev/null 2>&1 &
        pid=$!
        helper_pids+=("$pid")
        for _ in $(seq 1 100); do fetch "$port" index.html >/dev/null 2>&1 && break; sleep 0.1; done
        fetch "$port" index.html | grep -q "someone else" || fail "$holder: the other server answers"
        run_sh "$m" VOSTREL_PORT="$port"
        ;;
      other_vostrel)
        new_machine
        other=$machine
        run_sh "$other" VOSTREL_PORT="$port"
        ((rc == 0)) || fail "$holder: the other machine serves on $port: status $rc"
        run_sh "$m" VOSTREL_PORT="$port"
        ;;
      bad_address)
        # TEST-NET-1: an address of no interface of this host.
        sed -i '1s/^127\.0\.0\.1/192.0.2.1/' "$m/c/WINDOWS/system/VostrelWeb.SET"
        run_sh "$m" VOSTREL_PORT="$port"
        ;;
    esac
    err="$scratch/err"
    ((rc != 0)) || fail "$holder: ./run.sh succeeded"
    ! grep -q "is running" "$scratch/out" "$err" || fail "$holder: ./run.sh says the server is running"
    [[ $(state "$m") == STOPPED ]] || fail "$holder: the service is left $(state "$m")"
    grep -q "v1.1.5 started" "$err" || fail "$holder: the log of this start is shown"
    ! LC_ALL=C grep -aqP '[ \t]{3,}|[^\t\n -~]' "$err" || fail "$holder: NUL, padding or unprintable bytes in the output"
    case $holder in
      http_server | other_vostrel) grep -qF "Another program answers on 127.0.0.1:$port" "$err" ||
        fail "$holder: the port's other holder is named" ;;
      bad_address) grep -qi "address" "$err" || fail "$holder: the log's cause is shown" ;;
    esac
    if [[ $holder == http_server ]]; then
      kill "$pid" && wait "$pid" 2>/dev/null
    elif [[ $holder == other_vostrel ]]; then
      [[ $(state "$other") == RUNNING ]] || fail "$holder: the other machine's service was disturbed"
      run_sh "$other" -- stop
    else
      sed -i '1s/^192\.0\.2\.1/127.0.0.1/' "$m/c/WINDOWS/system/VostrelWeb.SET"
    fi
  done
}

# The detection of the applets' targets gives the same answer every time:
# ninja must never be cut off while it lists the targets.
defined_targets() {
  local list expected got
  list=$(ninja -C "$build" -t targets all) || fail "ninja lists the targets"
  expected=$(for name in vostreld vostrelmon vostrelsetup; do
    grep -q "^$name: " <<<"$list" && echo "$name"
  done)
  [[ $expected == vostreld* ]] || fail "the build defines vostreld"
  for i in $(seq 1 50); do
    got=$("$src/scripts/defined-targets.sh" "$build" vostreld vostrelmon vostrelsetup no-such-target) ||
      fail "run $i: the detection failed"
    [[ $got == "$expected" ]] || fail "run $i: found '${got//$'\n'/ }', not '${expected//$'\n'/ }'"
  done
}

# ./run.sh proxy: HTTPS through Debian's nginx on VOSTREL_TLS_PORT with a
# certificate made once per machine; a new start replaces the front, a plain
# ./run.sh and ./run.sh stop end it; a taken port fails readably and leaves
# nothing running.
proxy() {
  local m port tls tls2 tls3 cert_sum pid1 pid2 held direct
  new_machine
  m=$machine
  port=$(free_port)
  tls=$(free_port)
  nginx_pid() { "$src/scripts/demo-proxy.sh" pid "$m/proxy"; }
  https_body() { curl -sS --max-time 10 --cacert "$m/proxy/tls/cert.pem" "https://127.0.0.1:$1/$2"; }

  run_sh "$m" VOSTREL_PORT="$port" VOSTREL_TLS_PORT="$tls" -- proxy
  ((rc == 0)) || fail "./run.sh proxy: status $rc"
  grep -qF "HTTPS (nginx):    https://127.0.0.1:$tls/" "$scratch/out" || fail "the https address is printed"
  grep -qF "(https://127.0.0.1:$tls/JOURNAL_ADMIN)" "$scratch/out" || fail "the log-on address is the https one"
  pid1=$(nginx_pid) || fail "nginx runs for the machine"
  direct=$(fetch "$port" about.htm)
  [[ -n $direct && $(https_body "$tls" about.htm) == "$direct" ]] || fail "about.htm through https is the direct one"
  cert_sum=$(md5sum <"$m/proxy/tls/cert.pem")

  # Again, on another port: the same certificate, the old front gone.
  tls2=$(free_port)
  run_sh "$m" VOSTREL_TLS_PORT="$tls2" -- proxy
  ((rc == 0)) || fail "./run.sh proxy again: status $rc"
  [[ $(md5sum <"$m/proxy/tls/cert.pem") == "$cert_sum" ]] || fail "the certificate was made anew"
  pid2=$(nginx_pid) || fail "nginx runs after the second start"
  [[ $pid2 != "$pid1" ]] && ! kill -0 "$pid1" 2>/dev/null || fail "the first nginx ($pid1) still runs"
  [[ $(https_body "$tls2" about.htm) == "$direct" ]] || fail "about.htm through the new port"
  ! https_body "$tls" about.htm >/dev/null 2>&1 || fail "the old port $tls still answers"

  # A plain ./run.sh ends the front.
  run_sh "$m"
  ((rc == 0)) || fail "./run.sh after ./run.sh proxy: status $rc"
  ! kill -0 "$pid2" 2>/dev/null || fail "nginx ($pid2) runs on after a plain ./run.sh"
  [[ $(fetch "$port" about.htm) == "$direct" ]] || fail "the server serves after a plain ./run.sh"

  # The TLS port taken by another program.
  tls3=$(free_port)
  python3 -m http.server --bind 127.0.0.1 "$tls3" >/dev/null 2>&1 &
  held=$!
  helper_pids+=("$held")
  for _ in $(seq 1 100); do fetch "$tls3" "" >/dev/null 2>&1 && break; sleep 0.1; done
  run_sh "$m" VOSTREL_TLS_PORT="$tls3" -- proxy
  ((rc != 0)) || fail "./run.sh proxy on a taken port succeeded"
  grep -qF "The HTTPS front (nginx) did not start on 127.0.0.1:$tls3" "$scratch/err" || fail "the front's failure is named"
  grep -q "Address already in use" "$scratch/err" || fail "nginx's own reason is shown"
  ! grep -q "is running" "$scratch/out" || fail "./run.sh says the server is running"
  ! nginx_pid >/dev/null || fail "an nginx runs after the failed start"
  [[ $(state "$m") == STOPPED ]] || fail "the service is left $(state "$m") after the failed front"
  kill "$held" && wait "$held" 2>/dev/null

  run_sh "$m" VOSTREL_TLS_PORT=443x -- proxy
  ((rc == 2)) && grep -q "VOSTREL_TLS_PORT must be a port" "$scratch/err" || fail "VOSTREL_TLS_PORT=443x: status $rc"

  run_sh "$m" VOSTREL_TLS_PORT="$tls" -- proxy
  ((rc == 0)) || fail "./run.sh proxy after the failure: status $rc"
  pid1=$(nginx_pid) || fail "nginx runs"
  run_sh "$m" -- stop
  ((rc == 0)) || fail "./run.sh stop: status $rc"
  grep -q "Stopping the HTTPS front" "$scratch/out" || fail "./run.sh stop names the front"
  ! kill -0 "$pid1" 2>/dev/null || fail "nginx ($pid1) runs on after ./run.sh stop"
  [[ $(state "$m") == STOPPED ]] || fail "the service runs on after ./run.sh stop"
  ! https_body "$tls" about.htm >/dev/null 2>&1 || fail "https still answers after ./run.sh stop"
}

case $case_name in
  keeps_owner_files | fails_readably | defined_targets | proxy) "$case_name" ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac
echo "$case_name: passed"
