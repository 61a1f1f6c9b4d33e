#!/usr/bin/env python3
"""Writes a deterministic pseudo-random binary: make_fixture_binary.py OUT SIZE."""
import sys

out, size = sys.argv[1], int(sys.argv[2], 0)
state = 0x2545F491
data = bytearray()
for _ in range(size):
    state = (state * 1103515245 + 12345) & 0xFFFFFFFF
    data.append(state >> 24)
with open(out, "wb") as f:
    f.write(data)
