#!/usr/bin/env bash
# bench_fuzz: what fuzzing costs, on the fixture fuzzme (an access violation, a hang and an
# abort() planted behind bytes of its seed): `vexlorc fuzz` with one evaluation process and with
# one per core, beside `afl-fuzz -n` (Debian's afl++, no instrumentation) driving the same
# fixture through our minimal harness (bin/fuzz_harness: load, every field of one input,
# unload), each for the same time and call limit; runs per second and the time to the first
# fault of each kind.
#   tests/bench_fuzz.sh linux|x64|x86 [SECONDS]
# The Windows builds run under the project's Wine (VX_WINEPREFIX, as cmake/wine-run), and so
# does the harness afl-fuzz starts there.
set -u
arch=${1:?usage: bench_fuzz.sh linux|x64|x86 [SECONDS]}
seconds=${2:-20}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/$arch
limit=1  # the call limit: a hang costs it for every input that hangs, in both
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$arch" = linux ]; then
    plugin=$build/fixtures/fuzzme.wdx
    vexlorc() { "$build/bin/vexlorc" "$@"; }
    path() { printf '%s' "$1"; }
    harness=("$build/bin/fuzz_harness")
else
    plugin=$build/fixtures/fuzzme.wdx
    [ "$arch" = x64 ] && plugin=$build/fixtures/fuzzme.wdx64
    vexlorc() { "$root/cmake/wine-run" "$build/bin/vexlorc.exe" "$@"; }
    path() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
    export WINEPREFIX=${VX_WINEPREFIX:-$root/build/wineprefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    wine=/usr/lib/wine/wine64
    [ "$arch" = x86 ] && wine=/usr/lib/wine/wine
    "$root/cmake/wine-run"  # the server up before afl-fuzz starts programs under it
    harness=("$wine" "$build/bin/fuzz_harness.exe")
fi
seed=$build/fixtures/fuzzme.vxf
for f in "$plugin" "$seed" "${harness[-1]}"; do
    [ -f "$f" ] || { echo "bench_fuzz: $f is not built"; exit 1; }
done

# runs/s and the time to each planted kind's first fault, from a run's summary and faults
vexlorc_row() {
    local label=$1 jobs=$2 out=$work/out-$2
    vexlorc fuzz --jobs "$jobs" --time "$seconds" --timeout $limit --seed 1 --out "$(path "$out")" \
        "$(path "$plugin")" "$(path "$seed")" >"$work/log" 2>&1
    local rc=$?
    if [ $rc -ne 8 ] && [ $rc -ne 0 ]; then
        echo "  $label: failed (exit $rc)"
        cat "$work/log"
        return
    fi
    python3 - "$label" "$out" "$work/rate-$jobs" <<'EOF'
import json, sys
label, out = sys.argv[1], sys.argv[2]
s = json.load(open(out + "/summary.json"))
open(sys.argv[3], "w").write(str(s["runs_per_second"]))
first = {}
for f in json.load(open(out + "/faults.json")):
    first.setdefault(f["kind"], f["first_seconds"])
cell = lambda k: "%.1f s" % first[k] if k in first else "-"
print("  %-28s %8.0f %12s %12s %12s   (%d runs, %.0f s of %.0f s shrinking)" % (
    label, s["runs_per_second"], cell("crash"), cell("abort"), cell("hang"), s["runs"],
    s["seconds"] - s["fuzz_seconds"], s["seconds"]))
EOF
}

echo "bench_fuzz $arch: the fixture fuzzme for $seconds s each, call limit $limit s"
printf '  %-28s %8s %12s %12s %12s\n' "" "runs/s" "first crash" "first abort" "first hang"
vexlorc_row "vexlorc fuzz --jobs 1" 1
cores=$(nproc)
vexlorc_row "vexlorc fuzz --jobs $cores" "$cores"

if ! command -v afl-fuzz >/dev/null; then
    echo "  afl-fuzz -n: not run, afl-fuzz is not installed (Debian's afl++)"
    exit 0
fi
mkdir -p "$work/in"
cp "$seed" "$work/in/"
# -n: no instrumentation; afl-fuzz counts a crash by the signal, which a program under Wine
# never ends with (Wine reports the exception and exits), so there it finds none
AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 AFL_NO_AFFINITY=1 AFL_SKIP_BIN_CHECK=1 \
    timeout $((seconds + 60)) afl-fuzz -n -i "$work/in" -o "$work/afl" -t $((limit * 1000)) -m none -V "$seconds" \
    -- "${harness[@]}" "$plugin" @@ >"$work/afl.log" 2>&1
if [ ! -f "$work/afl/plot_data" ]; then
    echo "  afl-fuzz -n: did not run:"
    tail -n 15 "$work/afl.log" | sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g; s/^/    /'
    exit 0
fi
python3 - "$work/afl" "$work/rate-1" <<'EOF'
import os, re, sys
out = sys.argv[1]
rows = [l for l in open(out + "/plot_data") if not l.startswith("#")]
last = [c.strip() for c in rows[-1].split(",")]
runs, elapsed = int(last[11]), max(1, int(last[0]))
def first(folder, sig=None):
    times = []
    for name in os.listdir(os.path.join(out, folder)) if os.path.isdir(os.path.join(out, folder)) else []:
        m = re.search(r"time:(\d+)", name)
        if m and (sig is None or ",sig:%s," % sig in name):
            times.append(int(m.group(1)) / 1000)
    return "%.1f s" % min(times) if times else "-"
print("  %-28s %8.0f %12s %12s %12s   (%d runs)" % (
    "afl-fuzz -n, our harness", runs / elapsed, first("crashes", "11"), first("crashes", "06"), first("hangs"), runs))
ours = float(open(sys.argv[2]).read()) if os.path.exists(sys.argv[2]) else 0
if runs:
    print("  vexlorc fuzz --jobs 1 makes %.1f times the runs per second of afl-fuzz -n" % (ours / (runs / elapsed)))
EOF
