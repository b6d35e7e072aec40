#!/usr/bin/env bash
# The include arrows the folders promise: each rule names a folder and the
# includes its files may not have. Prints every include that breaks one and
# fails; prints nothing and succeeds when none does.
# Usage: check_seams.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 2

broken=0
# rule FOLDER PATTERN WHY: no file below FOLDER includes a header matching
# PATTERN (an extended regular expression on what stands between the quotes
# or angle brackets).
rule() {
  local folder=$1 pattern=$2 why=$3 hits
  [[ -d $folder ]] || return 0
  [[ -d server/http/log ]] && hits=$(grep -rnE --include='*.cpp' --include='*.h' \
           "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)[>\"]" "$folder")
  if [[ -n $hits ]]; then
    printf '%s\n' "$hits" | sed "s|\$|   <- $why|"
    broken=1
  fi
}

# The request's units sit below the listener and the service entry.
for folder in server/http server/journal server/stats server/store; do
  rule "$folder" 'server/(listener|service)/.*' "$folder must not reach up to the listener or the service"
done
# The log writer is below everything that logs: of the server's headers it
# includes only the server-wide values and its own.
hits=$(grep -rnE --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"server/' \
         server/http/log | grep -vE '"server/(ServerGlobals\.h|ServerLimits\.h|http/log/[^"]*)"')
if [[ -n ${hits:-} ]]; then
  printf '%s\n' "$hits" | sed 's|$|   <- the log writer needs only the server-wide values|'
  broken=1
fi
# The store is below the journal that uses it.
rule server/store 'server/(http|journal|stats)/.*' "the store knows nothing of its users"
# The platform knows nothing of what runs on it; common/ nothing of its two users.
rule platform '(server|common|manager|installer|tools)/.*' "platform/ knows nothing of the programs"
rule common '(server|manager|installer|tools)/.*' "common/ is shared by the server and the manager"
# Only the platform talks to the system.
system='unistd\.h|sys/.*|pthread\.h|fcntl\.h|signal\.h|dirent\.h|poll\.h|spawn\.h|netinet/.*|arpa/.*|netdb\.h|windows\.h|winsock2?\.h|ws2tcpip\.h|FL/.*'
for folder in server common manager installer tools; do
  rule "$folder" "$system" "only platform/ includes system headers"
done
exit $broken
