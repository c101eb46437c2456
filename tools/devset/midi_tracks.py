# SPDX-License-Identifier: MIT
"""MIDI renders: pieces from Debian packages, played by fluidsynth with the
General MIDI sound font, annotated from each file's own tempo map.

Two kinds of MIDI file are used. FILES are sequenced pieces shipped by
Debian packages. SHEETS are short chord sheets written here and arranged by
mma (Debian's accompaniment generator) in one of its library grooves, which
gives many styles, meters, tempi and tempo changes with the same exact
annotation: the beat times come from the MIDI file mma writes, not from the
sheet.
"""
import os
import subprocess
import tempfile

import numpy as np

import audio
import clips
import debian
from midifile import MidiTiming

TOOLS = ["fluidsynth", "fluid-soundfont-gm", "mma"]
SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
RATE = 44100
# Share of notes on the tempo grid that a file needs to be kept (files mma
# writes hold their tempo map by construction; their humanised timing is
# not checked).
GRID_MIN = 0.85

# name, package, path in the package, style, start (s), beat convention.
# "mma" marks files written by mma, whose 6/8 bars hold two quarter notes
# of ticks (its beat is the quarter note) though the signature says 6/8.
FILES = [
    ("midi_mma_when_or_where", "mma", "usr/share/doc/mma/examples/aria/when-or-where.mid", "swing", 0, "mma"),
    ("midi_mma_barb", "mma", "usr/share/doc/mma/examples/aria/barb.mid", "pop", 0, "mma"),
    ("midi_mma_bossa", "mma", "usr/share/doc/mma/examples/aria/bossa.mid", "latin", 0, "mma"),
    ("midi_mma_after", "mma", "usr/share/doc/mma/examples/after/after.mid", "pop", 0, "mma"),
    ("midi_mma_countme", "mma", "usr/share/doc/mma/examples/midi-inc/mid2seq/countme.mid", "rock", 20, "mma"),
    ("midi_mma_rockgroove", "mma", "usr/share/doc/mma/examples/midi-inc/mid2seq/rockgroove.mid", "rock", 30, "mma"),
    ("midi_mma_test_seq", "mma", "usr/share/doc/mma/examples/midi-inc/mid2seq/test.mid", "pop", 0, "mma"),
    ("midi_mma_convert4to5", "mma", "usr/share/doc/mma/examples/misc/convert4to5.mid", "jazz", 0, "mma"),
    ("midi_mma_grooves", "mma", "usr/share/doc/mma/examples/misc/grooves.mid", "mixed", 30, "mma"),
    ("midi_mma_midinote", "mma", "usr/share/doc/mma/examples/misc/midinote.mid", "pop", 0, "mma"),
    ("midi_mma_riffs", "mma", "usr/share/doc/mma/examples/riffs/riffs.mid", "pop", 0, "mma"),
    ("midi_mma_rndchords", "mma", "usr/share/doc/mma/examples/rndset/rndchords.mid", "pop", 0, "mma"),
    ("midi_mma_rndtempo", "mma", "usr/share/doc/mma/examples/rndset/tempo.mid", "pop", 0, "mma"),
    ("midi_mma_scales", "mma", "usr/share/doc/mma/examples/scales/scales.mid", "jazz", 0, "mma"),
    ("midi_mma_bill_bailey", "mma", "usr/share/doc/mma/examples/simple/bill-bailey.mid", "dixie", 0, "mma"),
    ("midi_mma_marine_hymn", "mma", "usr/share/doc/mma/examples/simple/marine-hymn.mid", "march", 0, "mma"),
    ("midi_mma_solo", "mma", "usr/share/doc/mma/examples/solo/solo.mid", "jazz", 0, "mma"),
    ("midi_mma_volumes", "mma", "usr/share/doc/mma/examples/volume/volumes.mid", "pop", 0, "mma"),
    ("midi_mma_hits", "mma", "usr/share/doc/mma/examples/triggers/hits.mid", "rock", 40, "mma"),
    ("midi_mma_deep_river", "mma", "usr/share/doc/mma/examples/tutorial/deep-river.mid", "spiritual", 0, "mma"),
    ("midi_mma_fella", "mma", "usr/share/doc/mma/examples/tutorial/fella2.mid", "swing", 0, "mma"),
    ("midi_mma_mandala", "mma", "usr/share/doc/mma/examples/plectrum/mandala.mid", "guitar", 20, "mma"),
    ("midi_mma_pldemo", "mma", "usr/share/doc/mma/examples/plectrum/pldemo.mid", "guitar", 0, "mma"),
    ("midi_mma_16beat", "mma", "usr/share/mma/lib/pflib/16beat1.mid", "pop", 0, "mma"),
    ("midi_mma_metal", "mma", "usr/share/mma/lib/pflib/metal1.mid", "metal", 0, "mma"),
    ("midi_mma_slowrock", "mma", "usr/share/mma/lib/pflib/slowrock.mid", "rock", 0, "mma"),
    ("midi_dink_105", "freedink-data", "usr/share/games/dink/dink/Sound/105.mid", "piano", 30, "smf"),
    ("midi_dink_18", "freedink-data", "usr/share/games/dink/dink/Sound/18.mid", "game", 0, "smf"),
    ("midi_dink_7", "freedink-data", "usr/share/games/dink/dink/Sound/7.mid", "game", 0, "smf"),
    ("midi_dink_12", "freedink-data", "usr/share/games/dink/dink/Sound/12.mid", "game", 0, "smf"),
    ("midi_hurd_intro", "pinball-table-hurd-data", "usr/share/games/pinball/hurd/intro.mid", "game", 0, "smf"),
    ("midi_pangzero", "pangzero", "usr/share/perl5/auto/share/dist/Games-PangZero/UPiPang.mid", "game", 0, "smf"),
    ("midi_blupi_000", "planetblupi-music-midi", "usr/share/planetblupi/music/music000.mid", "game", 0, "smf"),
    ("midi_blupi_003", "planetblupi-music-midi", "usr/share/planetblupi/music/music003.mid", "game", 60, "smf"),
    ("midi_sfront_bach", "sfront", "usr/share/doc/sfront/examples/bach/bach.mid", "baroque", 0, "smf"),
    ("midi_sedated", "pd-mrpeach", "usr/lib/pd/extra/mrpeach/I_Wanna_Be_Sedated.mid", "punk", 0, "smf"),
    ("midi_pb_up_and_down", "pianobooster", "usr/share/doc/pianobooster/courses/BeginnerCourse/03-UpAndDown.mid", "pop", 0, "smf"),
    ("midi_pb_down_and_up", "pianobooster", "usr/share/doc/pianobooster/courses/BeginnerCourse/06-DownAndUp.mid", "pop", 0, "smf"),
    ("midi_pb_clair_de_lune", "pianobooster", "usr/share/doc/pianobooster/courses/BoosterMusic/01-ClairDeLaLune.mid", "pop", 0, "smf"),
    ("midi_pb_lavenders_blue", "pianobooster", "usr/share/doc/pianobooster/courses/BoosterMusic/02-LavendersBlue.mid", "folk", 0, "smf"),
    ("midi_pb_frere_jacques", "pianobooster", "usr/share/doc/pianobooster/courses/BoosterMusic/04-FrereJacques.mid", "pop", 0, "smf"),
    ("midi_pb_skip_to_my_loo", "pianobooster", "usr/share/doc/pianobooster/courses/BoosterMusic/03-SkipToMyLoo.mid.gz", "country", 0, "smf"),
]

