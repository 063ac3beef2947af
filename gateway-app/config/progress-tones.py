#!/usr/bin/env python3
"""Writes the call-progress tones the board plug-in plays to callers of
inbound ISDN calls, as raw G.711 in both laws: tone_<n>_ulaw.raw and
tone_<n>_alaw.raw, one cadence each, in the folder given.

  70 ringback: 440 + 480 Hz, 2 s on, 4 s off
  72 busy: 480 + 620 Hz, 0.5 s on, 0.5 s off
  73 congestion: 480 + 620 Hz, 0.25 s on, 0.25 s off
  74 other failures: the special information tones 950, 1400, 1800 Hz,
     330 ms each, then 1 s of silence

Usage: progress-tones.py <folder>
"""
import math
import os
import sys

RATE = 8000
# -13 dBm0 per frequency: two of them stay well inside the codec's range.
AMPLITUDE = 0.22 * 32767

TONES = {
    70: [((440, 480), 2000), ((), 4000)],
    72: [((480, 620), 500), ((), 500)],
    73: [((480, 620), 250), ((), 250)],
    74: [((950,), 330), ((1400,), 330), ((1800,), 330), ((), 1000)],
}


def samples(cadence):
    out = []
    for frequencies, ms in cadence:
        for n in range(RATE * ms // 1000):
            t = n / RATE
            out.append(int(sum(AMPLITUDE * math.sin(2 * math.pi * f * t) for f in frequencies)))
    return out


def ulaw(sample):
    bias, clip = 0x84, 32635
    sign = 0x80 if sample < 0 else 0
    magnitude = min(abs(sample), clip) + bias
    exponent = 7
    while exponent > 0 and not magnitude & (0x4000 >> (7 - exponent)):
        exponent -= 1
    mantissa = (magnitude >> (exponent + 3)) & 0x0F
    return ~(sign | (exponent << 4) | mantissa) & 0xFF


def alaw(sample):
    sign = 0x80 if sample >= 0 else 0
    magnitude = min(abs(sample), 32767) >> 3
    if magnitude < 32:
        code = magnitude >> 1
    else:
        exponent = magnitude.bit_length() - 5
        code = (exponent << 4) | ((magnitude >> exponent) & 0x0F)
    return (sign | code) ^ 0x55


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for number, cadence in TONES.items():
        pcm = samples(cadence)
        for law, encode in (("ulaw", ulaw), ("alaw", alaw)):
            with open(os.path.join(folder, f"tone_{number}_{law}.raw"), "wb") as out:
                out.write(bytes(encode(s) for s in pcm))


if __name__ == "__main__":
    main()
