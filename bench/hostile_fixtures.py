#!/usr/bin/env python3
"""Writes the small files that once cost far more than their sound.

    hostile_fixtures.py DIR

    rate_loop.voc     1.8 KB: 0.1 s at 1000 Hz, then a loop of 65535 passes
                      over 100 one-sample blocks alternating 768000/767000 Hz
    rate_runs.voc     40 KB: the same stream, then a loop of 655 passes over
                      100 blocks of 400 samples alternating 768000/767000 Hz
                      (each a segment of its own that gives one frame: 65.5 s)
    rate_flips.voc    1.8 KB: 100 samples at 8000 Hz, then a loop of 65535
                      passes over 100 one-sample blocks alternating 8000 and
                      11025 Hz (each a segment of one frame: 819 s)
    marker_loop.voc   600 KB: a loop of 65535 passes over 100,000 marker
                      blocks and one 8000 Hz sample
    nested.voc        50,000 nested repeat starts (65534 passes each) around
                      one sample, and their 50,000 ends
    sparse.voc        4 TiB sparse file: 20,000 one-sample sound blocks,
                      each followed by a block of an unknown type, then a
                      hole (no disk space)
    click.voc         a block claiming more than the file holds, the file
                      ending in its terminator byte
    empty_events.mid  29 bytes: one track whose only event is cut short
    controllers.mid   64 MiB: one track of running-status controller events
    chain1000.ogg     1,000 links of 0.05 s of Vorbis, alternating 44.1 kHz
                      stereo and 22.05 kHz mono (oggenc; its links copied
                      with serial numbers of their own)
    chain10000.ogg    the same with 10,000 links
    chain1000.opus    1,000 links of 0.05 s of Opus, alternating stereo and
                      mono (opusenc)
    chain10000.opus   the same with 10,000 links
"""
import math
import os
import struct
import subprocess
import sys
import tempfile
import wave

MAGIC = b"Creative Voice File\x1a"


def voc_header():
    version = 0x010A
    return MAGIC + struct.pack("<HHH", 26, version, (~version + 0x1234) & 0xFFFF)


def block(kind, body):
    return bytes([kind]) + struct.pack("<I", len(body))[:3] + body


def new_sound(rate, data, bits=8, channels=1, codec=0):
    return block(9, struct.pack("<IBBH", rate, bits, channels, codec) + bytes(4) + data)


def sound(time_constant, data, codec=0):
    return block(1, bytes([time_constant, codec]) + data)


def repeat(count):
    return block(6, struct.pack("<H", count))


def repeat_end():
    return block(7, b"")


def marker(number=1):
    return block(4, struct.pack("<H", number))


def rate_loop():
    body = b"".join(new_sound(768000 if i % 2 == 0 else 767000, b"\xc0") for i in range(100))
    return voc_header() + new_sound(1000, bytes([128 + (i % 50) for i in range(100)])) + repeat(65534) + body + repeat_end() + b"\0"


def rate_runs():
    body = b"".join(
        new_sound(768000 if i % 2 == 0 else 767000, bytes([128 + (i * 7 + k) % 60 for k in range(400)]))
        for i in range(100))
    stream = new_sound(1000, bytes([128 + (i % 50) for i in range(100)]))
    return voc_header() + stream + repeat(654) + body + repeat_end() + b"\0"


def rate_flips():
    body = b"".join(new_sound(8000 if i % 2 == 0 else 11025, b"\xc0") for i in range(100))
    stream = new_sound(8000, bytes([128 + (i % 50) for i in range(100)]))
    return voc_header() + stream + repeat(65534) + body + repeat_end() + b"\0"


def marker_loop():
    body = marker() * 100000 + sound(131, b"\xa0")
    return voc_header() + repeat(65534) + body + repeat_end() + b"\0"


def nested():
    starts = repeat(65534) * 50000
    ends = repeat_end() * 50000
    return voc_header() + starts + sound(131, b"\xa0") + ends + b"\0"


