#!/usr/bin/env python3
"""Writes the one VOC file of the benchmarks whose rate changes (the songs
they play come from the build's make_fixture, "song NAME").

    kind_fixtures.py voc_rates OUT IN

    voc_rates  IN (a VOC file of one 8-bit sound block at 22050 Hz, as sox
               writes it) cut into 1 s blocks, every other one marked
               11025 Hz (time constant 165) instead of 22050 Hz (211)
"""
import sys

# ---- VOC --------------------------------------------------------------------

def voc_rates(source):
    data = open(source, "rb").read()
    start = data[20] | data[21] << 8
    # sox writes one type 1 block: time constant, codec, samples
    assert data[start] == 1
    size = data[start + 1] | data[start + 2] << 8 | data[start + 3] << 16
    samples = data[start + 6:start + 4 + size]
    out = bytearray(data[:start])
    for i in range(0, len(samples), 22050):
        body = bytes([165 if (i // 22050) % 2 else 211, 0]) + samples[i:i + 22050]
        out += bytes([1, len(body) & 255, len(body) >> 8 & 255, len(body) >> 16]) + body
    return bytes(out + b"\0")


MAKERS = {
    "voc_rates": lambda: voc_rates(sys.argv[3]),
}


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in MAKERS:
        sys.exit("usage: kind_fixtures.py {%s} OUT [IN]" % ",".join(MAKERS))
    data = MAKERS[sys.argv[1]]()
    with open(sys.argv[2], "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
