#!/usr/bin/env bash
# simctl-host-test.sh <dlgsim-host> <quorvel-simctl> <demo script> <calls>
# A running process on the simulated boards, on the real clock, started with
# its build's demo script and driven through its control socket: offers and
# expected messages, refused commands that change nothing, then <calls>
# offered and <calls> placed calls after which nothing the calls took is left. Every wait
# is for a line of the host or a reply; the bounds are hang guards only.
set -uo pipefail
host=$1 simctl=$2 script=$3 calls=$4
dir=$(mktemp -d)
export QUORVEL_SIM_CONTROL=$dir/control QUORVEL_SIM_SCRIPT=$script QUORVEL_SIM_CLOCK=real
guard=60

fail() {
  echo "FAIL: $*" >&2
  [[ -s $dir/host.err ]] && sed 's/^/host: /' "$dir/host.err" >&2
  exit 1
}
cleanup() {
  [[ -n ${ctl_pid:-} ]] && kill "$ctl_pid" 2>/dev/null
  [[ -n ${HOST_PID:-} ]] && kill "$HOST_PID" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT

lines=()
for t in $(seq 1 30); do lines+=(":N_dtiB2T$t:P_ISDN"); done
coproc HOST { exec "$host" "${lines[@]}" 2>"$dir/host.err"; }
host_in=${HOST[1]} host_out=${HOST[0]}

# The host's next line matching the pattern; lines before it are passed over.
host_says() {
  local line
  while IFS= read -r -t "$guard" -u "$host_out" line; do
    [[ $line == refused* ]] && fail "the host $line"
    [[ $line == $1 ]] && return 0
  done
  fail "the host did not say \"$1\""
}
ctl() { "$simctl" "$QUORVEL_SIM_CONTROL" "$@"; }
# A command of its own simctl run, whose reply must match the pattern, with its exit code.
replies() {
  local code=$1 pattern=$2 out status
  shift 2
  out=$(ctl "$@")
  status=$?
  [[ $status == "$code" && $out == $pattern ]] || fail "$* answered \"$out\" (exit $status), not \"$pattern\" (exit $code)"
}
# Most commands go over one connection of one simctl run: a process each
# would cost more than the calls.
ask() {
  echo "$1" >&"$ctl_in"
  IFS= read -r -t "$guard" -u "$ctl_out" reply || fail "no reply to $1"
}
answers() {
  ask "$2"
  [[ $reply == $1 ]] || fail "$2 answered \"$reply\", not \"$1\""
}
field() { tr ' ' '\n' <<<"$1" | grep "^$2=" ; }

host_says "ready lines=30"
mkfifo "$dir/ctl-in" "$dir/ctl-out"
"$simctl" "$QUORVEL_SIM_CONTROL" <"$dir/ctl-in" >"$dir/ctl-out" &
ctl_pid=$!
exec {ctl_in}>"$dir/ctl-in" {ctl_out}<"$dir/ctl-out"
answers "ok handles=*" "dlg counters"
start=$reply
answers "ok routes=*" "show routes"
routes=$reply

# No call yet: the expectation runs out, within simctl's own wait.
replies 1 "err no SETUP within 300 ms" dlg expect msg=SETUP line=B2-T* timeout=300
ctl dlg expect msg=SETUP line=B2-T* timeout=2000 >"$dir/expect" &
expect_pid=$!
echo "call 1000" >&"$host_in"
wait "$expect_pid" || fail "dlg expect: $(cat "$dir/expect")"
[[ $(cat "$dir/expect") == "ok line=dtiB2T1 crn="*" dir=out called=1000 calling=-" ]] || fail "dlg expect: $(cat "$dir/expect")"
host_says "connected dtiB2T1"
host_says "released dtiB2T1 out"
# The demo script's busy numbers.
echo "call 9123" >&"$host_in"
host_says "disconnected dtiB2T1 result=1289"
host_says "released dtiB2T1 out"

replies 0 "ok line=B2-T1 crn=*" dlg offer B2-T1 ani=5551234 dnis=1000
host_says "answered dtiB2T1"
host_says "released dtiB2T1 in"

answers "ok handles=*" "dlg counters"
before=$reply
answers "err unexpected character ';'" "dlg offer B2-T1 ani=5551234;x"
answers "err the line is not open" "dlg offer B9-T1 dnis=1000"
answers "err no call on B2-T5 to act on" "dlg hangup B2-T5"
answers "err no line B9-T1" "dlg policy B9-T1 answer@10"
answers "ok" "dlg show calls"
answers "$before" "dlg counters"

# The placed calls, the far end answering at once, then the offered ones,
# a span's worth at a time.
answers "ok line=B2-T* lines=30" "dlg policy B2-T* answer@1"
for i in $(seq 1 "$calls"); do echo "call 1000"; done >&"$host_in"
for i in $(seq 1 "$calls"); do host_says "released dtiB2T* out"; done
offered=0
while ((offered < calls)); do
  batch=$((calls - offered < 30 ? calls - offered : 30))
  for t in $(seq 1 "$batch"); do echo "dlg offer B2-T$t ani=5551234 dnis=1000" >&"$ctl_in"; done
  for t in $(seq 1 "$batch"); do
    IFS= read -r -t "$guard" -u "$ctl_out" reply || fail "no reply to an offer"
    [[ $reply == "ok line=B2-T$t crn="* ]] || fail "an offer: $reply"
  done
  for t in $(seq 1 "$batch"); do host_says "released dtiB2T* in"; done
  offered=$((offered + batch))
done
answers "ok handles=*" "dlg counters"
for name in handles blocks strings queued; do
  [[ $(field "$reply" $name) == "$(field "$start" $name)" ]] || fail "$name: from \"$start\" to \"$reply\""
done
answers "$routes" "show routes"
exec {ctl_in}>&-
# 1: some replies were "err", as they had to be; 2 would be a reply missing.
wait "$ctl_pid"
(($? <= 1)) || fail "the control connection ended badly"
ctl_pid=

exec {host_in}>&-
wait "$HOST_PID" || fail "the host ended badly"
HOST_PID=
echo "ok"
