#!/usr/bin/env python3
"""Load figures for amerxd over loopback (not a test): pings per second and latency percentiles for
1, 8 and 64 connections; launch latency of /bin/true beside a plain fork and exec; output forwarding
throughput for long lines and for many short lines beside a plain pipe."""
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from amerxd_peer import CommandClient, Listener, connect, launch_request, value_of  # noqa: E402
from daemon_fixture import Amerxd  # noqa: E402
from hostpeer import gds  # noqa: E402

PING = gds.encode([gds.var("MERXD_CMD_PING", "x"), gds.var("MERXD_VERSION_ID", "0.08")])


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p / 100))]


def ping_load(port, connections, pings):
    latencies = []
    lock = threading.Lock()

    def worker():
        mine = []
        with connect(port) as s:
            for _ in range(pings):
                t = time.perf_counter()
                s.sendall(PING)
                got = b""
                while len(got) < 10:
                    got += s.recv(10 - len(got))
                mine.append(time.perf_counter() - t)
        with lock:
            latencies.extend(mine)
    threads = [threading.Thread(target=worker) for _ in range(connections)]
    start = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - start
    us = [x * 1e6 for x in latencies]
    print("ping  %2d connection(s): %8.0f pings/s  latency p50 %6.0f us  p90 %6.0f us  p99 %6.0f us"
          % (connections, len(latencies) / elapsed, percentile(us, 50), percentile(us, 90), percentile(us, 99)))


def launch_latency(daemon, output, reports, runs=50):
    to_reply, to_exit = [], []
    with CommandClient(daemon.port) as c:
        for i in range(runs):
            t = time.perf_counter()
            reply = c.request(launch_request("/bin/true", he_port=output.port, he_pid=1000 + i))
            to_reply.append(time.perf_counter() - t)
            pid = value_of(reply, "MERXD_AE_PID")
            reports.wait_for(lambda r: any(ds[0].name == "MERXD_CMD_SIGCHLD" and value_of(ds, "MERXD_AE_PID") == pid
                                           for ds in r[-4:]))
            to_exit.append(time.perf_counter() - t)
    plain = []
    for _ in range(runs):
        t = time.perf_counter()
        subprocess.run(["/bin/true"])
        plain.append(time.perf_counter() - t)
    ms = lambda xs, p: percentile(xs, p) * 1e3  # noqa: E731
    print("launch /bin/true: to reply p50 %.2f ms, to exit report p50 %.2f ms (p90 %.2f); plain fork+exec p50 %.2f ms"
          % (ms(to_reply, 50), ms(to_exit, 50), ms(to_exit, 90), ms(plain, 50)))


def forwarding(daemon, output, label, script, size):
    with CommandClient(daemon.port) as c:
        t = time.perf_counter()
        reply = c.request(launch_request("/bin/sh", "-c", script, he_port=output.port, he_pid=77))
        pid = value_of(reply, "MERXD_AE_PID")
        output.wait_end(pid, timeout=600)
        elapsed = time.perf_counter() - t
    t = time.perf_counter()
    subprocess.run(["/bin/sh", "-c", script], stdout=subprocess.DEVNULL)
    plain = time.perf_counter() - t
    print("forwarding %-18s %7.2f MB/s through amerxd, %8.2f MB/s plain pipe"
          % (label + ":", size / elapsed / 1e6, size / plain / 1e6))


def main():
    reports = Listener()
    output = Listener()
    daemon = Amerxd(hmerxd_port=reports.port, settings={"merxd_receive_timeout": "15"})
    try:
        daemon.start()
        tool = os.path.join(os.environ.get("NORDA_BIN_DIR", ""), "amerxd_ping_load")
        for n in (1, 8, 64):
            if os.path.exists(tool):
                subprocess.run([tool, str(daemon.port), str(n), str({1: 20000, 8: 5000, 64: 1000}[n])], check=False)
            else:
                ping_load(daemon.port, n, 2000 if n < 64 else 300)
        launch_latency(daemon, output, reports)
        forwarding(daemon, output, "long lines", "head -c 8000000 /dev/zero | tr '\\0' a", 8000000)
        forwarding(daemon, output, "short lines", "yes | head -n 100000", 200000)
    finally:
        daemon.cleanup()
        output.close()
        reports.close()


if __name__ == "__main__":
    main()
