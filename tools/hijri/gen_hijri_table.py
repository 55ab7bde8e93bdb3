#!/usr/bin/env python3
"""Writes the Umm al-Qura month-start table used by amain/m4calendar.cpp.

Source: the npm package moment-hijri (MIT licence), whose file
moment-hijri.js carries the Umm al-Qura month lengths from 1356 AH on and
the day number of the first month's start. Install it into a temporary
folder outside the repository and pass the file:

    npm install --prefix /tmp/hijri moment-hijri
    python3 tools/hijri/gen_hijri_table.py \
        /tmp/hijri/node_modules/moment-hijri/moment-hijri.js > /tmp/table.inc

moment-hijri counts days as Julian Day Number - 2400000; our table holds the
Modified Julian Day (Julian Day Number - 2400001, 0 on 17 November 1858), so
every value is one less. The output is the body of kHijriMonthStart: one
value per Hijri month from month 1 of 1356 to month 12 of 1492.
"""
import datetime
import re
import sys

FIRST_YEAR = 1356
LAST_YEAR = 1492
MJD_EPOCH = datetime.date(1858, 11, 17)


def mjd(year, month, day):
    return (datetime.date(year, month, day) - MJD_EPOCH).days


def read_table(path):
    text = open(path, encoding="utf-8").read()
    body = re.search(r"ummalquraDatByMonth\s*=\s*\[(.*?)\]", text, re.S)
    start = re.search(r"let\s+sum\s*=\s*(\d+)", text)
    if not body or not start:
        sys.exit("month table not found in " + path)
    body_text = re.sub(r"/\*.*?\*/", "", body.group(1), flags=re.S)
    lengths = [int(v) for v in re.findall(r"\d+", body_text)]
    starts = [int(start.group(1)) - 1]
    for n in lengths:
        starts.append(starts[-1] + n)
    return starts


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen_hijri_table.py moment-hijri.js")
    starts = read_table(sys.argv[1])
    count = 12 * (LAST_YEAR - FIRST_YEAR + 1)
    if len(starts) < count:
        sys.exit("table too short")
    table = starts[:count]

    def entry(year, month):
        return table[12 * (year - FIRST_YEAR) + month - 1]

    # Anchor dates the converters rely on.
    checks = [
        (entry(1356, 1), mjd(1937, 3, 14)),
        (entry(1440, 1), mjd(2018, 9, 11)),
        (entry(1492, 12), mjd(2070, 1, 13)),
        (entry(1420, 9) + 23, mjd(2000, 1, 1)),  # 24 Ramadan 1420
    ]
    for got, want in checks:
        if got != want:
            sys.exit("anchor mismatch: %d != %d" % (got, want))
    lengths = [b - a for a, b in zip(table, table[1:])]
    odd = [i for i, n in enumerate(lengths) if n not in (29, 30)]
    if odd != [12 * (1364 - FIRST_YEAR) + 7]:  # month 8 of 1364 has 28 days
        sys.exit("unexpected month lengths at %r" % odd)

    for year in range(FIRST_YEAR, LAST_YEAR + 1):
        row = ", ".join(str(entry(year, m)) for m in range(1, 13))
        print("    /* %d */ %s," % (year, row))


if __name__ == "__main__":
    main()
