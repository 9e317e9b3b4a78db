"""Records of 512 eight-bit samples, with the values rec2csv computes.

rec2csv scales each sample of a record exactly: the product and sum are
computed with a 64-bit significand and then rounded to a double, which
plain double arithmetic (and so numpy) does not reproduce. This module
gives those doubles themselves, the CSV text the command writes, and the
command's conversion, all from the converter's own code.

>>> import rec2csv
>>> record = rec2csv.read("examples/RUN1")
>>> record.lines, record.y_scale
(512, 0.02)
>>> [float(v) for v in record.y[:3]]  # not -0.14, as plain doubles give
[-0.5, -0.13999999999999999, 0.1]
>>> rec2csv.csv_text(record)[:46]
b'0.000e+000,-5.000e-001\\n1.000e-006,-1.400e-001\\n'
"""

import os
import struct

from . import _rec2csv

try:
    import numpy as _numpy
except ImportError:  # the arrays are memoryviews of doubles instead
    _numpy = None

__all__ = ["Record", "Records", "read", "read_many", "find", "read_bytes",
           "csv_text", "convert", "NotFoundError", "WriteError", "__version__"]
__version__ = _rec2csv.VERSION

_SAMPLES = _rec2csv.SAMPLES
_LINES = {8: "Q", 4: "I"}[_rec2csv.LINES_SIZE]


def _doubles(buffer, offset, count):
    """`count` doubles of `buffer` from `offset` on, without a copy."""
    if _numpy is not None:
        return _numpy.frombuffer(buffer, _numpy.float64, count, offset)
    return memoryview(buffer)[offset:offset + 8 * count].cast("d")


class Record:
    """One record's values, as the converter computes them.

    x and y hold the values of the CSV file's lines (numpy float64 arrays,
    or memoryviews of doubles where numpy is missing), laid over the
    library's own record without a copy; there are `lines` of each: 512,
    or fewer where a value left the double range, which stops the CSV file
    (then `overflow` is True). `header` holds the header's first three
    lines as text, `codes` the 512 raw sample codes, and x_origin,
    y_offset, x_step and y_scale the four scaling values. `warning` is
    None, or for a header that strict reading would refuse but that reads
    all the same, the warning the command prints for it (without its
    "rec2csv: warning: "), naming the line and the values taken.

    >>> r = read_bytes(b"title\\n\\n\\n0\\n0.5\\n1e-6\\n0.02\\n", bytes(512))
    >>> float(r.y[0]), float(r.x[511]), r.header, r.overflow
    (-3.06, 0.000511, ('title', '', ''), False)
    """

    __slots__ = ("_buffer", "x", "y", "lines", "header", "codes",
                 "x_origin", "y_offset", "x_step", "y_scale", "warning")

    def __init__(self, buffer, warning=b""):
        self._buffer = buffer
        self.warning = _message(warning) or None
        m = _rec2csv
        (self.lines,) = struct.unpack_from(_LINES, buffer, m.LINES)
        for name, offset in (("x_origin", m.X_ORIGIN), ("y_offset", m.Y_OFFSET),
                             ("x_step", m.X_STEP), ("y_scale", m.Y_SCALE)):
            setattr(self, name, struct.unpack_from("d", buffer, offset)[0])
        self.x = _doubles(buffer, m.X, self.lines)
        self.y = _doubles(buffer, m.Y, self.lines)
        self.codes = bytes(buffer[m.CODES:m.CODES + _SAMPLES])
        lengths = struct.unpack_from("3" + _LINES, buffer, m.TEXT_LENGTHS)
        self.header = tuple(
            bytes(buffer[m.TEXT + i * m.LINE_MAX:
                         m.TEXT + i * m.LINE_MAX + n]).decode(
                "utf-8", "surrogateescape")
            for i, n in enumerate(lengths))

    @property
    def overflow(self):
        """Whether a value beyond the double range stopped the lines."""
        return self.lines < _SAMPLES

    def __repr__(self):
        return (f"<rec2csv.Record {self.header[0]!r}: {self.lines} lines, "
                f"y_scale {self.y_scale!r}>")


