"""Records per second into numpy: through the rec2csv module, by
numpy.loadtxt of the command's CSV files, and by a numpy script that scales
the samples itself (and so differs from the CSV text in many files); then
read_many() on all cores against a loop of read() on one thread and against
numpy.loadtxt; then conversions in threads against one thread, which the
module's release of the interpreter lock allows.

  python3 bench/python_bench.py [RECORDS] [THREADS]

Needs the module installed (pip install .) and the command built
(build/release/rec2csv, or REC2CSV_BINARY). Figures are ratios within one
run; each rate is the best of three rounds.
"""
import os
import random
import subprocess
import sys
import tempfile
import threading
import time

import numpy

import rec2csv

COUNT = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
THREADS = int(sys.argv[2]) if len(sys.argv) > 2 else 8
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The processors read_many() takes by default: those this process may run on.
CORES = (len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity")
         else os.cpu_count())
BINARY = os.environ.get("REC2CSV_BINARY",
                        os.path.join(ROOT, "build", "release", "rec2csv"))


def make_records(folder):
    rng = random.Random(7)
    names = []
    for i in range(COUNT):
        name = f"R{i:05d}"
        values = [rng.choice(["0", "0.5", f"{rng.uniform(-1, 1):.4f}"]),
                  f"{rng.uniform(0, 2):.3f}",
                  rng.choice(["1e-6", "2.5e-6", "0.001", "1e-9"]),
                  f"{rng.uniform(0.001, 0.1):.5f}"]
        with open(os.path.join(folder, name + ".hdr"), "w") as f:
            f.write(f"{name}\nbenchmark\n\n" + "\n".join(values) + "\n")
        with open(os.path.join(folder, name + ".dat"), "wb") as f:
            f.write(bytes(rng.randrange(256) for _ in range(512)))
        names.append(os.path.join(folder, name))
    subprocess.run([BINARY] + names, check=True)
    return names


def through_module(names):
    for base in names:
        record = rec2csv.read(base)
        _ = record.x, record.y


def through_read_many(names):
    records = rec2csv.read_many(names)
    assert not any(records.errors)


def through_loadtxt(names):
    for base in names:
        numpy.loadtxt(base + ".csv", delimiter=",")


def scaled_by_numpy(base):
    with open(base + ".hdr", "rb") as f:
        lines = f.read().split(b"\n")
    x_origin, y_offset, x_step, y_scale = (float(v) for v in lines[3:7])
    codes = numpy.fromfile(base + ".dat", numpy.uint8, 512)
    y = (codes.astype(numpy.float64) - 128.0) * y_scale - y_offset
    x = numpy.arange(512) * x_step + x_origin
    return x, y


def through_numpy(names):
    for base in names:
        scaled_by_numpy(base)


def rate(work, names):
    best = None
    for _ in range(3):
        start = time.perf_counter()
        work(names)
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return len(names) / best


def alternating_rates(works, names, rounds=7):
    """Records per second of each work, the best of `rounds` rounds taken
    in turn, so that a busy spell of the machine falls on all alike."""
    best = [None] * len(works)
    for _ in range(rounds):
        for i, work in enumerate(works):
            start = time.perf_counter()
            work(names)
            elapsed = time.perf_counter() - start
            best[i] = elapsed if best[i] is None else min(best[i], elapsed)
    return [len(names) / b for b in best]


def number_text(value):
    if value == 0:
        return "0.000e+000"
    mantissa, exponent = ("%.15e" % abs(value)).split("e")
    digits = mantissa.replace(".", "")
    four, power = int(digits[:4]) + (digits[4] >= "5"), int(exponent)
    if four == 10000:
        four, power = 1000, power + 1
    return (f"{'-' if value < 0 else ''}{four // 1000}.{four % 1000:03d}e"
            f"{'-' if power < 0 else '+'}{abs(power):03d}")


def numpy_differs(names):
    """How many of the records the numpy script's values, printed by the
    number rule, give other text than the command's CSV file."""
    differ = 0
    for base in names:
        x, y = scaled_by_numpy(base)
        text = "".join(f"{number_text(a)},{number_text(b)}\n"
                       for a, b in zip(x, y)).encode()
        with open(base + ".csv", "rb") as f:
            differ += text != f.read()
    return differ


def in_threads(work, items, threads):
    """Items per second with `threads` threads, each taking its share."""
    def run(share):
        for item in share:
            work(item)

    best = None
    for _ in range(3):
        workers = [threading.Thread(target=run, args=(items[i::threads],))
                   for i in range(threads)]
        start = time.perf_counter()
        for w in workers:
            w.start()
        for w in workers:
            w.join()
        elapsed = time.perf_counter() - start
        best = elapsed if best is None else min(best, elapsed)
    return len(items) / best


def threads_row(what, work, items):
    one = in_threads(work, items, 1)
    counts = sorted({2, 4, THREADS})
    ups = ", ".join(f"{n}: {in_threads(work, items, n) / one:.1f}"
                    for n in counts)
    print(f"{what} {one:8.0f}/s in 1 thread; speed-up with threads {ups}")


def main():
    with tempfile.TemporaryDirectory() as folder:
        names = make_records(folder)
        module = rate(through_module, names)
        loadtxt = rate(through_loadtxt, names)
        own = rate(through_numpy, names)
        print(f"{COUNT} records, {CORES} cores")
        print(f"rec2csv.read into numpy     {module:10.0f} records/s")
        print(f"numpy.loadtxt of the CSVs   {loadtxt:10.0f} records/s"
              f"   module / loadtxt {module / loadtxt:6.1f}")
        print(f"numpy scaling it itself     {own:10.0f} records/s"
              f"   module / numpy   {module / own:6.1f}")
        # The many-record call against its two baselines, in turn.
        many, loop, text = alternating_rates(
            [through_read_many, through_module, through_loadtxt], names)
        print(f"rec2csv.read_many, {CORES:2d} cores {many:10.0f} records/s"
              f"   / read() loop {many / loop:6.1f}"
              f"   / loadtxt {many / text:6.1f}")
        sample = names[:min(len(names), 1000)]
        print(f"numpy's own scaling differs from the CSV text in "
              f"{numpy_differs(sample)} of {len(sample)} records")
        # Records already in memory: the scaling alone, which runs outside
        # the interpreter lock.
        loaded = []
        for base in names:
            with open(base + ".hdr", "rb") as h, open(base + ".dat", "rb") as d:
                loaded.append((h.read(), d.read()))
        threads_row("rec2csv.read_bytes", lambda r: rec2csv.read_bytes(*r),
                    loaded * 4)
        threads_row("rec2csv.csv_text  ",
                    lambda r: rec2csv.csv_text(r),
                    [rec2csv.read_bytes(*r) for r in loaded] * 2)
        # Whole conversions, files included: one folder's renames meet in
        # the kernel.
        threads_row("rec2csv.convert   ", rec2csv.convert, names)

if __name__ == "__main__":
    main()
