#!/usr/bin/env python3
"""Writes the songs the benchmarks play for the kinds whose players make
their own sound (each player synthesises it, so no two decode it alike), and
the one VOC file whose rate changes.

    kind_fixtures.py NAME OUT [IN]

    midi16     20 s at 120 beats a minute, 480 ticks a quarter, type 1 with a
               tempo track and one track per channel: pads, arpeggios, bass
               and drums on all 16 channels
    midi4      the same song in four parts (piano, bass, strings, drums),
               like most songs
    mod4       a 20 s ProTracker MOD: speed 6 at tempo 150 is 0.1 s a row;
               three whole patterns and a fourth broken off after 8 rows make
               200 rows; each channel holds a looped square wave and changes
               note every 2 rows, to the last row
    mod32      the same on 32 channels ("32CH")
    dro        a 20 s DOSBox capture (version 2): five chords of 4 s, a bass in
               eighths of a second, three held chord notes and two arpeggios
               in eighths, on six channels, sounding to its last moment
    cmf        the same parts as a Creative music file (its notes end with
               note-ons of velocity 0)
    voc_rates  IN (a VOC file of one 8-bit sound block at 22050 Hz, as sox
               writes it) cut into 1 s blocks, every other one marked
               11025 Hz (time constant 165) instead of 22050 Hz (211)
"""
import struct
import sys


def vlq(value):
    """A MIDI variable-length number: seven bits a byte, high bit on all
    but the last."""
    out = bytes([value & 0x7F])
    value >>= 7
    while value:
        out = bytes([0x80 | (value & 0x7F)]) + out
        value >>= 7
    return out

# ---- MIDI -------------------------------------------------------------------

Q = 480
CHORDS = [[48, 55, 64], [45, 52, 60], [41, 48, 57], [43, 50, 59]]
PROGRAMS = [0, 4, 11, 24, 25, 32, 33, 40, 48, 0, 52, 56, 61, 68, 73, 89]


def track(events):
    events.sort(key=lambda e: (e[0], e[1][0] & 0xF0 != 0x80))
    data, now = b"", 0
    for tick, message in events:
        data += vlq(tick - now) + bytes(message)
        now = tick
    data += vlq(40 * Q - now) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + data


def notes(channel, start, length, keys, velocity):
    return [e for k in keys for e in ((start, [0x90 | channel, k, velocity]), (start + length, [0x80 | channel, k, 0]))]


