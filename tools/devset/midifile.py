# SPDX-License-Identifier: MIT
"""Reads the timing of a standard MIDI file: tempo map, time signatures, notes.

Only what beat annotation needs is kept: the ticks per quarter note, every
tempo change and time signature (in ticks, from all tracks merged), and the
tick of every note-on. Beat and downbeat times then follow exactly from the
tempo map: between two tempo changes, time grows linearly with ticks.
"""
import struct


class MidiError(ValueError):
    pass


def _varlen(data, pos):
    value = 0
    for _ in range(4):
        if pos >= len(data):
            raise MidiError("truncated variable-length number")
        b = data[pos]
        pos += 1
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            return value, pos
    raise MidiError("variable-length number longer than 4 bytes")


def _read_track(data, tempos, signatures, notes):
    pos, tick, status = 0, 0, None
    while pos < len(data):
        delta, pos = _varlen(data, pos)
        tick += delta
        if pos >= len(data):
            raise MidiError("truncated event")
        b = data[pos]
        if b == 0xFF:  # meta event
            if pos + 2 > len(data):
                raise MidiError("truncated meta event")
            kind = data[pos + 1]
            length, pos = _varlen(data, pos + 2)
            body = data[pos:pos + length]
            pos += length
            if kind == 0x51 and length == 3:
                tempos.append((tick, (body[0] << 16) | (body[1] << 8) | body[2]))
            elif kind == 0x58 and length >= 2:
                signatures.append((tick, body[0], 1 << body[1]))
            elif kind == 0x2F:
                break
            status = None
            continue
        if b in (0xF0, 0xF7):  # system exclusive
            length, pos = _varlen(data, pos + 1)
            pos += length
            status = None
            continue
        if b & 0x80:
            status = b
            pos += 1
        elif status is None:
            raise MidiError("running status without a status byte")
        size = 1 if (status & 0xF0) in (0xC0, 0xD0) else 2
        if pos + size > len(data):
            raise MidiError("truncated channel event")
        if (status & 0xF0) == 0x90 and data[pos + 1] > 0:
            notes.append((tick, status & 0x0F, data[pos]))
        pos += size


class MidiTiming:
    """The timing of one MIDI file (metrical time division only)."""

    def __init__(self, data):
        if data[:4] != b"MThd" or len(data) < 14:
            raise MidiError("not a standard MIDI file")
        header_len = struct.unpack(">I", data[4:8])[0]
        _, ntracks, division = struct.unpack(">HHH", data[8:14])
        if division & 0x8000:
            raise MidiError("SMPTE time division is not supported")
        self.tpq = division
        tempos, signatures, notes = [], [], []
        pos = 8 + header_len
        for _ in range(ntracks):
            if data[pos:pos + 4] != b"MTrk":
                raise MidiError("missing track chunk")
            length = struct.unpack(">I", data[pos + 4:pos + 8])[0]
            _read_track(data[pos + 8:pos + 8 + length], tempos, signatures, notes)
            pos += 8 + length
        # Sorted by tick; at equal ticks the last event read wins (stable sort).
        tempos.sort(key=lambda e: e[0])
        signatures.sort(key=lambda e: e[0])
        self.tempos = _last_per_tick(tempos)
        if not self.tempos or self.tempos[0][0] != 0:
            self.tempos.insert(0, (0, 500000))  # the format's default, 120 BPM
        self.signatures = _last_per_tick(signatures)
        if not self.signatures or self.signatures[0][0] != 0:
            self.signatures.insert(0, (0, 4, 4))
        self.notes = sorted(notes)
        # Seconds at the start of each tempo segment.
        self._starts = [0.0]
        for (t0, us), (t1, _) in zip(self.tempos, self.tempos[1:]):
            self._starts.append(self._starts[-1] + (t1 - t0) * us / (1e6 * self.tpq))

    @classmethod
    def from_file(cls, path):
        with open(path, "rb") as f:
            return cls(f.read())

    def seconds(self, tick):
        """The time of `tick` in seconds, from the tempo map."""
        k = len(self.tempos) - 1
        while k > 0 and self.tempos[k][0] > tick:
            k -= 1
        t0, us = self.tempos[k]
        return self._starts[k] + (tick - t0) * us / (1e6 * self.tpq)

    def beat_ticks(self, end_tick, compound_unit="dotted"):
        """(tick, is_downbeat) of every beat before `end_tick`.

        A bar starts at each time signature. The beat is the signature's
        note value, except in compound meters (6/8, 9/8, 12/8, ...) where it
        is the dotted note that is felt: three of the signature's notes, or
        with compound_unit="quarter" one quarter note (the writers that put
        a 6/8 bar in two quarter notes of ticks, with triplets inside).
        """
        out = []
        for k, (start, num, den) in enumerate(self.signatures):
            stop = self.signatures[k + 1][0] if k + 1 < len(self.signatures) else end_tick
            unit = self.tpq * 4 // den
            per_bar = num
            if den >= 8 and num % 3 == 0 and num > 3:
                unit = self.tpq if compound_unit == "quarter" else unit * 3
                per_bar = num // 3
            n, tick = 0, start
            while tick < min(stop, end_tick):
                out.append((tick, n % per_bar == 0))
                n += 1
                tick = start + n * unit
        return out

    def bpm_at(self, tick):
        k = len(self.tempos) - 1
        while k > 0 and self.tempos[k][0] > tick:
            k -= 1
        return 60e6 / self.tempos[k][1]

    def grid_fraction(self, tolerance=0.06):
        """Share of note onsets within `tolerance` beats of a 16th or
        triplet 8th grid point: near 1 for a sequenced file whose tempo map
        holds, low for a performance recorded against an unrelated tempo.
        Only the first note of a cluster counts, so that strummed or rolled
        chords, spread on purpose, are judged by where they start."""
        ticks = sorted(set(t for t, _, _ in self.notes))
        starts = [t for k, t in enumerate(ticks) if k == 0 or t - ticks[k - 1] > self.tpq // 8]
        if not starts:
            return 0.0
        hits = 0
        for tick in starts:
            q = tick / self.tpq
            d16 = abs(q * 4 - round(q * 4)) / 4
            d12 = abs(q * 3 - round(q * 3)) / 3
            if min(d16, d12) <= tolerance:
                hits += 1
        return hits / len(starts)


def _last_per_tick(events):
    out = []
    for e in events:
        if out and out[-1][0] == e[0]:
            out[-1] = e
        else:
            out.append(e)
    return out
