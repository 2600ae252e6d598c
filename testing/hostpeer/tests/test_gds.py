"""Tests of the host-peer codec: the shared golden table, decoding in every split, replies."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import gds  # noqa: E402

GOLDEN = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "golden_cases.txt")


def parse_variable(token):
    ident, value = token.split("=", 1)
    ident = int(ident, 16) if ident.startswith("0x") else gds.ID[ident]
    if value == "null":
        return gds.Variable(ident, b"")
    kind, body = value.split(":", 1)
    if kind == "t":
        return gds.var(ident, body)
    return gds.Variable(ident, bytes.fromhex(body))


def golden_cases():
    cases = []
    with open(GOLDEN) as f:
        for line in f:
            if not line.strip() or line.startswith("#"):
                continue
            name, variables, hexbytes = (part.strip() for part in line.split("|"))
            cases.append((name, [parse_variable(t) for t in variables.split()], bytes.fromhex(hexbytes)))
    return cases


class GoldenTest(unittest.TestCase):
    def test_encode_matches_the_table(self):
        cases = golden_cases()
        self.assertGreaterEqual(len(cases), 10)
        for name, stream, wire in cases:
            with self.subTest(name):
                self.assertEqual(gds.encode(stream), wire)

    def test_decode_matches_the_table(self):
        for name, stream, wire in golden_cases():
            with self.subTest(name):
                self.assertEqual(gds.decode(wire), [stream] if stream else [])

    def test_every_split_decodes_the_same(self):
        cases = golden_cases()
        wire = b"".join(c[2] for c in cases)
        expected = [c[1] for c in cases if c[1]]
        for cut in range(len(wire) + 1):
            decoder = gds.Decoder()
            got = decoder.feed(wire[:cut]) + decoder.feed(wire[cut:])
            self.assertEqual(got, expected, cut)
            self.assertTrue(decoder.idle)
        decoder = gds.Decoder()
        got = []
        for i in range(len(wire)):
            got += decoder.feed(wire[i:i + 1])
        self.assertEqual(got, expected)


class TableTest(unittest.TestCase):
    def test_table_rows(self):
        self.assertEqual(len(gds.IDENTIFIERS), 95)
        self.assertEqual(len(gds.ID), 95)
        self.assertEqual(len(gds.NAME), 95)
        self.assertEqual(gds.ID["MERXD_CMD_QUIT_RSP"], 0xFF00)
        self.assertEqual(gds.Variable(0x2000).name, "Unknown GDSID")


class LimitTest(unittest.TestCase):
    def test_oversized_variable_is_refused(self):
        header = gds.HEADER.pack(gds.MAX_VARIABLE + 1 | gds.END_MARK, 0x0600, 0)
        with self.assertRaises(gds.ProtocolError):
            gds.Decoder().feed(header)

    def test_truncated_bytes(self):
        with self.assertRaises(gds.ProtocolError):
            gds.decode(bytes.fromhex("80000004 9800 0000 31"))


class ReplyTest(unittest.TestCase):
    def test_builders(self):
        self.assertEqual(gds.encode(gds.reply("MERXD_CMD_PING")), bytes.fromhex("80000002980000003100"))
        failure = gds.reply("MERXD_CMD_PING", -1, gds.ERR_VERSION_MISMATCH)
        self.assertEqual(gds.return_code(failure), -1)
        self.assertEqual(gds.errno_of(failure), -34967)
        self.assertEqual(gds.return_code(gds.reply(0x0600, 1)), 1)
        ping = gds.request("MERXD_CMD_PING", ("MERXD_VERSION_ID", "1.0"), MERXD_HE_PID=77)
        self.assertEqual([v.name for v in ping], ["MERXD_CMD_PING", "MERXD_VERSION_ID", "MERXD_HE_PID"])
        self.assertEqual(ping[2].data, b"77\0")

    def test_return_code_rules(self):
        cases = [
            ([gds.Variable(0x8600, b"1\0")], 0),
            ([gds.Variable(0x8600, b"0\0")], -1),
            ([gds.Variable(0x8600, b" \0")], 1),
            ([gds.Variable(0x0600, b"1\0")], 1),
            ([gds.Variable(0x8600, b"1\0\0")], 1),
            ([], 1),
        ]
        for stream, rc in cases:
            with self.subTest(stream=stream):
                self.assertEqual(gds.return_code(stream), rc)


if __name__ == "__main__":
    unittest.main()
