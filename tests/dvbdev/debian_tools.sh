#!/bin/sh
# Debian's DVB programs, unmodified, against the frontends of the default simulated dish on the real
# clock:   debian_tools.sh RUNNER WORKDIR CASE
# RUNNER runs a program under the frontends (`orv7 run`); ORV7 is the tool,
# for the channel files its scan writes. Each case is bounded by timeouts and takes seconds.
# The stream cases run on SCENE (tests/dvbdev/ts_scene.json, one small satellite) and check what the
# tools find against LIST_SERVICES, which prints what the scene's streams carry.
set -u
run=$1
work=$2
case=$3
orv7=${ORV7:-}
scene=${SCENE:-}
mkdir -p "$work"
cd "$work" || exit 1

# A channel file of the scene's one transponder in RF MHz FROM to TO and polarisation POL, as orv7 scan
# writes it, and the services dvbv5-scan finds from it (FLAGS: -F to stay on it).
scan_services() { # FROM TO POL OUT FLAGS
  "$orv7" --sky "$scene" scan --pol "$3" --band high --freq-min "$1" --freq-max "$2" -o initial.conf --quiet \
    >/dev/null || exit 1
  n=$(grep -c '^\[' initial.conf)
  [ "$n" -eq 1 ] || { echo "orv7 scan wrote $n entries"; exit 1; }
  "$orv7" --sky "$scene" run -- timeout 90 dvbv5-scan $5 -l UNIVERSAL initial.conf -o "$4" >dvbv5-scan.log 2>&1 ||
    { cat dvbv5-scan.log; exit 1; }
}

# The dvbv5 channel file's services as "FREQUENCY_MHZ SERVICE_ID NAME" lines, sorted (the frequency a
# transponder was scanned at may be a few kHz off its nominal one).
services_of() {
  awk '/^\[/ { name = substr($0, 2, length($0) - 2) } /SERVICE_ID =/ { sid = $3 }
       /FREQUENCY =/ { print int(($3 + 500) / 1000), sid, name }' "$1" | sort -u
}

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
  # w_scan drives the frontend through its tuning loop over its own list of Astra 28.2E's transponders
  # and reads each one's tables; stopped after a few transponders.
  $run -- timeout -s INT 8 w_scan -fs -s S28E2 -x
  exit 0
  ;;
w_scan_services)
  # w_scan over the scene's satellite, from one transponder and the NIT, finds every service by name.
  printf 'S 11900000 H 27500000 3/4\n' >initial.w_scan
  "$orv7" --sky "$scene" run -- timeout 120 w_scan -fs -I initial.w_scan -X >w_scan.out 2>w_scan.log ||
    { tail -30 w_scan.log; exit 1; }
  "${LIST_SERVICES:?}" "$scene" >expected.txt
  missing=0
  while read -r f pol tsid sid kind name; do
    grep -q "^$name(" w_scan.out || { echo "w_scan did not find $name ($f $pol, service $sid)"; missing=1; }
  done <expected.txt
  echo "w_scan found $(wc -l <w_scan.out) services of $(wc -l <expected.txt)"
  exit $missing
  ;;
dvbv5_scan)
  # dvbv5-scan from the channel file orv7 scan wrote for one transponder reads its tables, follows the
  # NIT to the satellite's other transponders and lists every service with its name and ids.
  scan_services 11870 11930 H services.conf ""
  "${LIST_SERVICES:?}" "$scene" | awk '{ n = $6; for (i = 7; i <= NF; i++) n = n " " $i; print int(($1 + 500) / 1000), $4, n }' |
    sort -u >expected.txt
  services_of services.conf >found.txt
  diff expected.txt found.txt || { echo "dvbv5-scan's services differ from the streams'"; exit 1; }
  echo "dvbv5-scan found all $(wc -l <found.txt) services"
  ;;
zap_record)
  # dvbv5-zap records a TV service from dvr0 (with its PAT and PMT); ffprobe reads the recording: the
  # service's video and audio, and as long as the recording ran.
  scan_services 11980 12050 H services.conf -F
  name=$(awk '/^\[/ { n = substr($0, 2, length($0) - 2) } /VIDEO_PID/ { print n; exit }' services.conf)
  [ -n "$name" ] || { echo "no TV service in services.conf"; exit 1; }
  start=$(date +%s.%N)
  "$orv7" --sky "$scene" run -- timeout 30 dvbv5-zap -l UNIVERSAL -c services.conf -p -t 4 -o rec.ts "$name" \
    >zap.log 2>&1 || { cat zap.log; exit 1; }
  end=$(date +%s.%N)
  # The streams once each (ffprobe lists them under the program too; its decoder's complaint about the
  # pictures before the first sequence header, where the recording began, aside), and the duration
  # against the time dvbv5-zap ran: its filters take the stream from the lock on, the recording ends
  # with it.
  ffprobe -v error -show_entries stream=codec_name -of default=nw=1 rec.ts 2>/dev/null | sort -u
  duration=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 rec.ts 2>/dev/null)
  python3 -c "import re, sys; d = open('rec.ts', 'rb').read()
n = sum(1 for i in range(0, len(d) - 187, 188) if d[i + 1] & 0x80)
ber = [float(b) for b in re.findall(r'postBER= *([0-9.e+-]+)', open('zap.log').read())]
sys.exit(0 if n == 0 and ber and not any(ber) else 'errors on a clean transponder')" || exit 1

  python3 -c "import sys; d, ran = float(sys.argv[1]), float(sys.argv[3]) - float(sys.argv[2])
print(f'recording: {d:.2f} s of stream; dvbv5-zap ran {ran:.2f} s')
sys.exit(0 if 3.5 <= d <= ran + 0.5 else 'the recording is not as long as dvbv5-zap recorded')" "$duration" "$start" "$end"
  ;;
near_threshold)
  # A transponder 0.2 dB under its quasi-error-free point: the recording of its whole stream carries
  # packets marked with transport_error_indicator, about the frame error rate's share of them, while
  # the frontend's error counter (dvbv5-zap's postBER) counts errors too; the clean transponder of
  # zap_record shows none of either.
  scan_services 12200 12290 V services.conf -F
  name=$(sed -n 's/^\[\(.*\)\]$/\1/p' services.conf | head -1)
  "$orv7" --sky "$scene" run -- timeout 30 dvbv5-zap -l UNIVERSAL -c services.conf -P -t 5 -o rec.ts "$name" \
    >zap.log 2>&1 || { cat zap.log; exit 1; }
  python3 - rec.ts zap.log <<'PY'
import re, sys
data = open(sys.argv[1], "rb").read()
packets = len(data) // 188
tei = sum(1 for i in range(0, packets * 188, 188) if data[i + 1] & 0x80)
ber = [float(b) for b in re.findall(r"postBER= *([0-9.e+-]+)", open(sys.argv[2]).read())]
print(f"recording: {packets} packets, {tei} with transport_error_indicator ({tei / max(packets, 1):.2e}); "
      f"frontend: postBER {ber}")
# EN 302 307's waterfall at 0.2 dB under QEF: a frame error rate of about 1e-3, each lost frame's packets
# marked (sim/physics.h, the same curve as the frontend's counter)
ok = 2e-4 < tei / max(packets, 1) < 1e-2 and any(b > 0 for b in ber)
sys.exit(0 if ok else "the recording's errors and the frontend's counter disagree")
PY
  ;;
corners)
  $run -- timeout 60 "${CORNERS:?}"
  ;;
*)
  echo "no case $case"
  exit 2
  ;;
esac
