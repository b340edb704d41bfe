#!/bin/sh
# Debian's DVB programs, unmodified, against the frontends of the default simulated dish on the real
# clock:   debian_tools.sh RUNNER WORKDIR CASE
# RUNNER runs a program under the frontends (`orv7 run`); ORV7 is the tool,
# for the channel files its scan writes. Each case is bounded by timeouts and takes seconds.
set -u
run=$1
work=$2
case=$3
orv7=${ORV7:-}
mkdir -p "$work"
cd "$work" || exit 1

case $case in
fe_tool_lists)
  # Name, delivery systems and capabilities.
  $run -- timeout 20 dvb-fe-tool
  ;;
set_delsys)
  $run -- timeout 20 sh -c 'dvb-fe-tool --set-delsys=DVBS2 && dvb-fe-tool'
  ;;
femon_after_tune)
  # A tuning program holds the frontend; a monitor beside it shows the lock.
  "$orv7" scan --lnb EXTENDED --sat 0 --pol H --band high --freq-min 11700 --freq-max 11800 -o femon.conf --quiet >/dev/null || exit 1
  name=$(sed -n 's/^\[\(.*\)\]$/\1/p' femon.conf | head -1)
  $run -- timeout 20 sh -c "dvbv5-zap -l EXTENDED -c femon.conf -t 4 '$name' >zap.log 2>&1 & sleep 2; dvb-fe-tool --femon -c 2; wait"
  ;;
zap_every_entry)
  # Every transponder the scan wrote locks through dvbv5-zap.
  "$orv7" scan --lnb EXTENDED --sat 0 --pol H --band high --freq-min 11700 --freq-max 12100 -o scan.conf --quiet >/dev/null || exit 1
  entries=$(grep -c '^\[' scan.conf)
  [ "$entries" -ge 3 ] || { echo "the scan wrote $entries entries"; exit 1; }
  $run -- timeout 60 sh -c '
    locked=0; total=0
    for name in $(sed -n "s/^\[\(.*\) \(.\)\]$/\1_\2/p" scan.conf); do
      total=$((total + 1))
      entry=$(echo "$name" | tr _ " ")
      if dvbv5-zap -l EXTENDED -c scan.conf -x "$entry" 2>&1 | grep -q "^Lock"; then
        locked=$((locked + 1)); echo "locked: $entry"
      else
        echo "NOT LOCKED: $entry"
      fi
    done
    echo "$locked of $total entries locked"
    test "$locked" -eq "$total"'
  ;;
second_satellite)
  # Hotbird is behind input 1 of the switch: its entry (without a satellite number of its own) locks
  # with -S 1 only.
  "$orv7" scan --lnb EXTENDED --sat 1 --pol V --band low --freq-min 10700 --freq-max 10730 -o hb.conf --quiet >/dev/null || exit 1
  grep -v SAT_NUMBER hb.conf >hb_nosat.conf
  name=$(sed -n 's/^\[\(.*\)\]$/\1/p' hb_nosat.conf | head -1)
  $run -- timeout 30 sh -c "
    dvbv5-zap -l EXTENDED -c hb_nosat.conf -x -t 2 '$name' 2>&1 | grep -q '^Lock' && { echo 'locked without -S 1'; exit 1; }
    dvbv5-zap -l EXTENDED -S 1 -c hb_nosat.conf -x '$name'"
  ;;
w_scan)
  # w_scan drives the frontend through its tuning loop; without a transport stream its PAT read times
  # out ("no data from PAT") and it moves on. Stopped after a few transponders.
  $run -- timeout -s INT 8 w_scan -fs -s S28E2 -x
  exit 0
  ;;
corners)
  $run -- timeout 60 "${CORNERS:?}"
  ;;
*)
  echo "no case $case"
  exit 2
  ;;
esac
