#!/usr/bin/env python3
"""Independent check of the encrypted-value form: Twofish written out from its
published description (no code of the crypt library), checked first against the
published test vectors, then used the way the Twofish block method uses it.

usage: twofish_reference.py KEYFILE TAG PASSWORD [EXPECTED]
Prints TAG followed by the hexadecimal ciphertext of PASSWORD under the key of TAG
in KEYFILE; with EXPECTED, exits 1 unless the two are equal.
"""
import sys

# The 4-bit permutations of q0 and q1.
Q_T = (
    ((0x8, 0x1, 0x7, 0xD, 0x6, 0xF, 0x3, 0x2, 0x0, 0xB, 0x5, 0x9, 0xE, 0xC, 0xA, 0x4),
     (0xE, 0xC, 0xB, 0x8, 0x1, 0x2, 0x3, 0x5, 0xF, 0x4, 0xA, 0x6, 0x7, 0x0, 0x9, 0xD),
     (0xB, 0xA, 0x5, 0xE, 0x6, 0xD, 0x9, 0x0, 0xC, 0x8, 0xF, 0x3, 0x2, 0x4, 0x7, 0x1),
     (0xD, 0x7, 0xF, 0x4, 0x1, 0x2, 0x6, 0xE, 0x9, 0xB, 0x3, 0x0, 0x8, 0x5, 0xC, 0xA)),
    ((0x2, 0x8, 0xB, 0xD, 0xF, 0x7, 0x6, 0xE, 0x3, 0x1, 0x9, 0x4, 0x0, 0xA, 0xC, 0x5),
     (0x1, 0xE, 0x2, 0xB, 0x4, 0xC, 0x3, 0x7, 0x6, 0xD, 0xA, 0x5, 0xF, 0x9, 0x0, 0x8),
     (0x4, 0xC, 0x7, 0x5, 0x1, 0x6, 0x9, 0xA, 0x0, 0xE, 0xD, 0x8, 0x2, 0xB, 0x3, 0xF),
     (0xB, 0x9, 0x5, 0x1, 0xC, 0x3, 0xD, 0xE, 0x6, 0x4, 0x7, 0xF, 0x2, 0x0, 0x8, 0xA)),
)
MDS = ((0x01, 0xEF, 0x5B, 0x5B), (0x5B, 0xEF, 0xEF, 0x01), (0xEF, 0x5B, 0x01, 0xEF), (0xEF, 0x01, 0xEF, 0x5B))
MDS_POLY = 0x169  # x^8 + x^6 + x^5 + x^3 + 1
RS = ((0x01, 0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E),
      (0xA4, 0x56, 0x82, 0xF3, 0x1E, 0xC6, 0x68, 0xE5),
      (0x02, 0xA1, 0xFC, 0xC1, 0x47, 0xAE, 0x3D, 0x19),
      (0xA4, 0x55, 0x87, 0x5A, 0x58, 0xDB, 0x9E, 0x03))
RS_POLY = 0x14D  # x^8 + x^6 + x^3 + x^2 + 1
M32 = 0xFFFFFFFF


def ror4(x, n):
    return ((x >> n) | (x << (4 - n))) & 0xF


def rol(x, n):
    return ((x << n) | (x >> (32 - n))) & M32


def ror(x, n):
    return ((x >> n) | (x << (32 - n))) & M32


def q(which, x):
    t = Q_T[which]
    a0, b0 = x >> 4, x & 0xF
    a1 = a0 ^ b0
    b1 = a0 ^ ror4(b0, 1) ^ ((8 * a0) & 0xF)
    a2, b2 = t[0][a1], t[1][b1]
    a3 = a2 ^ b2
    b3 = a2 ^ ror4(b2, 1) ^ ((8 * a2) & 0xF)
    a4, b4 = t[2][a3], t[3][b3]
    return 16 * b4 + a4


def gf_mul(a, b, poly):
    r = 0
    while b:
        if b & 1:
            r ^= a
        a <<= 1
        if a & 0x100:
            a ^= poly
        b >>= 1
    return r


def to_bytes(word):
    return [(word >> (8 * i)) & 0xFF for i in range(4)]


def from_bytes(b):
    return b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24


