"""Runs a program under a pseudo-terminal of a chosen size, types answers, and collects what it
wrote to the terminal."""
import fcntl
import os
import select
import struct
import subprocess
import termios
import time


def run_in_pty(argv, env, rows, cols, answers=b"", stderr_to_terminal=True, timeout=30):
    """Returns (exit status, terminal output bytes). Standard input and output are the terminal;
    standard error is too unless `stderr_to_terminal` is false (then it goes to /dev/null)."""
    master, slave = os.openpty()
    try:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        with open(os.devnull, "wb") as devnull:
            proc = subprocess.Popen(argv, stdin=slave, stdout=slave,
                                    stderr=slave if stderr_to_terminal else devnull,
                                    env=env, start_new_session=True)
        os.close(slave)
        slave = -1
        os.write(master, answers)
        output = bytearray()
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # the terminal's last user has gone
                    break
                if not chunk:
                    break
                output += chunk
            elif proc.poll() is not None:
                break
        else:
            proc.kill()
        return proc.wait(timeout=timeout), bytes(output)
    finally:
        if slave >= 0:
            os.close(slave)
        os.close(master)
