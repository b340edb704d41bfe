#!/bin/sh
# Every output of orv7 is checked: a write that fails (a full device, a file size limit) ends the run with
# a message and exit status 1; an output path that cannot be written is refused before anything runs; a
# scan's file is put in place whole, and a scan that found nothing keeps the file that was there.
# Usage: output_safety.sh ORV7 WORKDIR
set -u
orv7="$1"
dir="$2"
rm -rf "$dir"
mkdir -p "$dir"
failures=0
scan="scan --sat 0 --pol H --band low --quiet"
tune="tune 11719.5 --pol H --sr 29500 --sat 0 --once"

# expect STATUS PATTERN COMMAND...: runs the command (a shell line) and checks its status and its stderr.
expect() {
    want="$1"
    pattern="$2"
    shift 2
    sh -c "$*" > "$dir/out" 2> "$dir/err"
    got=$?
    if [ "$got" -ne "$want" ] || { [ -n "$pattern" ] && ! grep -q -e "$pattern" "$dir/err"; }; then
        echo "FAILED: $* exited $got (want $want), stderr:"
        cat "$dir/err"
        failures=$((failures + 1))
    else
        echo "ok: $*"
    fi
}

expect 1 "cannot write '/dev/full'" "'$orv7' $scan -o /dev/full"
expect 1 "cannot write '/dev/full'" "'$orv7' $scan --svg /dev/full"
expect 1 "standard output: No space left on device" "'$orv7' $scan --json > /dev/full"
expect 1 "standard output: No space left on device" "'$orv7' $scan > /dev/full"
expect 1 "standard output: No space left on device" "'$orv7' $tune --json > /dev/full"
expect 1 "standard output: No space left on device" "'$orv7' tune 11719.5 --pol H --sr 29500 --count 3 > /dev/full"
expect 1 "standard output: No space left on device" "'$orv7' info > /dev/full"
expect 1 "trace: cannot write '/dev/full'.*cut short" "'$orv7' --trace /dev/full $tune"
# A trace cut short by the file size limit (the signal it raises ignored: the write fails with EFBIG).
expect 1 "trace: cannot write '$dir/cut.trace': File too large" \
    "trap '' XFSZ; ulimit -f 8; '$orv7' --trace '$dir/cut.trace' $tune"

# Refused at once, exit status 2, before a scan.
expect 2 "the directory '/nonexistent' does not exist" "'$orv7' $scan -o /nonexistent/x"
expect 2 "svg '/nonexistent/x.svg': the directory '/nonexistent' does not exist" "'$orv7' $scan --svg /nonexistent/x.svg"
expect 2 "trace '/nonexistent/t': the directory '/nonexistent' does not exist" "'$orv7' --trace /nonexistent/t $tune"
expect 2 "'--quiet': a file name that looks like an option" "'$orv7' scan --sat 0 --pol H --band low -o --quiet"
expect 2 "is a directory" "'$orv7' $scan -o '$dir'"
[ ! -e ./--quiet ] || { echo "FAILED: a file named --quiet was written"; failures=$((failures + 1)); }

# A whole scan replaces the file, leaving nothing else beside it.
echo "good" > "$dir/channels.conf"
expect 0 "" "'$orv7' $scan -o '$dir/channels.conf'"
grep -q "\[11.* H\]" "$dir/channels.conf" || { echo "FAILED: no channels written"; failures=$((failures + 1)); }
cp "$dir/channels.conf" "$dir/good.conf"
# One that finds nothing keeps it, and says so.
expect 0 "kept '$dir/channels.conf' as it was: the scan found no transponder" \
    "'$orv7' $scan --freq-min 10800 --freq-max 10801 -o '$dir/channels.conf'"
cmp -s "$dir/channels.conf" "$dir/good.conf" || { echo "FAILED: the file was replaced"; failures=$((failures + 1)); }
leftovers=$(ls "$dir" | grep -c 'channels.conf.')
[ "$leftovers" -eq 0 ] || { echo "FAILED: temporary files left: $(ls "$dir")"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all outputs checked"