def _message(said):
    return said.decode("utf-8", "surrogateescape").strip()


class _SystemReason:
    """What the module's errors of a file share: their text is the command's
    message, and errno, strerror and filename hold the system's reason and
    the file, as OSError has them (None where the system gave none)."""

    def __str__(self):
        return str(self.args[0]) if self.args else ""


class NotFoundError(_SystemReason, FileNotFoundError):
    """A record's file that cannot be found or read: the command's
    "ERROR: can't find file NAME", with the system's reason.

    >>> import errno
    >>> try:
    ...     read("examples/NONE")
    ... except FileNotFoundError as error:
    ...     print(error.errno == errno.ENOENT, error.strerror, error.filename)
    True No such file or directory examples/NONE.hdr
    """


class WriteError(_SystemReason, OSError):
    """An output that cannot be written: the command's
    "ERROR: can't write file NAME", with the system's reason (EEXIST, EACCES,
    ENOSPC, ...)."""


# The start of the message that names the file, for each status that has a
# reason, as the command words it.
_NAMED = {_rec2csv.NOT_FOUND: (NotFoundError, "ERROR: can't find file "),
          _rec2csv.CANT_WRITE: (WriteError, "ERROR: can't write file ")}


def _error(status, said, lines=0, reason=0, base=""):
    """The exception a call that ended with `status` raises; `reason` is the
    system's errno for it, and `base` the name the call was given, whose
    type (str or bytes) the exception's filename takes."""
    m = _rec2csv
    message = _message(said)
    if status in _NAMED:
        kind, start = _NAMED[status]
        error = kind(message)
        if reason:
            error.errno = reason
            error.strerror = os.strerror(reason)
        for line in reversed(message.splitlines()):
            if line.startswith(start):
                name = line[len(start):]
                error.filename = os.fsencode(name) if isinstance(
                    base, bytes) else name
                break
    elif status in (m.IMPROPER_DATA, m.IMPROPER_HEADER):
        error = ValueError(message)
    elif status == m.OVERFLOW:
        error = OverflowError(message)
        error.lines = lines
    elif status == m.NO_MEMORY:
        error = MemoryError(message)
    else:
        error = OSError(message)
    return error


def _raise(status, said, lines=0, reason=0, base=""):
    raise _error(status, said, lines, reason, base)


def _new_buffer():
    return bytearray(_rec2csv.RECORD_SIZE)


def read(base, strict=False):
    """The record BASE (BASE.hdr and BASE.dat) read as the command reads it.

    Raises NotFoundError (a FileNotFoundError, with the system's errno,
    strerror and filename) for a missing file and ValueError for a short
    sample file, with the command's message; a value beyond the double
    range is no error here: the record then has fewer lines. With `strict`
    the header and sample file are read as `rec2csv --strict` reads them,
    and ValueError also names a header line that holds more than its number
    or a sample file of more than 512 bytes.

    >>> bool(read("examples/RUN1").x[1] == 1e-6)
    True
    >>> read("examples/NONE")
    Traceback (most recent call last):
    ...
    rec2csv.NotFoundError: ERROR: can't find file examples/NONE.hdr
    """
    base = os.fspath(base)
    buffer = _new_buffer()
    status, said, reason = _rec2csv.read_files(base, buffer, bool(strict))
    if status not in (_rec2csv.OK, _rec2csv.OVERFLOW):
        _raise(status, said, reason=reason, base=base)
    return Record(buffer, b"" if strict else _rec2csv.files_warning(base))


def _bytes_like(data):
    """`data` itself where the native call can borrow its bytes for the call,
    else its bytes."""
    return data if isinstance(data, (bytes, bytearray, memoryview)) else bytes(data)


