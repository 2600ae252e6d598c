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


def run_dialogue(argv, env, rows, cols, steps, timeout=60):
    """Like run_in_pty, but answers as a user does: each (prompt, answer) step waits until the
    terminal shows `prompt` (program output with plain newlines) at its end before typing `answer`
    and a newline; `timeout` bounds the wait for each screen. Returns (exit status, terminal output
    bytes, the output offsets at which each answer was typed)."""
    master, slave = os.openpty()
    proc = None
    try:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env, start_new_session=True)
        os.close(slave)
        slave = -1
        output = bytearray()
        typed_at = []
        deadline = time.monotonic() + timeout

        def read_some():
            ready, _, _ = select.select([master], [], [], 0.2)
            if not ready:
                return proc.poll() is None
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal's last user has gone
                return False
            output.extend(chunk)
            return bool(chunk)

        since = 0  # the prompt must come after the echo of the answer before it
        for prompt, answer in steps:
            shown = prompt.replace(b"\n", b"\r\n")  # the terminal turns each newline into CR LF
            while len(output) < since + len(shown) or not output.endswith(shown):
                if time.monotonic() > deadline or not read_some():
                    raise AssertionError(f"prompt never shown: {prompt[-80:]!r}; output ends {bytes(output[-200:])!r}")
            typed_at.append(len(output))
            os.write(master, answer + b"\n")
            since = len(output) + len(answer) + 2
            deadline = time.monotonic() + timeout  # each screen gets the whole bound
        while time.monotonic() < deadline and read_some():
            pass
        return proc.wait(timeout=timeout), bytes(output), typed_at
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()
        if slave >= 0:
            os.close(slave)
        os.close(master)
