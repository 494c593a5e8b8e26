#!/bin/sh
# Renders the manual pages with every warning on, and checks that each exit status and
# message they document is one the tests check.
#   manpages.sh SOURCE_DIR
set -eu
source=$1
status=0
for page in "$source"/checker/filevet.1 "$source"/checker/filevet-mklst.1 "$source"/finder/savehunt.1; do
    warnings=$(groff -man -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "$page: $warnings"
        status=1
    fi
    # The EXIT STATUS section: ".B N" for a status, ".B"/".BR" with text for a message; an
    # italic placeholder splits a message into the parts that must appear as they stand.
    sed -n '/^\.SH EXIT STATUS/,/^\.SH [^E]/p' "$page" | grep -E '^\.BR? ' | while IFS= read -r line; do
        text=$(printf '%s\n' "$line" | sed -E 's/^\.BR? //; s/^"([^"]*)".*/\1/; s/\\-/-/g')
        case "$text" in
        -*) ;; # an option named in the text
        [0-9])
            grep -q "status, $text)" "$source"/tests/*.cpp || { echo "$page: exit status $text is not tested"; exit 1; }
            ;;
        *)
            printf '%s\n' "$text" | sed 's/\\fI[^\\]*\\fP/\n/g' | while IFS= read -r part; do
                part=$(printf '%s' "$part" | sed 's/^ *//; s/ *$//')
                [ ${#part} -ge 4 ] || continue
                grep -qF -- "$part" "$source"/tests/*.cpp || { echo "$page: \"$part\" is not tested"; exit 1; }
            done
            ;;
        esac
    done || status=1
done
[ "$status" -eq 0 ] && echo "manual pages ok"
exit "$status"