def read_bytes(header, codes, header_name="", sample_name="", strict=False):
    """A record from the bytes of its header file and sample file.

    `header_name` is the name the header would have been opened by: a header
    of fewer than four lines takes its values from it, as the command does.
    `strict` reads as read() does with it.

    >>> r = read_bytes(b"a\\nb\\nc\\n", bytes([128]) * 512, "2.5.hdr")
    >>> r.x_step, float(r.x[3])
    (2.5, 10.0)
    >>> read_bytes(b"a\\nb\\nc\\n0\\n0,5\\n1\\n1\\n1\\n1\\n", bytes(512),
    ...            "R.hdr").warning
    'R.hdr, line 5: "0,5" holds more than a number; y_offset is 0'
    >>> read_bytes(b"a\\nb\\nc\\n0\\n0,5\\n1\\n1\\n1\\n1\\n", bytes(512),
    ...            "R.hdr", strict=True)
    Traceback (most recent call last):
    ...
    ValueError: ERROR: improper header format in R.hdr, line 5
    """
    buffer = _new_buffer()
    status, said = _rec2csv.read_bytes(_bytes_like(header), header_name,
                                       _bytes_like(codes), sample_name, buffer,
                                       bool(strict))
    if status not in (_rec2csv.OK, _rec2csv.OVERFLOW):
        _raise(status, said)
    return Record(buffer, b"" if strict else _rec2csv.header_warning(
        _bytes_like(header), header_name))


def _check_digits(digits):
    if isinstance(digits, bool) or not isinstance(digits, int) or \
            not 2 <= digits <= 17:
        raise ValueError(f"digits must be an integer from 2 to 17, not {digits!r}")


def csv_text(record, digits=4):
    """The bytes of the record's CSV file, as the command writes them, with
    `digits` significant digits (2 to 17) as `--digits` writes them.

    >>> len(csv_text(read("examples/RUN1")).splitlines())
    512
    >>> csv_text(read("examples/RUN1"), digits=17)[:49]
    b'0.0000000000000000e+000,-5.0000000000000000e-001\\n'
    """
    _check_digits(digits)
    return _rec2csv.csv_text(record._buffer, digits)


def convert(base, plot=False, digits=4, strict=False):
    """Converts the record BASE as `rec2csv BASE` does (`--plot` with plot,
    `--digits` with digits, `--strict` with strict).

    Writes BASE.csv (and BASE.svg) and returns None, or raises with the
    command's message: NotFoundError (a FileNotFoundError) for a missing
    file, ValueError for a short sample file (or with strict, a header or
    sample file refused), OverflowError (whose `lines` attribute gives the
    lines written) where a value left the double range, and WriteError (an
    OSError) where an output cannot be written; the two errors of a file
    have the system's errno, strerror and filename, as OSError has them.
    The interpreter lock is released meanwhile.

    >>> import shutil, tempfile
    >>> folder = tempfile.mkdtemp()
    >>> for f in ("RUN1.hdr", "RUN1.dat"):
    ...     _ = shutil.copy("examples/" + f, folder)
    >>> convert(folder + "/RUN1")
    >>> open(folder + "/RUN1.csv", "rb").read() == csv_text(read("examples/RUN1"))
    True
    >>> shutil.rmtree(folder)
    """
    _check_digits(digits)
    base = os.fspath(base)
    status, said, lines, reason = _rec2csv.convert(base, bool(plot), digits,
                                                   bool(strict))
    if status != _rec2csv.OK:
        _raise(status, said, lines, reason, base)


_TYPES = {"d": "float64", "q": "int64", "B": "uint8"}


def _rows(format, shape):
    """The buffer the native part fills, every byte of it, and the array of
    `shape` over it: one numpy array, made empty (which gives a large one
    huge pages, far cheaper to fault in and let go than small ones), or a
    bytearray and a memoryview of it."""
    if _numpy is not None:
        array = _numpy.empty(shape, _TYPES[format])
        return array, array
    size = struct.calcsize(format)
    for n in shape:
        size *= n
    buffer = bytearray(size)
    # A memoryview cannot have a length of 0 in a shape of several.
    view = memoryview(buffer)
    return buffer, view.cast(format, shape) if size else view.cast(format)


