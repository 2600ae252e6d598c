"""Independent reader of kazseal's secure image for the tests: parses the big-endian layout,
checks its fixed fields and zero padding, undoes the scrambling and checks the signature
with the openssl command line."""
import os
import struct
import subprocess

HEADER_SIZE = 32
LOAD_ADDRESS = 96
IMAGE_BASE = 128


def round16(n):
    return (n + 15) // 16 * 16


def pad_to_64(end):
    """Zero bytes after `end`: at least 9, up to a multiple of 64."""
    pad = 9
    while (end + pad) % 64:
        pad += 1
    return pad


def expected_layout(merged_size, scrambled, sig_len, cert_len):
    m = round16(merged_size)
    k = 16 if scrambled else 0
    hashed = m + k + 64
    sig_off = hashed + pad_to_64(hashed)
    cert_off = sig_off + round16(sig_len)
    total = cert_off + cert_len + pad_to_64(cert_off + cert_len)
    return dict(M=m, K=k, hashed=hashed, sig_off=sig_off, cert_off=cert_off, total=total)


class SecureImage:
    """The fields of one secure image, read from its bytes."""

    def __init__(self, img):
        self.img = img
        self.nonce = img[:8]
        (self.header_len, self.version, self.total, self.extent, self.entry, self.scramble_off,
         self.sigblock_off) = struct.unpack_from(">HHIIIII", img, 8)
        self.M = self.scramble_off - HEADER_SIZE
        (self.range_off, self.range_len, self.key_len, self.key_area) = struct.unpack_from(
            ">IIII", img, self.scramble_off)
        self.key = img[self.scramble_off + 16:self.scramble_off + 16 + self.key_area]
        (self.sig_off, self.sig_len, self.cert_off, self.cert_len) = struct.unpack_from(
            ">IIII", img, self.sigblock_off)
        self.hashed = img[:self.sigblock_off + 16]
        self.signature = img[self.sig_off:self.sig_off + self.sig_len]
        self.cert = img[self.cert_off:self.cert_off + self.cert_len]

    def memory_image(self):
        """The program's image from address 128, with the scrambling undone."""
        mem = bytearray(self.img[HEADER_SIZE:HEADER_SIZE + self.M])
        if self.range_len:
            start = self.range_off - HEADER_SIZE
            for i in range(start, start + self.range_len):
                mem[i] ^= self.key[(i - start) % 16]
        return bytes(mem)

    def layout_problems(self):
        """Every way the bytes differ from the layout their own sizes imply; empty when sound."""
        problems = []
        lay = expected_layout(self.M, self.key_area != 0, self.sig_len, self.cert_len)

        def want(what, got, expected):
            if got != expected:
                problems.append("%s: %r, expected %r" % (what, got, expected))

        want("header length", self.header_len, 24)
        want("version", self.version, 1)
        want("total", self.total, len(self.img))
        want("total from layout", self.total, lay["total"])
        want("signature block", self.sigblock_off, self.M + self.key_area + 48)
        want("signature offset", self.sig_off, lay["sig_off"])
        want("certificate offset", self.cert_off, lay["cert_off"])
        if self.key_area:
            want("key length", self.key_len, 16)
            want("key area", self.key_area, 16)
            want("range aligned", self.range_off % 16, 0)
            want("range length aligned", self.range_len % 16, 0)
            if not (HEADER_SIZE <= self.range_off and self.range_off + self.range_len <= HEADER_SIZE + self.M):
                problems.append("scrambled range outside the image")
        else:
            want("empty scrambling block", self.img[self.scramble_off:self.scramble_off + 16], bytes(16))
        hashed_end = self.sigblock_off + 16
        want("zeros before signature", self.img[hashed_end:self.sig_off], bytes(self.sig_off - hashed_end))
        sig_end = self.sig_off + self.sig_len
        want("zeros after signature", self.img[sig_end:self.cert_off], bytes(self.cert_off - sig_end))
        cert_end = self.cert_off + self.cert_len
        want("zeros after certificate", self.img[cert_end:], bytes(len(self.img) - cert_end))
        for name, value in (("total", self.total), ("extent", self.extent), ("entry", self.entry)):
            if value & 0x80000000:
                problems.append("%s has its top bit set" % name)
        return problems


def openssl(*args, input=None):
    return subprocess.run(["openssl", *args], input=input, capture_output=True, check=True).stdout


def verify_signature(image, cert_der, workdir):
    """True when openssl verifies the image's signature over its hashed part with the certificate's key."""
    cert_path = os.path.join(workdir, "verify-cert.der")
    data_path = os.path.join(workdir, "verify-data.bin")
    sig_path = os.path.join(workdir, "verify-sig.bin")
    pub_path = os.path.join(workdir, "verify-pub.pem")
    with open(cert_path, "wb") as f:
        f.write(cert_der)
    with open(data_path, "wb") as f:
        f.write(image.hashed)
    with open(sig_path, "wb") as f:
        f.write(image.signature)
    with open(pub_path, "wb") as f:
        f.write(openssl("x509", "-inform", "DER", "-in", cert_path, "-pubkey", "-noout"))
    result = subprocess.run(["openssl", "dgst", "-sha1", "-verify", pub_path, "-signature", sig_path, data_path],
                            capture_output=True)
    return result.returncode == 0 and b"Verified OK" in result.stdout


def openssl_signature(image, key_path, workdir):
    """What `openssl dgst -sha1 -sign` makes of the same hashed bytes."""
    data_path = os.path.join(workdir, "sign-data.bin")
    with open(data_path, "wb") as f:
        f.write(image.hashed)
    return openssl("dgst", "-sha1", "-sign", key_path, data_path)
