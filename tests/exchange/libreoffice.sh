#!/usr/bin/env bash
# The round trip through LibreOffice Calc, as a user makes it: the editor's export for a
# spreadsheet (velmaro-cli export --keep-text) opened as UTF-8 CSV and saved as .xlsx, then saved
# back as CSV in UTF-8 with commas, in Windows-1252 with semicolons and in UTF-16 with tabs; each
# imports with no record changed. Players with the texts spreadsheets change: a name "007", dates,
# a text that begins with "=", names beyond ASCII.
#
#   libreoffice.sh VELMARO-CLI VELMARO-DEMO-DATA WORK-DIR
set -uo pipefail
cli=$1 demo=$2 work=$3
rm -rf "$work"
mkdir -p "$work/data" "$work/home" "$work/history"
export HOME="$work/home" XDG_DATA_HOME="$work/history"
soffice=$(command -v soffice) || { echo "soffice is missing"; exit 1; }
"$demo" "$work/data" --players 2000 --teams 20 --seed 3 >/dev/null || exit 1
v() { "$cli" --dir "$work/data" "$@"; }
v set players 3 firstname=007 "lastname==x" dob=03/12/1975 >/dev/null || exit 1
v set players 4 "firstname=Sekulás" lastname=TRUE >/dev/null || exit 1
v export players --keep-text --output "$work/players.csv" || exit 1
cp "$work/data/players.db1" "$work/before.db1"

failures=0
"$soffice" --headless --infilter="CSV:44,34,76" --convert-to xlsx --outdir "$work/xlsx" \
    "$work/players.csv" >/dev/null 2>&1
[ -s "$work/xlsx/players.xlsx" ] || { echo "FAILED - LibreOffice made no .xlsx"; exit 1; }
# Field separator, text delimiter, character set (76 UTF-8, 1 Windows-1252, 65535 UTF-16).
for options in "44,34,76" "59,34,1" "9,34,65535"; do
    out="$work/back-${options//,/-}"
    "$soffice" --headless --convert-to "csv:Text - txt - csv (StarCalc):$options" --outdir "$out" \
        "$work/xlsx/players.xlsx" >/dev/null 2>&1
    result=$(v import players "$out/players.csv" --dry-run 2>&1)
    if grep -q "^Dry run: 0 records would change, 2000 unchanged" <<<"$result" &&
        cmp -s "$work/data/players.db1" "$work/before.db1"; then
        echo "ok - CSV -> xlsx -> CSV ($options) imports with no record changed"
    else
        echo "FAILED - CSV -> xlsx -> CSV ($options): $result"
        failures=$((failures + 1))
    fi
done
echo "LibreOffice round trips: $failures failed"
[ "$failures" -eq 0 ]
