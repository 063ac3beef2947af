#!/usr/bin/env bash
# What the test command costs on a small, cold CI machine: a fresh clone of
# HEAD in a temporary folder, pinned to two cores, without the compiler cache,
# configured, built and tested the way scripts/test.sh does it, phase by phase.
# Prints one table of wall and CPU seconds per phase and the slowest
# translation units.
#
#   scripts/ci-cost.sh [--cores LIST] [--keep]
#     --cores LIST  cores to pin to, as taskset takes them (default
#                   $QUORVEL_COST_CORES, or 0,1)
#     --keep        keep the temporary folder (its path is printed)
set -euo pipefail

cores=${QUORVEL_COST_CORES:-0,1}
keep=false
while (($#)); do
  case $1 in
    --cores) cores=$2; shift 2 ;;
    --keep) keep=true; shift ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done

repo=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)
rev=$(git -C "$repo" rev-parse HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvel-ci-cost.XXXXXX")
$keep || trap 'rm -rf "$work"' EXIT
git clone -q --no-local --no-checkout "$repo" "$work/src"
git -C "$work/src" checkout -q --detach "$rev"
cd "$work/src"

export CCACHE_DISABLE=1
build=build/check
pin=(taskset -c "$cores")
results=()

# phase <name> <shell code using scripts/lib/check.sh>: runs pinned, records wall and CPU seconds.
phase() {
  local name=$1 code=$2 t=$work/time
  echo "== $name" >&2
  if ! "${pin[@]}" /usr/bin/time -f '%e %U %S' -o "$t" \
      bash -c "set -euo pipefail; source scripts/lib/check.sh; $code" >"$work/$name.log" 2>&1; then
    tail -n 40 "$work/$name.log" >&2
    echo "phase '$name' failed (log: $work/$name.log)" >&2
    keep=true; trap - EXIT
  fi
  read -r wall user sys < <(tail -n 1 "$t")
  results+=("$name $wall $(awk "BEGIN { print $user + $sys }")")
}

# Targets of a kind, from the comments CMake writes into build.ninja.
targets() {
  awk -v kind="$1" '
    /^# (Object|Link) build statements for [A-Z_]+ target / { type = $6; name = $8 }
    /^# Utility command for / { type = "UTILITY"; name = $5 }
    name != "" {
      if (kind == "libraries" && type ~ /LIBRARY$/ && name !~ /test/) print name
      else if (kind == "tests" && name ~ /-tests$/) print name
      else if (kind == "bench-fuzz" && (name ~ /-(bench|fuzzer)$/ || name == "fuzzers")) print name
      name = ""
    }' "$build/build.ninja" | sort -u | tr '\n' ' '
}

echo "Measuring $rev pinned to cores $cores in $work" >&2
phase configure "check_configure $build"
phase libraries "check_build $build $(targets libraries)"
phase tests "check_build $build $(targets tests)"
phase bench-fuzz "check_build $build $(targets bench-fuzz)"
phase rest "check_build $build"
phase ctest "check_ctest $build"

printf '\n%-12s %9s %9s\n' phase "wall s" "CPU s"
printf '%s\n' "${results[@]}" | awk '
  { printf "%-12s %9.1f %9.1f\n", $1, $2, $3; wall += $2; cpu += $3 }
  END { printf "%-12s %9.1f %9.1f\n", "total", wall, cpu }' 
grep -E 'tests passed|tests failed' "$work/ctest.log" || true

echo
echo "Slowest translation units (s):"
cat "$build/.ninja_log" |
  awk '!/^#/ && $4 ~ /\.(o|gch|pch)$/ { printf "%8.1f  %s\n", ($2 - $1) / 1000, $4 }' |
  sort -rn | sed -n 1,10p
if $keep; then echo "kept: $work"; fi
