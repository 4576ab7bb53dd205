# bash completion for fennwick-cli: verbs, each verb's options, and file names where they belong.
# The verbs and options are read from the program's own --help, so they always match the program.

_fennwick_cli_verbs() {
    "$1" --help 2>/dev/null | awk '/^Verbs:/ { on = 1; next } /^$/ { on = 0 } on && /^  [a-z]/ { print $1 }'
}

# The options of a verb: those in its usage lines and in its list of options, and --help.
_fennwick_cli_options() {
    "$1" "$2" --help 2>/dev/null |
        awk -v verb="$2" '$0 ~ ("^(Usage:|      ) fennwick-cli " verb "( |$)") || /^  -/' |
        grep -o -- '--[a-z][a-z-]*' | sort -u
    echo --help
}

_fennwick_cli() {
    local program=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "$(_fennwick_cli_verbs "$program") --help --version" -- "$cur")
        return
    fi

    local verb=${COMP_WORDS[1]}
    case $prev in
        --firmware)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return ;;
        --port)  # the serial devices a USB modem shows up as (COMn is typed by hand)
            local device
            for device in /dev/ttyACM* /dev/ttyUSB*; do
                [[ -e $device && $device == "$cur"* ]] && COMPREPLY+=("$device")
            done
            return ;;
        --file | --log)  # a history file, a log file
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return ;;
        --timeout | --silence-limit | --come-back-limit | --since | --imei)  # seconds, a date, an IMEI
            return ;;
    esac

    case $verb in
        help)
            ((COMP_CWORD == 2)) &&
                mapfile -t COMPREPLY < <(compgen -W "$(_fennwick_cli_verbs "$program")" -- "$cur")
            return ;;
        inspect)
            if [[ $cur != -* ]]; then
                compopt -o filenames 2>/dev/null
                mapfile -t COMPREPLY < <(compgen -f -- "$cur")
                return
            fi ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "$(_fennwick_cli_options "$program" "$verb")" -- "$cur")
}

complete -F _fennwick_cli fennwick-cli
