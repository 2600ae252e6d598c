#!/usr/bin/env python3
"""amerxd under load, on loopback (one command; exits non-zero when a check fails):
  - 64 connections x 500 pings, every answer exact; round trips beside a raw TCP echo of the same sizes,
    the two pinged in turn in the same run (a figure, not a check: speed depends on what else the
    machine runs; the goal is a median within 1.1 times the echo's);
  - 10 waves of 100 concurrent launches of /bin/true, every exit report received exactly once, each host
    process then forgotten with an exit command, and the daemon's threads, sockets and resident memory
    back to their baseline after each wave.
Ends with a summary, one line per check. Bounded in count and time; runs as the CTest test amerxd_load
(label slow)."""
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from amerxd_peer import CommandClient, Listener, exit_request, launch_request, value_of  # noqa: E402
from daemon_fixture import Amerxd, extra_threads, process_state, wait_until  # noqa: E402
from hostpeer import gds  # noqa: E402
from programs import time_factor  # noqa: E402

SCALE = time_factor()
CONNECTIONS, PINGS, ROUNDS = 64, 500, 5
# Where the system places a lone connection's threads decides much of its round trip and holds for the
# connection's life: one connection is measured in many short rounds, each on new connections.
LONE_PINGS, LONE_ROUNDS = 1000, 101
WAVES, LAUNCHES = 10, 100
# Threads launching at once make the allocator open arenas, which stay: measured up to 1.5 MiB after 30
# waves. What this catches is a leak of about 4 KiB or more per launch within the ten waves; a program's
# record (about 500 bytes) kept for ever would not show here.
RSS_SLACK_KIB = 4 * 1024
RATIO_LIMIT = 1.1
LINE = re.compile(r"port (\d+) ping\s+(\d+) connection\(s\):\s+(\d+) pings/s\s+latency p50\s+([\d.]+) us"
                  r"\s+p90\s+([\d.]+) us\s+p99\s+([\d.]+) us(.*)")
PEERS = ("amerxd", "raw TCP echo")


def tool():
    return os.path.join(os.environ.get("NORDA_BIN_DIR", ""), "amerxd_ping_load")


def processor_seconds(pid):
    """User and system time of the whole process, its ended threads included."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def paired_run(ports, pids, connections, pings):
    """One run of the load tool against both peers at once: each connection to the daemon has a twin to
    the echo, and the two take turns ping by ping, so that both meet the same machine. For each peer
    (pings/s, p50, p90, p99 in us, exact, its processor us per ping). Processor time varies far less with
    the machine's load than latency does: it shows what a ping costs the peer where one run may not."""
    before = [processor_seconds(pid) for pid in pids]
    done = subprocess.run([tool(), str(ports[0]), str(connections), str(pings), str(ports[1])],
                          capture_output=True, text=True, timeout=300 * SCALE)
    costs = [(processor_seconds(pid) - b) * 1e6 / (connections * pings) for pid, b in zip(pids, before)]
    found = {int(m.group(1)): m for m in LINE.finditer(done.stdout)}
    if set(found) != set(ports):
        raise RuntimeError("ping load gave no figures: %r %r" % (done.stdout, done.stderr))
    exact = done.returncode == 0
    return [(int(found[port].group(3)),) + tuple(float(found[port].group(i)) for i in (4, 5, 6)) +
            (exact and "FAILURES" not in found[port].group(7), cost) for port, cost in zip(ports, costs)]


