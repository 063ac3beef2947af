#!/usr/bin/env bash
# Writes docs/parameters.md, the reference of every parameter, from the
# catalogue built into the program (its --get-param-info listing), so that
# the reference cannot drift from the code.
#
#   scripts/gen-param-reference.sh [GATEWAY [OUTPUT]]
#   scripts/gen-param-reference.sh --check GATEWAY [REFERENCE]
#
# GATEWAY defaults to build/release/bin/quorvel-gateway, OUTPUT and
# REFERENCE to docs/parameters.md. --check writes nothing: it exits 1 and
# shows the difference when REFERENCE is not what the program gives.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

check=false
if [[ ${1:-} == --check ]]; then
  check=true
  shift
fi
gateway=${1:-$root/build/release/bin/quorvel-gateway}
output=${2:-$root/docs/parameters.md}
python=/usr/bin/python3
[[ -x $python ]] || python=python3

if [[ ! -x $gateway ]]; then
  echo "gen-param-reference: no program at $gateway (build the target quorvel-gateway first)" >&2
  exit 2
fi

# Help and parameter information run nothing else: the program prints the
# catalogue's entries and exits.
listing=$("$gateway" --get-param-info '.*' 2>&1) || {
  echo "gen-param-reference: $gateway --get-param-info failed:" >&2
  echo "$listing" >&2
  exit 2
}

generated=$(printf '%s\n' "$listing" | "$python" -c '
import re, sys
entry = re.compile(r"^name=(\S+) type=(\S+) default-value=(.*) run-time-settable=(true|false) "
                   r"deprecated=(true|false)(?: range=(\S+))? description=\"(.*)\"$")
rows = []
for line in sys.stdin:
    found = entry.match(line.rstrip("\n"))
    if found:
        rows.append(found.groups())
if not rows:
    sys.exit("gen-param-reference: the listing holds no parameter")

def cell(text):
    return text.replace("|", "\\|")

def code(text):
    return "`" + text + "`" if text else ""

def group(name):
    parts = name.split(".")
    if parts[0] != "quorvel":
        return parts[0]
    if len(parts) < 3:
        return "quorvel: the program"
    return ".".join(parts[:2])

print("# Parameter reference")
print()
print("Every parameter the gateway reads, generated from the catalogue built into the program by "
      "`scripts/gen-param-reference.sh`; do not edit by hand. The test `param-reference-current` fails "
      "when this file is stale. How properties files load and which parameters matter most: "
      "[configuration.md](configuration.md).")
print()
print("Columns: the type a value is read in; the default taken when the parameter is left out "
      "(empty: none, UNDEF in the listing); whether \"set-param\" may change it while the gateway runs; deprecated "
      "parameters stop the start when set.")
current = None
program = "quorvel: the program"
for name, kind, default, runtime, deprecated, bounds, description in sorted(
        rows, key=lambda row: (group(row[0]) != program, group(row[0]), row[0])):
    if group(name) != current:
        current = group(name)
        print()
        print("## " + current)
        print()
        print("| parameter | type | default | run time | description |")
        print("|---|---|---|---|---|")
    note = "deprecated: " if deprecated == "true" else ""
    default = "" if default == "UNDEF" else default
    if bounds:
        description += " Range: " + bounds + "; other values stop the start."
    print("| " + " | ".join([code(cell(name)), kind.lower(), code(cell(default)),
                            "yes" if runtime == "true" else "", note + cell(description)]) + " |")
')

if $check; then
  if ! diff -u "$output" <(printf '%s\n' "$generated"); then
    echo "gen-param-reference: $output is stale; run: scripts/gen-param-reference.sh $gateway" >&2
    exit 1
  fi
  exit 0
fi
printf '%s\n' "$generated" > "$output"
echo "wrote $output"
