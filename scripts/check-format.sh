#!/usr/bin/env bash
# Checks that the C++ sources follow .clang-format.
#
#   scripts/check-format.sh          report every file that would change; exit 1 if any
#   scripts/check-format.sh --fix    rewrite those files in place
#   scripts/check-format.sh FILE...  check (or, after --fix, fix) only these files
#
# Covers tool/, idl/, platform/, tests/, bench/, examples/ and fuzz/. Set CLANG_FORMAT to
# use another clang-format binary.
set -euo pipefail

cd "$(dirname "$0")/.."
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null 2>&1; then
  echo "check-format.sh: $clang_format not found (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

fix=0
if [[ ${1:-} == --fix ]]; then
  fix=1
  shift
fi
case ${1:-} in
  -h | --help)
    sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  -*)
    echo "check-format.sh: unknown option: $1" >&2
    exit 2
    ;;
esac

files=("$@")
if ((${#files[@]} == 0)); then
  dirs=()
  for dir in tool idl platform tests bench examples fuzz; do
    [[ -d $dir ]] && dirs+=("$dir")
  done
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    # Tracked and new files, not ignored ones (build trees).
    mapfile -t files < <(git ls-files --cached --others --exclude-standard -- "${dirs[@]}" |
      grep -E '\.(cpp|cc|h|hpp)$' | while IFS= read -r f; do [[ -f $f ]] && echo "$f"; done)
  else
    mapfile -t files < <(find "${dirs[@]}" -type f \( -name '*.cpp' -o -name '*.cc' -o -name '*.h' \
      -o -name '*.hpp' \) | sort)
  fi
fi
if ((${#files[@]} == 0)); then
  echo "check-format.sh: no C++ sources found"
  exit 0
fi

if ((fix)); then
  "$clang_format" --style=file -i -- "${files[@]}"
  echo "check-format.sh: formatted ${#files[@]} files"
  exit 0
fi

bad=()
for file in "${files[@]}"; do
  if ! "$clang_format" --style=file --dry-run -Werror -- "$file" >/dev/null 2>&1; then
    bad+=("$file")
  fi
done
if ((${#bad[@]} > 0)); then
  echo "check-format.sh: ${#bad[@]} of ${#files[@]} files are not formatted:"
  printf '  %s\n' "${bad[@]}"
  echo "See the changes with: clang-format --style=file FILE | diff FILE -"
  echo "Fix them with: scripts/check-format.sh --fix"
  exit 1
fi
echo "check-format.sh: ${#files[@]} files formatted"