def channel_events(channel):
    events = [(0, [0xC0 | channel, PROGRAMS[channel]]), (0, [0xB0 | channel, 7, 70]),
              (0, [0xB0 | channel, 10, (channel * 8) % 128])]
    for bar in range(10):
        start, chord = bar * 4 * Q, CHORDS[bar % 4]
        if channel == 9:
            for eighth in range(8):
                t = start + eighth * Q // 2
                events += notes(9, t, Q // 4, [42], 70)
                if eighth % 4 == 0:
                    events += notes(9, t, Q // 4, [36], 100)
                if eighth % 4 == 2:
                    events += notes(9, t, Q // 4, [38], 90)
        elif channel in (5, 6):
            events += [e for eighth in range(8)
                       for e in notes(channel, start + eighth * Q // 2, Q // 2 - 20, [chord[0] - 12], 90)]
        elif channel in (8, 10, 11, 15):
            events += notes(channel, start, 4 * Q, [k + 12 * (channel % 2) for k in chord], 60)
        else:
            arpeggio = [k + 12 * (1 + channel % 2) for k in chord]
            events += [e for i in range(16)
                       for e in notes(channel, start + i * Q // 4, Q // 4, [arpeggio[(i + channel) % 3]], 75)]
    return events


def midi_song(channels):
    tracks = [track([(0, [0xFF, 0x51, 3, 0x07, 0xA1, 0x20])])]
    tracks += [track(channel_events(channel)) for channel in channels]
    return b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), Q) + b"".join(tracks)


# ---- MOD --------------------------------------------------------------------

PERIODS = [428, 381, 339, 320, 285, 254, 226, 214, 190, 170]


def mod_pattern(number, channels):
    cells = bytearray(64 * channels * 4)
    for row in range(64):
        for channel in range(channels):
            at = (row * channels + channel) * 4
            effect, param = 0, 0
            if row == 0 and channel < 2 and number == 0:
                effect, param = 0xF, (6, 150)[channel]
            if row == 7 and channel == 2 and number == 3:
                effect, param = 0xD, 0
            period = PERIODS[(row // 2 + channel * 3 + number) % len(PERIODS)]
            if row % 2 == 0:
                cells[at:at + 4] = bytes([period >> 8, period & 0xFF, 0x10 | effect, param])
            elif effect:
                cells[at + 2:at + 4] = bytes([effect, param])
    return bytes(cells)


def mod_song(channels):
    sample = bytes((90 if i % 32 < 16 else 256 - 90) for i in range(64))
    header = b"velto bench".ljust(20, b"\0")
    header += b"square".ljust(22, b"\0") + struct.pack(">HBBHH", len(sample) // 2, 0, 40, 0, len(sample) // 2)
    header += (b"\0" * 22 + struct.pack(">HBBHH", 0, 0, 0, 0, 1)) * 30
    header += bytes([4, 127]) + bytes([0, 1, 2, 3]).ljust(128, b"\0")
    header += b"M.K." if channels == 4 else b"%02dCH" % channels
    return header + b"".join(mod_pattern(number, channels) for number in range(4)) + sample


# ---- AdLib ------------------------------------------------------------------

# Instrument, (modulator, carrier) per register: sustaining, fastest attack,
# full sustain, quick release; frequency modulation with feedback.
INSTRUMENT = {0x20: (0x21, 0x21), 0x40: (0x18, 0x04), 0x60: (0xF2, 0xF2), 0x80: (0x05, 0x05), 0xE0: (0, 0)}
OPERATORS = [0, 1, 2, 8, 9, 10, 16, 17, 18]  # each channel's modulator; its carrier is 3 further


def adlib_notes():
    """(channel, start s, end s, midi key); the song is 20 s and sounds to the end."""
    result = []
    for bar, chord in enumerate(CHORDS + CHORDS[:1]):
        t = bar * 4.0
        result += [(0, t + 0.5 * i, t + 0.5 * i + 0.45, chord[0] - 12) for i in range(8)]
        result += [(1 + i, t, t + 4.0, k) for i, k in enumerate(chord)]
        result += [(4 + a, t + 0.125 * i, t + 0.125 * (i + 1), chord[(i + a) % 3] + 12 + 12 * a)
                   for a in range(2) for i in range(32)]
    return result


def fnum(key):
    f = 440.0 * 2 ** ((key - 69) / 12)
    block = 0
    while True:
        n = round(f * 2 ** (20 - block) / 49716)
        if n < 1024:
            return block, n
        block += 1


def dro_song():
    events = []  # (ms, order, writes)
    for ch, start, end, key in adlib_notes():
        block, n = fnum(key)
        events.append((round(start * 1000), 1, [(0xA0 + ch, n & 0xFF), (0xB0 + ch, 0x20 | block << 2 | n >> 8)]))
        events.append((round(end * 1000), 0, [(0xB0 + ch, block << 2 | n >> 8)]))
    events.sort(key=lambda e: (e[0], e[1]))
    setup = [(0x01, 0x20)]
    for ch in range(6):
        for base, (modulator, carrier) in INSTRUMENT.items():
            setup += [(base + OPERATORS[ch], modulator), (base + OPERATORS[ch] + 3, carrier)]
        setup.append((0xC0 + ch, 0x06))
    regs = sorted({r for r, _ in setup} | {r for e in events for r, _ in e[2]})
    index = {r: i for i, r in enumerate(regs)}
    pairs, now = [(index[r], v) for r, v in setup], 0
    for ms, _, writes in events:
        wait = ms - now
        while wait > 0:
            if wait > 256:
                units = min(256, wait // 256)
                pairs.append((0x7F, units - 1))
                wait -= units * 256
            else:
                pairs.append((0x7E, wait - 1))
                wait = 0
        now = ms
        pairs += [(index[r], v) for r, v in writes]
    dro = b"DBRAWOPL" + struct.pack("<HHIIBBBBBB", 2, 0, len(pairs), now, 0, 0, 0, 0x7E, 0x7F, len(regs))
    return dro + bytes(regs) + b"".join(bytes(p) for p in pairs)


def cmf_song():
    """CMF version 1.1 at 96 ticks a second, one instrument per part."""
    midi = []
    for ch, start, end, key in adlib_notes():
        midi.append((round(start * 96), 1, bytes([0x90 | ch, key, 100])))
        midi.append((round(end * 96), 0, bytes([0x90 | ch, key, 0])))
    midi.sort(key=lambda e: (e[0], e[1]))
    music, now = b"".join(vlq(0) + bytes([0xC0 | ch, ch]) for ch in range(6)), 0
    for tick, _, message in midi:
        music += vlq(tick - now) + message
        now = tick
    ins = bytes([0x21, 0x21, 0x18, 0x04, 0xF2, 0xF2, 0x05, 0x05, 0, 0, 0x06, 0, 0, 0, 0, 0])
    header = b"CTMF" + struct.pack("<HHHHHHHH", 0x0101, 40, 40 + 16 * 6, 48, 96, 0, 0, 0) + bytes([1] * 6 + [0] * 10)
    header += struct.pack("<HH", 6, 120)
    return header + ins * 6 + music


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
    "midi16": lambda: midi_song(range(16)),
    "midi4": lambda: midi_song([0, 5, 8, 9]),
    "mod4": lambda: mod_song(4),
    "mod32": lambda: mod_song(32),
    "dro": dro_song,
    "cmf": cmf_song,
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
