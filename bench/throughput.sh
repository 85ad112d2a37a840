#!/usr/bin/env bash
# Whole-program throughput, run by hand: builds a release binary, makes test
# files of realistic hard-wrapped Shift-JIS text from the project's samples
# (bench/make_corpus.py), and times in one run tavrel against the tools a
# user already runs on such text. Several runs each; the median is reported.
#
#   bench/throughput.sh [SIZE_MB] [RUNS]      (defaults: 100 MB, 5 runs)
#
# Needs python3, iconv, fmt, wc and /usr/bin/time. hyperfine is not needed.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mb=${1:-100}
runs=${2:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --preset release >/dev/null
cmake --build --preset release --target tavrel line_floor >/dev/null
tavrel=build/release/src/cli/tavrel
# Reads, cuts and writes the lines with one table read a character, and
# nothing else: the floor of any filter of this text (bench/line_floor.cpp).
floor=build/release/bench/line_floor

# The median wall time in seconds of RUNS runs of a shell command.
median_seconds() {
    local cmd=$1 times=()
    for _ in $(seq "$runs"); do
        local start end
        start=$(date +%s%N)
        sh -c "$cmd" >/dev/null 2>&1
        end=$(date +%s%N)
        times+=($((end - start)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk -v n="$runs" '{t[NR]=$1} END {printf "%.4f", t[int((n+1)/2)]/1e9}'
}

peak_kib() {
    /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n 1
}

mbps() { awk -v b="$1" -v s="$2" 'BEGIN {printf "%.0f", b / 1e6 / s}'; }

echo "machine: $(nproc) cores, $(uname -m)"
for mb in 10 "$size_mb"; do
    file=$work/text-$mb.sjis
    python3 bench/make_corpus.py $((mb * 1000000)) "$file"
    bytes=$(stat -c %s "$file")
    lines=$(wc -l <"$file")
    cat "$file" >/dev/null # into the page cache

    t_tavrel=$(median_seconds "$tavrel '$file' > '$work/out.sjis'")
    t_wc=$(median_seconds "wc -l '$file'")
    t_iconv=$(median_seconds "iconv -f CP932 -t UTF-8 '$file' > '$work/out.txt'")
    t_fmt=$(median_seconds "fmt -w 72 '$file' > '$work/out.fmt'")
    t_floor=$(median_seconds "$floor '$file' > '$work/out.floor'")
    rss=$(peak_kib "$tavrel" "$file")
    iconv -f CP932 -t UTF-8 "$file" >"$work/text.utf8"
    utf8_bytes=$(stat -c %s "$work/text.utf8")
    t_utf8=$(median_seconds "$tavrel -u '$work/text.utf8' > '$work/out.utf8'")
    iconv -f CP932 -t EUC-JP-MS "$file" >"$work/text.euc-jp"
    iconv -f CP932 -t ISO-2022-JP-2 "$file" >"$work/text.iso-2022-jp"

    echo
    echo "input: $mb MB ($bytes bytes, $lines lines), median of $runs runs"
    printf '  %-26s %8s s %7s MB/s\n' "tavrel (to a file)" "$t_tavrel" "$(mbps "$bytes" "$t_tavrel")"
    printf '  %-26s %8s s %7s MB/s  (the same text in UTF-8, %s bytes)\n' "tavrel -u (to a file)" "$t_utf8" "$(mbps "$utf8_bytes" "$t_utf8")" "$utf8_bytes"
    printf '  %-26s %8s s %7s MB/s\n' "wc -l" "$t_wc" "$(mbps "$bytes" "$t_wc")"
    printf '  %-26s %8s s %7s MB/s\n' "iconv -f CP932 -t UTF-8" "$t_iconv" "$(mbps "$bytes" "$t_iconv")"
    printf '  %-26s %8s s %7s MB/s\n' "fmt -w 72" "$t_fmt" "$(mbps "$bytes" "$t_fmt")"
    printf '  %-26s %8s s %7s MB/s\n' "line floor (to a file)" "$t_floor" "$(mbps "$bytes" "$t_floor")"
    awk -v t="$t_tavrel" -v w="$t_wc" -v i="$t_iconv" \
        'BEGIN {printf "  tavrel/wc time ratio %.1f (target <= 8), iconv/tavrel %.2f (target >= 3)\n", t / w, i / t}'
    awk -v f="$t_floor" -v w="$t_wc" -v i="$t_iconv" -v t="$t_tavrel" \
        'BEGIN {printf "  the floor: floor/wc %.1f, iconv/floor %.2f, tavrel/floor %.2f\n", f / w, i / f, t / f}'
    awk -v b="$bytes" -v t="$t_tavrel" -v ub="$utf8_bytes" -v u="$t_utf8" \
        'BEGIN {printf "  tavrel -u: %.2f of the Shift-JIS throughput in MB/s, %.2f by time on the same text (target >= 0.5)\n", (ub / u) / (b / t), t / u}'
    for cs in euc-jp iso-2022-jp; do
        cs_bytes=$(stat -c %s "$work/text.$cs")
        t_cs=$(median_seconds "$tavrel -c $cs '$work/text.$cs' > '$work/out.$cs'")
        printf '  %-26s %8s s %7s MB/s  (%.2f of the Shift-JIS MB/s, target >= 0.5)\n' "tavrel -c $cs (to a file)" "$t_cs" "$(mbps "$cs_bytes" "$t_cs")" "$(awk -v b="$bytes" -v t="$t_tavrel" -v cb="$cs_bytes" -v c="$t_cs" 'BEGIN {print (cb / c) / (b / t)}')"
    done
    echo "  tavrel peak resident memory: $rss KiB (target <= 4096)"
done

# Cost linear in the input: long lines and many empty lines.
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
t_long=$(median_seconds "$tavrel '$long' > '$work/out.sjis'")
t_empty=$(median_seconds "$tavrel '$empty' > '$work/out.sjis'")
t_typical=$(median_seconds "$tavrel '$work/text-$size_mb.sjis' > '$work/out.sjis'")
typical_lines=$(wc -l <"$work/text-$size_mb.sjis")
echo
printf '  %-26s %8s s %7s MB/s\n' "32767-byte lines" "$t_long" "$(mbps "$(stat -c %s "$long")" "$t_long")"
printf '  %-26s %8s s %7s MB/s\n' "typical text" "$t_typical" "$(mbps "$(stat -c %s "$work/text-$size_mb.sjis")" "$t_typical")"
awk -v e="$t_empty" -v t="$t_typical" -v n="$typical_lines" \
    'BEGIN {printf "  10 million empty lines: %.0f lines/s; typical text: %.0f lines/s\n", 1e7 / e, n / t}'
echo "  peak memory, 32767-byte lines: $(peak_kib "$tavrel" "$long") KiB; empty lines: $(peak_kib "$tavrel" "$empty") KiB"
