#!/usr/bin/env bash
# Installs what the tool benchmark's peer figures and chart need on top of the
# project's own build dependencies (scripts/install-deps.sh): the message bus
# daemon and its client library's headers, for vornix-bench-names (the load
# tool's peer comparison needs the same, so bench/load/install-deps.sh brings
# them), then the bus's command-line client busctl (Debian ships it in
# systemd), gnuplot for the chart and strace, which records the exchanges of
# a call for the call floor and counts system calls. Idempotent: with everything installed it
# only checks; otherwise it runs apt-get update, then installs what is missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
"$here/../load/install-deps.sh"

packages=(systemd gnuplot-nox strace)
missing=()
for package in "${packages[@]}"; do
  [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true) == ii* ]] ||
    missing+=("$package")
done
if ((${#missing[@]} == 0)); then
  echo "bench/tool/install-deps.sh: busctl, gnuplot and strace already installed"
  exit 0
fi
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "bench/tool/install-deps.sh: installed: ${missing[*]}"
