#!/usr/bin/env bash
# Installs what the load tool's peer comparison needs on top of the project's
# own build dependencies (scripts/install-deps.sh): the message bus daemon to
# compare with and its client library's headers. Idempotent: when everything
# is installed it only checks and exits.
set -euo pipefail

packages=(dbus-daemon libdbus-1-dev pkg-config)

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
  [[ "$status" == ii* ]] || missing+=("$package")
done
if ((${#missing[@]} == 0)); then
  echo "bench/load/install-deps.sh: all ${#packages[@]} packages already installed"
  exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null 2>&1 || {
    echo "bench/load/install-deps.sh: not root and no sudo; install: ${missing[*]}" >&2
    exit 1
  }
  as_root=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "bench/load/install-deps.sh: installed: ${missing[*]}"
