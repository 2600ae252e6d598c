"""A scripted host peer for tests: listens on 127.0.0.1 (port 0) and answers each datastream it
receives in one scripted way. Importable (ScriptedPeer) or run as a program, which prints its port
on the first line of standard output and ends when standard input closes (or after --lifetime)."""
import argparse
import os
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gds  # noqa: E402

# What the peer does with each received datastream (or, for hangup/abort, with each connection).
MODES = {
    "success": "reply with return code 0",
    "failure": "reply with return code -1 and --errno",
    "undetermined": "reply with the blank return code",
    "malformed": "reply whose first identifier lacks bit 15",
    "silence": "read and never answer",
    "close": "close the connection after reading one datastream",
    "reset": "reset the connection (SO_LINGER 0) after reading one datastream",
    "hangup": "close each connection right after accepting it",
    "abort": "reset each connection right after accepting it",
    "echo": "send the datastream back, re-encoded, in small fragments",
}


def reset(conn):
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def send_in_fragments(conn, data, pause=0.001):
    """Tiny pieces (splitting headers) over the first bytes, then larger ones, each after a pause."""
    i = 0
    small = [1, 2, 3, 5, 7]
    while i < len(data):
        size = small[i % len(small)] if i < 256 else 8192
        conn.sendall(data[i:i + size])
        i += size
        time.sleep(pause)


class ScriptedPeer:
    """Serves connections on a loopback port in a background thread until stop()."""

    def __init__(self, mode, errno=0, host="127.0.0.1"):
        if mode not in MODES:
            raise ValueError("unknown mode %r" % mode)
        self.mode = mode
        self.errno = errno
        self.received = []  # every datastream received, in order
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((host, 0))
        self._listener.listen(10)
        self.port = self._listener.getsockname()[1]
        self._connections = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._thread.start()

    def stop(self):
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        with self._lock:
            for conn in self._connections:
                try:
                    conn.close()
                except OSError:
                    pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def _accept_loop(self):
        while True:
            try:
                conn, _ = self._listener.accept()
            except OSError:
                return
            if self.mode == "hangup":
                conn.close()
                continue
            if self.mode == "abort":
                reset(conn)
                continue
            with self._lock:
                self._connections.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            while True:
                stream = gds.receive(conn)
                if stream is None:
                    break
                with self._lock:
                    self.received.append(stream)
                if not self._answer(conn, stream):
                    break
        except OSError:
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def _answer(self, conn, stream):
        """Answers one datastream; False when the connection is over."""
        first = stream[0].identifier
        if self.mode == "close":
            conn.close()
            return False
        if self.mode == "reset":
            reset(conn)
            return False
        if self.mode == "silence":
            return True
        if self.mode == "echo":
            send_in_fragments(conn, gds.encode(stream))
            return True
        if self.mode == "malformed":
            answer = [gds.var(first & ~gds.REPLY_BIT, "1")]
        else:
            rc = {"success": 0, "failure": -1, "undetermined": 1}[self.mode]
            answer = gds.reply(first, rc, self.errno if self.mode == "failure" else 0)
        conn.sendall(gds.encode(answer))
        return True


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("mode", choices=sorted(MODES))
    parser.add_argument("--errno", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=300.0)
    args = parser.parse_args()
    peer = ScriptedPeer(args.mode, args.errno)
    print(peer.port, flush=True)
    # Ends with its parent: standard input closes when the test lets go of it.
    watcher = threading.Thread(target=lambda: sys.stdin.buffer.read(), daemon=True)
    watcher.start()
    watcher.join(args.lifetime)
    peer.stop()


if __name__ == "__main__":
    main()