# name, mma groove, style, tempo plan, chords. A tempo plan is a list of
# (bar, mma tempo command): "130" jumps, "130 8" moves there over 8 bars.
SHEETS = [
    ("mma_basicrock_124", "BasicRock", "rock", [(1, "124")], "C G Am F"),
    ("mma_50srock_168", "50sRock", "rock", [(1, "168")], "C C F G"),
    ("mma_8beat_096", "8Beat", "pop", [(1, "96")], "C Am Dm G"),
    ("mma_ballad_066", "Ballad", "ballad", [(1, "66")], "C Am F G"),
    ("mma_popballad_076", "PopBallad", "ballad", [(1, "76")], "F C Dm Bb"),
    ("mma_swing_132", "Swing", "swing", [(1, "132")], "Dm7 G7 Cmaj7 A7"),
    ("mma_jazzcombo_184", "JazzCombo", "jazz", [(1, "184")], "Cm7 F7 Bbmaj7 G7"),
    ("mma_bossanova_136", "BossaNova", "latin", [(1, "136")], "Am7 D7 Gmaj7 E7"),
    ("mma_samba_100", "Samba", "latin", [(1, "100")], "C A7 Dm G7"),
    ("mma_tango_116", "Tango", "latin", [(1, "116")], "Am Dm E7 Am"),
    ("mma_ska_150", "Ska", "ska", [(1, "150")], "C F G F"),
    ("mma_blues_084", "Blues", "blues", [(1, "84")], "C7 F7 C7 G7"),
    ("mma_countryswing_176", "CountrySwing", "country", [(1, "176")], "G C D G"),
    ("mma_ragtime_092", "RagTime", "ragtime", [(1, "92")], "C A7 D7 G7"),
    ("mma_salsa_190", "Salsa", "latin", [(1, "190")], "Am D G C"),
    ("mma_merengue_124", "Merengue", "latin", [(1, "124")], "C G7 G7 C"),
    ("mma_bvfunk_104", "BVFunk", "funk", [(1, "104")], "E7 A7 E7 B7"),
    ("mma_dixie_196", "Dixie", "dixie", [(1, "196")], "C C7 F G7"),
    ("mma_jive_148", "Jive", "rock", [(1, "148")], "C F C G"),
    ("mma_calypso_112", "Calypso", "latin", [(1, "112")], "F C7 C7 F"),
    ("mma_jazzrock_128", "JazzRock", "fusion", [(1, "128")], "Dm7 G7 Em7 A7"),
    ("mma_rhumba_104", "Rhumba", "latin", [(1, "104")], "C Dm G7 C"),
    ("mma_rnb_072", "R&B", "soul", [(1, "72")], "C Am F G"),
    ("mma_shuffle_126", "ShuffleBoggie", "blues", [(1, "126")], "G7 C7 G7 D7"),
    ("mma_waltz_090", "Waltz", "waltz", [(1, "90")], "C G7 G7 C"),
    ("mma_jazzwaltz_150", "JazzWaltz", "jazz", [(1, "150")], "Dm7 G7 Cmaj7 Cmaj7"),
    ("mma_rockwaltz_070", "RockWaltz", "rock", [(1, "70")], "Am F C G"),
    ("mma_68march_116", "68March", "march", [(1, "116")], "C G C G7"),
    ("mma_ballad68_093", "Ballad68", "ballad", [(1, "62")], "C Am F G"),
    ("mma_68swing_100", "68Swing", "swing", [(1, "100")], "F Dm Gm C7"),
    ("mma_blues68_084", "Blues68", "blues", [(1, "84")], "C7 F7 C7 G7"),
    ("mma_jazz54_160", "Jazz54", "jazz", [(1, "160")], "Ebm Bbm7 Ebm Bbm7"),
    ("mma_slowblues_060", "SlowBlues", "blues", [(1, "60")], "C7 F7 C7 G7"),
    ("mma_slowjazz_068", "SlowJazz", "jazz", [(1, "68")], "Dm7 G7 Cmaj7 A7"),
    ("mma_fastswing_200", "FastSwing", "swing", [(1, "200")], "Cmaj7 A7 Dm7 G7"),
    ("mma_trance_138", "Trance", "electronic", [(1, "138")], "Am F C G"),
    ("mma_zydeco_170", "Zydeco", "folk", [(1, "170")], "C F G C"),
    # Tempo changes: jumps and gradual moves, up and down.
    ("mma_change_foxtrot_120_144", "Foxtrot", "swing", [(1, "120"), (11, "144")], "C Am Dm G7"),
    ("mma_change_hillcountry_160_130", "HillCountry", "country", [(1, "160"), (14, "130")], "G C G D"),
    ("mma_change_countrywaltz_120_96", "CountryWaltz", "waltz", [(1, "120"), (13, "96")], "C F G C"),
    ("mma_change_jazz54_180_140", "Jazz54", "jazz", [(1, "180"), (9, "140")], "Ebm Bbm7 Ebm Bbm7"),
    ("mma_ramp_folk_100_130", "Folk", "folk", [(1, "100"), (5, "130 10")], "G C D G"),
    ("mma_ramp_folkrock_140_105", "FolkRock", "rock", [(1, "140"), (6, "105 12")], "D G A D"),
    ("mma_ramp_68march_96_128", "68March", "march", [(1, "96"), (5, "128 12")], "F C F C"),
    ("mma_ramp_mambo_170_130", "Mambo", "latin", [(1, "170"), (8, "130 10")], "C G7 G7 C"),
    ("mma_change_softrock_64_84", "SoftRock", "rock", [(1, "64"), (7, "84")], "C Am F G"),
    ("mma_change_twist_150_180", "Twist", "rock", [(1, "150"), (13, "180")], "C F G F"),
    ("mma_ramp_jazzwaltz_120_160", "JazzWaltz", "jazz", [(1, "120"), (6, "160 14")], "Dm7 G7 Cmaj7 Cmaj7"),
    ("mma_change_blues68_72_96", "Blues68", "blues", [(1, "72"), (7, "96")], "C7 F7 C7 G7"),
]


