#!/bin/sh
# Writes the manual page of velmaro-cli from the tool's own help texts, so that the page says
# what the program says:
#   cli-manpage.sh CLI VERSION DATE OUT
# CLI is the built velmaro-cli, VERSION the package's version, DATE the date of the page
# (YYYY-MM-DD). SYNOPSIS comes from the "Commands:" list of `velmaro-cli --help`, DESCRIPTION,
# OPTIONS and the closing paragraphs (Exit status: ...) from the rest of it, and COMMANDS from
# `velmaro-cli COMMAND --help` of every command in that list, FIELDS from the header rows of
# export (cli-columns.sh).
set -eu
cli=$1 version=$2 date=$3 out=$4

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

commands=$(sh "$(dirname "$0")/cli-help.sh" "$cli" "$tmp")

# One awk program reads the tool's help, then each command's; FILENAME tells which.
(cd "$tmp" && set -- tool $(for c in $commands; do printf 'command-%s ' "$c"; done) &&
    awk -v version="$version" -v date="$date" '
# Plain text for troff: backslashes and minus signs escaped, `word` in bold, no line that
# starts with a control character.
function esc(s,    r, i, c, bold) {
    r = ""; bold = 0
    for (i = 1; i <= length(s); i++) {
        c = substr(s, i, 1)
        if (c == "\\") r = r "\\e"
        else if (c == "-") r = r "\\-"
        else if (c == "`") { r = r (bold ? "\\fR" : "\\fB"); bold = !bold }
        else r = r c
    }
    if (bold) r = r "\\fR"
    if (r ~ /^[.\047]/) r = "\\&" r
    return r
}
# A usage line: option names, commands and literal words in bold, placeholders (DIR, FILE, N,
# FIELD=VALUE) in italics, brackets and bars plain.
function syn(s,    r, w) {
    gsub(/  +/, " ", s)
    r = ""
    while (match(s, /[A-Za-z0-9_=.:-]+/)) {
        r = r substr(s, 1, RSTART - 1)
        w = substr(s, RSTART, RLENGTH)
        s = substr(s, RSTART + RLENGTH)
        if (w ~ /^\.+$/) r = r w
        else if (w ~ /^[A-Z][A-Z0-9_=]*$/) r = r "\\fI" esc(w) "\\fR"
        else r = r "\\fB" esc(w) "\\fR"
    }
    r = r s
    if (r ~ /^[.\047]/) r = "\\&" r
    return r
}
function flush() {
    if (kind == "para") {
        print ".PP"
        for (i = 1; i <= n; i++) print esc(lines[i])
    } else if (kind == "item") {
        print ".TP"
        print syn(tag)
        for (i = 1; i <= n; i++) print esc(lines[i])
    }
    kind = ""; n = 0
}
function trim(s) { sub(/^[ \t]+/, "", s); sub(/[ \t]+$/, "", s); return s }
# An option item "  --name VALUE   text": the tag, then the text after the first gap of two or
# more spaces.
function item(s,    gap) {
    flush()
    s = trim(s)
    if (match(s, /  +/)) { tag = substr(s, 1, RSTART - 1); s = trim(substr(s, RSTART)) }
    else { tag = s; s = "" }
    kind = "item"; n = 0
    if (s != "") lines[++n] = s
}
# The body of a help text: paragraphs, and option items with their indented continuations.
function body(line) {
    if (line ~ /^[ \t]*$/) { flush(); return }
    if (line ~ /^  +-/ && !(kind == "item" && line ~ /^     /)) { item(line); return }
    if (kind == "item" && line ~ /^   /) { lines[++n] = trim(line); return }
    if (kind != "para") { flush(); kind = "para" }
    lines[++n] = trim(line)
}
# The synopsis: every line of the "Commands:" list of the tool help, read before the rest.
BEGIN {
    while ((getline line < "tool") > 0) {
        if (line == "Commands:") on = 1
        else if (on && line ~ /^[ \t]*$/) on = 0
        else if (on) synopsis[++synopses] = trim(line)
    }
    close("tool")
}
FNR == 1 {
    flush()
    if (FILENAME == "tool") {
        print ".\\\" Made from the help texts of velmaro-cli when the program was built."
        printf ".TH VELMARO\\-CLI 1 \"%s\" \"velmaro-editor %s\" \"User Commands\"\n", date, version
        # Names of files and options are not to be split at the end of a line.
        print ".nh"
        print ".ad l"
        print ".SH NAME"
        print "velmaro\\-cli \\- read and change the player and team files of Velmaro 2"
        section = "usage"
    } else {
        if (!commandsHeading) { print ".SH COMMANDS"; commandsHeading = 1 }
        name = FILENAME; sub(/^command-/, "", name)
        printf ".SS %s\n", name
        section = "usage"
    }
}
FILENAME == "tool" {
    if (section == "usage") {
        if ($0 ~ /^Usage: / || $0 ~ /^       [^ ]/) next
        section = "description"
        print ".SH SYNOPSIS"
        for (i = 1; i <= synopses; i++) { print syn("velmaro-cli [--dir DIR] " synopsis[i]); print ".br" }
        print ".SH DESCRIPTION"
    }
    if ($0 == "Commands:") { flush(); section = "commands"; next }
    if (section == "commands") {
        if ($0 ~ /^[ \t]*$/) section = "rest"
        next
    }
    if ($0 == "Options:") { flush(); print ".SH OPTIONS"; section = "options"; next }
    # "Exit status: 0 done, ..." after the options opens a section of its own.
    if (section != "description" && match($0, /^[A-Z][a-z]+( [a-z]+)*: /)) {
        flush()
        heading = toupper(substr($0, 1, RLENGTH - 2))
        printf ".SH \"%s\"\n", heading
        $0 = substr($0, RLENGTH + 1)
        $0 = toupper(substr($0, 1, 1)) substr($0, 2)
        section = "rest"
    }
    body($0)
    next
}
{
    if (section == "usage") {
        if (sub(/^Usage: /, "") || sub(/^       /, "")) {
            if (!usages) print ".PP"
            print syn($0)
            print ".br"
            usages++
            next
        }
        section = "body"; usages = 0
    }
    body($0)
}
END {
    flush()
    # The columns of every kind, as export writes them.
    print ".SH FIELDS"
    print "The columns that \\fBexport\\fR writes, in their order. \\fBimport\\fR reads the same"
    print "columns, and \\fBset\\fR takes every one but \\fBrecord\\fR (the record number) as"
    print "\\fIFIELD\\fR, spelt exactly so."
    while ((getline line < "columns") > 0) {
        kind = line; sub(/ .*/, "", kind)
        columns = substr(line, length(kind) + 2)
        gsub(/ /, ", ", columns)
        print ".TP"
        print "\\fB" esc(kind) "\\fR"
        print esc(columns)
    }
    close("columns")
    print ".SH \"SEE ALSO\""
    print ".BR velmaro\\-editor (1)"
}
' "$@") >"$out"
