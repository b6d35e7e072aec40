#!/usr/bin/env bash
# Builds the release programs and runs the server as the service
# "vostrelserver" on the demo machine (./machine, or $VOSTREL_MACHINE).
#   ./run.sh        build, lay out what the machine lacks, (re)start the service, print the URL
#   ./run.sh stop   stop the service (and the HTTPS front of ./run.sh proxy)
#   ./run.sh proxy  as ./run.sh, then HTTPS in front of it: Debian's nginx with
#                   the site deploy/nginx/vostrel.conf, on VOSTREL_TLS_PORT
#                   (default 8443), with a self-signed certificate kept in the
#                   machine's proxy/ folder
#   ./run.sh manager  as ./run.sh, then open the manager window (vostrelmon)
#   ./run.sh installer  build, lay out the machine, open the installer window (vostrelsetup)
# VOSTREL_PORT=N first sets the port line of the machine's VostrelWeb.SET to N.
# VOSTREL_BUILD_DIR=DIR takes the programs of that already built tree (DIR/bin)
# as they are, instead of building the release preset.
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")"

# The service's fixed values, shared with the installer.
def() { sed -n "s/^$1=//p" installer/service.def; }
service=$(def name)

# A port is a number from 1 to 65535, written without sign or leading zero.
is_port() { [[ $1 =~ ^[1-9][0-9]{0,4}$ ]] && (($1 <= 65535)); }

mode=${1:-}
new_port=${VOSTREL_PORT:-}
if [[ -n $new_port ]] && ! is_port "$new_port"; then
  echo "VOSTREL_PORT must be a port number from 1 to 65535, not '$new_port'" >&2
  exit 2
fi
tls_port=${VOSTREL_TLS_PORT:-8443}
if [[ $mode == proxy ]] && ! is_port "$tls_port"; then
  echo "VOSTREL_TLS_PORT must be a port number from 1 to 65535, not '$tls_port'" >&2
  exit 2