def sheet_source(groove, plan, chords, bars):
    # mma humanises timing and velocity at random: a fixed seed makes the
    # same file on every run.
    lines = ["RndSeed 1", "Groove " + groove]
    changes = dict(plan)
    for bar in range(1, bars + 1):
        if bar in changes:
            lines.append("Tempo " + changes[bar])
        lines.append("%d %s" % (bar, chords.split()[(bar - 1) % 4]))
    return "\n".join(lines) + "\n"


def render(midi_path, wav_path):
    subprocess.run(["fluidsynth", "-ni", "-q", "-g", "0.5", "-r", str(RATE), "-T", "wav",
                    "-F", wav_path, SOUND_FONT, midi_path], check=True,
                   stdout=subprocess.DEVNULL)


# How mma lays out the bars of its compound-meter grooves, which its 6/8
# signature does not tell: (beat in quarter notes of ticks, beats a bar).
# 68March puts a bar in two quarter notes with triplets inside (the beat is
# the dotted quarter); Ballad68 puts the six eighths of a bar in four
# quarter notes, and 68Swing and Blues68 in six, each felt in six.
COMPOUND_GROOVES = {"68March": (1, 2), "Ballad68": (2 / 3, 6), "68Swing": (1, 6), "Blues68": (1, 6)}


