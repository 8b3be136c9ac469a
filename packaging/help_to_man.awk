# Turns a program's --help text into man page markup, so the option lists of
# the man pages are the ones the programs print and cannot drift from them.
#
# Option lines ("  -p,--port INT   what it does", the description at the
# column the help formatter aligns them to) become tagged paragraphs, deeper
# indented lines continue the entry above them. A line "Heading:" starts a
# subsection when options follow it and a section of its own when prose does;
# after the first prose section there are no more options. The title line,
# "Usage:" lines and -h,--help are left out: the man page has its own synopsis.

function esc(s) {
    gsub(/\\/, "\\e", s)
    gsub(/-/, "\\-", s)
    sub(/^[.']/, "\\\\\\&&", s)
    return s
}

# "-p,--portinfo INT:INT in [0 - 255] REQUIRED" -> bold names, italic argument.
function option_head(s,    names, rest, n, parts, k, out) {
    names = s; rest = ""
    if (match(s, / /)) { names = substr(s, 1, RSTART - 1); rest = substr(s, RSTART + 1) }
    n = split(names, parts, ",")
    out = ""
    for (k = 1; k <= n; k++) out = out (k > 1 ? ", " : "") "\\fB" esc(parts[k]) "\\fR"
    if (rest != "") out = out " \\fI" esc(rest) "\\fR"
    return out
}

function is_option(l) { return l ~ /^  +-/ && l !~ /^     / }

function flush() {
    if (para != "") print esc(para)
    para = ""
}

function trim(s) { sub(/^ +/, "", s); sub(/ +$/, "", s); return s }

{ sub(/\r$/, ""); gsub(/\r/, " "); line[NR] = $0 }

END {
    # The description column: the smallest column at which text follows a
    # gap of two or more spaces on an option line.
    column = 0
    for (i = 1; i <= NR; i++) {
        if (!is_option(line[i])) continue
        if (match(line[i], /^  +[^ ]+( [^ ]+)*  +/)) {
            if (column == 0 || RSTART + RLENGTH < column) column = RSTART + RLENGTH
        }
    }
    para = ""; kind = ""; in_option = 0; skip = 0; options_done = 0
    for (i = 2; i <= NR; i++) {          # line 1 is the program's title
        l = line[i]
        if (l ~ /^Usage: /) continue
        if (l ~ /^[[:space:]]*$/) { flush(); in_option = 0; continue }
        if (l ~ /^[^ ].*:$/) {
            flush(); in_option = 0
            heading = substr(l, 1, length(l) - 1)
            for (j = i + 1; j <= NR && line[j] ~ /^[[:space:]]*$/; j++) ;
            if (!options_done && j <= NR && is_option(line[j])) {
                if (heading != "Options") print ".SS " esc(heading)
            } else {
                options_done = 1
                print ".SH " esc(toupper(heading))
            }
            continue
        }
        if (!options_done && is_option(l)) {
            flush()
            head = l; desc = ""
            if (column > 0 && length(l) >= column && substr(l, column - 1, 1) == " ") {
                head = substr(l, 1, column - 1); desc = substr(l, column)
            }
            head = trim(head); desc = trim(desc)
            in_option = 1
            skip = (head == "-h,--help")
            if (skip) continue
            print ".TP"
            print option_head(head)
            if (desc != "") print esc(desc)
            continue
        }
        if (in_option && l ~ /^     /) {
            l = trim(l)
            if (!skip && l != "") print esc(l)
            continue
        }
        in_option = 0
        options_done = 1
        # Prose: an item indented by four ("    erases (0A, ...): ...") is an
        # indented paragraph, deeper lines continue it; other lines join the
        # paragraph they are in.
        if (l ~ /^    [^ ]/) {
            flush(); print ".IP \"\" 4"; kind = "IP"
        } else if (l ~ /^     / && kind == "IP") {
            # continues the item
        } else if (para == "" || kind == "IP") {
            flush(); print ".PP"; kind = "PP"
        }
        l = trim(l)
        para = (para == "" ? l : para " " l)
    }
    flush()
}
