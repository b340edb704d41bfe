#!/usr/bin/env python3
"""Writes the project's placeholder QZ7000 microcode image (chip/k42qz7000_fm.bin).

The real microcode is not ours to ship. The placeholder is 8192 bytes: 8188 bytes from a xorshift32
generator seeded with 0x0007000d, followed by the CRC-32 (IEEE 802.3, as zlib computes it) of those
8188 bytes, little-endian. The simulated microcontroller starts only when the image it received has
a matching CRC-32 trailer, so a truncated, reordered or corrupted download leaves it dead.
Running this script again reproduces the committed file byte for byte.
"""
import pathlib
import struct
import sys
import zlib

SIZE = 8192


def image() -> bytes:
    state = 0x0007000D
    body = bytearray()
    while len(body) < SIZE - 4:
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        body.append(state & 0xFF)
    return bytes(body) + struct.pack("<I", zlib.crc32(body) & 0xFFFFFFFF)


if __name__ == "__main__":
    out = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "chip" / "k42qz7000_fm.bin")
    out.write_bytes(image())
    print(f"wrote {out} ({SIZE} bytes)")