def annotate(timing, convention, end_tick, meter=None):
    """(beat times, downbeat times) over the piece. `meter` (beat in
    quarter notes, beats a bar) overrides the signatures from the first
    compound one on. Files mma writes in a compound meter without a known
    layout keep their quarter-note beats and get no downbeats."""
    if meter is not None:
        start = next(t for t, num, den in timing.signatures if den >= 8 and num % 3 == 0)
        unit, per_bar = meter[0] * timing.tpq, meter[1]
        ticks = np.arange(start, end_tick, unit)
        pairs = [(float(t), k % per_bar == 0) for k, t in enumerate(ticks)]
    else:
        pairs = timing.beat_ticks(end_tick, "quarter" if convention == "mma" else "dotted")
    beats = np.array([timing.seconds(t) for t, _ in pairs])
    down = np.array([timing.seconds(t) for t, d in pairs if d])
    compound = any(den >= 8 and num % 3 == 0 and num > 3 for _, num, den in timing.signatures)
    if convention == "mma" and compound and meter is None:
        down = np.array([])
    return beats, down


def meter_label(timing, start, stop):
    """The time signatures that rule between ticks start and stop."""
    sigs = []
    for k, (tick, num, den) in enumerate(timing.signatures):
        nxt = timing.signatures[k + 1][0] if k + 1 < len(timing.signatures) else float("inf")
        if nxt > start and tick < stop and "%d/%d" % (num, den) not in sigs:
            sigs.append("%d/%d" % (num, den))
    return "+".join(sigs)


