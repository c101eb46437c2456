#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The MIDI timing reader against small files built here, whose beat times
are worked out by hand from their tempo maps."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from midifile import MidiError, MidiTiming  # noqa: E402


def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def tempo(us):
    return b"\xff\x51\x03" + us.to_bytes(3, "big")


def signature(num, den_log2):
    return b"\xff\x58\x04" + bytes([num, den_log2, 24, 8])


def track(events):
    """events: (delta ticks, event bytes); end of track appended."""
    body = b"".join(varlen(d) + e for d, e in events) + b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def smf(tpq, *tracks):
    return b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), tpq) + b"".join(tracks)


class TempoMap(unittest.TestCase):
    def test_tempo_change_and_meter_change(self):
        # 96 ticks a quarter. Bar 1: 4/4 at 120 BPM (0.5 s a beat). From tick
        # 384: 3/4 at 60 BPM (1 s a beat). The tempo lives in one track, the
        # signatures and the notes (with running status) in another.
        conductor = track([(0, tempo(500000)), (384, tempo(1000000))])
        music = track([(0, signature(4, 2)), (0, b"\x90\x3c\x64"), (96, b"\x3e\x64"),
                       (288, signature(3, 2)), (0, b"\x90\x40\x64"), (288, b"\x43\x00")])
        m = MidiTiming(smf(96, conductor, music))
        beats = m.beat_ticks(960)
        times = [m.seconds(t) for t, _ in beats]
        self.assertEqual([round(t, 9) for t in times], [0, 0.5, 1, 1.5, 2, 3, 4, 5, 6, 7])
        self.assertEqual([t for (t, d) in beats if d], [0, 384, 672])
        self.assertEqual(len(m.notes), 3)  # the velocity-0 note-on is a note-off
        self.assertAlmostEqual(m.bpm_at(383), 120)
        self.assertAlmostEqual(m.bpm_at(384), 60)

    def test_compound_meter_beat_is_the_dotted_quarter(self):
        # 6/8 at 90 quarter notes a minute: the felt beat is three eighths,
        # 144 ticks, 1 s; two beats a bar. A writer that puts the 6/8 bar in
        # two quarter notes of ticks has its beat on the quarter note.
        m = MidiTiming(smf(96, track([(0, tempo(666667)), (0, signature(6, 3))])))
        dotted = m.beat_ticks(576)
        self.assertEqual(dotted, [(0, True), (144, False), (288, True), (432, False)])
        self.assertAlmostEqual(m.seconds(144), 1.0, places=5)
        quarter = m.beat_ticks(384, compound_unit="quarter")
        self.assertEqual(quarter, [(0, True), (96, False), (192, True), (288, False)])

    def test_defaults_without_tempo_or_signature(self):
        m = MidiTiming(smf(480, track([(0, b"\x90\x3c\x64")])))
        self.assertAlmostEqual(m.seconds(480), 0.5)  # 120 BPM
        self.assertEqual([d for _, d in m.beat_ticks(480 * 5)], [True, False, False, False, True])

    def test_grid_share(self):
        # At 96 ticks a quarter the 16th grid is every 24 ticks and the
        # triplet-8th grid every 32. Notes on the grid and a chord strummed
        # over 20 ticks from a grid point count as on it; notes 12 ticks
        # (1/8 beat) from the nearest point of either grid do not.
        on = [(0, b"\x90\x3c\x64"), (24, b"\x3e\x64"), (24, b"\x40\x64")]
        strum = [(48, b"\x41\x64"), (5, b"\x45\x64"), (5, b"\x48\x64"), (10, b"\x4c\x64")]
        off = [(88, b"\x43\x64"), (96, b"\x47\x64")]
        m = MidiTiming(smf(96, track(on + strum + off)))
        # Onsets: 0, 24, 48, 96 (then 101, 106, 116 in the strum), 204, 300.
        self.assertAlmostEqual(m.grid_fraction(), 4 / 6)

    def test_bad_files_are_refused(self):
        cases = {
            "not midi": b"RIFF0000WAVE",
            "smpte division": b"MThd" + struct.pack(">IHHH", 6, 0, 1, 0xE728) + track([]),
            "missing track": b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96),
            "running status first": smf(96, track([(0, b"\x3c\x64")])),
            "truncated": smf(96, track([(0, b"\x90\x3c\x64")]))[:-6],
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(MidiError):
                    MidiTiming(data)


if __name__ == "__main__":
    unittest.main()
