#!/usr/bin/env python3
"""Writes the test tone: 3 s of a 440 Hz sine at half scale, 16-bit mono, 44 100 Hz, as WAV."""
import math
import struct
import sys
import wave

RATE = 44100
with wave.open(sys.argv[1], "wb") as out:
    out.setnchannels(1)
    out.setsampwidth(2)
    out.setframerate(RATE)
    out.writeframes(b"".join(
        struct.pack("<h", int(16383 * math.sin(2 * math.pi * 440 * i / RATE)))
        for i in range(3 * RATE)))
