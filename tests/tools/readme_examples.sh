#!/bin/sh
# Every command of README's example block (the indented block after the line "<!-- examples: ...") runs
# on the simulator and exits 0. A command ends where two spaces begin its description.
# Usage: readme_examples.sh ORV7 README WORKDIR
set -u
orv7="$1"
readme="$2"
dir="$3"
rm -rf "$dir"
mkdir -p "$dir"
awk '/^<!-- examples:/ { on = 1; next }
     on && /^    orv7 / { sub(/^    orv7 /, ""); sub(/  .*/, ""); print; seen = 1; next }
     on && seen && !/^    / { exit }' "$readme" > "$dir/commands"
count=$(wc -l < "$dir/commands")
[ "$count" -ge 10 ] || { echo "FAILED: only $count example commands found in $readme"; exit 1; }
failures=0
cd "$dir" || exit 1
while IFS= read -r args; do
    # The arguments as a shell would split them (none of them is quoted).
    # shellcheck disable=SC2086
    "$orv7" $args > out 2>&1 < /dev/null
    status=$?
    if [ "$status" -ne 0 ]; then
        echo "FAILED: orv7 $args exited $status:"
        tail -5 out
        failures=$((failures + 1))
    else
        echo "ok: orv7 $args"
    fi
done < commands
[ "$failures" -eq 0 ] || { echo "$failures of $count examples failed"; exit 1; }
echo "all $count examples ran"
