#!/usr/bin/env bash
# Checks the bash completion of vornix in a real bash: for each command line of
# the table below it sets COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT as
# bash would with the cursor at the end of the line, calls the completion
# function and compares COMPREPLY (sorted) and the nospace option.
#
# Service names come from a stub `vornix` put first in PATH that prints a
# listing, so no daemon is needed; other stubs stand for a tool that finds no
# service manager. Every case runs twice: with the bash-completion framework
# loaded (when it is installed) and with plain bash.
#
#   completion_test.sh COMPLETION_FILE [VORNIX_BINARY]
#
# With VORNIX_BINARY, one more case runs the real tool against a socket path
# where nothing listens: it must complete nothing and print nothing.
set -u

completion=$(realpath -- "${1:?usage: completion_test.sh COMPLETION_FILE [VORNIX_BINARY]}")
real_vornix=${2:-}
framework=/usr/share/bash-completion/bash_completion

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- stubs -----------------------------------------------------------------
mkdir -p "$work/listing" "$work/nomanager" "$work/garbage" "$work/real"
cat >"$work/listing/vornix" <<'EOF'
#!/bin/sh
[ "$1" = list ] || exit 10
printf 'Found 7 services:\n'
printf '0\tblank: []\n'
printf '1\techo: [vornix.demo.IEcho]\n'
printf '2\techo.second: [vornix.demo.IEcho]\n'
printf '3\tmath: [vornix.demo.IMath]\n'
printf '4\tweird name: [a: [b]]\n'
printf '5\t$(touch PWNED): [x]\n'
printf '6\tvendor:radio: [v.IRadio]\n'
EOF
cat >"$work/nomanager/vornix" <<'EOF'
#!/bin/sh
echo 'vornix: Unable to get default service manager!' >&2
exit 20
EOF
# A tool that answers with something that is no listing.
cat >"$work/garbage/vornix" <<'EOF'
#!/bin/sh
echo 'Usage: vornix [-h|-?]'
echo 'noise without a tab: [x]'
echo >&2 'some diagnostic'
exit 10
EOF
chmod +x "$work"/*/vornix
if [[ -n $real_vornix ]]; then
  ln -s "$real_vornix" "$work/real/vornix"
fi

# --- cases -----------------------------------------------------------------
# stub | command line (cursor at its end) | expected replies, sorted | nospace?
cases=(
  "listing|vornix |call check list|"
  "listing|vornix c|call check|"
  "listing|vornix li|list|"
  "listing|vornix x|"
  "listing|vornix -|-- -? -h|"
  "listing|vornix -h |call check list|"
  "listing|vornix -- |call check list|"
  "listing|vornix -- -|"
  "listing|vornix list |"
  "listing|vornix Check |"
  'listing|vornix check |\$\(touch\ PWNED\) blank echo echo.second math vendor:radio weird\ name|'
  "listing|vornix check e|echo echo.second|"
  "listing|vornix check echo.|echo.second|"
  "listing|vornix check z|"
  # bash puts a reply in place of what follows the word's last colon only.
  "listing|vornix check vendor:r|radio|"
  "listing|vornix call vendor:|radio|"
  "listing|vornix call ven|vendor:radio|"
  "listing|vornix check math |"
  "listing|vornix -h check m|math|"
  'listing|vornix call |\$\(touch\ PWNED\) blank echo echo.second math vendor:radio weird\ name|'
  "listing|vornix call ma|math|"
  "listing|vornix call math |"
  "listing|vornix call math 1 |i32 intent null s16|"
  "listing|vornix call math 1 i|i32 intent|"
  "listing|vornix call math 1 n|null|"
  "listing|vornix call math 1 i32 |"
  "listing|vornix call math 1 s16 |"
  "listing|vornix call math 1 i32 5 |i32 intent null s16|"
  "listing|vornix call math 1 s16 intent |i32 intent null s16|"
  "listing|vornix call math 1 i32 4 s16 x null |i32 intent null s16|"
  "listing|vornix call math 1 intent |action= categories= component= data= launchFlags= type=|nospace"
  "listing|vornix call math 1 intent a|action=|nospace"
  "listing|vornix call math 1 intent c|categories= component=|nospace"
  "listing|vornix call math 1 intent launch|launchFlags=|nospace"
  "listing|vornix call math 1 intent action=|"
  "listing|vornix call math 1 intent action=vi|"
  "listing|vornix call math 1 intent action=view |action= categories= component= data= launchFlags= type=|nospace"
  "listing|vornix call math 1 intent i32 |action= categories= component= data= launchFlags= type=|nospace"
  "listing|vornix call math 1 null intent t|type=|nospace"
  "nomanager|vornix check |"
  "nomanager|vornix call e|"
  "nomanager|vornix call math 1 |i32 intent null s16|"
  "garbage|vornix check |"
  "garbage|vornix call |"
)
if [[ -n $real_vornix ]]; then
  cases+=("real|vornix check |" "real|vornix call |")
fi

# --- one case, in a fresh bash ---------------------------------------------
# Prints "replies<TAB>nospace-flag" for the line, and the stderr of the
# completion to the file named in $3.
complete_line() {
  local stub=$1 line=$2 errors=$3 mode=$4
  env -i HOME="$work" PATH="$work/$stub:/usr/bin:/bin" LC_ALL=C \
    VORNIX_SERVICE_MANAGER="$work/no-such-socket" \
    COMPLETION="$completion" FRAMEWORK="$framework" MODE="$mode" LINE="$line" \
    bash --norc --noprofile -c '
      cd "$HOME" || exit 99
      if [[ $MODE == framework ]]; then
        source "$FRAMEWORK" || exit 98
      fi
      source "$COMPLETION" || exit 97
      # bash splits the line into words at blanks and, as COMP_WORDBREAKS
      # says by default, around runs of "=" and ":".
      COMP_WORDS=()
      word=""
      for ((k = 0; k < ${#LINE}; k++)); do
        c=${LINE:k:1}
        if [[ $c == " " ]]; then
          [[ -n $word ]] && COMP_WORDS+=("$word")
          word=""
        elif [[ $c == [=:] ]]; then
          if [[ -n $word && ${word: -1} != [=:] ]]; then COMP_WORDS+=("$word"); word=""; fi
          word+=$c
        else
          if [[ -n $word && ${word: -1} == [=:] ]]; then COMP_WORDS+=("$word"); word=""; fi
          word+=$c
        fi
      done
      COMP_WORDS+=("$word")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      COMP_LINE=$LINE
      COMP_POINT=${#LINE}
      COMP_TYPE=9
      COMP_KEY=9
      nospace=""
      compopt() {
        [[ $* == *"-o nospace"* ]] && nospace=nospace
        return 0
      }
      _vornix vornix "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
      sorted=$(printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd " ")
      [[ -e PWNED ]] && sorted+=" <a service name was executed>"
      printf "%s\t%s\n" "$sorted" "$nospace"
    ' 2>"$errors"
}

modes=(plain)
if [[ -f $framework ]]; then
  modes+=(framework)
else
  echo "note: $framework not installed; the framework mode is skipped"
fi

passed=0
failed=0
for mode in "${modes[@]}"; do
  for entry in "${cases[@]}"; do
    IFS='|' read -r stub line expected flag <<<"$entry"
    got=$(complete_line "$stub" "$line" "$work/stderr" "$mode")
    want=$(printf '%s\t%s' "$expected" "$flag")
    if [[ $got == "$want" && ! -s $work/stderr ]]; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      echo "FAIL [$mode] stub=$stub line='$line'"
      echo "  expected: '${want//$'\t'/' | '}'"
      echo "  got:      '${got//$'\t'/' | '}'"
      if [[ -s $work/stderr ]]; then
        echo "  stderr:"
        sed 's/^/    /' "$work/stderr"
      fi
    fi
    rm -f "$work/PWNED"
  done
done

echo "completion: $passed passed, $failed failed"
((failed == 0))
