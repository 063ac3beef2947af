#!/usr/bin/env bash
# SIP calls under load through the gateway program (release build, which
# this script does not build): every call that arrives over SIP is routed
# back out over SIP to a sipp callee, so each call is two dialogs.
#
#   bench/sip-load.sh [harness]  the load harness of ../shared/anchors/sip-load
#                                (or SIPLOAD_HARNESS): the gateway beside the
#                                public proxy; RATE, CALLS, REPS, SCEN... go to it
#   bench/sip-load.sh memory     HOLD (5000) calls open at once: resident
#                                memory per open call
#   bench/sip-load.sh steady     CALLS (100000) calls at RATE, then a 40 s
#                                settle: resident memory after the first
#                                10,000 calls, after the last one and after
#                                the settle, open calls left, and the UDP
#                                sockets the gateway holds before the calls,
#                                after them and after the settle
#   bench/sip-load.sh overload   3x RATE for 20 s, then RATE for 30 s: the
#                                failed calls of each second at RATE
#   bench/sip-load.sh count      WARM (5000) calls, then CALLS (10000) at
#                                RATE: the gateway's CPU per measured call
#                                (user and kernel, and perf's task-clock),
#                                its voluntary and involuntary context
#                                switches and page faults per call, and
#                                the voluntary switches by thread name
#                                (several threads may share one);
#                                PROFILE=<file> also
#                                records perf's call graphs over them;
#                                CALLGRIND=<file> runs the gateway under
#                                callgrind and dumps the measured calls
#                                alone to <file>.1 (instructions, and the
#                                calls of every function, per call: a count
#                                the machine's load does not move; use a
#                                low RATE, e.g. 10, and a few hundred CALLS)
#   bench/sip-load.sh target     the gateway in the foreground, configured
#                                from SIPLOAD_PORT, SIPLOAD_UAS and
#                                SIPLOAD_RUN_DIR (the harness's TARGET_CMD)
#
# The gateway: the shipped properties, the SIP listen point on 127.0.0.1 at
# the target port, one static rule (every SIP call to sip:<user>@... leaves
# over SIP to sip:<user>@<callee>), the stub SIP media engine and the stub
# PSTN plug-in (the load is the SIP path alone, whatever the shipped run
# loads), logging at WARN with the call detail records off, SOAP on SOAP_PORT
# (18081) for the OMs, its web pages on WEB_PORT (the shipped 7777). The
# modes other than harness run sipp's built-in callee on 127.0.0.1:UAS_PORT
# (5090) and caller on 127.0.0.1:UAC_PORT (5091), the gateway on
# TARGET_PORT (5070); their files go to OUT (a new temporary folder).
# PROPS adds settings to the gateway's configuration in every mode; BUILD
# names the build folder to run (build/release).
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/release}
GATEWAY=$BUILD/bin/quorvel-gateway
mode=${1:-harness}

die() { echo "sip-load: $*" >&2; exit 1; }

# Writes the gateway's configuration into $1 for SIP on port $2 and the
# callee at $3 (host:port); prints the override file's path.
write_config() {
  local dir=$1 port=$2 uas=$3
  mkdir -p "$dir"
  cat > "$dir/rules.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<routing_rules>
  <rule name="sip-back-out-over-sip" outbound_interface="sip">
    <condition param="sip.in.requestUri" expr="^sip:([^@;]+)@"/>
    <out_leg name="to-callee">
      <param name="sip.out.requestUri" expr="sip:%1@$uas"/>
    </out_leg>
  </rule>
</routing_rules>
EOF
  cat > "$dir/load.properties" <<EOF
quorvel.sip.userAgent.IPAddress=127.0.0.1:$port/udp
quorvel.gw.useStaticRoutingEngine=true
quorvel.gw.staticRoutingEngine.RulesFile=$dir/rules.xml
log4cplus.rootLogger=WARN, CONSOLE
log4cplus.logger.quorvel.cdr=OFF
quorvel.pstn.netIfLibName=\${QUORVEL_PLUGIN_DIR}/libquorvel-stub-pstn.so
quorvel.sip.mediaLibName=\${QUORVEL_PLUGIN_DIR}/libquorvel-stub-sip-media.so
EOF
  [[ -z ${SOAP_PORT:-} ]] || echo "quorvel.oam.webServicePort=$SOAP_PORT" >> "$dir/load.properties"
  # Further settings, "name=value" separated by blanks (e.g. PROPS=quorvel.sip.callThreads=2).
  [[ -z ${PROPS:-} ]] || printf '%s\n' $PROPS >> "$dir/load.properties"
  if [[ -n ${WEB_PORT:-} ]]; then
    sed "s/^port = .*/port = $WEB_PORT/" "$ROOT/gateway-app/config/web-server.conf" > "$dir/web-server.conf"
    echo "quorvel.webserver.configFile=$dir/web-server.conf" >> "$dir/load.properties"
  fi
  echo "$dir/load.properties"
}

