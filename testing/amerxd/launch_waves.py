#!/usr/bin/env python3
"""Hunts lost and doubled exit reports: waves of programs launched at once against one amerxd, each
program's exit report expected exactly once within a bound. A host daemon stand-in that answers late
or closes connections left idle widens the windows of the report path. Starts amerxd through
testing/run-program, so it runs under NORDA_RUNNER too (with NORDA_BIN_DIR set as for the tests).
Exits non-zero when a wave went wrong; for each program without a report it says what became of it.
    launch_waves.py [--waves 30] [--programs 20] [--bound 60] [--answer-after 0] [--close-idle 0]"""
import argparse
import collections
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from amerxd_peer import CommandClient, Listener, launch_request, value_of  # noqa: E402
from daemon_fixture import Amerxd  # noqa: E402
from test_amerxd_launch import _what_became_of  # noqa: E402


class IdleClosingListener(Listener):
    """Closes a connection on which nothing has come for `idle` seconds, as a host daemon may."""

    def __init__(self, idle, mode):
        self.idle = idle
        super().__init__(mode=mode)

    def _serve(self, sock, number):
        sock.settimeout(self.idle)
        try:
            super()._serve(sock, number)
        finally:
            sock.close()


def launch_wave(daemon, output_port, count):
    """{pid: exit code} of `count` programs launched at once, one connection each."""
    pids, errors = {}, []

    def one(code):
        try:
            with CommandClient(daemon.port) as client:
                reply = client.request(launch_request("/bin/sh", "-c", "exit %d" % code, he_port=output_port,
                                                      he_pid=100 + code))
                pids[int(value_of(reply, "MERXD_AE_PID"))] = code
        except (OSError, TypeError, ValueError) as e:
            errors.append(e)
    threads = [threading.Thread(target=one, args=(code,)) for code in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError("launches failed: %r" % errors)
    return pids


def check_wave(reports, first, pids, bound):
    """Problems of one wave, as text lines: programs without a report, reports doubled or wrong."""
    deadline = time.monotonic() + bound
    while True:
        with reports.cond:
            received = [ds for _, ds in reports.received[first:] if ds[0].name == "MERXD_CMD_SIGCHLD"]
        seen = collections.Counter(int(value_of(ds, "MERXD_AE_PID")) for ds in received)
        if set(pids) <= set(seen) or time.monotonic() >= deadline:
            break
        time.sleep(0.05)
    problems = ["no report of " + _what_became_of(pid) for pid in sorted(set(pids) - set(seen))]
    problems += ["%d reports of %d" % (n, pid) for pid, n in sorted(seen.items()) if n > 1]
    for ds in received:
        pid = int(value_of(ds, "MERXD_AE_PID"))
        status = int(value_of(ds, "MERXD_CMD_SIGCHLD_STATUS"))
        if pid in pids and status != pids[pid] << 8:
            problems.append("report of %d with status %d" % (pid, status))
    return problems


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--waves", type=int, default=30)
    parser.add_argument("--programs", type=int, default=20, help="programs launched at once in each wave")
    parser.add_argument("--bound", type=float, default=60, help="seconds a wave's reports may take")
    parser.add_argument("--answer-after", type=float, default=0, help="seconds the host takes to answer a report")
    parser.add_argument("--close-idle", type=float, default=0, help="the host closes connections idle this long")
    parser.add_argument("--receive-timeout", default="2", help="the daemon's merxd_receive_timeout")
    args = parser.parse_args(argv)

    def answer(ds):
        time.sleep(args.answer_after)
        return "success"
    reports = IdleClosingListener(args.close_idle, answer) if args.close_idle else Listener(mode=answer)
    output = Listener()
    daemon = Amerxd(hmerxd_port=reports.port, settings={"merxd_receive_timeout": args.receive_timeout})
    bad = 0
    try:
        daemon.start()
        for wave in range(args.waves):
            with reports.cond:
                first = len(reports.received)
            started = time.monotonic()
            pids = launch_wave(daemon, output.port, args.programs)
            problems = check_wave(reports, first, pids, args.bound)
            bad += bool(problems)
            print("wave %d: %d programs, %.1f s%s" % (wave, len(pids), time.monotonic() - started,
                                                     "".join("\n  " + p for p in problems)), flush=True)
        lines = [line for line in daemon.log().splitlines() if "send_sigchld" in line]
        print("\n".join(["daemon's report lines:"] + lines) if lines else "no report failures in the daemon's log")
    finally:
        daemon.cleanup()
        reports.close()
        output.close()
    print("%d of %d waves went wrong" % (bad, args.waves))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
