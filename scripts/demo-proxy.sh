#!/usr/bin/env bash
# Debian's nginx in front of the server, in a folder of its own, with the
# site deploy/nginx/vostrel.conf as it stands but for the ports, paths and
# certificate (used by ./run.sh proxy, the proxy tests and the benchmark).
#
#   scripts/demo-proxy.sh config DIR SERVER_ADDRESS SERVER_PORT LISTEN_ADDRESS TLS_PORT PACE_PORT [HTTP_PORT]
#       writes DIR/nginx.conf and DIR/vostrel.conf; makes a self-signed
#       certificate in DIR/tls once (kept while DIR lives). Without HTTP_PORT
#       the plain-HTTP server (the redirect to HTTPS) is left out.
#   scripts/demo-proxy.sh start DIR    starts nginx (in the background; pid in DIR/nginx.pid)
#   scripts/demo-proxy.sh stop DIR     stops it, if it runs
#   scripts/demo-proxy.sh pid DIR      prints its process id; status 1 when it does not run
#
# A test that starts nginx itself runs, after config:
#   nginx -p DIR/ -c DIR/nginx.conf -e DIR/logs/error.log -g 'daemon off;'
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
site_source="$here/../deploy/nginx/vostrel.conf"

usage() {
  sed -n '6,13p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

nginx_program() {
  local p
  for p in /usr/sbin/nginx "$(command -v nginx 2>/dev/null || true)"; do
    [[ -n $p && -x $p ]] && { echo "$p"; return 0; }
  done
  echo "nginx is not installed (Debian package nginx)" >&2
  return 1
}

is_port() { [[ $1 =~ ^[1-9][0-9]{0,4}$ ]] && (($1 <= 65535)); }

# nginx reads the paths between double quotes, where $ would start a
# variable; a folder name with such characters is refused, not mangled.
check_dir_name() {
  if [[ $1 != /* || $1 =~ [\"\$\\\;\{\}[:cntrl:]] ]]; then
    echo "demo-proxy.sh: the folder '$1' must be an absolute path without \" \$ \\ ; { } or control characters" >&2
    exit 2
  fi
}

# site TEXT OLD NEW: TEXT with its one occurrence of OLD replaced by NEW;
# fails when OLD is not there exactly once (the site file changed its form).
replace_once() {
  local text=$1 old=$2 new=$3 rest
  rest=${text//"$old"/}
  if (((${#text} - ${#rest}) != ${#old})); then
    echo "demo-proxy.sh: $site_source holds '$old' $(((${#text} - ${#rest}) / ${#old})) times, not once" >&2
    exit 1
  fi
  printf '%s' "${text/"$old"/"$new"}"
}

config() {
  (($# == 6 || $# == 7)) || usage
  local dir=$1 server_address=$2 server_port=$3 listen_address=$4 tls_port=$5 pace_port=$6 http_port=${7:-}
  check_dir_name "$dir"
  for p in "$server_port" "$tls_port" "$pace_port" ${http_port:+"$http_port"}; do
    is_port "$p" || { echo "demo-proxy.sh: '$p' is no port from 1 to 65535" >&2; exit 2; }
  done
  mkdir -p "$dir/logs" "$dir/temp" "$dir/cache" "$dir/acme" "$dir/tls"

  # The certificate: made once, for the loopback names and the listening
  # address. Elliptic-curve keys make the handshakes cheap.
  if [[ ! -s $dir/tls/cert.pem || ! -s $dir/tls/key.pem ]]; then
    local names="IP:127.0.0.1,DNS:localhost"
    [[ $listen_address != 127.0.0.1 && $listen_address != 0.0.0.0 ]] && names+=",IP:$listen_address"
    (umask 077 && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -days 3650 -subj "/CN=Vostrel Web Server demo" -addext "subjectAltName=$names" \
      -keyout "$dir/tls/key.pem" -out "$dir/tls/cert.pem" 2>"$dir/tls/openssl.log") || {
      cat "$dir/tls/openssl.log" >&2
      echo "demo-proxy.sh: openssl could not make the certificate" >&2
      exit 1
    }
  fi

  local site listen=$listen_address
  site=$(cat "$site_source")
  site=$(replace_once "$site" "proxy_pass http://127.0.0.1:8080;" "proxy_pass http://$server_address:$server_port;")
  site=$(replace_once "$site" "proxy_pass http://127.0.0.1:8079;" "proxy_pass http://127.0.0.1:$pace_port;")
  site=$(replace_once "$site" "listen 127.0.0.1:8079;" "listen 127.0.0.1:$pace_port;")
  site=$(replace_once "$site" "listen 443 ssl;" "listen $listen:$tls_port ssl;")
  site=$(replace_once "$site" "listen [::]:443 ssl;" "# (no IPv6 listener here)")
  site=$(replace_once "$site" "/etc/ssl/certs/ssl-cert-snakeoil.pem;" "\"$dir/tls/cert.pem\";")
  site=$(replace_once "$site" "/etc/ssl/private/ssl-cert-snakeoil.key;" "\"$dir/tls/key.pem\";")
  site=$(replace_once "$site" "proxy_cache_path /var/lib/nginx/vostrel-cache " "proxy_cache_path \"$dir/cache\" ")
  site=$(replace_once "$site" "listen 80;" "listen $listen:${http_port:-80};")
  site=$(replace_once "$site" "listen [::]:80;" "# (no IPv6 listener here)")
  site=$(replace_once "$site" "root /var/www/html;" "root \"$dir/acme\";")
  site=$(replace_once "$site" 'return 301 https://$host$request_uri;' "return 301 https://\$host:$tls_port\$request_uri;")
  if [[ -z $http_port ]]; then
    # The plain-HTTP server runs from its heading to the HTTPS one.
    site=$(awk '/^# ---- Plain HTTP/ {skip = 1} /^# ---- HTTPS/ {skip = 0} !skip' <<<"$site")
  fi
  printf '%s\n' "$site" >"$dir/vostrel.conf"

  # What Debian's /etc/nginx/nginx.conf gives an installed site, with every
  # path in this folder. A root nginx runs its workers as root here: the
  # folder may lie where other users cannot enter.
  {
    echo "# Made by scripts/demo-proxy.sh; the site is vostrel.conf beside it."
    [[ $(id -u) == 0 ]] && echo "user root;"
    echo "worker_processes auto;"
    echo "pid \"$dir/nginx.pid\";"
    echo "error_log \"$dir/logs/error.log\";"
    echo "events { worker_connections 1024; }"
    echo "http {"
    echo "    access_log \"$dir/logs/access.log\";"
    echo "    client_body_temp_path \"$dir/temp/body\";"
    echo "    proxy_temp_path \"$dir/temp/proxy\";"
    echo "    fastcgi_temp_path \"$dir/temp/fastcgi\";"
    echo "    uwsgi_temp_path \"$dir/temp/uwsgi\";"
    echo "    scgi_temp_path \"$dir/temp/scgi\";"
    echo "    include \"$dir/vostrel.conf\";"
    echo "}"
  } >"$dir/nginx.conf"
}

# The process id of the nginx master that runs DIR's configuration.
running_pid() {
  local dir=$1 pid
  [[ -s $dir/nginx.pid ]] || return 1
  pid=$(tr -dc 0-9 <"$dir/nginx.pid")
  [[ -n $pid && -r /proc/$pid/cmdline ]] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$dir/nginx.conf" || return 1
  echo "$pid"
}

start() {
  (($# == 1)) || usage
  local dir=$1 nginx
  check_dir_name "$dir"
  [[ -f $dir/nginx.conf ]] || { echo "demo-proxy.sh: run config for $dir first" >&2; exit 1; }
  nginx=$(nginx_program)
  # From 1.23 on, nginx refuses the server's "Content-Length: N;" (502).
  local version
  version=$("$nginx" -v 2>&1 | sed -n 's|.*nginx/\([0-9]*\)\.\([0-9]*\).*|\1 \2|p')
  if [[ -n $version ]] && (($(cut -d' ' -f1 <<<"$version") > 1 || $(cut -d' ' -f2 <<<"$version") > 22)); then
    echo "demo-proxy.sh: $("$nginx" -v 2>&1 | sed 's/.*: //') answers 502 to the server's files: their" \
      "Content-Length line ends in a semicolon, which nginx 1.23 and later refuse (Debian 12's 1.22 takes it)" >&2
  fi
  if running_pid "$dir" >/dev/null; then stop "$dir"; fi
  # nginx takes its ports before it goes to the background, so a port that
  # is taken fails here, with nginx's own words.
  if ! "$nginx" -p "$dir/" -c "$dir/nginx.conf" -e "$dir/logs/error.log" 2>"$dir/logs/start.log"; then
    grep -v '^$' "$dir/logs/start.log" >&2 || true
    return 1
  fi
  local _
  for _ in $(seq 1 50); do
    running_pid "$dir" >/dev/null && return 0
    sleep 0.1
  done
  echo "demo-proxy.sh: nginx wrote no process id to $dir/nginx.pid" >&2
  return 1
}

# Stops the master gracefully, then by force; a master ended by force leaves
# its workers running, so they are ended by their ids too.
stop() {
  (($# == 1)) || usage
  local dir=$1 pid children _
  pid=$(running_pid "$dir") || return 0
  children=$(cat "/proc/$pid/task/$pid/children" 2>/dev/null || true)
  kill -QUIT "$pid" 2>/dev/null || true
  for _ in $(seq 1 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null || true
    local child
    for child in $children; do
      grep -q '^nginx: ' "/proc/$child/cmdline" 2>/dev/null && kill -KILL "$child" 2>/dev/null
    done
  fi
  rm -f "$dir/nginx.pid"
}

case ${1:-} in
  config) shift; config "$@" ;;
  start) shift; start "$@" ;;
  stop) shift; stop "$@" ;;
  pid) shift; (($# == 1)) || usage; running_pid "$1" ;;
  *) usage ;;
esac
