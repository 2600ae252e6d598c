#!/usr/bin/env python3
"""The kit's benchmarks: each program's job beside its peer on the same generated inputs, timed with
hyperfine in rounds that alternate the two commands; prints each median ratio and both peak
resident sizes, then amerxd's load figures. Run through `make bench` (see README.md).
Usage: run.py [--build DIR] [--work DIR] [--rounds N] [--keep]"""
import argparse
import json
import os
import platform
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BLANKS = " " * 63
SIMTALLY_RECORDS = 5000000


class Job:
    """One line of the table: `program` against `peer`, both argument vectors run in `cwd`.
    `per_second` reports the peer's time over the program's (a throughput ratio) instead."""

    def __init__(self, name, program, peer, goal, runs, cwd, env=None, statuses=(0,), per_second=False,
                 peak=None):
        self.name, self.program, self.peer, self.goal, self.runs = name, program, peer, goal, runs
        self.cwd, self.env, self.statuses, self.per_second = cwd, env or {}, statuses, per_second
        self.peak = peak  # (program peak, peer peak) maker for commands that measure themselves


def jobs(build, work):
    bin_dir = os.path.join(build, "bin")
    tool = lambda name: os.path.join(bin_dir, name)  # noqa: E731
    tarvik, kazseal, cyclemark, zrc = (os.path.join(work, d) for d in ("tarvik", "kazseal", "cyclemark", "zrc"))
    agreements = sorted(os.listdir(os.path.join(tarvik, "la")))
    os.makedirs(os.path.join(tarvik, "copies"), exist_ok=True)
    iconv_all = "; ".join("iconv -f UTF-16 -t UTF-8 -o copies/%s la/%s" % (a, a) for a in agreements)
    key, cert, image = (os.path.join(kazseal, n) for n in ("key.pem", "cert.pem", "big.elf"))
    sign = [tool("kazseal"), image, os.path.join(kazseal, "out.secure"), key, cert]
    openssl = ["openssl", "dgst", "-sha1", "-sign", key, "-out", os.path.join(kazseal, "sig.bin"), image]
    pair = os.path.join(HERE, "simtally-pair")
    simtally_dir = os.path.join(work, "simtally")
    os.makedirs(simtally_dir, exist_ok=True)
    reader = lambda kind, peak=None: [pair, kind, str(SIMTALLY_RECORDS), simtally_dir] + ([peak] if peak else [])  # noqa: E731
    return [
        Job("tarvik -t 5, 13 x 10 MB", [tool("tarvik"), "-l", "la", "-s", "st", "-t", "5"],
            ["sh", "-c", iconv_all], "<= 1.3x", (3, 2), tarvik, env={"LC_ALL": "C.UTF-8"}, statuses=(9,)),
        Job("kazseal 64 MiB, plain", sign, openssl, "<= 1.8x", (3, 3), kazseal),
        Job("kazseal 64 MiB, ALL", sign + ["ALL"], openssl, "<= 1.8x", (3, 3), kazseal),
        Job("cyclemark 1,000,000 lines", [tool("cyclemark"), "-o", "big.s.timing", "big.s"],
            ["sed", "-n", "s/^/%s/w big.s.sed" % BLANKS, "big.s"], "<= 1.2x", (5, 3), cyclemark),
        Job("cyclemark whole table, 1M", [tool("cyclemark"), "-o", "table.s.timing", "table.s"],
            ["sed", "-n", "s/^/%s/w table.s.sed" % BLANKS, "table.s"], "<= 1.5x", (5, 3), cyclemark),
        Job("zrc -# -c a.c", [tool("zrc"), "-#", "-c", "a.c"], ["gcc", "-###", "-c", "a.c"], "<= 0.95x",
            (5, 100), zrc, env={"ZR_CONFIG": os.path.join(ROOT, "driver", "data", "qop.cfg") + ":zrc"}),
        Job("simtally, one reader", reader("simtally"), reader("plain"), ">= 0.75", (3, 3), simtally_dir,
            per_second=True, peak=lambda kind: reader(kind, os.path.join(work, "peak-" + kind))),
    ]


def environment(job, build):
    env = dict(os.environ)
    env.update({"NORDA_BIN_DIR": os.path.join(build, "bin"), "NORDA_BUILD_DIR": build}, **job.env)
    return env