class Records:
    """Many records' values, stacked: row i of each array is record i of
    the names read_many() was given.

    x and y are (n, 512) float64 arrays and codes an (n, 512) uint8 array;
    lines (int64), x_origin, y_offset, x_step and y_scale (float64) have one
    value a record, and header one tuple of three lines each, as a Record
    has them. Without numpy the arrays are memoryviews of those shapes
    (flat where there are no records).
    errors holds, for each record, None or the exception read() raises for
    it, with the same message; a failed record's row is zeros, with lines
    0 and header None. warnings holds, for each record, its Record's
    warning (None for one that failed), read from the headers again when
    first asked for.

    >>> r = read_many(["examples/RUN1", "examples/NONE"])
    >>> len(r), r.x.shape, float(r.y[0, 1]), r.errors[0]
    (2, (2, 512), -0.13999999999999999, None)
    >>> r.errors[1]
    NotFoundError("ERROR: can't find file examples/NONE.hdr")
    """

    __slots__ = ("names", "x", "y", "codes", "lines", "x_origin", "y_offset",
                 "x_step", "y_scale", "header", "errors", "_strict",
                 "_warnings")

    def __len__(self):
        return len(self.names)

    @property
    def overflow(self):
        """For each record, whether a value beyond the double range stopped
        its lines (never for a record that failed): a numpy bool array, or
        a list without numpy."""
        flags = [self.lines[i] < _SAMPLES and self.errors[i] is None
                 for i in range(len(self))]
        return flags if _numpy is None else _numpy.array(flags, bool)

    @property
    def warnings(self):
        """For each record, None or the warning of its header."""
        if self._warnings is None:
            self._warnings = [
                None if self._strict or error is not None else
                _message(_rec2csv.files_warning(name)) or None
                for name, error in zip(self.names, self.errors)]
        return self._warnings

    def _kept(self):
        """The records that were read, each with its lines."""
        return [(i, int(self.lines[i])) for i in range(len(self))
                if self.errors[i] is None]

    def to_pandas(self):
        """The values as a pandas DataFrame in long form, one row a line of
        a record that was read: name (as a str), i (the line, from 0), x
        and y. Needs pandas and numpy. For example, read_many(["examples/RUN1",
        "examples/NONE"]).to_pandas() has 512 rows, the columns name, i, x
        and y, and y -0.13999999999999999 in its second row.
        """
        import pandas
        kept = self._kept()
        rows = [_numpy.arange(n) for _, n in kept]
        names = [os.fsdecode(self.names[i]) for i, _ in kept]
        return pandas.DataFrame({
            "name": _numpy.repeat(names, [n for _, n in kept]),
            "i": _numpy.concatenate(rows) if rows else _numpy.empty(0, int),
            "x": _numpy.concatenate([self.x[i, :n] for i, n in kept])
            if kept else _numpy.empty(0),
            "y": _numpy.concatenate([self.y[i, :n] for i, n in kept])
            if kept else _numpy.empty(0),
        })

    def to_xarray(self):
        """The values as an xarray Dataset of x and y over (record, sample),
        NaN past a record's lines and for a record that failed, with the
        names, lines, the four scaling values and the header's three lines
        as coordinates of each record. Needs xarray and numpy. For example,
        read_many(["examples/RUN1"]).to_xarray() has x and y of the dims
        (record, sample), y[0, 1] -0.13999999999999999 and line1[0]
        "RUN1 example record".
        """
        import xarray
        x = _numpy.array(self.x, dtype=float, copy=True)
        y = _numpy.array(self.y, dtype=float, copy=True)
        for i in range(len(self)):
            n = int(self.lines[i]) if self.errors[i] is None else 0
            x[i, n:] = _numpy.nan
            y[i, n:] = _numpy.nan
        header = [h or ("", "", "") for h in self.header]
        coords = {
            "name": ("record", [os.fsdecode(n) for n in self.names]),
            "lines": ("record", _numpy.asarray(self.lines)),
            **{k: ("record", _numpy.asarray(getattr(self, k)))
               for k in ("x_origin", "y_offset", "x_step", "y_scale")},
            **{f"line{k + 1}": ("record", [h[k] for h in header])
               for k in range(3)},
        }
        return xarray.Dataset({"x": (("record", "sample"), x),
                               "y": (("record", "sample"), y)},
                              coords=coords)

    def __repr__(self):
        failed = sum(error is not None for error in self.errors)
        return f"<rec2csv.Records: {len(self)} records, {failed} failed>"


