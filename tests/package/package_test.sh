#!/usr/bin/env bash
# The Debian packages tried for real on this host.
#   build      cmake --build --preset release --target package (build/release)
#   contents   their control fields and file lists; lintian finds nothing
#   lifecycle  (root) dpkg -i; the unit's start command run as the unit runs
#              it, in the background; the site, a journal save, the log
#              rotated while the server serves; SIGTERM and a clean stop;
#              an upgrade over itself while the service runs; dpkg -r; dpkg -P
# Every step undoes itself on failure: the processes started here are
# stopped by process id, and a package installed here is purged.
# Usage: package_test.sh CASE SOURCE_DIR
set -uo pipefail
case_name=$1
src=$2
release=$src/build/release
version=$(sed -n 's/^project(vostrel VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
deb=$release/vostrel_${version}_amd64.deb
applets_deb=$release/vostrel-applets_${version}_amd64.deb
unit=/lib/systemd/system/vostrel.service
home=/var/lib/vostrel
machine=$home/machine
system=$machine/c/WINDOWS/system
settings=$system/VostrelWeb.SET
docroot="$machine/c/Program Files/Vostrel Web Server"
restart_mark=/run/vostrel.restart-after-upgrade

scratch=$(mktemp -d "${TMPDIR:-/tmp}/vostrel-package.XXXXXX")
run_pid=""
helper_pids=()
installed_here=0

fail() {
  echo "FAILED: $*" >&2
  for f in "$scratch"/run.out "$scratch"/run.err "$scratch"/dpkg.out; do
    [[ -s $f ]] && { echo "--- $(basename "$f"):"; tail -n 40 "$f"; } >&2
  done
  exit 1
}

# The process id of the server as the service reported it last, while that
# process still runs the server.
server_pid() {
  local status=$machine/scm/vostrelserver.status pid
  [[ -f $status ]] || return 1
  pid=$(awk '{print $8}' "$status")
  [[ -n $pid && $pid != 0 && -r /proc/$pid/cmdline ]] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q vostreld || return 1
  echo "$pid"
}

# True while the process runs: a zombie that nobody reaps (a server whose
# starter has ended, on a host whose first process reaps none) has ended.
process_runs() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  [[ ${stat##*) } != Z* ]]
}

# Ends the unit's process as systemd would, by its id: SIGTERM, then SIGKILL
# after the unit's stop time-out. Its status in run_status.
stop_run() {
  run_status=""
  [[ -n $run_pid ]] || return 0
  kill -TERM "$run_pid" 2>/dev/null
  for _ in $(seq 1 900); do
    kill -0 "$run_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$run_pid" 2>/dev/null; then
    kill -KILL "$run_pid" 2>/dev/null
  fi
  wait "$run_pid"
  run_status=$?
  run_pid=""
}

cleanup() {
  local pid
  for pid in "${helper_pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  stop_run
  if pid=$(server_pid); then kill -KILL "$pid" 2>/dev/null; fi
  if ((installed_here)); then
    dpkg_locked -P vostrel-applets vostrel >/dev/null 2>&1 ||
      echo "cleanup: dpkg -P vostrel-applets vostrel failed" >&2
  fi
  rm -f "$restart_mark"
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# dpkg, waiting while another dpkg or apt holds the lock (up to two minutes).
dpkg_locked() {
  local rc
  for _ in $(seq 1 120); do
    dpkg "$@" >"$scratch/dpkg.out" 2>&1 && return 0
    rc=$?
    grep -q "lock" "$scratch/dpkg.out" || { cat "$scratch/dpkg.out"; return "$rc"; }
    sleep 1
  done
  cat "$scratch/dpkg.out"
  return 1
}

package_state() { dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null | tr -d ' '; }

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

fetch() { curl -sS --max-time 10 "http://127.0.0.1:$port/$1"; }

# A command as the service's user, on the package's machine.
as_vostrel() {
  setpriv --reuid=vostrel --regid=vostrel --init-groups -- \
    env -i PATH=/usr/bin:/bin HOME=$home VOSTREL_MACHINE=$machine "$@"
}

state() { as_vostrel vostrel-sc query vostrelserver 2>/dev/null | awk '/STATE/ {print $4}'; }

build() {
  cd "$src" || fail "no source folder $src"
  cmake --preset release >/dev/null || fail "cmake --preset release"
  cmake --build --preset release --target package || fail "cmake --build --preset release --target package"
  [[ -f $deb && -f $applets_deb ]] || fail "the build made no $deb and $applets_deb"
}

# The fields and files each package must have, and nothing else in them.
contents() {
  [[ -f $deb && -f $applets_deb ]] || fail "no packages in $release: run the build case first"
  local field want got
  while IFS='|' read -r field want; do
    got=$(dpkg-deb -f "$deb" "$field")
    # shellcheck disable=SC2053 # the wanted value is a pattern: versions vary by host
    [[ $got == $want ]] || fail "vostrel's $field is '$got', not '$want'"
  done <<EOF
Package|vostrel
Version|$version
Architecture|amd64
Section|httpd
Priority|optional
Depends|adduser, libc6 (>= *), libgcc-s1 (>= *), libstdc++6 (>= *)
Recommends|logrotate
Suggests|vostrel-applets
Description|small single-host web server with a personal journal*
EOF
  # The server host needs no toolkit: FLTK and X belong to the applets.
  ! dpkg-deb -f "$deb" Depends | grep -Eq 'fltk|libx11|fonts' || fail "vostrel depends on the applets' toolkit"
  while IFS='|' read -r field want; do
    got=$(dpkg-deb -f "$applets_deb" "$field")
    # shellcheck disable=SC2053 # as above
    [[ $got == $want ]] || fail "vostrel-applets' $field is '$got', not '$want'"
  done <<EOF
Package|vostrel-applets
Version|$version
Architecture|amd64
Depends|vostrel (= $version), fonts-liberation, *libfltk1.3 (>= *)*libx11-6*
EOF
  # File lists: the regular files and links, as dpkg-deb lists them.
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$scratch/files"
  sort >"$scratch/expected" <<'EOF'
./etc/logrotate.d/vostrel
./lib/systemd/system/vostrel.service
./usr/bin/vostrel-log
./usr/bin/vostrel-sc
./usr/lib/vostrel/demo-machine.sh
./usr/lib/vostrel/vostreld
./usr/share/doc/vostrel/README.md
./usr/share/doc/vostrel/changelog.gz
./usr/share/doc/vostrel/copyright
./usr/share/man/man1/vostrel-log.1.gz
./usr/share/man/man1/vostrel-sc.1.gz
./usr/share/vostrel/demo-images/VBlogBackGround.PNG
./usr/share/vostrel/demo-images/VBlogBackground2.PNG
./usr/share/vostrel/demo-images/VBlogBackground3.PNG
./usr/share/vostrel/demo-images/VBlogHeader.PNG
./usr/share/vostrel/demo-images/VBlogHeader2.PNG
./usr/share/vostrel/demo-images/VBlogHeader3.PNG
./usr/share/vostrel/demo-images/VBlogLeft.PNG
./usr/share/vostrel/demo-images/VBlogLeft3.PNG
./usr/share/vostrel/demo-images/VBlogNext.PNG
./usr/share/vostrel/demo-images/VBlogPix1.PNG
./usr/share/vostrel/demo-images/VBlogPix2.PNG
./usr/share/vostrel/demo-images/VBlogPrevious.PNG
./usr/share/vostrel/service.def
EOF
  diff "$scratch/expected" "$scratch/files" >&2 || fail "vostrel's files differ from the list (< wanted, > found)"
  dpkg-deb -c "$applets_deb" | awk '$1 !~ /^d/ {print $6}' | sort >"$scratch/files"
  sort >"$scratch/expected" <<'EOF'
./usr/bin/vostrelmon
./usr/bin/vostrelsetup
./usr/share/doc/vostrel-applets/changelog.gz
./usr/share/doc/vostrel-applets/copyright
./usr/share/man/man1/vostrelmon.1.gz
./usr/share/man/man1/vostrelsetup.1.gz
EOF
  diff "$scratch/expected" "$scratch/files" >&2 || fail "vostrel-applets' files differ from the list (< wanted, > found)"
  # The maintainer scripts run as programs; the log rule is a conffile.
  dpkg-deb -e "$deb" "$scratch/control"
  for script in postinst prerm postrm; do
    [[ -x $scratch/control/$script ]] || fail "the package's $script is not executable"
  done
  [[ $(cat "$scratch/control/conffiles") == /etc/logrotate.d/vostrel ]] || fail "conffiles: $(cat "$scratch/control/conffiles")"
  # The unit: the foreground manager as vostrel, stopped by SIGTERM to it
  # alone, and hardened as Debian's daemons are.
  dpkg-deb --fsys-tarfile "$deb" | tar -xO ./lib/systemd/system/vostrel.service >"$scratch/unit"
  for line in User=vostrel ExecStart=/usr/bin/vostrel-sc\ run KillMode=mixed NoNewPrivileges=yes \
    ProtectSystem=strict ReadWritePaths=/var/lib/vostrel PrivateTmp=yes \
    Environment=VOSTREL_MACHINE=/var/lib/vostrel/machine WantedBy=multi-user.target; do
    grep -qxF "$line" "$scratch/unit" || fail "the unit has no line $line"
  done
  # No error and no warning; the informational tags are left alone.
  command -v lintian >/dev/null || fail "lintian is not installed (scripts/ensure-packages.sh test)"
  lintian --fail-on error,warning "$deb" "$applets_deb" >"$scratch/lintian" 2>&1 ||
    { cat "$scratch/lintian" >&2; fail "lintian found errors or warnings"; }
  ! grep -E '^[EW]: ' "$scratch/lintian" >&2 || fail "lintian reports errors or warnings"
}

# The unit's start command as systemd runs it: its user, umask, folder and
# environment, in the foreground of a process of the test's.
start_unit() {
  value() { sed -n "s/^$1=//p" "$unit"; }
  local user environment command umask_value folder
  user=$(value User)
  environment=$(value Environment)
  command=$(value ExecStart)
  umask_value=$(value UMask)
  folder=$(value WorkingDirectory)
  [[ $user == vostrel && -n $command ]] || fail "the unit names user '$user' and command '$command'"
  # shellcheck disable=SC2086 # the unit's words, split as systemd splits them
  (cd "$folder" && umask "$umask_value" &&
    exec setpriv --reuid="$user" --regid="$user" --init-groups --no-new-privs -- \
      env -i PATH=/usr/bin:/bin HOME=$home $environment $command) >"$scratch/run.out" 2>"$scratch/run.err" &
  run_pid=$!
  for _ in $(seq 1 150); do
    [[ $(state) == RUNNING ]] && fetch index.htm >/dev/null 2>&1 && return 0
    kill -0 "$run_pid" 2>/dev/null || fail "the unit's process ended at its start"
    sleep 0.2
  done
  fail "the service did not serve on port $port within 30 seconds"
}

# SIGTERM to the unit's process: it exits 0 once the server has stopped on
# the shutdown control, and the server's process is gone.
stop_unit_cleanly() {
  local server
  server=$(server_pid) || fail "no server process before the stop"
  stop_run
  ((run_status == 0)) || fail "the unit's process exited with status $run_status after SIGTERM"
  grep -q "vostrelserver: shutdown control sent" "$scratch/run.err" || fail "no shutdown control was sent"
  grep -q "every service has stopped" "$scratch/run.err" || fail "the unit's process did not see the service stop"
  [[ $(state) == STOPPED ]] || fail "the service is $(state) after the stop"
  as_vostrel vostrel-sc query vostrelserver | grep -Eq 'WIN32_EXIT_CODE +: 0 ' || fail "the service stopped with an error"
  ! process_runs "$server" || fail "the server's process $server still runs"
}

# The log's connection entries in every file of the log, rotated ones too.
count_connections() {
  local f
  for f in "$system"/VostrelWeb.log*; do gzip -dcf "$f"; done | vostrel-log - | grep -c " accessed the following:"
}

# Each log file begins with an entry, and holds whole 150-byte entries (as
# written, before each line feed got its CR): no hole, no cut entry.
check_log_files() {
  local f bytes feeds
  for f in "$system"/VostrelWeb.log*; do
    gzip -dcf "$f" >"$scratch/log"
    [[ $(head -c 8 "$scratch/log") == $'\r\r\nLog: ' ]] ||
      fail "$(basename "$f") does not begin with an entry: $(head -c 16 "$scratch/log" | od -An -c)"
    bytes=$(stat -c %s "$scratch/log")
    feeds=$(tr -cd '\n' <"$scratch/log" | wc -c)
    (((bytes - feeds) % 150 == 0)) || fail "$(basename "$f") holds a cut entry or a hole ($bytes bytes)"
  done
}

# Requests while the log is rotated three times: every connection is in the
# log once, every rotation left a file of its own, the server writes to a new
# VostrelWeb.log afterwards, and vostrel-log -f followed it through.
rotate_while_serving() {
  local before after served follower
  before=$(count_connections)
  VOSTREL_MACHINE=$machine vostrel-log -n 0 -f >"$scratch/follow" 2>&1 &
  follower=$!
  helper_pids+=("$follower")
  sleep 1 # it has read to the end before the traffic begins
  (
    ok=0
    for _ in $(seq 1 240); do
      curl -s -o /dev/null --max-time 10 "http://127.0.0.1:$port/index.htm" && ok=$((ok + 1))
    done
    echo "$ok" >"$scratch/served"
  ) &
  local traffic=$!
  helper_pids+=("$traffic")
  for _ in 1 2 3; do
    sleep 1.5
    logrotate -f -s "$scratch/logrotate.state" /etc/logrotate.d/vostrel || fail "logrotate failed"
  done
  wait "$traffic"
  served=$(cat "$scratch/served")
  ((served > 100)) || fail "only $served of the requests during the rotations were served"
  fetch about.htm >/dev/null || fail "about.htm after the rotations"
  served=$((served + 1))
  sleep 2 # vostrel-log -f looks every quarter second
  kill "$follower" && wait "$follower" 2>/dev/null
  after=$(count_connections)
  ((after - before == served)) || fail "$served connections served, $((after - before)) in the log"
  for f in VostrelWeb.log VostrelWeb.log.1 VostrelWeb.log.2.gz VostrelWeb.log.3.gz; do
    [[ -s $system/$f ]] || fail "no $f after three rotations"
  done
  vostrel-log "$system/VostrelWeb.log" | grep -q "about.htm" || fail "the server does not write to the new VostrelWeb.log"
  check_log_files
  [[ $(grep -c " accessed the following:" "$scratch/follow") == "$served" ]] ||
    fail "vostrel-log -f printed $(grep -c " accessed the following:" "$scratch/follow") of $served connections"
}

lifecycle() {
  if [[ $(id -u) != 0 ]]; then
    echo "lifecycle: needs root (dpkg -i); skipped"
    exit 77
  fi
  [[ -f $deb && -f $applets_deb ]] || fail "no packages in $release: run the build case first"
  for p in vostrel vostrel-applets; do
    [[ -z $(package_state "$p") || $(package_state "$p") == un ]] ||
      fail "$p is installed on this host ($(package_state "$p")): this test installs and purges its own"
  done
  ! getent passwd vostrel >/dev/null || fail "a user vostrel exists already: this test would remove it"
  [[ ! -e $home ]] || fail "$home exists already: this test would remove it"
  for tool in logrotate systemd-analyze setpriv curl; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/ensure-packages.sh test)"
  done

  # Installed: the user, the machine laid out and owned by it, the service.
  installed_here=1
  dpkg_locked -i "$deb" "$applets_deb" || fail "dpkg -i"
  [[ $(package_state vostrel) == ii && $(package_state vostrel-applets) == ii ]] || fail "the packages are not installed"
  getent passwd vostrel | awk -F: '$3 >= 1000 || $6 != "/var/lib/vostrel" || $7 !~ /nologin|false/ {exit 1}' ||
    fail "vostrel is no system user with home $home: $(getent passwd vostrel)"
  [[ $(stat -c '%U %a' "$settings") == "vostrel 600" ]] || fail "the settings are $(stat -c '%U %a' "$settings")"
  [[ -z $(find "$home" ! -user vostrel -print -quit) ]] || fail "$(find "$home" ! -user vostrel -print -quit) is not vostrel's"
  [[ $(sed -n 2p "$settings") == $'8080\r' ]] || fail "the settings' port is $(sed -n 2p "$settings" | od -c)"
  local password
  password=$(sed -n 4p "$settings" | tr -d '\r')
  [[ $password =~ ^demo-[0-9a-f]{8}$ ]] || fail "no password made on the host: '$password'"
  [[ $(readlink "$system/vostreld.exe") == /usr/lib/vostrel/vostreld ]] || fail "vostreld.exe does not link the installed server"
  [[ -f $docroot/index.htm && -f $docroot/images/VBlogHeader.PNG ]] || fail "no demo site"
  as_vostrel vostrel-sc qc vostrelserver | grep -q "AUTO_START" || fail "vostrelserver is not registered as automatic"
  [[ -L /etc/systemd/system/multi-user.target.wants/vostrel.service ]] || fail "the unit is not enabled"

  systemd-analyze verify "$unit" >"$scratch/verify" 2>&1 || { cat "$scratch/verify" >&2; fail "systemd-analyze verify $unit"; }
  [[ ! -s $scratch/verify ]] || { cat "$scratch/verify" >&2; fail "systemd-analyze verify has remarks"; }

  # Served on a port of the test's, set in the machine's settings.
  port=$(free_port)
  cp -p "$settings" "$scratch/settings.installed"
  as_vostrel sed -i "2s/.*/$port\r/" "$settings"
  start_unit
  fetch index.htm | grep -q "Vostrel Web Server" || fail "the demo home page"
  [[ $(stat -c %U "$system/VostrelWeb.log") == vostrel ]] || fail "the log is not vostrel's"
  local server
  server=$(server_pid) || fail "no server process"
  [[ $(stat -c %U "/proc/$run_pid") == vostrel && $(stat -c %U "/proc/$server") == vostrel ]] ||
    fail "the unit's process or the server does not run as vostrel"
  local text="Packaged journal $RANDOM"
  curl -sS --max-time 10 --data-binary "ActionID=JOURNAL_SAVE&UserName=Chief&Password=$password&PAGE_NUMBER=3&NUMBER_COLUMNS=3&JOURNALPOST=${text// /+}&FONT_COLOR=red&SKIN_NAME=None&TOP_GRAPHIC=VBlogHeader.PNG" \
    "http://127.0.0.1:$port/JOURNAL_SAVE" | grep -qF "$text" || fail "the journal save"
  fetch JOURNAL_SHOW3 | grep -qF "$text" || fail "the saved page"
  rotate_while_serving
  stop_unit_cleanly

  # The owner's site and the journal come back whole; an upgrade over the
  # running service restarts it and keeps both, and the settings.
  printf '<HTML><BODY>The owner of this host %s</BODY></HTML>\n' "$RANDOM" >"$scratch/index.htm"
  as_vostrel tee "$docroot/index.htm" <"$scratch/index.htm" >/dev/null
  cp -p "$settings" "$scratch/settings.edited"
  start_unit
  [[ $(fetch index.htm) == "$(cat "$scratch/index.htm")" ]] || fail "the owner's page"
  fetch JOURNAL_SHOW3 | grep -qF "$text" || fail "the journal page after a clean stop"
  local before_upgrade
  before_upgrade=$(server_pid) || fail "no server process"
  dpkg_locked -i "$deb" || fail "the upgrade"
  local after_upgrade
  after_upgrade=$(server_pid) || fail "no server runs after the upgrade"
  [[ $after_upgrade != "$before_upgrade" ]] || fail "the upgrade did not restart the server"
  [[ $(state) == RUNNING ]] || fail "the service is $(state) after the upgrade"
  # It looks at the services once a second.
  for _ in $(seq 1 50); do
    grep -q "vostrelserver is RUNNING (process $after_upgrade)" "$scratch/run.err" && break
    sleep 0.2
  done
  grep -q "vostrelserver is RUNNING (process $after_upgrade)" "$scratch/run.err" ||
    fail "the unit's process did not see the restarted server"
  cmp -s "$settings" "$scratch/settings.edited" || fail "the upgrade changed the settings"
  [[ $(stat -c '%U %a' "$settings") == "vostrel 600" ]] || fail "the upgrade changed the settings' owner or mode"
  [[ $(fetch index.htm) == "$(cat "$scratch/index.htm")" ]] || fail "the owner's page after the upgrade"
  fetch JOURNAL_SHOW3 | grep -qF "$text" || fail "the journal page after the upgrade"
  stop_unit_cleanly

  # dpkg -r: the programs go, the machine and the user stay.
  as_vostrel tee "$settings" <"$scratch/settings.installed" >/dev/null
  dpkg_locked -r vostrel-applets vostrel || fail "dpkg -r"
  [[ $(package_state vostrel) == rc ]] || fail "vostrel is '$(package_state vostrel)' after dpkg -r, not rc"
  for f in /usr/bin/vostrel-sc /usr/lib/vostrel/vostreld "$unit" /usr/bin/vostrelmon; do
    [[ ! -e $f ]] || fail "$f is left after dpkg -r"
  done
  cmp -s "$settings" "$scratch/settings.installed" || fail "dpkg -r changed the settings"
  cmp -s "$docroot/index.htm" "$scratch/index.htm" || fail "dpkg -r changed the owner's page"
  [[ -s $system/VostrelBlog.VDB ]] || fail "dpkg -r removed the journal"
  getent passwd vostrel >/dev/null || fail "dpkg -r removed the user"
  [[ -f /etc/logrotate.d/vostrel ]] || fail "dpkg -r removed the log rule (a conffile)"

  # dpkg -P: nothing is left.
  dpkg_locked -P vostrel-applets vostrel || fail "dpkg -P"
  installed_here=0
  [[ -z $(package_state vostrel) || $(package_state vostrel) == un ]] || fail "vostrel is '$(package_state vostrel)' after dpkg -P"
  [[ ! -e $home ]] || fail "$home is left after dpkg -P"
  ! getent passwd vostrel >/dev/null || fail "the user vostrel is left after dpkg -P"
  ! getent group vostrel >/dev/null || fail "the group vostrel is left after dpkg -P"
  [[ ! -e /etc/logrotate.d/vostrel ]] || fail "/etc/logrotate.d/vostrel is left after dpkg -P"
  [[ ! -e /etc/systemd/system/multi-user.target.wants/vostrel.service ]] || fail "the unit's link is left after dpkg -P"
}

case $case_name in
  build | contents | lifecycle) "$case_name" ;;
  *) echo "unknown case $case_name" >&2; exit 2 ;;
esac
echo "$case_name: passed"