# The gateway's command line for the override file $1, in gateway_command.
set_gateway_command() {
  gateway_command=()
  [[ -z ${CALLGRIND:-} ]] || gateway_command=(valgrind --tool=callgrind "--callgrind-out-file=$CALLGRIND" --dump-instr=no)
  gateway_command+=("$GATEWAY" --console --setcwd "$ROOT" --global-config "$ROOT/gateway-app/config/gateway.properties"
                   --global-config "$1")
}

export QUORVEL_HOME=$ROOT QUORVEL_PLUGIN_DIR=$BUILD/lib
[[ -x $GATEWAY ]] || die "$GATEWAY is missing: build the release configuration first (scripts/run-gateway.sh does)"

if [[ $mode == target ]]; then
  : "${SIPLOAD_PORT:?}" "${SIPLOAD_UAS:?}" "${SIPLOAD_RUN_DIR:?}"
  set_gateway_command "$(write_config "$SIPLOAD_RUN_DIR/gateway" "$SIPLOAD_PORT" "$SIPLOAD_UAS")"
  exec "${gateway_command[@]}"
fi

if [[ $mode == harness ]]; then
  harness=${SIPLOAD_HARNESS:-$ROOT/../shared/anchors/sip-load/run.sh}
  [[ -x $harness ]] || die "no load harness at $harness (set SIPLOAD_HARNESS)"
  export TARGET_CMD="exec '$ROOT/bench/sip-load.sh' target" TARGET_NAME=${TARGET_NAME:-quorvel}
  exec "$harness"
fi

# ---- the modes that drive sipp themselves -----------------------------------
command -v sipp > /dev/null || die "sipp is not installed (Debian package sip-tester)"
RATE=${RATE:-1000}
TARGET_PORT=${TARGET_PORT:-5070} UAS_PORT=${UAS_PORT:-5090} UAC_PORT=${UAC_PORT:-5091}
OUT=${OUT:-$(mktemp -d)}
mkdir -p "$OUT"
for port in "$TARGET_PORT" "$UAS_PORT" "$UAC_PORT"; do
  ss -Hlun "sport = :$port" | grep -q . && die "UDP port $port is in use"
done

pids=()
stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
}
trap stop_all EXIT
trap 'exit 143' INT TERM

set_gateway_command "$(write_config "$OUT/gateway" "$TARGET_PORT" "127.0.0.1:$UAS_PORT")"
# The console reads a pipe that this script holds open: no end of file
# while it runs.
mkfifo "$OUT/gateway.stdin"
exec 3<> "$OUT/gateway.stdin"
"${gateway_command[@]}" < "$OUT/gateway.stdin" > "$OUT/gateway.log" 2>&1 &
gw=$!
pids+=("$gw")
for _ in $(seq 300); do
  ss -Hlun "sport = :$TARGET_PORT" | grep -q . && break
  kill -0 "$gw" 2> /dev/null || die "the gateway ended at start-up: $OUT/gateway.log"
  sleep 0.2
done
sipp -sn uas -i 127.0.0.1 -p "$UAS_PORT" -nostdin -buff_size 4194304 > "$OUT/uas.log" 2>&1 &
pids+=("$!")

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$gw/status"; }
# The UDP sockets the gateway holds (its SIP listen point, media ports...).
udp_sockets() { ss -Huanp | grep -c "pid=$gw," || true; }