def make_track(name, midi_data, convention, style, start, length, outdir, origin, meter=None):
    timing = MidiTiming(midi_data)
    if not timing.notes:
        raise clips.Dropped("no notes")
    grid = timing.grid_fraction()
    if convention != "mma" and grid < GRID_MIN:
        raise clips.Dropped("only %.0f %% of the notes on the tempo grid" % (100 * grid))
    last = timing.notes[-1][0]
    beats, down = annotate(timing, convention, last + 1, meter)
    first_note = timing.seconds(timing.notes[0][0])
    with tempfile.TemporaryDirectory() as tmp:
        mid, wav = os.path.join(tmp, "in.mid"), os.path.join(tmp, "out.wav")
        with open(mid, "wb") as f:
            f.write(midi_data)
        render(mid, wav)
        samples, rate = audio.read_wav(wav)
    # Nothing after the last note but its release.
    samples = samples[:int((timing.seconds(last) + 1.0) * rate)]
    t_start = max(start, first_note)
    tick0 = next((t for t, _ in timing.beat_ticks(last + 1) if timing.seconds(t) >= t_start), last)
    meta = {"category": "midi", "style": style, "origin": origin,
            "meter": meter_label(timing, tick0, last)}
    return clips.write_clip(outdir, name, samples, rate, beats, down, t_start, length, meta)


def read_midi(path):
    with open(path, "rb") as f:
        data = f.read()
    if path.endswith(".gz"):
        import gzip
        data = gzip.decompress(data)
    return data


def jobs(names, cache):
    """(name, function of outdir and length) for each wanted MIDI track."""
    out = []
    for name, package, path, style, start, convention in FILES:
        if names is None or name in names:
            def run(outdir, length, p=package, q=path, n=name, s=style, t=start, c=convention):
                data = read_midi(os.path.join(debian.unpacked(p, cache), q))
                return make_track(n, data, c, s, t, length, outdir, "%s:/%s" % (p, q))
            out.append((name, run))
    for name, groove, style, plan, chords in SHEETS:
        name = "midi_" + name
        if names is None or name in names:
            def run(outdir, length, n=name, g=groove, s=style, p=plan, c=chords):
                return make_sheet(n, g, s, p, c, length, outdir)
            out.append((name, run))
    return out


def make_sheet(name, groove, style, plan, chords, length, outdir):
    slowest = min(float(cmd.split()[0]) for _, cmd in plan)
    bars = int(length * slowest / 60 / 2) + 4  # two beats a bar at least
    with tempfile.TemporaryDirectory() as tmp:
        src, mid = os.path.join(tmp, "song.mma"), os.path.join(tmp, "song.mid")
        with open(src, "w") as f:
            f.write(sheet_source(groove, plan, chords, bars))
        subprocess.run(["mma", "-f", mid, src], check=True, stdout=subprocess.DEVNULL)
        data = read_midi(mid)
    return make_track(name, data, "mma", style, 0, length, outdir,
                      "mma groove %s" % groove, COMPOUND_GROOVES.get(groove))