fi
machine=${VOSTREL_MACHINE:-$PWD/machine}
[[ $machine == /* ]] || machine=$caller/$machine
mkdir -p "$machine"
export VOSTREL_MACHINE
VOSTREL_MACHINE=$(cd "$machine" && pwd)
unset SystemRoot
if [[ -n ${VOSTREL_BUILD_DIR:-} ]]; then
  build=$VOSTREL_BUILD_DIR
  [[ $build == /* ]] || build=$caller/$build
else
  build=build/release
fi
bin=$build/bin
sc="$bin/vostrel-sc"
system="$VOSTREL_MACHINE/c/WINDOWS/system"
log="$system/VostrelWeb.log"
proxy_dir="$VOSTREL_MACHINE/proxy"

state() { "$sc" query "$service" 2>/dev/null | awk '/STATE/ {print $4}'; }

stop_service() {
  [[ -x "$sc" ]] || return 0
  case "$(state)" in
    RUNNING | STOP_PENDING | START_PENDING)
      echo "Stopping $service ..."
      "$sc" stop "$service" >/dev/null || true
      "$sc" wait "$service" stopped 40 >/dev/null
      ;;
  esac
}

# The HTTPS front of ./run.sh proxy, when one runs for this machine.
stop_proxy() {
  if scripts/demo-proxy.sh pid "$proxy_dir" >/dev/null 2>&1; then
    echo "Stopping the HTTPS front (nginx) ..."
    scripts/demo-proxy.sh stop "$proxy_dir"
  fi
}

if [[ $mode == stop ]]; then
  stop_proxy
  stop_service
  echo "$service: $(state || true)"
  exit 0
fi

if [[ $mode == installer && -z ${DISPLAY:-} ]]; then
  echo "The installer window needs an X display: set DISPLAY, or run: xvfb-run ./run.sh installer" >&2
  exit 1
fi

if [[ $mode == proxy ]]; then
  scripts/ensure-packages.sh proxy
fi
if [[ -z ${VOSTREL_BUILD_DIR:-} ]]; then
  scripts/ensure-packages.sh build
  cmake --preset release >/dev/null
  # The applets are built where FLTK was found.
  optional=$(scripts/defined-targets.sh "$build" vostrelmon vostrelsetup)
  # shellcheck disable=SC2086 # one target name a word
  cmake --build --preset release --target vostreld vostrel-sc vostrel-log $optional
fi
for program in vostreld vostrel-sc; do
  if [[ ! -x $bin/$program ]]; then
    echo "$bin/$program is missing: build it first" >&2
    exit 1
  fi
done

stop_proxy
stop_service
scripts/demo-machine.sh "$VOSTREL_MACHINE" "$bin/vostreld" "$new_port"

# What the server will use: the configuration as the machine holds it now.
config=$(find "$system" -maxdepth 1 -iname VostrelWeb.SET -print -quit)
setting() { sed -n "$1p" "$config" | tr -d '\r'; }
port=$(setting 2)
if ! is_port "$port"; then
  echo "The port line (line 2) of $config holds '$port', not a port from 1 to 65535:" \
    "correct it, or give one: VOSTREL_PORT=8080 ./run.sh" >&2
  exit 1
fi
address=$(setting 1)
# The HTTPS front listens where the server does.
listen_address=${address:-0.0.0.0}
# A server listening on every address answers on the loopback one.
[[ -z $address || $address == 0.0.0.0 ]] && address=127.0.0.1
password=$(setting 4)

if [[ $mode == installer ]]; then
  echo "Opening the installer window (vostrelsetup) on $VOSTREL_MACHINE ..."
  "$bin/vostrelsetup"
  now=$(state || true)
  echo "$service: ${now:-not installed}"
  [[ $now == RUNNING ]] && echo "  serving http://$address:$port/"
  exit 0
fi

if ! "$sc" query "$service" >/dev/null 2>&1; then
  case "$(def start_type)" in 2) start=auto ;; 3) start=demand ;; *) start=disabled ;; esac
  [[ $(def service_type) == 16 && $(def error_control) == 1 ]] || {
    echo "installer/service.def: vostrel-sc creates only own-process services with normal error control" >&2
    exit 1
  }
  "$sc" create "$service" binPath= "$(def binary_path)" type= own start= "$start" error= normal \
    DisplayName= "$(def display_name)" >/dev/null
fi

# The log's entries since byte offset $1 (at most the last eight), one a line.
# The log holds fixed-size entries, each cut off by a NUL and padded: the NUL,
# the padding and any other unprintable byte are left out.
log_entries() {
  [[ -f $log ]] || return 0
  tail -c +"$(($1 + 1))" "$log" | tr '\0\r' '\n' | LC_ALL=C tr -c '\n\t[:print:]' '?' |
    awk '{ gsub(/[ \t]+/, " "); sub(/^ /, ""); sub(/ $/, "") }
         $0 == "" { next }
         /^Log: / || n == 0 { entry[++n] = $0; next }
         { entry[n] = entry[n] " " $0 }
         END { for (i = n > 8 ? n - 7 : 1; i <= n; i++) print "  " entry[i] }'
}

# Ends the start as a failure: the reason, the service's exit codes once it
# has stopped, what the server logged since it was started; then the service
# is stopped.
fail() {
  echo "$1" >&2
  local status
  status=$("$sc" query "$service" 2>/dev/null || true)
  if [[ $status == *STOPPED* ]]; then
    echo "$service has stopped: exit code $(awk '/WIN32_EXIT_CODE/ {print $3}' <<<"$status")," \
      "service exit code $(awk '/SERVICE_EXIT_CODE/ {print $3}' <<<"$status")." >&2
  fi
  local entries
  entries=$(log_entries "$log_start" || true)
  if [[ -n $entries ]]; then
    echo "The server's log since this start ($log):" >&2
    echo "$entries" >&2
  else
    echo "The server logged nothing since this start ($log)." >&2
  fi
  stop_service
  exit 1
}

# Asks for the head of "/" as the manager's on-line probe does, and looks for
# the fixed Date line that every answer of our server carries
# (server/http/HeaderTexts.h); other servers send the date of the day.
# Status 0: our server answered; 2: another server answered; else no answer.
# In a process of its own, so that a connection that hangs can be ended.
probe() {
  # shellcheck disable=SC2016 # expanded by the inner shell
  timeout 8 bash -c '
    exec 3<>"/dev/tcp/$1/$2" || exit 1
    printf "HEAD / HTTP/1.0\r\n\r\n" >&3
    IFS= read -r -t 5 line <&3 || exit 1
    [[ $line == "HTTP/1.1 "* ]] || exit 2
    for _ in {1..20}; do
      IFS= read -r -t 5 line <&3 || exit 2
      [[ $line == "$3" ]] && exit 0
      [[ $line == "$4" || -z $line ]] && exit 2
    done
    exit 2' probe "$address" "$port" $'Date: Mon, 17 Apr 2004 19:33:22 GMT\r' $'\r' 2>/dev/null
}

# True when process $1 holds a listening TCP socket on $port; true as well
# where the kernel's socket tables cannot be read.
listens_on_port() {
  [[ -r /proc/net/tcp ]] || return 0
  local hex tables=(/proc/net/tcp) inodes fd target inode
  [[ -r /proc/net/tcp6 ]] && tables+=(/proc/net/tcp6)
  hex=$(printf ':%04X' "$port")
  # Rows: number, local address:port (hex), remote, state (0A: listening), ..., inode.
  inodes=$(awk -v p="$hex" 'substr($2, length($2) - 4) == p && $4 == "0A" {print $10}' "${tables[@]}")
  for fd in /proc/"$1"/fd/*; do
    target=$(readlink "$fd" 2>/dev/null) || continue
    for inode in $inodes; do
      [[ $target == "socket:[$inode]" ]] && return 0
    done
  done
  return 1
}

# A loopback port that nothing listens on, for the front's pace server.
free_port() {
  local p _
  for _ in $(seq 1 200); do
    p=$((20000 + RANDOM % 40000))
    [[ $p == "$port" || $p == "$tls_port" ]] && continue
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return 0; }
  done
  return 1
}

# Starts nginx with the site in front of the running server and waits until
# a page comes through it; a failure stops the service too.
start_proxy() {
  local why="" pace _
  if ! pace=$(free_port); then
    why="no free loopback port for nginx's pace server"
  elif ! scripts/demo-proxy.sh config "$proxy_dir" "$address" "$port" "$listen_address" "$tls_port" "$pace" ||
    ! why=$(scripts/demo-proxy.sh start "$proxy_dir" 2>&1); then
    why=${why:-"scripts/demo-proxy.sh config failed"}
  else
    # Our server's fixed Expires line, passed on by nginx: the answer came
    # through the front from the server.
    for _ in $(seq 1 50); do
      if curl -sk -o /dev/null -D - --max-time 5 "https://$address:$tls_port/" 2>/dev/null |
        grep -q '^Expires: Mon, 17 Apr 2004 19:33:22 GMT'; then
        return 0
      fi
      sleep 0.2
    done
    why="no page came through https://$address:$tls_port/ within 10 seconds; nginx's log: $proxy_dir/logs/error.log"
  fi
  echo "The HTTPS front (nginx) did not start on $listen_address:$tls_port: $why" >&2
  echo "Choose another port (VOSTREL_TLS_PORT=8444 ./run.sh proxy) or stop what holds it." >&2
  scripts/demo-proxy.sh stop "$proxy_dir" || true
  stop_service
  exit 1
}

log_start=$(stat -c %s "$log" 2>/dev/null || echo 0)
if ! started=$("$sc" start "$service" 2>&1); then
  fail "$service did not start: $(echo "$started" | sed -n 's/^\[SC\] //p' | head -n 1) $(echo "$started" | sed -n 3p)"
fi
pid=$(awk '/PID/ {print $3}' <<<"$started")

deadline=$((SECONDS + 20))
while ((SECONDS < deadline)); do
  now=$(state || true)
  if [[ $now != RUNNING && $now != START_PENDING ]]; then
    fail "$service ended during its start (state ${now:-unknown}); it does not serve on $address:$port."
  fi
  answer=0
  probe || answer=$?
  if ((answer == 0)) && [[ -n $pid ]] && ! listens_on_port "$pid"; then answer=2; fi
  if ((answer == 2)); then
    # Time for the server to log its own failure to take the port.
    sleep 2
    fail "Another program answers on $address:$port, not $service: stop it, or choose another port: VOSTREL_PORT=8081 ./run.sh"
  fi
  if ((answer == 0)) && [[ $(state || true) == RUNNING ]]; then
    logon_url="http://$address:$port/JOURNAL_ADMIN"
    if [[ $mode == proxy ]]; then
      start_proxy
      logon_url="https://$address:$tls_port/JOURNAL_ADMIN"
    fi
    echo
    echo "Vostrel Web Server is running: http://$address:$port/"
    if [[ $mode == proxy ]]; then
      echo "  HTTPS (nginx):    https://$address:$tls_port/"
      echo "  certificate:      $proxy_dir/tls/cert.pem (self-signed: curl --cacert it, or -k)"
    fi
    echo "  machine:          $VOSTREL_MACHINE"
    echo "  journal log-on:   user name Chief, password $password   ($logon_url)"
    echo "  log:              $log"
    echo "  stop it with:     ./run.sh stop"
    if [[ $mode == manager ]]; then
      echo "Opening the manager window (vostrelmon) ..."
      exec "$bin/vostrelmon"
    fi
    exit 0
  fi
  sleep 0.2
done
fail "The server did not answer on $address:$port within 20 seconds."
