#!/usr/bin/env bash
# A batch run over many files, as doc/batch.md shows it:
#   find IN -type f -print0 | xargs -0 -n N -P "$(nproc)" tavrel -o OUT
# gives for every input the same output file, byte for byte, as a run of
# tavrel on that input alone; running the batch again overwrites nothing.
#
# usage: batch_test.sh TAVREL WORK_DIR
set -euo pipefail
export LC_ALL=C

tavrel=$1
work=$2
rm -rf "$work"
mkdir -p "$work/in/plain" "$work/in/with space" "$work/out" "$work/ref"

fail() {
    printf 'batch: %s\n' "$*" >&2
    exit 1
}

# --- a few hundred small Shift-JIS files ---------------------------------------
# Fragments, spelt as escapes: two-byte words, punctuation, blanks, one-byte
# katakana, ASCII.
words=(
    $'\x82\xa0\x82\xa2\x82\xa4'                 # あいう
    $'\x93\xfa\x96\x7b\x8c\xea'                 # 日本語
    $'\x95\x5c\x8e\xa6'                         # 表示 (second byte 0x5C)
    $'\x8f\x5c\x95\xaa'                         # 十分
    $'\x8e\x9e\x8a\xd4\x82\xaa'                 # 時間が
    $'\x82\xb1\x82\xea\x82\xcd'                 # これは
    $'\x8b\x43\x82\xc9\x82\xc8\x82\xe9'         # 気になる
    $'\x8e\x96\x96\xb1\x8f\x8a\x82\xcc'         # 事務所の
    $'\xb6\xc0\xb6\xc5'                         # ｶﾀｶﾅ
    'ASCII'
)
comma=$'\x81\x41'      # 、
period=$'\x81\x42'     # 。
ideo_space=$'\x81\x40' # ideographic space
heading=$'\x81\xa1'    # ■
open_q=$'\x81\x75'     # 「
close_q=$'\x81\x76'    # 」

RANDOM=4242

# Appends a run of n words, with a comma or nothing between them, to text.
# (No command substitution: a subshell would draw other random numbers.)
prose() {
    local n=$1 i
    for ((i = 0; i < n; i++)); do
        text+=${words[RANDOM % ${#words[@]}]}
        ((RANDOM % 4 == 0)) && text+=$comma
    done
    return 0
}

# One generated file of a few paragraphs, lists, headings, quotes, English.
make_file() {
    local blocks=$((RANDOM % 5 + 1)) b k end=$'\n'
    text=''
    ((RANDOM % 5 == 0)) && end=$'\r\n'
    for ((b = 0; b < blocks; b++)); do
        case $((RANDOM % 6)) in
        0 | 1) # a paragraph wrapped at a fixed width
            text+=$ideo_space
            prose 7
            text+=$end
            for ((k = RANDOM % 4; k > 0; k--)); do
                prose 8
                text+=$end
            done
            prose 3
            text+=$period$end
            ;;
        2) # a heading and a numbered list
            text+=$heading
            prose 2
            text+=$end
            for ((k = 1; k <= RANDOM % 4 + 1; k++)); do
                text+="$k. "
                prose 3
                text+=$end
            done
            ;;
        3) # a quoted mail passage
            for ((k = RANDOM % 3 + 1; k > 0; k--)); do
                text+='> '
                prose 5
                text+=$end
            done
            ;;
        4) # English, a line with trailing blanks, a quotation
            text+="This line is English text, wrapped at a space.$end"
            prose 4
            text+=" "$'\t'"$ideo_space$end$open_q"
            prose 3
            text+=$close_q$end
            ;;
        5) # indented lines
            text+='    '
            prose 4
            text+=$end$ideo_space$ideo_space
            prose 5
            text+=$period$end
            ;;
        esac
        ((b + 1 < blocks)) && text+=$end
    done
    # Now and then no line feed after the last line, or a Ctrl-Z and junk.
    case $((RANDOM % 8)) in
    0) prose 2 ;;
    1) text+=$'\x1a'"after the end" ;;
    esac
    printf '%s' "$text"
}

count=300
for ((i = 0; i < count; i++)); do
    case $((i % 10)) in
    0) name="with space/note $i.txt" ;;
    1) name="plain/"$'\x95\x5c'"$i.txt" ;; # a name with the byte 0x5C in it
    2) name="plain/-dash $i.txt" ;;
    *) name="plain/f$i.txt" ;;
    esac
    make_file >"$work/in/$name"
done
: >"$work/in/plain/empty.txt"
printf 'one line\nname holds a line feed\n' >"$work/in/with space/line"$'\n'"feed.txt"
count=$((count + 2))

# --- one by one ------------------------------------------------------------------
while IFS= read -r -d '' input; do
    "$tavrel" -o "$work/ref" "$input" || fail "tavrel -o ref '$input' ended with status $?"
done < <(find "$work/in" -type f -print0)

# --- the batch -------------------------------------------------------------------
batch() {
    find "$work/in" -type f -print0 |
        xargs -0 -n 16 -P "$(nproc)" "$tavrel" -o "$work/out"
}
batch 2>"$work/batch.err" || fail "the batch ended with status $?"
[[ -s $work/batch.err ]] && fail "the batch wrote on standard error: $(head -5 "$work/batch.err")"

compare() {
    local made
    made=$(find "$work/out" -type f -print0 | tr -dc '\0' | wc -c)
    ((made == count)) || fail "$made output files for $count inputs"
    while IFS= read -r -d '' ref; do
        local out="$work/out/${ref##*/}"
        [[ -f $out ]] || fail "no batch output for '${ref##*/}'"
        cmp -s "$ref" "$out" || fail "batch output differs for '${ref##*/}'"
    done < <(find "$work/ref" -type f -print0)
}
compare

# --- the batch again: every output exists, none is overwritten ---------------------
batch 2>"$work/again.err" || true
refused=$(grep -c ': File exists$' "$work/again.err" || true)
((refused == count)) || fail "the second batch refused $refused of $count inputs: $(head -5 "$work/again.err")"
compare

printf 'batch: %d files, batch results equal one-by-one results\n' "$count"
