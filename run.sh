#!/usr/bin/env bash
# Builds the release programs and runs the server as the service
# "vostrelserver" on the demo machine (./machine, or $VOSTREL_MACHINE).
#   ./run.sh        build, lay out the machine, (re)start the service, print the URL
#   ./run.sh stop   stop the service
#   ./run.sh manager  as ./run.sh, then open the manager window (vostrelmon)
#   ./run.sh installer  build, lay out the machine, open the installer window (vostrelsetup)
set -euo pipefail
cd "$(dirname "$0")"

# The service's fixed values, shared with the installer.
def() { sed -n "s/^$1=//p" installer/service.def; }
service=$(def name)
port=${VOSTREL_PORT:-8080}
if ! [[ $port =~ ^[0-9]+$ ]] || ((port < 1 || port > 65535)); then
  echo "VOSTREL_PORT must be a port number from 1 to 65535, not '$port'" >&2
  exit 2
fi
machine=${VOSTREL_MACHINE:-$PWD/machine}
mkdir -p "$machine"
export VOSTREL_MACHINE
VOSTREL_MACHINE=$(cd "$machine" && pwd)
unset SystemRoot
bin=build/release/bin
sc="$bin/vostrel-sc"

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

# The server answers a HEAD request (as the manager's on-line probe does).
answers() (
  exec 3<>"/dev/tcp/127.0.0.1/$port" || exit 1
  printf 'HEAD / HTTP/1.0\r\n\r\n' >&3
  line=""
  IFS= read -r -t 5 line <&3 || true
  [[ $line == HTTP/1.1* ]]
)

if [[ ${1:-} == stop ]]; then
  stop_service
  echo "$service: $(state || true)"
  exit 0
fi

if [[ ${1:-} == installer && -z ${DISPLAY:-} ]]; then
  echo "The installer window needs an X display: set DISPLAY, or run: xvfb-run ./run.sh installer" >&2
  exit 1
fi

scripts/ensure-packages.sh build
cmake --preset release >/dev/null
targets=(vostreld vostrel-sc)
for optional in vostrelmon vostrelsetup; do
  if ninja -C build/release -t targets all 2>/dev/null | grep -q "^$optional:"; then
    targets+=("$optional")
  fi
done
cmake --build --preset release --target "${targets[@]}"

stop_service
password=$(scripts/demo-machine.sh "$VOSTREL_MACHINE" "$bin/vostreld" "$port" | sed -n 's/^password: //p')

if [[ ${1:-} == installer ]]; then
  echo "Opening the installer window (vostrelsetup) on $VOSTREL_MACHINE ..."
  "$bin/vostrelsetup"
  now=$(state || true)
  echo "$service: ${now:-not installed}"
  [[ $now == RUNNING ]] && echo "  serving http://127.0.0.1:$port/"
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
"$sc" start "$service" >/dev/null

for _ in $(seq 1 100); do
  if answers 2>/dev/null; then
    log="$VOSTREL_MACHINE/c/WINDOWS/system/VostrelWeb.log"
    echo
    echo "Vostrel Web Server is running: http://127.0.0.1:$port/"
    echo "  machine:          $VOSTREL_MACHINE"
    echo "  journal log-on:   user name Chief, password $password   (http://127.0.0.1:$port/JOURNAL_ADMIN)"
    echo "  log:              $log"
    echo "  stop it with:     ./run.sh stop"
    if [[ ${1:-} == manager ]]; then
      echo "Opening the manager window (vostrelmon) ..."
      exec "$bin/vostrelmon"
    fi
    exit 0
  fi
  sleep 0.2
done
echo "The server did not answer on port $port (is another program using it?). Last log entries:" >&2
tail -c 1200 "$VOSTREL_MACHINE/c/WINDOWS/system/VostrelWeb.log" 2>/dev/null | tr -s '\r\n ' >&2 || true
echo >&2
stop_service
exit 1