def median(values):
    return sorted(values)[len(values) // 2]


def pings(daemon, results, figures):
    echo = subprocess.Popen([tool(), "--echo"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    rows = []
    try:
        ports, pids = (daemon.port, int(echo.stdout.readline())), (daemon.pid, echo.pid)
        # Measured side by side, ping by ping: rounds of one peer and then the other met different
        # machines, as what else runs and where the system places the threads change from second to
        # second. Each latency, rate and ratio is the median of the rounds.
        for n, count, rounds in ((1, LONE_PINGS, LONE_ROUNDS), (CONNECTIONS, PINGS, ROUNDS)):
            runs = [paired_run(ports, pids, n, count) for _ in range(rounds)]
            ratio = median([r[0][1] / max(r[1][1], 1e-9) for r in runs])
            for k, name in enumerate(PEERS):
                got = [r[k] for r in runs]
                rows.append((name, n, count) + tuple(median([g[i] for g in got]) for i in range(4)) +
                            # Processor time is the mean of the rounds: the system counts it in clock
                            # ticks (commonly 10 ms), too coarse for one round at one connection.
                            (all(g[4] for g in got), sum(g[5] for g in got) / len(got), ratio))
    finally:
        echo.stdin.close()
        echo.wait(30)
    print("\nmedians of the rounds (%d at 1 connection, %d at %d), each peer pinged in turn with the other:"
          % (LONE_ROUNDS, ROUNDS, CONNECTIONS))
    print("%-13s %5s %6s %10s %8s %8s %8s %13s %s" % ("peer", "conns", "pings", "pings/s", "p50 us", "p90 us",
                                                      "p99 us", "cpu us/ping", "answers"))
    for name, n, count, rate, p50, p90, p99, exact, cost, _ in rows:
        print("%-13s %5d %6d %10d %8.1f %8.1f %8.1f %13.1f %s" % (name, n, count, rate, p50, p90, p99, cost,
                                                                "exact" if exact else "WRONG"))
    results.append(("%d connections x %d pings, exact answers" % (CONNECTIONS, PINGS),
                    all(r[7] for r in rows if r[0] == "amerxd"), ""))
    for n in (1, CONNECTIONS):
        ours = next(r for r in rows if r[0] == "amerxd" and r[1] == n)
        raw = next(r for r in rows if r[0] != "amerxd" and r[1] == n)
        figures.append("ping p50 beside raw echo, %d connection(s): %.1f us vs %.1f us, %.2fx (goal %.1fx)"
                       % (n, ours[4], raw[4], ours[9], RATIO_LIMIT))
        figures.append("processor time per ping beside raw echo, %d connection(s): %.1f us vs %.1f us, %.2fx"
                       % (n, ours[8], raw[8], ours[8] / max(raw[8], 1e-9)))


def launch_wave(daemon, output, reports, wave):
    # A report is known by the host's pid it carries (unique over the waves): the system hands a
    # program's pid out again once it has ended, and on a busy machine it does within ten waves.
    pids, host_pids, errors = [], [], []
    lock = threading.Lock()

    def one(i):
        try:
            with CommandClient(daemon.port) as c:
                reply = c.request(launch_request("/bin/true", he_port=output.port, he_pid=wave * 1000 + i))
            if gds.return_code(reply) != 0:
                raise RuntimeError(repr(reply))
            with lock:
                pids.append(value_of(reply, "MERXD_AE_PID"))
                host_pids.append(str(wave * 1000 + i))
        except Exception as e:  # noqa: BLE001 - counted below
            with lock:
                errors.append(e)
    workers = [threading.Thread(target=one, args=(i,)) for i in range(LAUNCHES)]
    for w in workers:
        w.start()
    for w in workers:
        w.join(120 * SCALE)
    if errors:
        return False, "%d launches failed: %r" % (len(errors), errors[:2])
    wanted = set(host_pids)
    reports.wait_for(lambda r: wanted <= {value_of(ds, "MERXD_HE_PID") for ds in r
                                          if ds[0].name == "MERXD_CMD_SIGCHLD"}, 120 * SCALE)
    for pid in pids:
        output.wait_end(pid, "MERXD_CMD_STDOUT", 120 * SCALE)
        output.wait_end(pid, "MERXD_CMD_STDERR", 120 * SCALE)
    # Then, as the host does, each host process is forgotten: the daemon keeps a program's record and
    # working directory until it is, and memory counted before then would measure the records.
    with CommandClient(daemon.port) as c:
        for host_pid in host_pids:
            reply = c.request(exit_request(he_pid=host_pid))
            if gds.return_code(reply) != 0:
                return False, "exit of host process %s: %r" % (host_pid, reply)
    return True, ""


def launches(daemon, output, reports, results):
    # The report sender and its connection stay after the first report, until they have been idle for a
    # while: the baseline includes them, and a wave may end with them gone.
    ok, why = launch_wave(daemon, output, reports, 0)
    if not ok:
        results.append(("warm-up launch wave", False, why))
        return
    baseline = wait_until(lambda: (lambda s: s if s[:2] == (4 + extra_threads(), 2) else None)(process_state(daemon.pid)), 60 * SCALE)
    print("\nbaseline: %d threads, %d sockets, %d KiB resident" % baseline)
    counted = {}
    waves_ok = True
    for wave in range(1, WAVES + 1):
        start = time.monotonic()
        ok, why = launch_wave(daemon, output, reports, wave)
        try:
            state = wait_until(lambda: (lambda s: s if s[0] <= baseline[0] and s[1] <= baseline[1]
                                        and s[2] <= baseline[2] + RSS_SLACK_KIB
                                        else None)(process_state(daemon.pid)), 60 * SCALE)
        except TimeoutError:
            state, ok, why = process_state(daemon.pid), False, why or "not back to the baseline"
        print("wave %2d: %d launches in %.2f s; then %d threads, %d sockets, %d KiB%s"
              % ((wave, LAUNCHES, time.monotonic() - start) + tuple(state) + ("" if ok else "  " + why,)))
        waves_ok = waves_ok and ok
    for ds in reports.wait_for(lambda r: True):
        if ds[0].name == "MERXD_CMD_SIGCHLD":
            pid = value_of(ds, "MERXD_HE_PID")
            counted[pid] = counted.get(pid, 0) + 1
    twice = [pid for pid, n in counted.items() if n != 1]
    results.append(("%d waves x %d launches, back to baseline after each" % (WAVES, LAUNCHES), waves_ok, ""))
    results.append(("every exit report exactly once", not twice and len(counted) == (WAVES + 1) * LAUNCHES,
                    "%d programs, %d reported more than once" % (len(counted), len(twice))))


def main():
    results, figures = [], []
    reports, output = Listener(), Listener()
    daemon = Amerxd(hmerxd_port=reports.port, settings={"merxd_receive_timeout": "15"})
    try:
        daemon.start()
        pings(daemon, results, figures)
        launches(daemon, output, reports, results)
    finally:
        daemon.cleanup()
        output.close()
        reports.close()
    print("\nsummary:")
    for line in figures:
        print("  --   " + line)
    for name, ok, detail in results:
        print("  %-4s %s%s" % ("ok" if ok else "FAIL", name, ("  (%s)" % detail) if detail else ""))
    passed = sum(ok for _, ok, _ in results)
    print("%d passed, %d failed" % (passed, len(results) - passed))
    return 0 if passed == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
