#!/usr/bin/env bash
# Whole-program throughput, run by hand: builds a release binary, makes test
# files of hard-wrapped Shift-JIS text of every kind bench/make_corpus.py
# knows (prose, manual pages, technical documents, English and tables, CR LF
# copies, broken bytes) and of all of them mixed, and times tavrel on each
# against the tools a user already runs on such text: the default run and
# TAVREL_THREADS=1 (and 2 on the mix), to /dev/null and to a file (against
# cat writing as many bytes), the mix in UTF-8, EUC-JP and ISO-2022-JP
# against its Shift-JIS time, the mix with 1, 2, 4, ... and all threads, and
# valgrind's counts of instructions and mispredicted branches per byte with
# one thread on a 2 MB sample of each kind (with iconv's beside them). The
# commands of one input run in turns, A B C A B C ..., so that the machine's
# drift falls on all of them alike; the median of the turns is reported.
#
#   bench/throughput.sh [SIZE_MB] [RUNS] [KIND ...]
#       SIZE_MB  size of each test file (default 100)
#       RUNS     turns (default 5)
#       KIND     the inputs to time (default: every kind, then the mix)
#   TAVREL_BIN=PROGRAM bench/throughput.sh ...   times PROGRAM (an older
#       build, say) instead of building the release preset
#
# iconv is run with -c: the broken bytes would stop it at the first one
# otherwise (on valid text -c changes nothing). Needs python3, iconv, wc and
# /usr/bin/time (valgrind for the counts).
set -euo pipefail
cd "$(dirname "$0")/.."

