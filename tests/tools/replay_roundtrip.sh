#!/bin/sh
# A recorded run replays, and a recording whose one written value was changed names that line.
# Usage: replay_roundtrip.sh ORV7 WORKDIR
set -eu
orv7="$1"
dir="$2"
mkdir -p "$dir"
trace="$dir/tune.trace"
"$orv7" --trace "$trace" tune 11719.5 --pol H --sr 29500 --sat 0 --once
"$orv7" --bus "replay:$trace" tune 11719.5 --pol H --sr 29500 --sat 0 --once
echo "replayed as recorded"

# Line 300 is a microcode block: change its first data byte.
awk 'NR == 300 { $3 = ($3 == "0x00") ? "0x01" : "0x00" } { print }' "$trace" > "$dir/changed.trace"
set +e
"$orv7" --bus "replay:$dir/changed.trace" tune 11719.5 --pol H --sr 29500 --sat 0 --once > "$dir/changed.out" 2>&1
status=$?
set -e
cat "$dir/changed.out"
[ "$status" -eq 1 ] || { echo "a changed recording exited $status, not 1"; exit 1; }
grep -q "changed.trace line 300: recorded" "$dir/changed.out" || { echo "the changed line was not named"; exit 1; }
# The run stops there and says so first: no message of the driver's failures comes before it.
grep "^orv7:" "$dir/changed.out" | head -1 | grep -q "^orv7: replay: .*line 300" ||
    { echo "the divergence was not the first thing said"; exit 1; }
[ "$(grep -c "^orv7:" "$dir/changed.out")" -eq 1 ] || { echo "the run went on after the divergence"; exit 1; }
echo "the changed line was named"
