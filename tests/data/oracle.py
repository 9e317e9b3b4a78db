"""An independent model of the converter's arithmetic and number text.

It computes each value exactly with fractions, rounds it to a 64-bit
significand and then to double, and writes the text from Python's own
correctly rounded 16-digit expansion. It produced the golden CSV files in
this folder; run it as `python3 oracle.py BASE [DIGITS]` to redo one from
BASE.hdr and BASE.dat (the header values are taken from lines 4 to 7), with
DIGITS significant digits (4 unless given).

`python3 oracle.py --digits-cases` writes digits_cases.txt, the rounding
edges of the text of every number of digits, from exact decimal arithmetic.
"""
import math
import random
import struct
import sys
from decimal import ROUND_HALF_EVEN, ROUND_HALF_UP, Decimal, localcontext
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


def csv(x_origin, y_offset, x_step, y_scale, codes, digits=4):
    text = fmt if digits == 4 else lambda v: fmt_digits(v, digits)
    lines = []
    for k, c in enumerate(codes[:512]):
        y = to_double(Fraction(c - 128) * Fraction(y_scale) - Fraction(y_offset))
        x = to_double(Fraction(k) * Fraction(x_step) + Fraction(x_origin))
        lines.append(text(x) + "," + text(y) + "\n")
    return "".join(lines)


def round_decimal(d, digits, rounding):
    """The nonzero Decimal d rounded to `digits` significant digits: (digit
    string, exponent of the first digit)."""
    with localcontext() as context:
        context.prec = digits
        context.rounding = rounding
        r = +d
    sign, ds, exp = r.as_tuple()
    text = "".join(map(str, ds)).ljust(digits, "0")[:digits]
    return text, exp + len(ds) - 1


def fmt_digits(v, n):
    """The text of v with n significant digits: up to 16 from the exactly
    rounded 16-digit expansion rounded half up, 17 from v itself."""
    if v == 0:
        return "0." + "0" * (n - 1) + "e+000"
    exact = Decimal(abs(v))
    if n == 17:
        ds, e = round_decimal(exact, 17, ROUND_HALF_EVEN)
    else:
        ds16, e16 = round_decimal(exact, 16, ROUND_HALF_EVEN)
        ds, e = round_decimal(Decimal(ds16[0] + "." + ds16[1:]), n, ROUND_HALF_UP)
        e += e16
    sign = "-" if v < 0 else ""
    esign = "-" if e < 0 else "+"
    return "%s%s.%se%s%03d" % (sign, ds[0], ds[1:], esign, abs(e))


def bits(v):
    return struct.unpack("<Q", struct.pack("<d", v))[0]


def neighbours(v, reach):
    b = bits(abs(v))
    out = []
    for step in range(-reach, reach + 1):
        if 0 <= b + step < 0x7FF0000000000000:
            out.append(struct.unpack("<d", struct.pack("<Q", b + step))[0])
    return out


def digits_cases():
    """Rows "N BITS TEXT": for every N from 2 to 17 the doubles around halves
    at N digits (random ones and those that carry into a new exponent, at
    small, middling and extreme exponents), the halves of the 16-digit
    expansion, exact binary halves, and the ends of the range."""
    rng = random.Random(20261224)
    rows = []
    ends = [5e-324, 1e-323, 2.2250738585072014e-308, 2.225073858507201e-308,
            1.7976931348623157e308, 1.0, 0.1, 0.0]
    for n in range(2, 18):
        values = []
        for v in ends:
            values += [v, -v]
        for e in (-320, -307, -300, -5, -1, 0, 1, 2, 15, 22, 300, 307):
            for mantissa in ["9" * (n - 1), "1" + "0" * (n - 2), None, None]:
                if mantissa is None:
                    mantissa = str(rng.randrange(10 ** (n - 1), 10 ** n))
                else:
                    mantissa = (mantissa + "9")[:n] if mantissa[0] == "9" else mantissa
                half = float(mantissa[0] + "." + mantissa[1:] + "5e" + str(e))
                if not math.isfinite(half) or half == 0:
                    continue
                values += neighbours(half, 2)
                # Half a unit of the 16th digit below a half of N digits,
                # where only the 16-digit expansion rounds up.
                if n <= 15:
                    below = mantissa[0] + "." + mantissa[1:] + "4" + "9" * (15 - n) + "5e" + str(e)
                    values += neighbours(float(below), 1)
        # Exact binary halves at N digits: m + 1/2 with N digits in m.
        for _ in range(3 if n < 17 else 0):
            m = rng.randrange(10 ** (n - 1), min(10 ** n, 2 ** 52))
            values += [m + 0.5, -(m + 0.5), (m + 0.5) / 1024]
        if n == 17:
            # Ties at 17 digits: odd m / 2^e whose exact value has 18
            # digits, the last a 5.
            for e in (2, 6, 10, 16, 22):
                low, high = -(-10 ** 17 // 5 ** e), 10 ** 18 // 5 ** e
                for _ in range(3):
                    v = (rng.randrange(low, min(high, 2 ** 53)) | 1) / 2 ** e
                    if len(str(Decimal(v)).replace(".", "").lstrip("0")) == 18:
                        values += neighbours(v, 1)
                        values += neighbours(v * 2.0 ** -900, 1)
        seen = set()
        for v in values:
            if bits(v) in seen:
                continue
            seen.add(bits(v))
            rows.append("%d %x %s" % (n, bits(v), fmt_digits(v, n)))
    return rows


if __name__ == "__main__" and sys.argv[1] == "--digits-cases":
    print("# N, the bits of a double in hexadecimal, and its text with N digits.")
    print("# Written by `python3 oracle.py --digits-cases`; see fmt_digits().")
    print("\n".join(digits_cases()))
elif __name__ == "__main__":
    base = sys.argv[1]
    lines = open(base + ".hdr", "rb").read().split(b"\n")
    values = [float(lines[i].decode().replace("d", "e").replace("D", "e")) for i in range(3, 7)]
    codes = open(base + ".dat", "rb").read()
    digits = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    sys.stdout.write(csv(*values, codes, digits))
