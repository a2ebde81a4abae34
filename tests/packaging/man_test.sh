#!/usr/bin/env bash
# Checks the manual pages:
#  - each renders with groff's man macros, all warnings on, without one
#    message, and (where man-db is installed) through `man --warnings -l` too;
#  - each page's title line names its file;
#  - vornix.1 documents every command, call keyword, intent key, exit status
#    and environment variable of the tool;
#  - every long option that a daemon's --help prints is in its page (when the
#    built programs are given and answer --help).
#
#   man_test.sh MAN_DIR [BIN_DIR]
set -u

man_dir=${1:?usage: man_test.sh MAN_DIR [BIN_DIR]}
bin_dir=${2:-}

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
  failed=$((failed + 1))
  echo "FAIL: $*"
}

pages=(vornix.1 vornix-servicemanager.8 vornix-demo-services.1 vornix-idl.1)

# --- rendering -------------------------------------------------------------
for page in "${pages[@]}"; do
  file=$man_dir/$page
  if [[ ! -f $file ]]; then
    fail "$page: missing"
    continue
  fi
  messages=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$file" 2>&1)
  if [[ -z $messages ]]; then pass; else fail "$page: groff says:"$'\n'"$messages"; fi

  if command -v man >/dev/null 2>&1; then
    messages=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
    if [[ -z $messages ]]; then pass; else fail "$page: man --warnings says:"$'\n'"$messages"; fi
  fi

  # ".TH VORNIX-SERVICEMANAGER 8 ..." for vornix-servicemanager.8
  name=${page%.*}
  section=${page##*.}
  title=$(sed -n 's/^\.TH \([^ ]*\) \([^ ]*\) .*/\1 \2/p' "$file" | head -n 1)
  want="$(tr '[:lower:]' '[:upper:]' <<<"$name" | sed 's/-/\\-/g') $section"
  if [[ $title == "$want" ]]; then pass; else fail "$page: title line '$title', expected '$want'"; fi
done

# --- vornix.1 documents the whole command line ------------------------------
# The rendered text, without hyphenation, and the same with every run of
# blanks and line ends made one space, so that terms are found across lines.
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 groff -man -Tutf8 -rHY=0 -P-c -P-b -P-u \
  "$man_dir/vornix.1" 2>/dev/null)
flat=$(tr -s '[:space:]' ' ' <<<"$rendered")
terms=(
  # commands and options
  "vornix list" "check service" "call service code" "-h, -?"
  # call keywords
  "i32 int" "s16 str" "null" "intent key=value"
  # intent keys
  "action=" "data=" "type=" "launchFlags=" "component=" "categories="
  # diagnostics named in the page
  "vornix: Unable to get default service manager!" "vornix: Transaction failed:"
  "Service service: found" "Service service: not found" "Found n services:" "Result: "
  # exit statuses and environment
  "EXIT STATUS" "VORNIX_SERVICE_MANAGER" "EXAMPLES"
)
for term in "${terms[@]}"; do
  if [[ $flat == *"$term"* ]]; then pass; else fail "vornix.1 does not mention '$term'"; fi
done
for status in 0 10 20; do
  # An exit status is a tagged paragraph: the number alone, indented, with its
  # meaning on the same line.
  if grep -qE "^ {7}$status {2,}[A-Z]" <<<"$rendered"; then pass; else
    fail "vornix.1 does not describe exit status $status"
  fi
done

# --- the daemons' options are documented ------------------------------------
if [[ -n $bin_dir ]]; then
  for program in vornix-servicemanager vornix-demo-services; do
    page=$(ls "$man_dir/$program".[18] 2>/dev/null | head -n 1)
    help=$("$bin_dir/$program" --help 2>/dev/null </dev/null) && [[ $help == *--help* ]] || {
      echo "note: $program --help gives no usage text yet; its options are not checked"
      continue
    }
    text=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -rHY=0 -P-c -P-b -P-u "$page" 2>/dev/null)
    for option in $(grep -oE -- '--[a-z][a-z0-9-]*' <<<"$help" | sort -u); do
      # Described: the option starts a line of the page (its tagged paragraph).
      if grep -qE -- "^ +$option( |\$)" <<<"$text"; then pass; else
        fail "$program prints $option in --help, but $(basename "$page") does not describe it"
      fi
    done
  done
fi

echo "man: $passed passed, $failed failed"
((failed == 0))