def peak_kib(command, statuses, job, build, work):
    """Runs `command` once, checks its status, returns its peak resident size in KiB."""
    record = os.path.join(work, "peak")
    result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", record] + command, cwd=job.cwd,
                            env=environment(job, build), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode not in statuses:
        sys.exit("%s: %s ended with %d:\n%s" % (job.name, shlex.join(command), result.returncode,
                                                 result.stderr.decode(errors="replace")))
    with open(record) as f:
        return int(f.read().split()[-1])


def self_measured_peak(command, job, build):
    subprocess.run(command, cwd=job.cwd, env=environment(job, build), check=True)
    with open(command[-1]) as f:
        return int(f.read().split()[-1])


def timings(job, build, work, rounds_scale):
    """All run times of program and peer: rounds of hyperfine, the order swapped every round."""
    rounds, runs = job.runs
    rounds *= rounds_scale
    times = {"program": [], "peer": []}
    for r in range(rounds):
        order = ["program", "peer"] if r % 2 == 0 else ["peer", "program"]
        export = os.path.join(work, "hyperfine.json")
        command = ["hyperfine", "-N", "-i", "--style", "none", "--warmup", "1", "--runs", str(runs),
                   "--export-json", export]
        for side in order:
            command += ["-n", side, shlex.join(getattr(job, side))]
        # Its warnings about outliers would bury the table; the medians below do not rest on the mean.
        result = subprocess.run(command, cwd=job.cwd, env=environment(job, build), stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE)
        if result.returncode != 0:
            sys.exit("hyperfine failed:\n" + result.stderr.decode(errors="replace"))
        with open(export) as f:
            for result in json.load(f)["results"]:
                times[result["command"]] += result["times"]
    return statistics.median(times["program"]), statistics.median(times["peer"])


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/loadavg") as f:
        load = f.read().split()[0]  # other work on the machine shows in the spread of the times
    return "%d CPUs (nproc), %s, Linux %s, load average %s" % (os.cpu_count(), model, platform.release(), load)


def amerxd_figures(build):
    env = dict(os.environ, NORDA_BIN_DIR=os.path.join(build, "bin"), NORDA_TESTING_DIR=os.path.join(ROOT, "testing"),
               PYTHONPATH=os.path.join(ROOT, "testing"), PYTHONDONTWRITEBYTECODE="1")
    # The ping round trips beside a raw TCP echo of the same sizes, then the launch latencies.
    for script in ("load_amerxd.py", "bench_amerxd.py"):
        print("\namerxd load figures (testing/amerxd/%s):" % script, flush=True)
        subprocess.run([sys.executable, os.path.join(ROOT, "testing", "amerxd", script)], env=env, check=True)


def mib(kib):
    return "%.1f MiB" % (kib / 1024)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--work", help="where the inputs are made (default: a new folder on tmpfs)")
    parser.add_argument("--rounds", type=int, default=1, help="multiplies every job's number of rounds")
    parser.add_argument("--keep", action="store_true", help="keep the generated inputs")
    parser.add_argument("--only", help="run only the jobs whose name starts with this")
    parser.add_argument("--no-amerxd", action="store_true")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    shm = "/dev/shm" if os.path.isdir("/dev/shm") else None
    work = args.work or tempfile.mkdtemp(prefix="norda-bench-", dir=shm)
    os.makedirs(work, exist_ok=True)
    try:
        print("machine: " + machine())
        print("inputs: " + work, flush=True)
        subprocess.run([sys.executable, os.path.join(HERE, "generate.py"), work], check=True)
        print("%-28s %10s %10s %8s %9s %12s %12s" % ("job", "program", "peer", "ratio", "goal", "program peak",
                                                    "peer peak"))
        for job in jobs(build, work):
            if args.only and not job.name.startswith(args.only):
                continue
            if job.peak:
                peaks = [self_measured_peak(job.peak(kind), job, build) for kind in ("simtally", "plain")]
            else:
                peaks = [peak_kib(job.program, job.statuses, job, build, work), peak_kib(job.peer, (0,), job, build, work)]
            program, peer = timings(job, build, work, args.rounds)
            ratio = "%.2f" % (peer / program) if job.per_second else "%.2fx" % (program / peer)
            print("%-28s %9.4fs %9.4fs %8s %9s %12s %12s" % (job.name, program, peer, ratio, job.goal,
                                                             mib(peaks[0]), mib(peaks[1])), flush=True)
        print("(median wall times; ratio = program / peer, for simtally the records/s of simtally over the "
              "plain reader's)")
        if not args.no_amerxd and not args.only:
            amerxd_figures(build)
    finally:
        if not args.keep and not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