def click():
    # The block says 12 bytes of samples; 3 samples and the terminator follow.
    return voc_header() + bytes([1, 14, 0, 0, 131, 0, 100, 110, 120, 0])


def midi_header(tracks=1, division=96):
    return b"MThd" + struct.pack(">IHHH", 6, 0, tracks, division)


def empty_events():
    # A track holding one delta (the largest) and a note-on cut short.
    track = b"\xff\xff\xff\x7f\x90"
    return midi_header() + b"MTrk" + struct.pack(">I", len(track) + 2) + track


def controllers(size=64 << 20):
    head = midi_header() + b"MTrk"
    room = size - len(head) - 4
    first = b"\x00\xb0\x07\x40"
    count = (room - len(first)) // 3
    track = first + b"\x00\x07\x40" * count
    return head + struct.pack(">I", len(track)) + track


def tone_wav(path, rate, channels, seconds):
    frames = int(rate * seconds)
    data = b"".join(
        struct.pack("<h", int(12000 * math.sin(2 * math.pi * (440 + 110 * c) * i / rate)))
        for i in range(frames)
        for c in range(channels)
    )
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data)


def crc_table():
    table = []
    for byte in range(256):
        crc = byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7 if crc & 0x80000000 else crc << 1) & 0xFFFFFFFF
        table.append(crc)
    return table


CRC_TABLE = crc_table()


def ogg_crc(page):
    """An Ogg page's checksum: CRC-32 of polynomial 0x04C11DB7, not reflected."""
    crc = 0
    for byte in page:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ CRC_TABLE[(crc >> 24) ^ byte]
    return crc


def with_serial(link, serial):
    """The pages of `link` with serial number `serial` and their checksums made anew."""
    out = bytearray()
    at = 0
    while at < len(link):
        segments = link[at + 26]
        length = 27 + segments + sum(link[at + 27 : at + 27 + segments])
        page = bytearray(link[at : at + length])
        page[14:18] = struct.pack("<I", serial)
        page[22:26] = bytes(4)
        page[22:26] = struct.pack("<I", ogg_crc(page))
        out += page
        at += length
    return bytes(out)


def chain(encode, links):
    """`links` links alternating between two that `encode(wav, out)`'s
    command makes (stereo 44.1 kHz, mono 22.05 kHz), each with its own
    serial number."""
    with tempfile.TemporaryDirectory() as work:
        shapes = []
        for rate, channels in ((44100, 2), (22050, 1)):
            wav, out = os.path.join(work, "in.wav"), os.path.join(work, "out")
            tone_wav(wav, rate, channels, 0.05)
            subprocess.run(encode(wav, out), check=True)
            with open(out, "rb") as f:
                shapes.append(f.read())
    return b"".join(with_serial(shapes[k % 2], k + 1) for k in range(links))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    files = {
        "rate_loop.voc": rate_loop,
        "rate_runs.voc": rate_runs,
        "rate_flips.voc": rate_flips,
        "marker_loop.voc": marker_loop,
        "nested.voc": nested,
        "click.voc": click,
        "empty_events.mid": empty_events,
        "controllers.mid": controllers,
    }
    for name, make in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(make())
    with open(os.path.join(out, "sparse.voc"), "wb") as f:
        f.write(voc_header() + b"".join(sound(131, bytes([100 + i % 50])) + block(0x42, b"") for i in range(20000)))
        f.truncate(4 << 40)
    encoders = {
        "ogg": lambda wav, out: ["oggenc", "-Q", "-o", out, wav],
        "opus": lambda wav, out: ["opusenc", "--quiet", wav, out],
    }
    for extension, encode in encoders.items():
        for links in (1000, 10000):
            with open(os.path.join(out, "chain%d.%s" % (links, extension)), "wb") as f:
                f.write(chain(encode, links))

if __name__ == "__main__":
    main()