size_mb=${1:-100}
runs=${2:-5}
shift $(($# < 2 ? $# : 2))
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(prose manual technical english crlf broken mix)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ -n "${TAVREL_BIN:-}" ]; then
    tavrel=$(realpath "$TAVREL_BIN")
else
    cmake --preset release >/dev/null
    cmake --build --preset release --target tavrel >/dev/null
    tavrel=$PWD/build/release/src/cli/tavrel
fi
echo "program: $tavrel"

mbps() { awk -v b="$1" -v s="$2" 'BEGIN {printf "%.0f", b / 1e6 / s}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

# Times the commands given as arguments (shell command strings) in RUNS
# turns and sets medians[k] to the median wall time in seconds of command k.
medians=()
time_in_turns() {
    local n=$# k r
    local -a cmds=("$@") all=()
    for ((r = 0; r < runs; r++)); do
        for ((k = 0; k < n; k++)); do
            local start end
            start=$(date +%s%N)
            sh -c "${cmds[k]}" >/dev/null 2>&1 || echo "failed: ${cmds[k]}" >&2
            end=$(date +%s%N)
            all+=("$k $((end - start))")
        done
    done
    medians=()
    for ((k = 0; k < n; k++)); do
        medians[k]=$(printf '%s\n' "${all[@]}" | awk -v k="$k" '$1 == k {print $2}' | sort -n |
            awk -v n="$runs" '{t[NR]=$1} END {printf "%.4f", t[int((n+1)/2)]/1e9}')
    done
}

peak_kib() {
    /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1
}

# The most threads the process of the command (env VAR=... program ARGS) was
# seen to have, looked at every 10 ms.
threads_seen() {
    "$@" >/dev/null 2>&1 &
    local pid=$! most=0 n
    while kill -0 "$pid" 2>/dev/null; do
        n=$(ls "/proc/$pid/task" 2>/dev/null | wc -l)
        [ "$n" -gt "$most" ] && most=$n
        sleep 0.01
    done
    wait "$pid" || true
    echo "$most"
}

# Valgrind's counts per input byte on a 2 MB sample of the kind: the
# instructions and mispredicted branches of the whole program with one thread
# (cachegrind's simulation: the same on a busy machine as on an idle one),
# and iconv's on the same sample for comparison. Prints one line and appends
# a row to counts_summary. Skipped when valgrind is not installed.
counts_summary=()
valgrind_counts() {
    local kind=$1 sample=$work/$1.counts.sjis
    if ! command -v valgrind >/dev/null; then
        echo "  valgrind counts: skipped (no valgrind)"
        return
    fi
    python3 bench/make_corpus.py 2000000 "$sample" "$kind"
    local bytes
    bytes=$(stat -c %s "$sample")
    # per_byte COMMAND...: "instructions mispredicted" per input byte
    per_byte() {
        valgrind --tool=cachegrind --cache-sim=no --branch-sim=yes \
            --cachegrind-out-file="$work/cachegrind.out" "$@" >/dev/null 2>&1 </dev/null ||
            echo "failed under valgrind: $*" >&2
        awk -v b="$bytes" '/^summary:/ {printf "%.2f %.3f", $2 / b, ($4 + $6) / b}' \
            "$work/cachegrind.out"
        rm -f "$work/cachegrind.out"
    }
    local mine theirs
    mine=($(TAVREL_THREADS=1 per_byte "$tavrel" "$sample"))
    theirs=($(per_byte iconv -c -f CP932 -t UTF-8 "$sample"))
    echo "  valgrind, one thread, $bytes bytes: ${mine[0]:-?} instructions (target <= 20) and" \
        "${mine[1]:-?} mispredicted branches (target <= 0.15) per input byte;" \
        "iconv ${theirs[0]:-?} and ${theirs[1]:-?}"
    counts_summary+=("$(printf '  %-10s %8s %8s %8s %8s' "$kind" "${mine[0]:-?}" "${mine[1]:-?}" \
        "${theirs[0]:-?}" "${theirs[1]:-?}")")
    rm -f "$sample"
}

echo "machine: $(nproc) cores (processors this process may run on), $(uname -m)"
echo "default run: TAVREL_THREADS unset (every processor of the affinity mask: $(nproc))"
summary=()
for kind in "${kinds[@]}"; do
    file=$work/$kind.sjis
    python3 bench/make_corpus.py $((size_mb * 1000000)) "$file" "$kind"
    bytes=$(stat -c %s "$file")
    lines=$(wc -l <"$file")
    cat "$file" >/dev/null # into the page cache
    threads=$(threads_seen "$tavrel" "$file")

    t=("$tavrel '$file' > /dev/null"
        "TAVREL_THREADS=1 $tavrel '$file' > /dev/null"
        "iconv -c -f CP932 -t UTF-8 '$file' > /dev/null"
        "wc -l '$file' > /dev/null"
        "$tavrel '$file' > '$work/out'"
        "TAVREL_THREADS=1 $tavrel '$file' > '$work/out'"
        "iconv -c -f CP932 -t UTF-8 '$file' > '$work/out'"
        "cat '$work/same' > '$work/out'")
    [ "$kind" = mix ] && t+=("TAVREL_THREADS=2 $tavrel '$file' > /dev/null")
    # cat writes a file of as many bytes as tavrel writes.
    "$tavrel" "$file" >"$work/same"
    out_bytes=$(stat -c %s "$work/same")
    time_in_turns "${t[@]}"
    m=("${medians[@]}")

    echo
    echo "$kind: $size_mb MB ($bytes bytes, $lines lines), median of $runs turns;" \
        "the default run had $threads thread(s)"
    printf '  %-30s %17s %17s\n' "" "to /dev/null" "to a file"
    row() { printf '  %-30s %7s s %4s MB/s' "$1" "$2" "$(mbps "$bytes" "$2")"
            [ -n "${3:-}" ] && printf ' %7s s %4s MB/s' "$3" "$(mbps "$bytes" "$3")"
            echo; }
    row "tavrel (default)" "${m[0]}" "${m[4]}"
    row "TAVREL_THREADS=1 tavrel" "${m[1]}" "${m[5]}"
    [ "$kind" = mix ] && row "TAVREL_THREADS=2 tavrel" "${m[8]}"
    row "iconv -c -f CP932 -t UTF-8" "${m[2]}" "${m[6]}"
    row "wc -l" "${m[3]}"
    printf '  %-30s %17s %7s s %4s MB/s\n' "cat, as many bytes" "" "${m[7]}" "$(mbps "$bytes" "${m[7]}")"
    echo "  over iconv's throughput: default $(ratio "${m[2]}" "${m[0]}") (target >= 8)," \
        "TAVREL_THREADS=1 $(ratio "${m[2]}" "${m[1]}") (target >= 1.5);" \
        "to a file: $(ratio "${m[6]}" "${m[4]}"), $(ratio "${m[6]}" "${m[5]}")"
    echo "  time over wc -l: default $(ratio "${m[0]}" "${m[3]}") (target <= 3)," \
        "TAVREL_THREADS=1 $(ratio "${m[1]}" "${m[3]}")"
    echo "  to a file, time over cat writing $out_bytes bytes: default" \
        "$(ratio "${m[4]}" "${m[7]}") (target <= 2), TAVREL_THREADS=1 $(ratio "${m[5]}" "${m[7]}")"
    if [ "$kind" = mix ]; then
        echo "  TAVREL_THREADS=2 over TAVREL_THREADS=1: $(ratio "${m[1]}" "${m[8]}") (target >= 1.8)"
        # The same text in UTF-8 (read with -u), EUC-JP and ISO-2022-JP (-c);
        # the target is half the Shift-JIS throughput in MB/s.
        iconv -c -f CP932 -t UTF-8 "$file" >"$work/mix.utf-8"
        iconv -c -f CP932 -t EUC-JP-MS "$file" >"$work/mix.euc-jp"
        iconv -c -f CP932 -t ISO-2022-JP-2 "$file" >"$work/mix.iso-2022-jp"
        time_in_turns "TAVREL_THREADS=1 $tavrel -u '$work/mix.utf-8' > /dev/null" \
            "TAVREL_THREADS=1 $tavrel -c euc-jp '$work/mix.euc-jp' > /dev/null" \
            "TAVREL_THREADS=1 $tavrel -c iso-2022-jp '$work/mix.iso-2022-jp' > /dev/null"
        k=0
        for cs in utf-8 euc-jp iso-2022-jp; do
            cs_bytes=$(stat -c %s "$work/mix.$cs")
            echo "  TAVREL_THREADS=1 on the mix in $cs ($cs_bytes bytes): ${medians[k]} s," \
                "$(mbps "$cs_bytes" "${medians[k]}") MB/s, $(awk -v b="$bytes" -v t="${m[1]}" \
                    -v cb="$cs_bytes" -v c="${medians[k]}" 'BEGIN {printf "%.2f", (cb / c) / (b / t)}')" \
                "of the Shift-JIS MB/s (target >= 0.5)"
            rm -f "$work/mix.$cs"
            k=$((k + 1))
        done
    fi
    if [ "$kind" = mix ]; then
        # Scaling: the mix to /dev/null with 1, 2, 4, ... threads and all of them.
        counts=()
        for ((n = 1; n < $(nproc); n *= 2)); do counts+=("$n"); done
        counts+=("$(nproc)")
        scaling=()
        for n in "${counts[@]}"; do scaling+=("TAVREL_THREADS=$n $tavrel '$file' > /dev/null"); done
        time_in_turns "${scaling[@]}"
        echo "  scaling to /dev/null (threads: seconds, MB/s, speed-up over one thread):"
        for ((k = 0; k < ${#counts[@]}; k++)); do
            printf '    %4s: %7s s %5s MB/s %6sx\n' "${counts[k]}" "${medians[k]}" \
                "$(mbps "$bytes" "${medians[k]}")" "$(ratio "${medians[0]}" "${medians[k]}")"
        done
    fi
    valgrind_counts "$kind"
    summary+=("$(printf '  %-10s %6s %6s %6s %6s %8s %8s %7s %7s' "$kind" \
        "$(mbps "$bytes" "${m[1]}")" "$(mbps "$bytes" "${m[0]}")" "$(mbps "$bytes" "${m[2]}")" \
        "$(mbps "$bytes" "${m[3]}")" "$(ratio "${m[2]}" "${m[1]}")" "$(ratio "${m[2]}" "${m[0]}")" \
        "$(ratio "${m[0]}" "${m[3]}")" "$(ratio "${m[4]}" "${m[7]}")")")
    [ "$kind" = mix ] || rm -f "$file"
    rm -f "$work/same" "$work/out"
done

echo
echo "MB/s to /dev/null, $(nproc) cores:"
printf '  %-10s %6s %6s %6s %6s %8s %8s %7s %7s\n' kind T=1 dflt iconv wc 'T=1/icv' 'dflt/icv' \
    'dflt:wc' 'file:cat'
printf '%s\n' "${summary[@]}"
if [ ${#counts_summary[@]} -gt 0 ]; then
    echo
    echo "valgrind per input byte, one thread, 2 MB of each kind (targets: <= 20 instructions," \
        "<= 0.15 mispredicted branches):"
    printf '  %-10s %8s %8s %8s %8s\n' kind instr mispred 'icv ins' 'icv mis'
    printf '%s\n' "${counts_summary[@]}"
fi

# Peak memory on 10 MB and on 100 MB of the mix, and the cost of extreme
# line lengths.
echo
mix10=$work/mix-10.sjis
python3 bench/make_corpus.py 10000000 "$mix10" mix
for f in "$mix10" "$work/mix.sjis"; do
    [ -f "$f" ] || continue
    echo "peak resident memory, $(($(stat -c %s "$f") / 1000000)) MB of the mix:" \
        "TAVREL_THREADS=1 $(peak_kib env TAVREL_THREADS=1 "$tavrel" "$f") KiB (target <= 4096)," \
        "default $(peak_kib "$tavrel" "$f") KiB (target <= 16384)"
done

long=$work/long.sjis
empty=$work/empty.sjis
python3 - "$long" "$empty" "$size_mb" <<'PY'
import sys
long_path, empty_path, mb = sys.argv[1], sys.argv[2], int(sys.argv[3])
line = ("今日は朝から雨が降っていたので、駅まで歩くのをやめてバスに乗ることにした。" * 500).encode("cp932")[:32767]
with open(long_path, "wb") as f:
    for _ in range(mb * 1000000 // (len(line) + 1)):
        f.write(line + b"\n")
with open(empty_path, "wb") as f:
    f.write(b"\n" * 10000000)
PY
time_in_turns "TAVREL_THREADS=1 $tavrel '$long' > /dev/null" "TAVREL_THREADS=1 $tavrel '$empty' > /dev/null"
echo "TAVREL_THREADS=1: 32767-byte lines $(mbps "$(stat -c %s "$long")" "${medians[0]}") MB/s;" \
    "10 million empty lines $(awk -v e="${medians[1]}" 'BEGIN {printf "%.1f", 1e7 / e / 1e6}') million lines/s"
echo "peak memory, 32767-byte lines: $(peak_kib "$tavrel" "$long") KiB; empty lines: $(peak_kib "$tavrel" "$empty") KiB"
