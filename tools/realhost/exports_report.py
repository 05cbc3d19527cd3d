#!/usr/bin/env python3
"""Compare the exports E2, E3 and E4 of exports.sh with the first, E1: first differing frame and the peak
of the difference in dBFS, beside E1's own peak."""
import array
import math
import subprocess
import sys


def samples(wav):
    """Interleaved float samples and the channel count."""
    info = subprocess.run(["sox", "--i", "-c", wav], capture_output=True, text=True, check=True).stdout
    raw = subprocess.run(["sox", "-V1", wav, "-t", "f32", "-"], capture_output=True, check=True).stdout
    a = array.array("f")
    a.frombytes(raw)
    return a, int(info.strip())


def db(x):
    return "-inf" if x <= 0 else "%.2f" % (20 * math.log10(x))


def main():
    out, rate = sys.argv[1], float(sys.argv[2])
    first, channels = samples(out + "/E1.wav")
    peak = max((abs(x) for x in first), default=0.0)
    print("E1 (first export): peak %s dBFS, %d frames" % (db(peak), len(first) // channels))
    if peak < 1e-4:
        return 3
    status = 0
    names = {"E2": "exported again", "E3": "after its notes played live", "E4": "after other notes played live"}
    for name, what in names.items():
        other, _ = samples(out + "/" + name + ".wav")
        if len(other) != len(first):
            print("%s (%s): lengths differ" % (name, what))
            status = 5
            continue
        diffs = [i for i, (x, y) in enumerate(zip(first, other)) if x != y]
        if not diffs:
            print("%s (%s): bit-identical" % (name, what))
            continue
        largest = max(abs(first[i] - other[i]) for i in diffs)
        frame = diffs[0] // channels
        print("%s (%s): differs from frame %d (%.4f s), peak difference %s dBFS" %
              (name, what, frame, frame / rate, db(largest)))
        status = 5
    return status


if __name__ == "__main__":
    sys.exit(main())
