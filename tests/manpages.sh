#!/bin/sh
# Renders the manual pages with every warning on, and checks that each exit status and
# message they document is one the tests check: a status or message that no test holds
# fails the script.
#   manpages.sh SOURCE_DIR
set -eu
source=$1
status=0
for page in "$source"/checker/filevet.1 "$source"/checker/filevet-mklst.1 "$source"/finder/savehunt.1; do
    # Rendered where groff is installed (it is not in every base system); checked either way.
    warnings=""
    if command -v groff > /dev/null 2>&1; then
        warnings=$(groff -man -ww -z "$page" 2>&1)
    fi
    if [ -n "$warnings" ]; then
        echo "$page: $warnings"
        status=1
    fi
    # The EXIT STATUS section, up to the next one: ".B N" for a status; bold text for a
    # message (that of ".B", the bold arguments of ".BR" and ".RB"), unless it is an option;
    # an italic placeholder splits a message into the parts that must appear as they stand.
    # One line an item: "status N" or "message TEXT".
    items=$(awk '
        function words(s, a,   n, m) {
            n = 0
            for (;;) {
                sub(/^[ \t]+/, "", s)
                if (s == "")
                    return n
                if (substr(s, 1, 1) == "\"") {
                    s = substr(s, 2)
                    m = index(s, "\"")
                    if (m == 0)
                        m = length(s) + 1
                    a[++n] = substr(s, 1, m - 1)
                    s = substr(s, m + 1)
                } else {
                    m = match(s, /[ \t]/)
                    if (m == 0)
                        m = length(s) + 1
                    a[++n] = substr(s, 1, m - 1)
                    s = substr(s, m)
                }
            }
        }
        function item(text,   parts, n, i) {
            gsub(/\\-/, "-", text)
            if (text ~ /^-/)
                return
            if (text ~ /^[0-9]$/) {
                print "status " text
                return
            }
            gsub(/\\fI[^\\]*\\fP/, "\n", text)
            n = split(text, parts, "\n")
            for (i = 1; i <= n; i++) {
                sub(/^ +/, "", parts[i])
                sub(/ +$/, "", parts[i])
                if (length(parts[i]) >= 4)
                    print "message " parts[i]
            }
        }
        /^\.SH / { on = $0 ~ /^\.SH EXIT STATUS/; next }
        !on { next }
        $1 == ".B" {
            n = words(substr($0, 4), a)
            text = a[1]
            for (i = 2; i <= n; i++)
                text = text " " a[i]
            item(text)
        }
        $1 == ".BR" || $1 == ".RB" {
            n = words(substr($0, 5), a)
            for (i = $1 == ".BR" ? 1 : 2; i <= n; i += 2)
                item(a[i])
        }
    ' "$page")
    if [ -z "$items" ]; then
        echo "$page: its EXIT STATUS section documents nothing"
        status=1
    fi
    # Read in this shell, not in a pipeline's subshell, so that a failure sets the status.
    while IFS= read -r line; do
        case "$line" in
        "status "*)
            grep -qF "status, ${line#status })" "$source"/tests/*.cpp ||
                { echo "$page: exit status ${line#status } is not tested"; status=1; }
            ;;
        "message "*)
            grep -qF -- "${line#message }" "$source"/tests/*.cpp ||
                { echo "$page: \"${line#message }\" is not tested"; status=1; }
            ;;
        esac
    done <<EOF
$items
EOF
done
# Each page has a Windows variant (groff -rW1), the text in the Windows zip: it speaks of cmd
# and drive letters, and of nothing only POSIX systems have.
if command -v groff > /dev/null 2>&1; then
    for page in "$source"/checker/filevet.1 "$source"/checker/filevet-mklst.1 "$source"/finder/savehunt.1; do
        windows=$(groff -man -rW1 -Tascii -P-c -P-b -P-o -P-u "$page" 2> /dev/null)
        posix=$(groff -man -Tascii -P-c -P-b -P-o -P-u "$page" 2> /dev/null)
        for term in POSIX TZ owner-write "~/" /media /home mount "$ " "find . " "No such file" root; do
            if printf '%s\n' "$windows" | grep -qF -- "$term"; then
                echo "$page: its Windows variant says \"$term\""
                status=1
            fi
        done
        printf '%s\n' "$windows" | grep -qF 'C:\GAMES\KVA>' ||
            { echo "$page: its Windows variant has no cmd example"; status=1; }
        printf '%s\n' "$posix" | grep -qF -- 'C:\' &&
            { echo "$page: its POSIX variant speaks of drive letters"; status=1; }
    done
    for variant in "-rW1 dir /s /b /a-d | filevet-mklst -o FILEVET.LST" \
        "-rW0 find . -type f | filevet-mklst -o FILEVET.LST"; do
        groff -man "${variant%% *}" -Tascii -P-c -P-b -P-o -P-u "$source"/checker/filevet-mklst.1 |
            grep -qF -- "${variant#* }" ||
            { echo "filevet-mklst.1 ${variant%% *}: no \"${variant#* }\""; status=1; }
    done
fi
[ "$status" -eq 0 ] && echo "manual pages ok"
exit "$status"
