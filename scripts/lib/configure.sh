# Sourced by the scripts in scripts/ and by .ci/run: the one way they
# configure a build folder of this repository.
#
#   source scripts/lib/configure.sh
#   vornix_configure BUILD_DIR BUILD_TYPE [CMAKE_ARGUMENT...]
#
# Creates BUILD_DIR (relative to the current folder) if needed and runs cmake
# on it with CMAKE_BUILD_TYPE=BUILD_TYPE, VORNIX_WERROR=ON (the project's own
# builds treat warnings as errors; a plain cmake build only shows them) and
# the given arguments, which come last and so win. A new folder gets Ninja
# when it is installed; a configured one keeps the generator it was made
# with. Refuses the source folder itself and a folder configured for another
# source tree. Afterwards vornix_build holds the folder's absolute path.

vornix_source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

vornix_configure() {
  local dir=${1:?vornix_configure: BUILD_DIR missing} type=${2:?vornix_configure: BUILD_TYPE missing}
  shift 2
  mkdir -p "$dir"
  vornix_build=$(cd "$dir" && pwd)
  if [[ $vornix_build == "$vornix_source" ]]; then
    echo "${0##*/}: the build folder must not be the source folder itself; set BUILD_DIR" >&2
    return 2
  fi
  local generator=()
  if [[ -f $vornix_build/CMakeCache.txt ]]; then
    if ! grep -qx "CMAKE_HOME_DIRECTORY:INTERNAL=$vornix_source" "$vornix_build/CMakeCache.txt"; then
      echo "${0##*/}: $vornix_build was configured for another source tree; set BUILD_DIR" >&2
      return 2
    fi
  elif command -v ninja >/dev/null 2>&1; then
    generator=(-G Ninja)
  fi
  cmake -S "$vornix_source" -B "$vornix_build" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE="$type" -DVORNIX_WERROR=ON "$@"
}
