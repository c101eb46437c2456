// SPDX-License-Identifier: MIT
// Runs one of essentia.js's beat trackers over wave files, for the
// development-set scorer (compare.py).
//
//   node essentia_beats.js degara|multifeature OUTDIR FILE...
//
// Each FILE must be 16-bit PCM at 44.1 kHz (the rate the trackers assume);
// channels are mixed to mono. Writes OUTDIR/NAME.txt (one beat time in
// seconds per line) and prints "NAME<TAB>CPU seconds" of the tracking alone.
"use strict";
const fs = require("fs");
const path = require("path");
const { Essentia, EssentiaWASM } = require("essentia.js");

function readWav(file) {
  const buf = fs.readFileSync(file);
  if (buf.toString("ascii", 0, 4) !== "RIFF" || buf.toString("ascii", 8, 12) !== "WAVE") {
    throw new Error(file + ": not a WAVE file");
  }
  let pos = 12, fmt = null;
  while (pos + 8 <= buf.length) {
    const id = buf.toString("ascii", pos, pos + 4);
    const size = buf.readUInt32LE(pos + 4);
    const body = pos + 8;
    if (id === "fmt ") {
      fmt = { format: buf.readUInt16LE(body), channels: buf.readUInt16LE(body + 2),
              rate: buf.readUInt32LE(body + 4), bits: buf.readUInt16LE(body + 14) };
    } else if (id === "data") {
      if (!fmt || fmt.format !== 1 || fmt.bits !== 16) {
        throw new Error(file + ": only 16-bit PCM is read");
      }
      const frames = Math.floor(Math.min(size, buf.length - body) / (2 * fmt.channels));
      const mono = new Float32Array(frames);
      for (let i = 0; i < frames; ++i) {
        let sum = 0;
        for (let c = 0; c < fmt.channels; ++c) {
          sum += buf.readInt16LE(body + 2 * (i * fmt.channels + c));
        }
        mono[i] = sum / (32768 * fmt.channels);
      }
      return { rate: fmt.rate, samples: mono };
    }
    pos = body + size + (size & 1);
  }
  throw new Error(file + ": no data chunk");
}

function main() {
  const [algo, outdir, ...files] = process.argv.slice(2);
  const method = { degara: "BeatTrackerDegara", multifeature: "BeatTrackerMultiFeature" }[algo];
  if (!method || !outdir || files.length === 0) {
    process.stderr.write("usage: node essentia_beats.js degara|multifeature OUTDIR FILE...\n");
    process.exit(2);
  }
  const essentia = new Essentia(EssentiaWASM);
  let failures = 0;
  for (const file of files) {
    let wav;
    try {
      wav = readWav(file);
    } catch (e) {
      process.stderr.write("essentia_beats: " + e.message + "\n");
      ++failures;
      continue;
    }
    if (wav.rate !== 44100) {
      process.stderr.write("essentia_beats: " + file + ": rate " + wav.rate + ", not 44100\n");
      ++failures;
      continue;
    }
    const start = process.cpuUsage();
    const vector = essentia.arrayToVector(wav.samples);
    const result = essentia[method](vector);
    const ticks = essentia.vectorToArray(result.ticks);
    vector.delete();
    const used = process.cpuUsage(start);
    const name = path.basename(file).replace(/\.[^.]*$/, "");
    fs.writeFileSync(path.join(outdir, name + ".txt"),
                     Array.from(ticks, (t) => t.toFixed(6) + "\n").join(""));
    process.stdout.write(name + "\t" + ((used.user + used.system) / 1e6).toFixed(4) + "\n");
  }
  process.exit(failures === 0 ? 0 : 1);
}

main();
