#!/usr/bin/env bash
# The bash completion of fennwick-cli, run against the program: verbs, each verb's options (read
# from its --help), folders after --firmware, files for inspect.
# Usage: completion_test.sh COMPLETION_FILE PROGRAM WORK_FOLDER
set -u
completion=$1 program=$2 work=$3
bash -n "$completion" || { echo "FAIL: $completion does not parse"; exit 1; }
# shellcheck source=/dev/null
source "$completion"
rm -rf "$work" && mkdir -p "$work/fw set" "$work/fx" && touch "$work/modem.wrapped" "$work/fw file" || exit 1

failures=0
complete_line() {  # the candidates for the last word, one line, space-separated
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _fennwick_cli
    echo " ${COMPREPLY[*]} "
}
check() {  # check has|lacks WORD -- ARGUMENTS...
    local mode=$1 word=$2
    shift 3
    local got
    got=$(complete_line "$@")
    if [[ $mode == has && $got != *" $word "* ]] || [[ $mode == lacks && $got == *" $word "* ]]; then
        echo "FAIL: completing [$*] should $mode [$word]; got [$got]"
        failures=$((failures + 1))
    fi
}

for verb in update probe inspect ports version help --help --version; do check has "$verb" -- ""; done
check has update -- up
check lacks probe -- up
for option in --port --firmware --yes --timeout --json --help; do check has "$option" -- update --; done
check has --port -- probe --
check lacks --firmware -- probe --
check lacks --yes -- probe --
check has --help -- version --
check lacks --version -- version --
check has "$work/fw set" -- update --firmware "$work/f"
check lacks "$work/fw file" -- update --firmware "$work/f"
check has "$work/modem.wrapped" -- inspect "$work/m"
check has "$work/modem.wrapped" -- inspect a.wrapped "$work/m"
check has ports -- help p
check lacks --port -- update --timeout ""
check lacks --yes -- update --port ""

rm -rf "$work"
((failures == 0)) && echo "completion: all checks passed"
exit $((failures != 0))
