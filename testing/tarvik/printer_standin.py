#!/usr/bin/env python3
"""Stand-in for the "lp" and "lpr" print commands in tests: records its arguments and a copy of
the file it was given, prints a marker on both streams, never reads standard input, and exits
with the status named by TARVIK_LP_STATUS / TARVIK_LPR_STATUS (default 1: no printer)."""
import os
import shutil
import sys

name = os.path.basename(sys.argv[0])
print(f"{name}-standin-stdout", flush=True)
print(f"{name}-standin-stderr", file=sys.stderr, flush=True)

record = os.environ.get("TARVIK_PRINT_RECORD")
if record:
    with open(os.path.join(record, "calls"), "a", encoding="utf-8") as calls:
        calls.write(" ".join([name] + sys.argv[1:]) + "\n")
    if len(sys.argv) > 1 and os.path.isfile(sys.argv[1]):
        shutil.copyfile(sys.argv[1], os.path.join(record, name + ".copy"))

sys.exit(int(os.environ.get(f"TARVIK_{name.upper()}_STATUS", "1")))