om() {
  curl -s -m 5 -H 'Content-Type: text/xml' "http://127.0.0.1:${SOAP_PORT:-18081}/" --data-binary \
    "<env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:oam=\"urn:SoapOAM\"><env:Body><oam:executeCommand><in-cmd><m-strName>get-om</m-strName><m-argVector>$1</m-argVector></in-cmd></oam:executeCommand></env:Body></env:Envelope>" |
    sed -n 's:.*<m-strStatusText>\([^<]*\)</m-strStatusText>.*:\1:p'
}
active_calls() { om quorvel.om.gw.CallEngine.numActiveCall; }

# Waits up to $2 s until the open calls reach $1 (">=" with $3 = up).
wait_active() {
  local want=$1 bound=$2 dir=${3:-down} now
  for _ in $(seq $((bound * 5))); do
    now=$(active_calls)
    if [[ -n $now ]]; then
      if [[ $dir == up && $now -ge $want ]] || [[ $dir == down && $now -le $want ]]; then return 0; fi
    fi
    sleep 0.2
  done
  return 1
}

# uac NAME RATE CALLS [sipp options...]: the built-in caller, in the
# foreground; its statistics every second in NAME_*.csv.
uac() {
  local name=$1 rate=$2 calls=$3
  shift 3
  (cd "$OUT" && sipp -sn uac -s 5550000 "127.0.0.1:$TARGET_PORT" -i 127.0.0.1 -p "$UAC_PORT" -r "$rate" -m "$calls" \
    -nostdin -buff_size 4194304 -timeout $((calls * 3 / rate + 60)) -trace_stat -stf "$name.csv" -fd 1 "$@" \
    > "$OUT/$name.log" 2>&1) || true
}
# The last value of a column of a sipp statistics file.
stat_last() { awk -F';' -v c="$2" 'NR == 1 {for (i = 1; i <= NF; ++i) if ($i == c) k = i; next} {v = $k} END {print v + 0}' "$OUT/$1.csv"; }
calls_line() { echo "$1: $(stat_last "$1" 'SuccessfulCall(C)') successful, $(stat_last "$1" 'FailedCall(C)') failed"; }

