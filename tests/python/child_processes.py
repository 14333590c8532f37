"""Helpers of the tests that run Python children against the module: each child imports
the module under test, answers on its stdout, and is bounded in time."""
import os
import select
import subprocess
import sys
import time

import _kivnative as k

DEADLINE = 20  # seconds any one child process may take


def env():
    e = dict(os.environ)
    e["PYTHONPATH"] = os.pathsep.join(p for p in sys.path if p)
    return e


def spawn(script, *args):
    return subprocess.Popen([sys.executable, "-c", script, *map(str, args)], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env())


def read_line(proc, timeout=DEADLINE):
    """One line of the child's output, read byte by byte from the pipe itself so that
    nothing after it sits in a buffer that communicate() would not see."""
    fd = proc.stdout.fileno()
    line = b""
    end = time.monotonic() + timeout
    while not line.endswith(b"\n"):
        ready, _, _ = select.select([fd], [], [], max(0.0, end - time.monotonic()))
        assert ready, "the child process did not answer in time"
        byte = os.read(fd, 1)
        if not byte:
            break
        line += byte
    return line.decode()


def run(script, *args):
    done = subprocess.run([sys.executable, "-c", script, *map(str, args)], capture_output=True, env=env(),
                          timeout=DEADLINE)
    assert done.returncode == 0, done.stderr.decode()
    return done.stdout.decode()


def open_session(path, fmt="json"):
    return k.Session(autocommit=True, autocommit_path=str(path), autocommit_format=fmt)


def files_in(directory):
    return sorted(os.listdir(directory))


def contents(directory):
    return {name: (directory / name).read_bytes() for name in files_in(directory)}
