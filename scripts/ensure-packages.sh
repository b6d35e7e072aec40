#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need, when
# any is missing (apt-get update first, then apt-get install -y).
# Usage: scripts/ensure-packages.sh build|test|fuzz|proxy
set -euo pipefail

# python3 draws the demo pictures; dpkg-dev gives the Debian packages their
# library dependencies (cmake --build --preset release --target package).
build_packages=(cmake ninja-build g++ libgtest-dev libfltk1.3-dev nlohmann-json3-dev fonts-liberation
  python3 dpkg-dev)
# The HTTPS front of ./run.sh proxy and its tests: Debian's nginx, openssl
# for the demo certificate, curl for the probe.
proxy_packages=(nginx openssl curl)
# lintian, logrotate and systemd (systemd-analyze) for the package tests.
test_packages=(curl apache2-utils chromium chromium-driver nodejs npm xvfb xdotool imagemagick
  lintian logrotate systemd "${proxy_packages[@]}")
fuzz_packages=(clang libclang-rt-14-dev)

want=("${build_packages[@]}")
if [[ "${1:-build}" == test ]]; then
  want+=("${test_packages[@]}")
elif [[ "${1:-build}" == fuzz ]]; then
  want+=("${fuzz_packages[@]}")
elif [[ "${1:-build}" == proxy ]]; then
  want=("${proxy_packages[@]}")
fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    # A tool on PATH from elsewhere (node, npm) counts as present.
    case "$p" in
      nodejs) command -v node >/dev/null && continue ;;
      npm) command -v npm >/dev/null && continue ;;
    esac
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing missing packages: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  # Installing nginx starts Debian's own nginx on port 80 where services
  # may start: ours run in folders of their own, so keep it from starting.
  policy_added=""
  if [[ " ${missing[*]} " == *" nginx "* && ! -e /usr/sbin/policy-rc.d ]]; then
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
    $SUDO chmod +x /usr/sbin/policy-rc.d
    policy_added=yes
  fi
  status=0
  $SUDO apt-get update && $SUDO apt-get install -y "${missing[@]}" || status=$?
  if [[ -n $policy_added ]]; then $SUDO rm -f /usr/sbin/policy-rc.d; fi
  exit "$status"
fi
