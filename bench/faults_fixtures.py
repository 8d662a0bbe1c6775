#!/usr/bin/env python3
"""Writes the hostile inputs of bench/faults_compare.sh into a folder.

    faults_fixtures.py DIR

Every file is made from bytes here, so that each one shows exactly one fault:
    random.wav         64 KiB of (seeded) random bytes
    empty.wav          no bytes at all
    past_end.wav       a 1 s 16-bit WAV whose data chunk claims ~2 GiB
    zero_rate.wav      a 1 s 16-bit WAV claiming 0 Hz
    zero_channels.wav  a 1 s 16-bit WAV claiming 0 channels
    many_channels.wav  an 8-bit WAV claiming 65535 channels (8 frames)
    cut_header.wav     the first 30 bytes of a WAV: the file ends inside "fmt "
    rf64.wav           an RF64 WAV of 5 GiB of 16-bit stereo: 2 s of tone,
                       then a hole (a sparse file: it takes no disk space)
    adpcm.voc          a VOC file whose one sound block is 4-bit ADPCM
    long.mid           one organ note held for 20 s (a long MIDI file)
"""
import math
import os
import random
import struct
import sys

RATE = 44100


def tone_pcm16(seconds, channels=2, rate=RATE):
    """Interleaved 16-bit little-endian samples of a 440 Hz tone at half level."""
    frames = int(seconds * rate)
    out = bytearray()
    for i in range(frames):
        value = int(16000 * math.sin(2 * math.pi * 440 * i / rate))
        out += struct.pack("<h", value) * channels
    return bytes(out)


def fmt_chunk(channels, rate, bits):
    block_align = (channels * bits // 8) & 0xFFFF
    byte_rate = (rate * channels * bits // 8) & 0xFFFFFFFF
    return b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, byte_rate, block_align, bits)


def wav(channels, rate, bits, data, claimed_data_size=None):
    """A canonical RIFF WAV; claimed_data_size overrides the data chunk's size field."""
    size = len(data) if claimed_data_size is None else claimed_data_size
    body = b"WAVE" + fmt_chunk(channels, rate, bits) + b"data" + struct.pack("<I", size)
    riff_size = min(len(body) + size, 0xFFFFFFFF)
    return b"RIFF" + struct.pack("<I", riff_size) + body + data


def write(path, data):
    with open(path, "wb") as out:
        out.write(data)


def rf64(path, data_size):
    """An RF64 WAV whose data chunk is data_size bytes: a tone, then a hole."""
    channels, bits = 2, 16
    head_data = tone_pcm16(2)
    fmt = fmt_chunk(channels, RATE, bits)
    header_size = 12 + (8 + 28) + len(fmt) + 8
    riff_size = header_size - 8 + data_size
    frames = data_size // (channels * bits // 8)
    ds64 = b"ds64" + struct.pack("<IQQQI", 28, riff_size, data_size, frames, 0)
    header = b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + ds64 + fmt + b"data" + struct.pack("<I", 0xFFFFFFFF)
    assert len(header) == header_size
    with open(path, "wb") as out:
        out.write(header + head_data)
        out.truncate(header_size + data_size)


def voc_adpcm():
    """Creative Voice File 1.10 with one type 1 block in 4-bit ADPCM (codec 1)."""
    head = b"Creative Voice File\x1a" + struct.pack("<HHH", 26, 0x010A, (~0x010A + 0x1234) & 0xFFFF)
    # 1 s at ~11 kHz (time constant 165). The first byte is the reference
    # sample; then nibbles of sign and magnitude: runs of rises and falls make
    # a rough wave, so a decoder that plays it gives sound, not silence.
    samples = bytearray([0x80])
    for i in range(5500):
        samples.append(0x33 if (i // 10) % 2 == 0 else 0xBB)
    body = bytes([165, 1]) + bytes(samples)
    block = bytes([1]) + struct.pack("<I", len(body))[:3] + body
    return head + block + b"\x00"


def vlq(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def long_midi(seconds):
    """Format 0, 96 ticks per quarter at 120 bpm: one church-organ note for `seconds`."""
    ticks = seconds * 2 * 96
    track = b"\x00\xc0\x13" + b"\x00\x90\x3c\x64" + vlq(ticks) + b"\x80\x3c\x40" + b"\x00\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(track)) + track


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: faults_fixtures.py DIR")
    folder = sys.argv[1]
    path = lambda name: os.path.join(folder, name)
    one_second = tone_pcm16(1)
    write(path("random.wav"), random.Random(1234).randbytes(64 * 1024))
    write(path("empty.wav"), b"")
    write(path("past_end.wav"), wav(2, RATE, 16, one_second, claimed_data_size=0x7FFFFF00))
    write(path("zero_rate.wav"), wav(2, 0, 16, one_second))
    write(path("zero_channels.wav"), wav(0, RATE, 16, one_second))
    write(path("many_channels.wav"), wav(65535, RATE, 8, (bytes(range(256)) * 2048)[: 65535 * 8]))
    write(path("cut_header.wav"), wav(2, RATE, 16, one_second)[:30])
    rf64(path("rf64.wav"), 5 * 1024**3)
    write(path("adpcm.voc"), voc_adpcm())
    write(path("long.mid"), long_midi(20))


if __name__ == "__main__":
    main()
