#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and package vornix.
#
# Idempotent: when every package is already installed it only checks and
# exits (no network, well under a second). Otherwise it runs `apt-get update`
# once and installs what is missing. Run as root, or as a user with sudo.
#
#   scripts/install-deps.sh            install what is missing
#   scripts/install-deps.sh --check    only report; exit 1 if something is missing
#   scripts/install-deps.sh --clang    also clang and its libFuzzer runtime (fuzz
#                                      targets, the clang build of CI); combines with --check
set -euo pipefail

packages=(
  # build
  cmake
  make
  g++
  pkg-config
  libgtest-dev
  # man pages: rendering and the warning check
  groff-base
  man-db
  # bash completion: the framework the completion script plugs into
  bash-completion
  # cpack's DEB generator: dpkg-deb, dpkg-shlibdeps
  dpkg-dev
  # developer habits: scripts/check-format.sh, .clang-tidy
  clang-format
  clang-tidy
  # memcheck tests of the tool and the daemons
  valgrind
)

check_only=0
for option in "$@"; do
  case "$option" in
    --check) check_only=1 ;;
    --clang) packages+=(clang libclang-rt-14-dev) ;;
    -h | --help)
      sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "install-deps.sh: unknown option: $option" >&2
      exit 2
      ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null || true)
  if [[ "$status" != ii* ]]; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps.sh: all ${#packages[@]} packages already installed"
  exit 0
fi

echo "install-deps.sh: missing: ${missing[*]}"
if ((check_only)); then
  exit 1
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "install-deps.sh: not root and no sudo; install as root: ${missing[*]}" >&2
    exit 1
  fi
fi

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
echo "install-deps.sh: installed: ${missing[*]}"
