#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""zarngeo-query's CSV reader against Python's csv module over the same files.

Usage: csv_python_check.py DUMP_PROGRAM

For hand-made tables and for tables drawn at random (a fixed seed), the
reader's fields must be those of csv.reader (the excel dialect with the
table's delimiter, the file read with newline='' as the module asks, bytes
as Latin-1 so that every byte stands for itself), and the records' own bytes,
joined, must give the file again after its byte-order mark. The drawn tables
hold quoted fields with delimiters, quotes and line breaks inside, empty
fields and lines, bytes past ASCII, LF and CRLF line ends, a byte-order mark,
a last line without its end and a quote left open at the end. Two things are
left out because the module reads them otherwise on purpose: a CR alone
outside quotes (a line end to the module, a byte of the field here) and NUL
bytes (which older Pythons refuse).
"""
import csv
import io
import os
import random
import subprocess
import sys
import tempfile

BOM = b"\xef\xbb\xbf"

HAND_MADE = [
    ("plain", b"address,id\nBerlin,1\nParis,2\n", ","),
    ("quoted", b'a,b\n"Main St, 5","say ""hi"""\n"two\nlines","x\r\ny"\n', ","),
    ("crlf", b"a,b\r\n1,2\r\n\r\n3,4\r\n", ","),
    ("bom", BOM + b"place;note\r\n\"K\xc3\xb6ln\";\xe5\x8c\x97\r\n", ";"),
    ("tab", b"a\tb\tc\n1\t\t3\n\"x\ty\"\t\"\"\t\n", "\t"),
    ("lenient", b'a,b\nx"y,"ab"cd\n"q""",\n', ","),
    ("empty lines", b"a\n\n\nb\n\r\n", ","),
    ("no final line end", b"a,b\n1,2", ","),
    ("open quote", b'a,b\n1,"open\n2,3\n', ","),
    ("latin-1", b"city\nK\xf6ln\nM\xfcnchen\n", ","),
]

PLAIN_BYTES = (
    [chr(c) for c in range(ord("a"), ord("z") + 1)]
    + [" ", "0", "7", "-", ".", "#", "&", "=", "?", "/", "%", "+"]
    + [chr(c) for c in (0x80, 0xA0, 0xC3, 0xB6, 0xE5, 0x8C, 0x97, 0xFF)]
)
DELIMITERS = [",", ";", "\t"]


def plain_field(rng, delimiter):
    others = [d for d in DELIMITERS if d != delimiter]
    alphabet = PLAIN_BYTES + others
    text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 8)))
    if text and rng.random() < 0.1:
        text += '"'  # a quote inside an unquoted field, not at its start
    return text


def quoted_content(rng, delimiter):
    pieces = [delimiter, '""', "\n", "\r\n", "\r", " "] + PLAIN_BYTES
    return "".join(rng.choice(pieces) for _ in range(rng.randint(0, 10)))


def field(rng, delimiter):
    kind = rng.random()
    if kind < 0.15:
        return ""
    if kind < 0.55:
        return plain_field(rng, delimiter)
    text = '"' + quoted_content(rng, delimiter) + '"'
    if rng.random() < 0.05:
        text += "tail"  # text after a closing quote
    return text


def table(rng):
    delimiter = rng.choice(DELIMITERS)
    line_end = rng.choice(["\n", "\r\n"])
    columns = rng.randint(1, 5)
    lines = []
    for _ in range(rng.randint(1, 12)):
        if rng.random() < 0.05:
            lines.append("")  # an empty line
            continue
        count = columns if rng.random() < 0.85 else rng.randint(1, 7)
        lines.append(delimiter.join(field(rng, delimiter) for _ in range(count)))
    text = line_end.join(lines)
    if rng.random() < 0.7:
        text += line_end
    if rng.random() < 0.1:
        if text and not text.endswith(line_end):
            text += line_end
        text += '"' + quoted_content(rng, delimiter)  # a last line whose quote is never closed
    data = text.encode("latin-1")
    if rng.random() < 0.2:
        data = BOM + data
    return data, delimiter


def python_rows(data, delimiter):
    text = (data[len(BOM):] if data.startswith(BOM) else data).decode("latin-1")
    reader = csv.reader(io.StringIO(text, newline=""), delimiter=delimiter)
    return [[value.encode("latin-1") for value in row] for row in reader]


def reader_records(program, data, delimiter):
    with tempfile.NamedTemporaryFile(suffix=".csv", delete=False) as file:
        file.write(data)
        path = file.name
    try:
        run = subprocess.run([program, path, delimiter], capture_output=True, check=True)
    finally:
        os.unlink(path)
    lines = run.stdout.decode("ascii").splitlines()
    records = [[bytes.fromhex(word[1:]) for word in line.split(" ")] for line in lines[:-1]]
    return records, lines[-1] == "bom 1"


def check(program, name, data, delimiter):
    records, bom = reader_records(program, data, delimiter)
    problems = []
    fields = [record[1:] for record in records]
    expected = python_rows(data, delimiter)
    if fields != expected:
        problems.append("fields %r, Python's csv module reads %r" % (fields, expected))
    joined = (BOM if bom else b"") + b"".join(record[0] for record in records)
    if joined != data:
        problems.append("the records' bytes are %r, not the file" % joined)
    for problem in problems:
        print("%s (%r, delimiter %r): %s" % (name, data, delimiter, problem))
    return not problems


def main():
    program = sys.argv[1]
    good = True
    for name, data, delimiter in HAND_MADE:
        good = check(program, name, data, delimiter) and good
    rng = random.Random(36)
    for number in range(300):
        data, delimiter = table(rng)
        good = check(program, "table %d" % number, data, delimiter) and good
    print("the reader reads %d tables as Python's csv module" % (len(HAND_MADE) + 300)
          if good else "the reader and Python's csv module differ")
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
