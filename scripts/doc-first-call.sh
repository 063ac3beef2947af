#!/usr/bin/env bash
# Runs the documents' examples as written against the gateway on its shipped
# default configuration: the command lines under README.md's "First call",
# then every `sh` block of docs/oam.md, and, with tshark, that the SIP
# caller hears what the far end plays. The default ports (5061, 5062, 7777,
# 18081) are those of the examples, so the run takes place in a network
# namespace of its own, where only its loopback exists and no other test or
# program holds them.
#
#   scripts/doc-first-call.sh GATEWAY PLUGIN_DIR
#
# Exit code 0 when every example did what its text says, 1 otherwise, 77
# (skipped) without sipp, curl or script(1), or where no network namespace can be made.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
gateway=$1
plugins=$2
python=/usr/bin/python3
[[ -x $python ]] || python=python3

for tool in sipp curl unshare script; do
  if ! command -v "$tool" > /dev/null; then
    echo "SKIP: $tool is not installed"
    exit 77
  fi
done

if [[ -z ${QUORVEL_DOC_NETNS:-} ]]; then
  if [[ $(id -u) == 0 ]]; then isolate=(unshare --net); else isolate=(unshare --user --map-root-user --net); fi
  if ! "${isolate[@]}" true 2> /dev/null; then
    echo "SKIP: no network namespace can be made here (${isolate[*]})"
    exit 77
  fi
  QUORVEL_DOC_NETNS=1 exec "${isolate[@]}" "$0" "$@"
fi

# A new namespace's loopback is down until raised.
"$python" - << 'EOF'
import fcntl, socket, struct
IFF_UP, SIOCGIFFLAGS, SIOCSIFFLAGS = 0x1, 0x8913, 0x8914
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
flags = struct.unpack("16sH", fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack("16sH", b"lo", 0)))[1]
fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH", b"lo", flags | IFF_UP))
EOF

work=$(mktemp -d)
children=()
cleanup() {
  for pid in "${children[@]}"; do kill "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*"
  for out in "$work"/line*.out; do
    [[ -f $out ]] && printf -- '--- %s\n%s\n' "$(basename "$out")" "$(tail -40 "$out")"
  done
  echo "--- gateway log"
  cat "$work/gateway.log"
  exit 1
}

# wait_for FILE TEXT COUNT: until TEXT is in FILE COUNT times, bounded far
# beyond what a loaded machine takes, and only while the gateway runs.
wait_for() {
  local deadline=$((SECONDS + 120))
  until (($(grep -c -F -- "$2" "$1" || true) >= $3)); do
    kill -0 "$gateway_pid" 2> /dev/null || fail "the gateway ended while waiting for \"$2\""
    ((SECONDS < deadline)) || fail "no \"$2\" (x$3) in $1 within 120 s"
    sleep 0.2
  done
}

# The gateway as ./scripts/run-gateway.sh starts it; its console input stays
# open so that "q" stops it at the end.
mkfifo "$work/gateway.in"
exec 3<> "$work/gateway.in"
# It runs in a folder of its own, where the properties put its simulated
# boards' socket: the README's lines name the one at the top of the tree,
# and its programs under build/release/bin, which the run takes from the
# gateway's build. The far ends' captures go to the run's own media folder.
bin=$(dirname "$gateway")
mkdir "$work/sim-media"
cp "$plugins/../share/tones/tone_70_ulaw.raw" "$work/sim-media/ringback.ul"
printf 'SOFTWARE\\Dialogic\\Configuration\\DLCFGPATH = %s\n' "$root/gateway-app/config/dialogic" > "$work/registry.properties"
(
  cd "$root"
  unset QUORVEL_SIM_CONTROL
  QUORVEL_HOME=$root QUORVEL_PLUGIN_DIR=$plugins QUORVEL_SIM_SCRIPT=$root/gateway-app/config/sim-demo-60.txt \
    QUORVEL_REGISTRY_FILE=$work/registry.properties QUORVEL_SIM_MEDIA_DIR=$work/sim-media \
    exec "$gateway" --console --setcwd "$work" --global-config "$root/gateway-app/config/gateway.properties"
) < "$work/gateway.in" > "$work/gateway.log" 2>&1 &
gateway_pid=$!
children+=("$gateway_pid")
wait_for "$work/gateway.log" "OAM Manager Web Services listening on 127.0.0.1 port 18081" 1
wait_for "$work/gateway.log" "Gateway Web Server serving" 1
# The PSTN lines open after the start: the examples begin once every line
# is IDLE in the channel status OM.
deadline=$((SECONDS + 120))
status='<m-argVector>quorvel.om.pstn.gwNetIf.channelStatus</m-argVector>'
until curl -s -H 'Content-Type: text/xml' http://127.0.0.1:18081/ --data-binary \
  "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:oam=\"urn:SoapOAM\"><env:Body><oam:executeCommand><in-cmd><m-strName>get-om</m-strName>$status</in-cmd></oam:executeCommand></env:Body></env:Envelope>" |
  "$python" -c 'import re, sys; t = re.search(r"<m-strStatusText>(.*?)<", sys.stdin.read(), re.S); sys.exit(0 if t and all(l.endswith(" IDLE") for l in t.group(1).splitlines()) else 1)'; do
  kill -0 "$gateway_pid" 2> /dev/null || fail "the gateway ended while its PSTN lines opened"
  ((SECONDS < deadline)) || fail "the PSTN lines were not all IDLE within 120 s"
  sleep 0.2
