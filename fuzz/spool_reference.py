#!/usr/bin/env python3
"""Checks the spool reader against SQLite as Python's sqlite3 reads it.

    fuzz/spool_reference.py SPOOL_DUMP FILE_OR_DIR...

For each spool file that SQLite reads without error, the bodies the suite's
reader returns (through spool_dump) must be exactly the text bodies, valid
UTF-8, of the rows whose delivered is 0, by ascending id. A read the reader
cut short by its bounds is left out, and so is a file SQLite cannot read.
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

QUERY = "SELECT body, typeof(body) FROM messages WHERE delivered = 0 ORDER BY id ASC"


def reference(path):
    with tempfile.TemporaryDirectory(prefix="file-drop-spool-ref-") as scratch:
        copy = os.path.join(scratch, "spool.db")
        shutil.copyfile(path, copy)
        connection = sqlite3.connect(copy, timeout=1)
        connection.text_factory = bytes
        try:
            rows = connection.execute(QUERY).fetchall()
        finally:
            connection.close()
    bodies = []
    for body, kind in rows:
        if kind != b"text":
            continue
        try:
            bodies.append(body.decode("utf-8"))
        except UnicodeDecodeError:
            pass
    return bodies


def files(arguments):
    for argument in arguments:
        if os.path.isdir(argument):
            for name in sorted(os.listdir(argument)):
                yield os.path.join(argument, name)
        else:
            yield argument


def main():
    dump, paths = sys.argv[1], sys.argv[2:]
    compared = skipped = failed = 0
    for path in files(paths):
        try:
            expected = reference(path)
        except sqlite3.Error:
            skipped += 1
            continue
        read = json.loads(subprocess.run([dump, path], check=True, capture_output=True).stdout)
        if "; then " in read["outcome"]:
            skipped += 1
            continue
        compared += 1
        if read["bodies"] != expected:
            failed += 1
            print(f"{path}: the reader gave {read['bodies']!r} ({read['outcome']}), "
                  f"SQLite gives {expected!r}")
    print(f"spool reference: {compared} compared, {skipped} skipped, {failed} differ")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
