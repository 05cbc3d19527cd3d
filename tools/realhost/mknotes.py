#!/usr/bin/env python3
"""Write the Ardour Lua DSP "note player" used by realhost.sh.

The note player sits on the MIDI track in front of the instrument and emits
a fixed list of MIDI events at fixed session times (seconds).  The events come
either from a Standard MIDI File (format 0 or 1, tempo changes honoured) or
from a chord given on the command line.

Prints one line: the time in seconds of the last event.
"""
import argparse
import sys


def read_vlq(data, pos):
    value = 0
    while True:
        b = data[pos]
        pos += 1
        value = (value << 7) | (b & 0x7F)
        if not b & 0x80:
            return value, pos


def parse_smf(path):
    """Return [(seconds, [bytes...]), ...] for every channel message in the file."""
    data = open(path, "rb").read()
    if data[:4] != b"MThd":
        sys.exit("%s: not a Standard MIDI File" % path)
    hlen = int.from_bytes(data[4:8], "big")
    fmt = int.from_bytes(data[8:10], "big")
    ntrks = int.from_bytes(data[10:12], "big")
    division = int.from_bytes(data[12:14], "big")
    pos = 8 + hlen
    events = []  # (tick, seq, bytes)
    tempos = []  # (tick, seq, usec per quarter)
    seq = 0
    for _ in range(ntrks):
        while data[pos:pos + 4] != b"MTrk":  # skip unknown chunks
            if pos + 8 > len(data):
                sys.exit("%s: truncated file" % path)
            pos += 8 + int.from_bytes(data[pos + 4:pos + 8], "big")
        tlen = int.from_bytes(data[pos + 4:pos + 8], "big")
        p, end = pos + 8, pos + 8 + tlen
        pos = end
        tick, status = 0, 0
        while p < end:
            delta, p = read_vlq(data, p)
            tick += delta
            b = data[p]
            if b == 0xFF:  # meta
                mtype = data[p + 1]
                mlen, p = read_vlq(data, p + 2)
                if mtype == 0x51 and mlen == 3:
                    tempos.append((tick, seq, int.from_bytes(data[p:p + 3], "big")))
                    seq += 1
                p += mlen
                if mtype == 0x2F:
                    break
                continue
            if b in (0xF0, 0xF7):  # sysex: skipped
                slen, p = read_vlq(data, p + 1)
                p += slen
                continue
            if b & 0x80:
                status = b
                p += 1
            elif not status:
                sys.exit("%s: running status without a status byte" % path)
            n = 1 if (status & 0xF0) in (0xC0, 0xD0) else 2
            events.append((tick, seq, [status] + list(data[p:p + n])))
            seq += 1
            p += n
    del fmt

    if division & 0x8000:  # SMPTE time
        fps = 256 - (division >> 8)
        tpf = division & 0xFF
        return [(t / (fps * tpf), ev) for t, _, ev in sorted(events, key=lambda e: e[:2])]

    tempos.sort()
    events.sort(key=lambda e: e[:2])
    out = []
    ti, last_tick, last_sec, usec = 0, 0, 0.0, 500000
    for tick, _, ev in events:
        while ti < len(tempos) and tempos[ti][0] <= tick:
            last_sec += (tempos[ti][0] - last_tick) * usec / 1e6 / division
            last_tick, usec = tempos[ti][0], tempos[ti][2]
            ti += 1
        out.append((last_sec + (tick - last_tick) * usec / 1e6 / division, ev))
    return out


def chord_events(notes, velocity, on, off, channel):
    ev = [(on, [0x90 | channel, n, velocity]) for n in notes]
    ev += [(off, [0x80 | channel, n, 0]) for n in notes]
    return ev


DSP = r'''ardour {
	["type"]    = "dsp",
	name        = "%(name)s",
	category    = "Utility",
	license     = "MIT",
	author      = "realhost",
	description = [[Emits a fixed list of MIDI events, timed from the last change of "Start".]]
}

-- The session script sets "Start" to a new value above 0 right before it
-- bounces the track (with the audio engine stopped, so nothing but the bounce
-- runs this): the clock restarts at 0 and the events play from the first
-- bounced sample.  While "Start" is 0 nothing plays; the script sets it back
-- to 0 before saving, so a re-loaded session is silent until armed again.

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_params ()
	return { { ["type"] = "input", name = "Start", min = 0, max = 1000000, default = 0, integer = true } }
end

-- { seconds, status, data1 [, data2] }
local EVS = {
%(events)s
}
local EV = {}
local clock, epoch = 0, 0

function dsp_init (rate)
	EV = {}
	for i, e in ipairs (EVS) do
		local d = {}
		for j = 2, #e do d[j - 1] = e[j] end
		EV[i] = { math.floor (e[1] * rate + 0.5), d }
	end
end

function dsp_run (_, _, n_samples)
	local cnt = 1
	for _, b in ipairs (midiin) do
		midiout[cnt] = b
		cnt = cnt + 1
	end
	local ctrl = CtrlPorts:array ()
	if ctrl[1] ~= epoch then
		epoch, clock = ctrl[1], 0
	end
	local pos = clock
	clock = clock + n_samples
	if epoch <= 0 then return end
	local lo, hi = 1, #EV + 1
	while lo < hi do
		local mid = (lo + hi) // 2
		if EV[mid][1] < pos then lo = mid + 1 else hi = mid end
	end
	local i = lo
	while i <= #EV and EV[i][1] < pos + n_samples do
		midiout[cnt] = { time = EV[i][1] - pos + 1, data = EV[i][2] }
		cnt = cnt + 1
		i = i + 1
	end
end
'''


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--out", required=True, help="Lua DSP script to write")
    ap.add_argument("--name", default="Realhost Note Player")
    ap.add_argument("--midi", help="Standard MIDI File to play")
    ap.add_argument("--chord", default="60,64,67", help="notes of the chord (no --midi)")
    ap.add_argument("--velocity", type=int, default=100)
    ap.add_argument("--on", type=float, default=0.0, help="chord start, seconds")
    ap.add_argument("--off", type=float, default=2.0, help="chord end, seconds")
    ap.add_argument("--channel", type=int, default=1, help="MIDI channel 1-16 of the chord")
    ap.add_argument("--notes", help="notes in place of the chord: NOTE@ON-OFF,... (seconds)")
    a = ap.parse_args()

    if a.notes:
        events = []
        for item in a.notes.split(","):
            note, span = item.split("@")
            on, off = (float(x) for x in span.split("-"))
            events += chord_events([int(note)], a.velocity, on, off, a.channel - 1)
    elif a.midi:
        events = parse_smf(a.midi)
        if not events:
            sys.exit("%s: no channel events" % a.midi)
    else:
        notes = [int(n) for n in a.chord.split(",") if n.strip()]
        events = chord_events(notes, a.velocity, a.on, a.off, a.channel - 1)
    events.sort(key=lambda e: e[0])  # stable: file order kept for equal times
    lines = ["\t{ %.9f, %s }," % (t, ", ".join(str(b) for b in ev)) for t, ev in events]
    with open(a.out, "w") as f:
        f.write(DSP % {"name": a.name, "events": "\n".join(lines)})
    print("%.6f %d" % (events[-1][0], len(events)))


if __name__ == "__main__":
    main()
