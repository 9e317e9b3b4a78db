"""An independent model of the converter's arithmetic and number text.

It computes each value exactly with fractions, rounds it to a 64-bit
significand and then to double, and writes the text from Python's own
correctly rounded 16-digit expansion. It produced the golden CSV files in
this folder; run it as `python3 oracle.py BASE` to redo one from BASE.hdr and
BASE.dat (the header values are taken from lines 4 to 7).
"""
import sys
from fractions import Fraction


def round_to_bits(q, bits):
    """q rounded to the nearest value with `bits` significant bits, ties to even."""
    if q == 0:
        return q
    sign = -1 if q < 0 else 1
    q = abs(q)
    e = q.numerator.bit_length() - q.denominator.bit_length()
    while Fraction(2) ** e > q:
        e -= 1
    while Fraction(2) ** (e + 1) <= q:
        e += 1
    # Subnormal doubles keep fewer bits.
    if bits == 53 and e < -1022:
        bits = 53 - (-1022 - e)
    unit = Fraction(2) ** (e - bits + 1)
    n, r = divmod(q, unit)
    if r * 2 > unit or (r * 2 == unit and n % 2 == 1):
        n += 1
    return sign * n * unit


def to_double(q):
    return float(round_to_bits(round_to_bits(q, 64), 53))


def fmt(v):
    if v == 0:
        return "0.000e+000"
    s = "%.15e" % abs(v)
    digits, exponent = s[0] + s[2:17], int(s[18:])
    n = int(digits[:4]) + (1 if digits[4] >= "5" else 0)
    if n == 10000:
        n, exponent = 1000, exponent + 1
    sign = "-" if v < 0 else ""
    esign = "-" if exponent < 0 else "+"
    return "%s%d.%03de%s%03d" % (sign, n // 1000, n % 1000, esign, abs(exponent))


def csv(x_origin, y_offset, x_step, y_scale, codes):
    lines = []
    for k, c in enumerate(codes[:512]):
        y = to_double(Fraction(c - 128) * Fraction(y_scale) - Fraction(y_offset))
        x = to_double(Fraction(k) * Fraction(x_step) + Fraction(x_origin))
        lines.append(fmt(x) + "," + fmt(y) + "\n")
    return "".join(lines)


if __name__ == "__main__":
    base = sys.argv[1]
    lines = open(base + ".hdr", "rb").read().split(b"\n")
    values = [float(lines[i].decode().replace("d", "e").replace("D", "e")) for i in range(3, 7)]
    codes = open(base + ".dat", "rb").read()
    sys.stdout.write(csv(*values, codes))