def read_many(names, threads=None, strict=False):
    """The records named (str, bytes or os.PathLike base names, as read()
    takes them) read as read() reads each, on `threads` threads (None: one
    per processor this process may run on) without the interpreter lock,
    into one Records. A record that fails raises nothing: its exception is
    in the result's errors. `strict` reads as read() does with it.

    >>> r = read_many(["examples/RUN1"] * 3, threads=2)
    >>> r.lines.tolist(), r.y_scale.tolist(), r.header[2][0]
    ([512, 512, 512], [0.02, 0.02, 0.02], 'RUN1 example record')
    """
    if threads is not None and (isinstance(threads, bool) or
                                not isinstance(threads, int) or
                                not 1 <= threads <= 0xFFFFFFFF):
        raise ValueError(f"threads must be None or a positive integer, "
                         f"not {threads!r}")
    names = list(names)
    count = len(names)
    x, r_x = _rows("d", (count, _SAMPLES))
    y, r_y = _rows("d", (count, _SAMPLES))
    codes, r_codes = _rows("B", (count, _SAMPLES))
    lines, r_lines = _rows("q", (count,))
    scaling, r_scaling = _rows("d", (4, count))
    header, failures = _rec2csv.read_many(names, bool(strict), threads or 0,
                                          x, y, lines, scaling, codes)
    r = Records()
    r.names = names
    r._strict, r._warnings = bool(strict), None
    r.x, r.y, r.codes, r.lines = r_x, r_y, r_codes, r_lines
    (r.x_origin, r.y_offset, r.x_step, r.y_scale) = (
        r_scaling[i] if _numpy is not None else
        memoryview(scaling)[8 * i * count:8 * (i + 1) * count].cast("d")
        for i in range(4))
    r.header = header
    r.errors = [None] * count
    for index, status, said, reason in failures:
        r.errors[index] = _error(status, said, reason=reason,
                                 base=os.fspath(names[index]))
    return r


def find(folder, onerror=None):
    """The base names of the records under `folder`, as `rec2csv -r FOLDER`
    converts them and in its order: each NAME.hdr that is not a folder, as
    NAME with the folder's path before it, a folder's own records before its
    folders, each in byte order, without following links to folders met on
    the way. Names are str for a str folder and bytes for a bytes one, as
    os.listdir gives them; read() and read_many() take either, and read
    each in the folder find() listed: a folder put in its place since is
    not read, and its records raise FileNotFoundError, as missing ones do.

    The folder is walked at once, into a list; a folder under it that
    cannot be listed raises OSError with the command's message, or, with
    `onerror`, is passed to it as that OSError and the walk goes on.
    A `folder` that is not one raises NotADirectoryError, or
    FileNotFoundError where it is missing.

    >>> find("examples")
    ['examples/LOGGER', 'examples/RUN1']
    """
    folder = os.fspath(folder)
    status, said, found = _rec2csv.find(folder)
    if status != _rec2csv.OK:
        missing = not os.path.exists(folder)
        raise (FileNotFoundError if missing else NotADirectoryError)(
            _message(said))
    return list(_found(found, isinstance(folder, str), onerror))


def _found(found, as_text, onerror):
    for status, name in found:
        if status == _rec2csv.OK:
            yield os.fsdecode(name) if as_text else name
            continue
        error = OSError(_message(b"ERROR: can't read folder " + name))
        if onerror is None:
            raise error
        onerror(error)
