#!/bin/bash
# Checks that the Japanese manual page still describes what the English page
# describes, so that a change to one cannot leave the other behind unnoticed:
#   - the same sections in the same order (through the table of section names
#     below) and the same number of subsections in each;
#   - the same options and charset names: the bold words of every tag (.TP, .TQ
#     and tagged .IP) in OPTIONS;
#   - the same environment variables: the bold words of the tags in ENVIRONMENT;
#   - the same messages: the tags of DIAGNOSTICS;
#   - the same example commands: the lines of every .EX block in EXAMPLES, in
#     order.
#
# check_manpage_translation.sh ENGLISH_PAGE JAPANESE_PAGE

set -euo pipefail

if [[ $# -ne 2 ]]; then
    echo "usage: $0 ENGLISH_PAGE JAPANESE_PAGE" >&2
    exit 2
fi
english=$1
japanese=$2

# English section name, tab, Japanese section name.
sections=$'NAME\t名前
SYNOPSIS\t書式
DESCRIPTION\t説明
OPTIONS\tオプション
EXIT STATUS\t終了ステータス
DIAGNOSTICS\t診断
ENVIRONMENT\t環境変数
FILES\tファイル
EXAMPLES\t例
NOTES\t注意
SEE ALSO\t関連項目'

# Prints one record a line, KIND<tab>TEXT, with sections named by their English
# names: SH (each section, in order), SS (the number of subsections of a
# section), OPT, ENV, DIAG, EX.
outline() {
    local page=$1 column=$2
    awk -v column="$column" -v table="$sections" '
    BEGIN {
        n = split(table, rows, "\n")
        for (i = 1; i <= n; i++) {
            split(rows[i], cell, "\t")
            english_name[cell[column]] = cell[1]
        }
    }
    # The words of a macro line after the macro, with double quotes grouping.
    function macro_args(line, args,    count, rest, m) {
        count = 0
        rest = line
        sub(/^\.[ \t]*[^ \t]+[ \t]*/, "", rest)
        while (rest != "") {
            if (substr(rest, 1, 1) == "\"") {
                m = index(substr(rest, 2), "\"")
                if (m == 0) m = length(rest)
                args[++count] = substr(rest, 2, m - 1)
                rest = substr(rest, m + 2)
            } else {
                m = match(rest, /[ \t]/)
                if (m == 0) m = length(rest) + 1
                args[++count] = substr(rest, 1, m - 1)
                rest = substr(rest, m)
            }
            sub(/^[ \t]+/, "", rest)
        }
        return count
    }
    # Text as it reads: escapes for dashes, quotes and spaces resolved, font
    # changes and zero-width escapes dropped.
    function plain(text) {
        gsub(/\\-/, "-", text)
        gsub(/\\\(aq/, "'"'"'", text)
        gsub(/\\\(lq|\\\(rq/, "\"", text)
        gsub(/\\[ ~0]/, " ", text)
        gsub(/\\[&|^%]/, "", text)
        gsub(/\\c$/, "", text)
        gsub(/\\f(\[[^]]*\]|\(..|.)/, "", text)
        return text
    }
    # The text set in bold in a tag line: every argument of .B, the alternate
    # arguments of .BR/.RB/.BI/.IB, and in a text line what stands between \fB
    # and the next font change.
    function bold_text(line,    args, count, i, first, step, out, rest, at, end_at) {
        out = ""
        if (line ~ /^\./) {
            count = macro_args(line, args)
            if (line ~ /^\.[ \t]*B[ \t]/ || line ~ /^\.[ \t]*B$/) first = 1
            else if (line ~ /^\.[ \t]*(BR|BI)([ \t]|$)/) first = 1
            else if (line ~ /^\.[ \t]*(RB|IB)([ \t]|$)/) first = 2
            else return ""
            step = (line ~ /^\.[ \t]*B([ \t]|$)/) ? 1 : 2
            for (i = first; i <= count; i += step) out = out " " args[i]
            return plain(out)
        }
        rest = line
        while ((at = index(rest, "\\fB")) > 0) {
            rest = substr(rest, at + 3)
            end_at = index(rest, "\\f")
            if (end_at == 0) end_at = length(rest) + 1
            out = out " " substr(rest, 1, end_at - 1)
            rest = substr(rest, end_at)
        }
        return plain(out)
    }
    function words(kind, text,    list, count, i) {
        count = split(text, list, /[ ,]+/)
        for (i = 1; i <= count; i++)
            if (list[i] != "") print kind "\t" list[i]
    }
    function tag(line) {
        if (section == "OPTIONS") words("OPT", bold_text(line))
        else if (section == "ENVIRONMENT") words("ENV", bold_text(line))
        else if (section == "DIAGNOSTICS") {
            line = plain(line ~ /^\./ ? joined_args(line) : line)
            gsub(/[ \t]+/, " ", line)
            print "DIAG\t" line
        }
    }
    function joined_args(line,    args, count, i, out) {
        count = macro_args(line, args)
        out = ""
        for (i = 1; i <= count; i++) out = out args[i]
        return out
    }
    function end_section() {
        if (section != "") print "SS\t" section " " subsections
    }
    /^\.[ \t]*\\"/ { next }
    awaiting_tag {
        awaiting_tag = 0
        tag($0)
        next
    }
    /^\.[ \t]*SH([ \t]|$)/ {
        end_section()
        name = $0
        sub(/^\.[ \t]*SH[ \t]*/, "", name)
        gsub(/"/, "", name)
        section = (name in english_name) ? english_name[name] : "?" name
        subsections = 0
        print "SH\t" section
        next
    }
    /^\.[ \t]*SS([ \t]|$)/ { subsections++; next }
    /^\.[ \t]*(TP|TQ)([ \t]|$)/ { awaiting_tag = 1; next }
    /^\.[ \t]*IP[ \t]/ {
        count = macro_args($0, ip_args)
        if (count > 0) tag(ip_args[1])
        next
    }
    /^\.[ \t]*EX([ \t]|$)/ { in_example = 1; next }
    /^\.[ \t]*EE([ \t]|$)/ { in_example = 0; next }
    in_example && section == "EXAMPLES" { print "EX\t" plain($0) }
    END { end_section() }
    ' "$page"
}

english_outline=$(outline "$english" 1)
japanese_outline=$(outline "$japanese" 2)

status=0
lines() { if [[ -n $1 ]]; then printf '%s\n' "$1"; fi; }
# compare KIND ordered|set DESCRIPTION
compare() {
    local kind=$1 how=$2 what=$3 left right
    left=$(grep "^$kind"$'\t' <<<"$english_outline" | cut -f2- || true)
    right=$(grep "^$kind"$'\t' <<<"$japanese_outline" | cut -f2- || true)
    if [[ $how == set ]]; then
        left=$(sort -u <<<"$left")
        right=$(sort -u <<<"$right")
    fi
    if [[ $left != "$right" ]]; then
        echo "the Japanese page's $what differ from the English page's" \
            "(< English, > Japanese):"
        diff <(lines "$left") <(lines "$right") | grep '^[<>]' || true
        status=1
    fi
}

if grep -q $'^SH\t?' <<<"$japanese_outline$english_outline"; then
    echo "sections without an entry in the table of section names:"
    grep $'^SH\t?' <<<"$english_outline" | sed 's/^/  English: /' || true
    grep $'^SH\t?' <<<"$japanese_outline" | sed 's/^/  Japanese: /' || true
    status=1
fi
compare SH ordered "sections"
compare SS ordered "numbers of subsections"
compare OPT set "options (tags of OPTIONS)"
compare ENV set "environment variables (tags of ENVIRONMENT)"
compare DIAG set "messages (tags of DIAGNOSTICS)"
compare EX ordered "example commands (EXAMPLES)"

if ! grep -q $'^OPT\t-h$' <<<"$english_outline"; then
    echo "no option found in the English page's OPTIONS: the outline no longer reads it"
    status=1
fi
exit $status
