# SPDX-License-Identifier: MIT
# The extraction as a user would write it in awk instead of running kaldrex: both group
# styles, both end kinds, $include followed depth first, the first tp=@ stamped, CR LF out.
#
#   awk -f bench/peer.awk input... > output
#
# Where it differs from kaldrex, on purpose, to stay the few lines a user would write:
# - lines are not cut into pieces of 255 bytes, so a longer line is one line: its markup
#   is judged once, and line numbers behind it count lines, not pieces;
# - a NUL is an ordinary byte, a final Ctrl-Z stays, and a CR is dropped only at a line's end;
# - the last line of a file is written with a line feed even when it had none;
# - no messages, no -v/-n/-p options, no include cycle check (the corpus has no cycles).

BEGIN {
    ORS = "\r\n"
    for (i = 1; i < ARGC; i++) {
        scan(ARGV[i])
    }
    exit
}

function scan(path,    line, name, number, style, explicitEnd, body, target) {
    sub(/,$/, "", path)
    name = path
    sub(/.*[\\:]/, "", name)
    number = 0
    style = ""
    while ((getline line < path) > 0) {
        number++
        sub(/\r$/, "", line)
        if (style != "") {
            body = bodyOf(line, style, explicitEnd)
            if (body == "\001") {
                style = ""
            } else {
                print stamped(body, name, number)
            }
        } else if (substr(line, 1, 6) == ";***DT" || substr(line, 1, 6) == "/***DT") {
            style = substr(line, 1, 1)
            explicitEnd = substr(line, 7, 1) == "+"
            print ""
            print ";" substr(line, 2)
        } else if (substr(line, 1, 9) == "$include ") {
            target = substr(line, 10)
            sub(/^[ \t\v\f\r]+/, "", target)
            sub(/[ \t\v\f\r].*/, "", target)
            scan(target)
        }
    }
    close(path)
}

# The body line of `line` in the open group, or "\001" when the line ends the group.
function bodyOf(line, style, explicitEnd) {
    if (explicitEnd) {
        if (style == ";" ? substr(line, 1, 4) == ";end" : substr(line, 1, 7) == "/*end*/") {
            return "\001"
        }
        return line
    }
    if (style == ";") {
        return substr(line, 1, 1) == ";" ? substr(line, 2) : "\001"
    }
    if (substr(line, 2, 1) != "*" || substr(line, 3, 1) == "/") {
        return "\001"
    }
    return substr(line, 3)
}

# The first "tp" decides: blanks, "=", blanks, a run of "@", then a blank or a comma.
function stamped(text, name, number,    at, rest, cut) {
    at = index(tolower(text), "tp")
    if (at == 0) {
        return text
    }
    rest = substr(text, at + 2)
    if (!match(rest, /^ *= *@+[ ,]/)) {
        return text
    }
    cut = at + RLENGTH
    return substr(text, 1, cut) name "," number substr(text, cut + 1)
}
