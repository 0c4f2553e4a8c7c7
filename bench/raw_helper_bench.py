#!/usr/bin/env python3
"""Whole-process benchmarks of lumaret-raw-helper, side by side in one run.

1. Decode time of real RAW files through the helper (a running helper, one
   request at a time, block read to the end) against LibRaw's own dcraw_emu
   with the closest options (camera white balance, sRGB, linear 16-bit, no
   auto-brightening, no flip; -h for the half-size decode), writing to standard
   output. "warm" is one request to a running helper, "process" a helper started
   for one request and ended, as dcraw_emu is. Medians of several runs;
   ratio = helper process / dcraw_emu.
2. Float block throughput: a full-size decode's block read from the helper's
   pipe (from its reply line to the last byte) against `cat` of a file of the
   same size through the same kind of pipe (from its first byte to the last),
   read by the same loop; ratio = helper / cat.
3. Peak memory (max RSS) of a helper that made one full-size decode, against
   the decoded RGBA bitmap plus LibRaw's own buffers.

Usage: bench/raw_helper_bench.py [--runs N] HELPER RAW_FILE...
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from proc_memory import peak_kib

CHUNK = 1 << 20
_buffer = memoryview(bytearray(CHUNK))


def read_exact(fd, count):
    left = count
    while left:
        got = os.readv(fd, [_buffer[:min(left, CHUNK)]])
        if not got:
            raise RuntimeError('helper output ended early')
        left -= got


def read_line(fd):
    line = bytearray()
    while True:
        b = os.read(fd, 1)
        if not b or b == b'\n':
            return line.decode()
        line += b


class Helper:
    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        self.out = self.proc.stdout.fileno()

    def decode(self, spec, raw):
        """Seconds from the request to the last byte, seconds of the block alone, sizes."""
        start = time.perf_counter()
        self.proc.stdin.write(f'{spec}\t{raw}\n'.encode())
        line = read_line(self.out)
        if not line.startswith('ok '):
            raise RuntimeError(line)
        width, height = map(int, line.split()[1:3])
        block_start = time.perf_counter()
        read_exact(self.out, 12 * width * height)
        end = time.perf_counter()
        return end - start, end - block_start, width, height

    def peak_memory(self):
        return peak_kib(self.proc.pid) * 1024

    def close(self):
        self.proc.stdin.close()
        _, status, usage = os.wait4(self.proc.pid, 0)
        return status, usage.ru_maxrss * 1024


def drain(cmd):
    """Seconds from the start to the end of output, seconds from its first byte, bytes."""
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, bufsize=0)
    fd = proc.stdout.fileno()
    total = 0
    first = None
    while True:
        got = os.readv(fd, [_buffer])
        if not got:
            break
        if first is None:
            first = time.perf_counter()
        total += got
    end = time.perf_counter()
    proc.wait()
    if proc.returncode:
        raise RuntimeError(f'{cmd[0]} failed')
    return end - start, end - (first or end), total


def libraw_sizes(raw):
    out = subprocess.run(['raw-identify', '-v', raw], capture_output=True, text=True).stdout
    sizes = {}
    for line in out.splitlines():
        if line.startswith('Full size:'):
            sizes['raw'] = tuple(int(v) for v in line.split(':')[1].replace(' ', '').split('x'))
        if line.startswith('Output size:'):
            sizes['out'] = tuple(int(v) for v in line.split(':')[1].replace(' ', '').split('x'))
    return sizes


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--runs', type=int, default=7)
    parser.add_argument('helper')
    parser.add_argument('raws', nargs='+')
    args = parser.parse_args()
    dcraw = ['dcraw_emu', '-w', '-o', '1', '-4', '-t', '0', '-Z', '-']

    print('decode time (median of %d), helper vs dcraw_emu' % args.runs)
    print('%-34s %-9s %11s %11s %11s %7s' % ('file', 'size', 'warm ms', 'process ms', 'dcraw ms', 'ratio'))
    for raw in args.raws:
        name = os.path.basename(raw)
        width, height = libraw_sizes(raw)['out']
        half = str(max(width, height) // 2)
        for spec, extra in (('2560', []), ('untouched', []), (half, ['-h'])):
            helper = Helper(args.helper)
            helper.decode(spec, raw)  # warm the file cache and the engine
            times = [helper.decode(spec, raw)[0] for _ in range(args.runs)]
            helper.close()
            # Interleaved, so that load from elsewhere falls on both alike.
            cold, theirs = [], []
            for _ in range(args.runs):
                start = time.perf_counter()
                h = Helper(args.helper)
                h.decode(spec, raw)
                h.close()
                cold.append(time.perf_counter() - start)
                theirs.append(drain(dcraw[:-2] + extra + dcraw[-2:] + [raw])[0])
            mine, started, ref = statistics.median(times), statistics.median(cold), statistics.median(theirs)
            print('%-34s %-9s %11.1f %11.1f %11.1f %7.3f' % (name, spec, mine * 1e3, started * 1e3, ref * 1e3,
                                                               started / ref))

    print('\nfloat block throughput through a pipe, helper vs cat (median of %d)' % args.runs)
    for raw in args.raws:
        helper = Helper(args.helper)
        helper.decode('untouched', raw)
        blocks = [helper.decode('untouched', raw) for _ in range(args.runs)]
        status, peak = helper.close()
        width, height = blocks[0][2], blocks[0][3]
        size = 12 * width * height
        with tempfile.NamedTemporaryFile() as f:
            f.write(os.urandom(size))
            f.flush()
            drain(['cat', f.name])
            cats = [drain(['cat', f.name])[1] for _ in range(args.runs)]
        mine = size / statistics.median(b[1] for b in blocks) / 1e6
        theirs = size / statistics.median(cats) / 1e6
        print('%-34s %5.1f MB  helper %7.0f MB/s  cat %7.0f MB/s  ratio %.2f' % (
            os.path.basename(raw), size / 1e6, mine, theirs, mine / theirs))

    print('\npeak memory of a helper after one full-size decode')
    for raw in args.raws:
        idle = Helper(args.helper)
        idle.proc.stdin.write(b'kelvin\t/nonexistent\n')
        read_line(idle.out)
        base = idle.peak_memory()
        idle.close()
        helper = Helper(args.helper)
        _, _, width, height = helper.decode('untouched', raw)
        peak = helper.peak_memory()
        helper.close()
        sizes = libraw_sizes(raw)
        rw, rh = sizes.get('raw', (width, height))
        bitmap = width * height * 16
        libraw = rw * rh * 2 + width * height * 8
        print('%-34s peak %6.1f MB (idle %5.1f MB): bitmap %5.1f MB + LibRaw raw+image %5.1f MB = %5.1f MB; '
              'peak - idle = %.2f of that' % (os.path.basename(raw), peak / 1e6, base / 1e6, bitmap / 1e6,
                                              libraw / 1e6, (bitmap + libraw) / 1e6,
                                              (peak - base) / (bitmap + libraw)))


if __name__ == '__main__':
    sys.exit(main())