case $mode in
  memory)
    HOLD=${HOLD:-5000}
    hold_ms=$(( (HOLD / RATE + 20) * 1000 ))
    uac warm "$RATE" "$HOLD"
    wait_active 0 60 || die "calls still open after the warm-up"
    idle=$(rss_kib)
    uac held "$RATE" "$HOLD" -d "$hold_ms" &
    held=$!
    wait_active "$HOLD" $((HOLD / RATE + 15)) up || die "never $HOLD calls open at once (now $(active_calls))"
    open=$(rss_kib)
    wait "$held"
    wait_active 0 60 || true
    echo "$(calls_line warm); $(calls_line held)"
    echo "RSS idle ${idle} KiB, with $HOLD calls open ${open} KiB: $(( (open - idle) / HOLD )) KiB per open call;" \
         "open calls at the end $(active_calls)"
    ;;
  steady)
    CALLS=${CALLS:-100000}
    sockets_idle=$(udp_sockets)
    uac first "$RATE" 10000
    first=$(rss_kib)
    uac rest "$RATE" $((CALLS - 10000))
    loaded=$(rss_kib)
    sockets_loaded=$(udp_sockets)
    sleep "${SETTLE:-40}"
    last=$(rss_kib)
    sockets_settled=$(udp_sockets)
    change() { awk -v a="$first" -v b="$1" 'BEGIN {printf "%+.1f", (b - a) * 100 / a}'; }
    echo "$(calls_line first); $(calls_line rest)"
    echo "RSS after 10000 calls ${first} KiB, after $CALLS calls ${loaded} KiB ($(change "$loaded") %)," \
         "after the settle ${last} KiB ($(change "$last") %); open calls $(active_calls)"
    echo "UDP sockets before the calls $sockets_idle, after the last call $sockets_loaded," \
         "after the settle $sockets_settled"
    ;;
  overload)
    uac over $((RATE * 3)) $((RATE * 3 * 20))
    [[ -d /proc/$gw ]] || die "the gateway ended under the overload: $OUT/gateway.log"
    UAC_PORT=$((UAC_PORT + 2))   # no stray answer of the overload reaches the second caller
    uac after "$RATE" $((RATE * 30))
    echo "$(calls_line over); $(calls_line after); gateway running: $([[ -d /proc/$gw ]] && echo yes || echo no)"
    echo "failed calls at $RATE calls/s, second by second:" \
         "$(awk -F';' 'NR == 1 {for (i = 1; i <= NF; ++i) if ($i == "FailedCall(C)") k = i; next} {printf "%s ", $k}' "$OUT/after.csv")"
    echo "refusals: $(grep -c 'refused with 503' "$OUT/gateway.log" || true) stretches of 503s," \
         "$(grep -c 'rejected incoming call because it is overloaded' "$OUT/gateway.log" || true) call engine refusals"
    ;;
  count)
    CALLS=${CALLS:-10000}
    uac warm "$RATE" "${WARM:-5000}"
    wait_active 0 60 || die "calls still open after the warm-up"
    # Clock ticks of user and kernel time, and the context switches of all
    # of the gateway's threads.
    cpu_ticks() { awk '{print $14, $15, $10}' "/proc/$gw/stat"; }
    switches() { cat /proc/"$gw"/task/*/status | awk '/^voluntary/ {v += $2} /^nonvoluntary/ {n += $2} END {print v, n}'; }
    # Each thread's id, name and voluntary switches.
    thread_switches() {
      local t
      for t in /proc/"$gw"/task/*; do
        echo "${t##*/} $(tr ' ' '_' < "$t/comm") $(awk '/^voluntary/ {print $2}' "$t/status")"
      done
    }
    thread_switches > "$OUT/threads-before.txt"
    read -r u0 s0 f0 < <(cpu_ticks)
    read -r v0 n0 < <(switches)
    perf stat -x ';' -e task-clock -p "$gw" -o "$OUT/perf-stat.txt" &
    perf_stat=$!
    pids+=("$perf_stat")
    if [[ -n ${PROFILE:-} ]]; then
      perf record -g -o "$PROFILE" -p "$gw" > "$OUT/perf-record.log" 2>&1 &
      pids+=("$!")
    fi
    [[ -z ${CALLGRIND:-} ]] || callgrind_control -z "$gw" > /dev/null
    uac measured "$RATE" "$CALLS"
    wait_active 0 60 || die "calls still open after the measured calls"
    [[ -z ${CALLGRIND:-} ]] || callgrind_control -d "$gw" > /dev/null
    read -r u1 s1 f1 < <(cpu_ticks)
    read -r v1 n1 < <(switches)
    thread_switches > "$OUT/threads-after.txt"
    kill -INT "${pids[@]:2}"
    wait "${pids[@]:2}" 2> /dev/null || true
    pids=("${pids[@]:0:2}")
    echo "$(calls_line warm); $(calls_line measured)"
    awk -v n="$CALLS" -v hz="$(getconf CLK_TCK)" -v u=$((u1 - u0)) -v s=$((s1 - s0)) -v v=$((v1 - v0)) -v w=$((n1 - n0)) -v f=$((f1 - f0)) \
      -F';' '$3 == "task-clock" {t = $1}
      END {printf "per call: user %.0f us, kernel %.0f us, task-clock %.0f us, voluntary switches %.2f, involuntary %.2f, page faults %.2f\n",
           u * 1e6 / hz / n, s * 1e6 / hz / n, t * 1e3 / n, v / n, w / n, f / n}' "$OUT/perf-stat.txt"
    echo "voluntary switches per call by thread name (threads):"
    awk -v n="$CALLS" 'NR == FNR {before[$1] = $3; next}
      {d = $3 - before[$1]; if (d > 0) {sum[$2] += d; k[$2]++}}
      END {for (t in sum) printf "  %-16s %6.2f (%d)\n", t, sum[t] / n, k[t]}' \
      "$OUT/threads-before.txt" "$OUT/threads-after.txt" | sort -k2 -rn
    if [[ -n ${CALLGRIND:-} ]]; then
      awk -v n="$CALLS" '/^summary:/ {printf "instructions per call (callgrind): %.0f\n", $2 / n}' "$CALLGRIND.1"
    fi
    ;;
  *) die "unknown mode '$mode' (harness, memory, steady, overload, count, target)" ;;
esac
echo "files in $OUT"
