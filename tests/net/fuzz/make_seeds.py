#!/usr/bin/env python3
"""Writes a seed corpus for url_fuzzer from the shared conformance data.

Usage: make_seeds.py TESTDATA_DIR OUT_DIR
Each seed is one byte choosing the base (0: none, 1: the chart page) and
the input. The data stays where it is; only the build folder gets seeds.
"""
import json
import os
import sys


def main():
    src, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    inputs = []
    with open(os.path.join(src, "urltestdata.json"), encoding="utf-8") as f:
        for case in json.load(f):
            if isinstance(case, dict):
                inputs.append((0 if case["base"] is None else 1, case["input"]))
    with open(os.path.join(src, "toascii.json"), encoding="utf-8") as f:
        for case in json.load(f):
            if isinstance(case, dict):
                inputs.append((0, "https://" + case["input"] + "/x"))
    for i, (base, text) in enumerate(inputs):
        data = bytes([base]) + text.encode("utf-8", "surrogatepass")
        with open(os.path.join(out, "seed-%04d" % i), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
