#!/bin/bash
# The translation check must pass on the two pages as they are and fail, naming
# what differs, when either page gains or loses what the other has.
#
# check_manpage_translation_test.sh CHECK ENGLISH_PAGE JAPANESE_PAGE WORK_DIR

set -euo pipefail

check=$1
english=$2
japanese=$3
work=$4
rm -rf "$work"
mkdir -p "$work"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! out=$(bash "$check" "$english" "$japanese" 2>&1); then
    fail "the pages as they are: $out"
fi

# expect_drift WHICH SED_SCRIPT EXPECTED: the check on the pages with WHICH
# (english or japanese) edited by SED_SCRIPT fails and prints EXPECTED.
expect_drift() {
    local which=$1 script=$2 expected=$3 en=$english ja=$japanese out
    if [[ $which == english ]]; then
        en=$work/en.1
        sed -e "$script" "$english" >"$en"
        cmp -s "$en" "$english" && fail "sed '$script' changes nothing in the English page"
    else
        ja=$work/ja.1
        sed -e "$script" "$japanese" >"$ja"
        cmp -s "$ja" "$japanese" && fail "sed '$script' changes nothing in the Japanese page"
    fi
    if out=$(bash "$check" "$en" "$ja" 2>&1); then
        fail "$which page edited by '$script': the check passes"
    elif ! grep -qF -- "$expected" <<<"$out"; then
        fail "$which page edited by '$script': expected '$expected' in:"$'\n'"$out"
    fi
}

# A new option, a new charset name and a new variable in the English page.
expect_drift english '/^\.SH OPTIONS/a .TP\n.BR \\-x ", " \\-X\nA new option.' '< -x'
expect_drift english 's/^\.B auto$/.B utf\\-16\nUTF-16.\n.TP\n&/' '< utf-16'
expect_drift english '/^\.SH ENVIRONMENT/a .TP\n.B TAVREL_NEW\nA new variable.' '< TAVREL_NEW'
# A Japanese page that lacks an option in either form of its tag, a charset,
# the environment section, a message, a subsection or an example.
expect_drift japanese '/^\\fB\\-c\\fP \\fIcharset\\fP/d' '< -c'
expect_drift japanese 's/^\.BR \\-j ", " \\-J$/.B \\-j/' '< -J'
expect_drift japanese '/^\.B euc\\-jp$/d' '< euc-jp'
expect_drift japanese '/^\.SH 環境変数/,/^\.SH ファイル/{/^\.SH ファイル/!d}' '< ENVIRONMENT'
expect_drift japanese '/^\.B "tavrel: out of memory"$/d' '< tavrel: out of memory'
expect_drift japanese 's/^\.SS UTF-8 のテキスト$/.PP/' '< DESCRIPTION 5'
expect_drift japanese 's/^tavrel \\-o both.txt a.txt b.txt$/tavrel -o both.txt a.txt/' \
    '< tavrel -o both.txt a.txt b.txt'
# An option the English page does not have, and a section name not in the table.
expect_drift japanese '/^\.SH オプション/a .TP\n.B \\-y\n余分なオプション。' '> -y'
expect_drift japanese 's/^\.SH 注意$/.SH 備考/' '?備考'

if [[ $failures -ne 0 ]]; then
    echo "$failures failure(s)"
    exit 1
fi