done

# A SOAP answer is a fault, or a command that did not succeed.
soap_failed() { grep -q -e 'Fault' -e '<m-bExecSuccess>false' "$1"; }

mapfile -t lines < <("$python" "$root/scripts/check-docs.py" "$root" --first-call)
((${#lines[@]})) || fail "README.md has no command lines under \"First call\""
# What the SIP caller receives on its media port (sipp's -mp), as tshark
# decodes it, from before the first call. Where tshark is missing or may not
# capture, what the caller hears is not checked.
[[ ${lines[*]} =~ \ -mp\ ([0-9]+) ]] || fail "README.md's caller names no media port (-mp)"
caller_port=${BASH_REMATCH[1]}
tshark_pid=
if command -v tshark > /dev/null; then
  tshark -i lo -l -n -f "udp and dst host 127.0.0.1 and dst port $caller_port" -d "udp.port==$caller_port,rtp" \
    -T fields -e rtp.p_type -e rtp.payload > "$work/caller-rtp.txt" 2> "$work/tshark.err" &
  tshark_pid=$!
  children+=("$tshark_pid")
  deadline=$((SECONDS + 60))
  until grep -q "Capture started" "$work/tshark.err"; do
    if ! kill -0 "$tshark_pid" 2> /dev/null; then
      echo "NOTE: tshark cannot capture here, what the SIP caller hears is not checked: $(cat "$work/tshark.err")"
      tshark_pid=
      break
    fi
    ((SECONDS < deadline)) || fail "tshark did not start its capture within 60 s"
    sleep 0.2
  done
else
  echo "NOTE: tshark is not installed; what the SIP caller hears is not checked"
fi

# The lines run from the top of the tree, as the text's paths are. Each sipp
# runs in a terminal of its own, as the text says, beside the lines that
# follow it: script(1) gives it one, whose input stays open for the "q" that
# stops a callee.
cd "$root"
sipp_pids=()
sipp_lines=()
n=0
for line in "${lines[@]}"; do
  n=$((n + 1))
  line=${line// quorvel-sim.sock / $work/quorvel-sim.sock }
  line=${line//build\/release\/bin\//$bin/}
  echo "+ $line"
  if [[ $line =~ ^sipp\  ]]; then
    mkfifo "$work/line$n.in"
    exec {input}<> "$work/line$n.in"
    script -qec "$line" /dev/null < "$work/line$n.in" > "$work/line$n.out" 2>&1 &
    children+=("$!")
    sipp_pids[n]=$!
    sipp_lines[n]=$line
  else
    timeout 120 bash -c "$line" < /dev/null > "$work/line$n.out" 2>&1 || fail "exit code $? of: $line"
    cat "$work/line$n.out"
    echo
    soap_failed "$work/line$n.out" && fail "the answer to: $line"
  fi
done

# What the text says the log shows: each call's record, in order, both
# calls one after the other.
wait_for "$work/gateway.log" " Call ended " 2
records=$(grep -F "quorvel.cdr - " "$work/gateway.log" | grep -o -E -e "Call started" -e "CDR Header: dnis Value: [0-9]+" \
  -e "Call Connected" -e "Call ended" | paste -s -d '|')
expected="Call started|CDR Header: dnis Value: 5551234|Call Connected|Call ended"
expected+="|Call started|CDR Header: dnis Value: 1000|Call Connected|Call ended"
[[ $records == "$expected" ]] || fail "the call records read: $records"

# The caller heard the far end: a second or more of what it received is
# sound (G.711 samples above 1/32 of full scale), not a silent line.
if [[ -n $tshark_pid ]]; then
  kill -INT "$tshark_pid"
  timeout 60 tail --pid="$tshark_pid" -f /dev/null || fail "tshark did not stop"
  heard=$("$python" -c '
import sys

def linear(byte, alaw):
    if alaw:
        byte ^= 0x55
        exponent, mantissa = (byte >> 4) & 7, byte & 15
        magnitude = (mantissa << 4) + 8 if exponent == 0 else ((mantissa << 4) + 0x108) << (exponent - 1)
        return magnitude if byte & 0x80 else -magnitude
    byte = ~byte & 0xFF
    magnitude = ((((byte & 15) << 3) + 0x84) << ((byte >> 4) & 7)) - 0x84
    return -magnitude if byte & 0x80 else magnitude

loud = 0
for line in open(sys.argv[1]):
    fields = line.split()
    if len(fields) == 2 and fields[0] in ("0", "8"):
        loud += sum(abs(linear(b, fields[0] == "8")) > 1024 for b in bytes.fromhex(fields[1].replace(":", "")))
print(loud)
' "$work/caller-rtp.txt")
  ((heard >= 8000)) || fail "the SIP caller heard $heard samples of sound, less than a second"
  echo "the SIP caller heard $((heard / 8)) ms of sound"
fi

# The far end's capture is written once the call it listened to ended.
deadline=$((SECONDS + 120))
until [[ -f $work/sim-media/caller.ul ]]; do
  ((SECONDS < deadline)) || fail "no capture caller.ul in the media folder within 120 s"
  sleep 0.2
done

# A caller ends with its call, a callee on "q"; each counted its one call
# as successful.
for n in "${!sipp_pids[@]}"; do
  pid=${sipp_pids[n]}
  [[ ${sipp_lines[n]} =~ -sn\ uas ]] && printf q > "$work/line$n.in"
  timeout 60 tail --pid="$pid" -f /dev/null || fail "sipp did not end: ${sipp_lines[n]}"
  wait "$pid" || fail "exit code $? of: ${sipp_lines[n]}
$(tail -40 "$work/line$n.out")"
  tr -d '\r' < "$work/line$n.out" | grep -E -q '^ *Successful call *\| *[0-9]+ *\| *1 *$' ||
    fail "no successful call counted by: ${sipp_lines[n]}
$(tail -40 "$work/line$n.out")"
done

# docs/oam.md's examples, its sh blocks in order, as one script.
"$python" - "$root/docs/oam.md" > "$work/oam.sh" << 'EOF'
import re, sys
text = open(sys.argv[1]).read()
print("set -e")
for block in re.findall(r"^```sh\n(.*?)^```", text, re.M | re.S):
    print(block)
EOF
echo "+ docs/oam.md"
timeout 120 bash "$work/oam.sh" > "$work/oam.out" 2>&1 || fail "exit code $? of docs/oam.md's examples: $(cat "$work/oam.out")"
cat "$work/oam.out"
soap_failed "$work/oam.out" && fail "an answer to docs/oam.md's examples"
grep -q -x 200 "$work/oam.out" || fail "the status page did not answer 200"

# And 'q' stops it.
printf 'q\n' >&3
status=0
timeout 60 tail --pid="$gateway_pid" -f /dev/null || fail "the gateway did not stop on q"
wait "$gateway_pid" || status=$?
((status == 0)) || fail "the gateway's exit code $status"
echo "the documents' examples ran as written"