def h(x, words):
    k = len(words)
    y = to_bytes(x)
    l = [to_bytes(w) for w in words]
    if k == 4:
        y = [q(1, y[0]) ^ l[3][0], q(0, y[1]) ^ l[3][1], q(0, y[2]) ^ l[3][2], q(1, y[3]) ^ l[3][3]]
    if k >= 3:
        y = [q(1, y[0]) ^ l[2][0], q(1, y[1]) ^ l[2][1], q(0, y[2]) ^ l[2][2], q(0, y[3]) ^ l[2][3]]
    y = [q(1, q(0, q(0, y[0]) ^ l[1][0]) ^ l[0][0]),
         q(0, q(0, q(1, y[1]) ^ l[1][1]) ^ l[0][1]),
         q(1, q(1, q(0, y[2]) ^ l[1][2]) ^ l[0][2]),
         q(0, q(1, q(1, y[3]) ^ l[1][3]) ^ l[0][3])]
    z = [0, 0, 0, 0]
    for i in range(4):
        for j in range(4):
            z[i] ^= gf_mul(MDS[i][j], y[j], MDS_POLY)
    return from_bytes(z)


class Twofish:
    def __init__(self, key):
        assert len(key) in (16, 24, 32)
        k = len(key) // 8
        m = [from_bytes(key[4 * i:4 * i + 4]) for i in range(2 * k)]
        me, mo = m[0::2], m[1::2]
        s = []
        for i in range(k):
            chunk = key[8 * i:8 * i + 8]
            s.append(from_bytes([gf_mul_row(RS[r], chunk) for r in range(4)]))
        self.s = list(reversed(s))
        rho = 0x01010101
        self.k = []
        for i in range(20):
            a = h((2 * i * rho) & M32, me)
            b = rol(h(((2 * i + 1) * rho) & M32, mo), 8)
            self.k.append((a + b) & M32)
            self.k.append(rol((a + 2 * b) & M32, 9))

    def g(self, x):
        return h(x, self.s)

    def encrypt(self, block):
        r = [from_bytes(block[4 * i:4 * i + 4]) ^ self.k[i] for i in range(4)]
        for rnd in range(16):
            t0 = self.g(r[0])
            t1 = self.g(rol(r[1], 8))
            f0 = (t0 + t1 + self.k[2 * rnd + 8]) & M32
            f1 = (t0 + 2 * t1 + self.k[2 * rnd + 9]) & M32
            r = [ror(r[2] ^ f0, 1), rol(r[3], 1) ^ f1, r[0], r[1]]
        c = [r[(i + 2) % 4] ^ self.k[i + 4] for i in range(4)]
        return bytes(sum((to_bytes(w) for w in c), []))


def gf_mul_row(row, chunk):
    v = 0
    for a, b in zip(row, chunk):
        v ^= gf_mul(a, b, RS_POLY)
    return v


# Published known answers: (key, plain text, cipher text).
VECTORS = (
    ("00000000000000000000000000000000", "00000000000000000000000000000000", "9F589F5CF6122C32B6BFEC2F2AE8C35A"),
    ("0123456789ABCDEFFEDCBA98765432100011223344556677", "00000000000000000000000000000000",
     "CFD1D2E5A9BE9CDF501F13B892BD2248"),
    ("0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF", "00000000000000000000000000000000",
     "37527BE0052334B89F0CFCCAE87CFA20"),
    ("0000000000000000000000000000000000000000000000000000000000000000", "00000000000000000000000000000000",
     "57FF739D4DC92C1BD7FC01700CC8216F"),
)


def self_check():
    for key, plain, cipher in VECTORS:
        got = Twofish(bytes.fromhex(key)).encrypt(bytes.fromhex(plain)).hex().upper()
        if got != cipher:
            sys.exit(f"twofish reference: published vector failed for key {key}: {got} != {cipher}")


def encrypted_value(key_hex, tag, password):
    cipher = Twofish(bytes.fromhex(key_hex))
    data = password.encode("latin-1")
    blocks = max(1, (len(data) + 15) // 16)
    data = data.ljust(16 * blocks, b"\0")
    out = []
    for b in range(blocks):
        block = data[16 * b:16 * b + 16]
        for _ in range(16):  # every block is encrypted sixteen times over
            block = cipher.encrypt(block)
        out.append(block.hex().upper())
    return tag + "".join(out)


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    keyfile, tag, password = sys.argv[1:4]
    self_check()
    keys = {}
    for line in open(keyfile, encoding="ascii"):
        line = line.rstrip()
        if line and not line.startswith("#"):
            name, _, value = line.partition(":")
            keys[name] = value
    value = encrypted_value(keys[tag], tag, password)
    print(value)
    if len(sys.argv) == 5 and value != sys.argv[4]:
        sys.exit(f"expected {sys.argv[4]}")


if __name__ == "__main__":
    main()
