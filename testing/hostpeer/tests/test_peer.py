"""Tests of the scripted host peer, driven by the Python codec alone."""
import os
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import gds  # noqa: E402
from peer import ScriptedPeer  # noqa: E402


def exchange(mode, errno=0, timeout=5):
    """Sends one request to a peer in this mode; returns its reply, None on close, or the OSError."""
    with ScriptedPeer(mode, errno) as peer, socket.create_connection(("127.0.0.1", peer.port)) as conn:
        conn.settimeout(timeout)
        gds.send(conn, gds.request("MERXD_CMD_SIGCHLD", MERXD_HE_PID=7))
        try:
            return gds.receive(conn)
        except OSError as e:
            return e


class PeerTest(unittest.TestCase):
    def test_replies(self):
        cases = [("success", 0, 0, 0), ("failure", -34967, -1, -34967), ("undetermined", 0, 1, 0),
                 ("malformed", 0, 1, 0)]
        for mode, errno, rc, expected_errno in cases:
            with self.subTest(mode):
                answer = exchange(mode, errno)
                self.assertEqual(gds.return_code(answer), rc)
                self.assertEqual(gds.errno_of(answer), expected_errno)
        self.assertEqual(exchange("success")[0].name, "MERXD_CMD_SIGCHLD_RSP")

    def test_connection_endings(self):
        self.assertIsNone(exchange("close"))
        self.assertIsInstance(exchange("reset"), ConnectionResetError)
        self.assertIsInstance(exchange("silence", timeout=0.5), socket.timeout)

    def test_echo_and_record(self):
        stream = gds.request("MERXD_CMD_EXEC", ("MERXD_CMD_EXEC_ARG", "a" * 5000), ("MERXD_USERNAME", None))
        with ScriptedPeer("echo") as peer, socket.create_connection(("127.0.0.1", peer.port)) as conn:
            conn.settimeout(10)
            gds.send(conn, stream)
            self.assertEqual(gds.receive(conn), stream)
            self.assertEqual(peer.received, [stream])


if __name__ == "__main__":
    unittest.main()
