"""Starting the kit's programs from Python tests, always through testing/run-program."""
import os
import signal
import subprocess


def default_signal_dispositions():
    """Gives this test process the default actions of SIGINT, SIGQUIT and SIGTERM (SIGINT as Python's
    own KeyboardInterrupt) when it inherited them ignored, as under nohup or after '&' in a script.
    Every program a test starts then begins with the defaults too: an ignored signal would survive
    exec and change what the program under test does. (subprocess resets SIGPIPE by itself.)"""
    for signo, action in ((signal.SIGINT, signal.default_int_handler), (signal.SIGQUIT, signal.SIG_DFL),
                          (signal.SIGTERM, signal.SIG_DFL)):
        if signal.getsignal(signo) == signal.SIG_IGN:
            signal.signal(signo, action)


default_signal_dispositions()

TESTING_DIR = os.environ.get("NORDA_TESTING_DIR", os.path.dirname(os.path.abspath(__file__)))
RUN_PROGRAM = os.path.join(TESTING_DIR, "run-program")


def time_factor():
    """How many times longer than natively things may take: NORDA_TIME_FACTOR when set (the
    sanitizer builds set it), else 10 under an emulator (NORDA_RUNNER), else 1. Bounds on waits
    for a condition are multiplied by it, never shortened."""
    factor = os.environ.get("NORDA_TIME_FACTOR")
    if factor:
        return float(factor)
    return 10.0 if os.environ.get("NORDA_RUNNER") else 1.0


def scaled(seconds):
    """A time bound of `seconds` natively, scaled by time_factor()."""
    return seconds * time_factor()


def program_command(name, *args):
    """The argument vector that starts program `name` with `args`."""
    return [RUN_PROGRAM, name, *[str(a) for a in args]]


def run_program(name, *args, input=None, timeout=60, env=None, cwd=None):
    """Runs a program to its end; returns subprocess.CompletedProcess with bytes output."""
    return subprocess.run(program_command(name, *args), input=input, capture_output=True,
                          timeout=timeout, env=env, cwd=cwd)


def start_program(name, *args, **popen_args):
    """Starts a program in the background; the caller owns the Popen object."""
    return subprocess.Popen(program_command(name, *args), **popen_args)
