#!/usr/bin/env python3
"""Copies a RIFF WAVE file and appends a sampler chunk ("smpl") without loops:
sample period for the file's rate, unity note 60 (middle C)."""
import struct
import sys

src, dst = sys.argv[1], sys.argv[2]
data = open(src, "rb").read()
if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
    sys.exit("not a RIFF WAVE file: " + src)
pos, rate = 12, None
while pos + 8 <= len(data):
    cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
    if cid == b"fmt ":
        rate = struct.unpack("<I", data[pos + 12:pos + 16])[0]
    pos += 8 + size + (size & 1)
if not rate:
    sys.exit("no fmt chunk: " + src)
body = struct.pack("<9I", 0, 0, round(1e9 / rate), 60, 0, 0, 0, 0, 0)
chunk = b"smpl" + struct.pack("<I", len(body)) + body
riff = data[:pos] + chunk
riff = riff[:4] + struct.pack("<I", len(riff) - 8) + riff[8:]
open(dst, "wb").write(riff)
