"""The Python module against the command: the same bytes, values, messages.

REC2CSV_BINARY names the command, REC2CSV_VALUES the C program that prints
the library's doubles (tests/consumer/values.c), REC2CSV_EXAMPLES the
folder of the example record.
"""
import concurrent.futures
import errno
import os
import pathlib
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import traceback

import numpy
import pytest

import rec2csv

BINARY = os.environ["REC2CSV_BINARY"]
VALUES = os.environ["REC2CSV_VALUES"]
EXAMPLES = os.environ["REC2CSV_EXAMPLES"]


def number_text(value):
    """The command's number rule: four digits rounded from the value's
    16-digit expansion, halves up, and a signed three-digit exponent."""
    if value == 0:
        return "0.000e+000"
    mantissa, exponent = ("%.15e" % abs(value)).split("e")
    digits = mantissa.replace(".", "")
    four, power = int(digits[:4]) + (digits[4] >= "5"), int(exponent)
    if four == 10000:
        four, power = 1000, power + 1
    sign = "-" if value < 0 else ""
    return (f"{sign}{four // 1000}.{four % 1000:03d}e"
            f"{'-' if power < 0 else '+'}{abs(power):03d}")


def lines_of(record):
    return "".join(f"{number_text(x)},{number_text(y)}\n"
                   for x, y in zip(record.x, record.y)).encode()


def bits(value):
    return struct.pack("<d", value)


def random_number(rng):
    kind = rng.random()
    if kind < 0.05:
        return rng.choice(["0", "-0", "0.0", "1e-320", "-4.9e-324"])
    if kind < 0.1:  # values that leave the double range in the products
        return f"{rng.uniform(-9, 9):.3f}e{rng.randint(305, 308)}"
    if kind < 0.55:  # the magnitudes instruments give
        return f"{rng.uniform(-100, 100):.{rng.randint(0, 8)}f}"
    return f"{rng.uniform(-10, 10):.{rng.randint(1, 17)}g}e{rng.randint(-300, 300)}"


def write_record(folder, name, rng):
    numbers = [random_number(rng) for _ in range(4)]
    if rng.random() < 0.02:  # a header cut short: its values from the name
        header = "short\n"
    else:
        header = f"{name} generated\nline 2\n\n" + "\n".join(numbers) + "\n"
    with open(os.path.join(folder, name + ".hdr"), "w") as f:
        f.write(header)
    low, high = sorted(rng.randint(0, 255) for _ in range(2))
    codes = bytes(rng.randint(low, high) for _ in range(512))
    with open(os.path.join(folder, name + ".dat"), "wb") as f:
        f.write(codes)


@pytest.fixture(scope="module")
def records(tmp_path_factory):
    """The example record and 3000 generated ones, each converted by the
    command, as (base, CSV bytes)."""
    folder = str(tmp_path_factory.mktemp("records"))
    shutil.copy(os.path.join(EXAMPLES, "RUN1.hdr"), folder)
    shutil.copy(os.path.join(EXAMPLES, "RUN1.dat"), folder)
    rng = random.Random(19)
    names = ["RUN1"] + [f"G{i:04d}" for i in range(3000)]
    for name in names[1:]:
        write_record(folder, name, rng)
    done = subprocess.run([BINARY] + names, cwd=folder, capture_output=True)
    assert done.returncode in (0, 132), done
    result = []
    for name in names:
        with open(os.path.join(folder, name + ".csv"), "rb") as f:
            result.append((os.path.join(folder, name), f.read()))
    return result


def test_values_print_as_the_command_writes_them(records):
    stopped = 0
    for base, csv in records:
        record = rec2csv.read(base)
        assert lines_of(record) == csv, base
        assert rec2csv.csv_text(record) == csv, base
        assert record.lines == csv.count(b"\n")
        assert record.overflow == (record.lines < 512)
        stopped += record.overflow
    # The table reaches the stop and the full records alike.
    assert 0 < stopped < len(records) // 2


def test_values_are_the_librarys_doubles_from_c(records):
    bases = [base for base, _ in records]
    printed = subprocess.run([VALUES] + bases, capture_output=True, text=True,
                             check=True).stdout.splitlines()
    at = 0
    for base in bases:
        record = rec2csv.read(base)
        assert printed[at] == f"lines {record.lines}", base
        for k in range(record.lines):
            x, y = printed[at + 1 + k].split()
            assert bits(float.fromhex(x)) == bits(record.x[k]), (base, k)
            assert bits(float.fromhex(y)) == bits(record.y[k]), (base, k)
        at += 1 + record.lines
    assert at == len(printed)


def test_example_record():
    record = rec2csv.read(os.path.join(EXAMPLES, "RUN1"))
    assert record.header == ("RUN1 example record",
                             "Decaying pulse, 512 samples of 8 bits",
                             "Generated for the rec2csv README")
    assert (record.x_origin, record.y_offset, record.x_step,
            record.y_scale) == (0.0, 0.5, 1e-6, 0.02)
    assert record.y[1] == -0.13999999999999999  # plain doubles: -0.14
    assert (18 * 0.02 - 0.5) != record.y[1]
    assert len(record.codes) == 512
    assert record.x.dtype.name == "float64" and len(record.x) == 512
    # Laid over the library's record, not copied.
    assert not record.x.flags.owndata and not record.y.flags.owndata
    assert not record.x.flags.writeable or record.x.base is not None


def test_convert_writes_the_commands_bytes(records, tmp_path):
    for base, csv in records[:200]:
        name = os.path.basename(base)
        for ending in (".hdr", ".dat"):
            shutil.copy(base + ending, tmp_path)
        target = str(tmp_path / name)
        try:
            rec2csv.convert(target, plot=True)
        except OverflowError as error:
            assert error.lines == csv.count(b"\n") < 512
        else:
            assert csv.count(b"\n") == 512
        assert (tmp_path / (name + ".csv")).read_bytes() == csv
        assert (tmp_path / (name + ".svg")).read_bytes().startswith(b"<?xml")


def run_command(folder, base):
    done = subprocess.run([BINARY, base], cwd=folder, capture_output=True)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


FAILURES = [
    # files laid out, the base name, the exception, the system's reason and
    # the file it names (None for a failure of the data)
    ({}, "NONE", FileNotFoundError, errno.ENOENT, "NONE.hdr"),
    ({"S.hdr": b"a\nb\nc\n0\n0\n1\n1\n"}, "S", FileNotFoundError,
     errno.ENOENT, "S.dat"),
    ({"S.hdr": b"a\nb\nc\n0\n0\n1\n1\n", "S.dat": bytes(511)}, "S", ValueError,
     None, None),
    ({"S.hdr": b"a\nb\nc\n0\n0\n1e306\n1\n", "S.dat": bytes(512)}, "S",
     OverflowError, None, None),
    # Windows refuses to put a file where a folder is as access denied.
    ({"S.hdr": b"a\nb\nc\n0\n0\n1\n1\n", "S.dat": bytes(512), "S.csv/": b""},
     "S", OSError, errno.EACCES if sys.platform == "win32" else errno.EISDIR,
     "S.csv"),
]

# The module's own class of each builtin exception that carries the system's
# reason; the others are raised as they are.
RAISED = {FileNotFoundError: rec2csv.NotFoundError, OSError: rec2csv.WriteError}


@pytest.mark.parametrize("files,base,exception,reason,filename", FAILURES)
def test_failures_raise_with_the_commands_messages(tmp_path, files, base,
                                                   exception, reason, filename):
    for name, data in files.items():
        if name.endswith("/"):
            (tmp_path / name).mkdir()
        else:
            (tmp_path / name).write_bytes(data)
    status, out, err = run_command(tmp_path, base)
    # The short headers' warnings are no part of the failure's message.
    err = "".join(line for line in err.splitlines(True)
                  if not line.startswith("rec2csv: warning: "))
    message = (out or err).strip()
    assert status == (132 if exception is OverflowError else 1)
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        with pytest.raises(exception) as raised:
            rec2csv.convert(base)
        assert type(raised.value) is RAISED.get(exception, exception)
        assert str(raised.value) == message
        if reason is not None:
            assert raised.value.errno == reason
            assert raised.value.strerror == os.strerror(reason)
            assert raised.value.filename == filename
            assert repr(raised.value) == \
                f"{RAISED[exception].__name__}({message!r})"
        if exception is OverflowError:
            assert raised.value.lines == 180
            assert (tmp_path / "S.csv").read_bytes().count(b"\n") == 180
        elif exception in (FileNotFoundError, ValueError):
            with pytest.raises(exception) as read_raised:
                rec2csv.read(base)
            assert str(read_raised.value) == message
            assert type(read_raised.value) is RAISED.get(exception, exception)
            if reason is not None:
                assert read_raised.value.errno == reason
                assert read_raised.value.filename == filename
            # The name as bytes gives the file's name as bytes.
            with pytest.raises(exception) as read_raised:
                rec2csv.read(os.fsencode(base))
            if reason is not None:
                assert read_raised.value.filename == os.fsencode(filename)
    finally:
        os.chdir(cwd)


def test_threads_convert_alongside(records, tmp_path):
    names = []
    for base, _ in records[:64]:
        for ending in (".hdr", ".dat"):
            shutil.copy(base + ending, tmp_path)
        names.append(os.path.basename(base))

    def convert(name):
        try:
            rec2csv.convert(str(tmp_path / name))
        except OverflowError:
            pass
        return (tmp_path / (name + ".csv")).read_bytes()

    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        written = list(pool.map(convert, names))
    assert written == [csv for _, csv in records[:64]]


def test_the_callers_buffers_are_let_go():
    """A bytearray lent to a call can grow afterwards: a buffer the native
    part did not release would refuse the resize with BufferError."""
    header = bytearray(b"RUN1\n\n\n0\n0.5\n1e-6\n0.02\n")
    codes = bytearray(512)
    assert rec2csv.read_bytes(header, codes).y[0] == -3.06
    header.extend(b"more")
    codes.extend(b"x")
    assert header.endswith(b"more") and len(codes) == 513


def test_without_numpy_the_values_are_memoryviews():
    script = ("import sys; sys.modules['numpy'] = None\n"
              "import rec2csv\n"
              f"r = rec2csv.read({os.path.join(EXAMPLES, 'RUN1')!r})\n"
              "assert isinstance(r.x, memoryview) and r.x.format == 'd'\n"
              "print(r.y[0], r.y[1], len(r.x), r.y.obj is r._buffer)\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True,
                          text=True, check=True)
    assert done.stdout == "-0.5 -0.13999999999999999 512 True\n"


def test_digits_give_the_commands_bytes(records, tmp_path):
    """csv_text(record, digits) and convert(..., digits) write what
    `rec2csv --digits N` does, and 17 digits read back as the doubles."""
    rng = random.Random(25)
    for base, _ in rng.sample(records, 40):
        record = rec2csv.read(base)
        digits = rng.randint(2, 17)
        name = os.path.basename(base)
        for ending in (".hdr", ".dat"):
            shutil.copy(base + ending, tmp_path)
        done = subprocess.run([BINARY, "--digits", str(digits), name],
                              cwd=tmp_path, capture_output=True)
        command = (tmp_path / (name + ".csv")).read_bytes()
        assert rec2csv.csv_text(record, digits=digits) == command
        if done.returncode != 0:
            continue
        rec2csv.convert(str(tmp_path / name), digits=17)
        lines = (tmp_path / (name + ".csv")).read_text().split()
        values = [float(v) for line in lines for v in line.split(",")]
        assert values[0::2] == [float(x) for x in record.x]
        assert values[1::2] == [float(y) for y in record.y]
    record = rec2csv.read(os.path.join(EXAMPLES, "RUN1"))
    assert rec2csv.csv_text(record, digits=4) == rec2csv.csv_text(record)
    for wrong in (1, 18, 4.0, True, "4"):
        with pytest.raises(ValueError):
            rec2csv.csv_text(record, digits=wrong)
        with pytest.raises(ValueError):
            rec2csv.convert(os.path.join(EXAMPLES, "RUN1"), digits=wrong)


STRICT_FAULTS = [
    # header bytes, the sample file's length, the command's message
    (b"a\nb\nc\nzero.5\n0\n1\n1\n1\n1\n", 512,
     "ERROR: improper header format in S.hdr, line 4"),
    (b"a\nb\nc\n0\n0\n1,5e-6\n0,02\n1\n1\n", 512,
     "ERROR: improper header format in S.hdr, line 6"),
    (b"", 512, "ERROR: improper header format in S.hdr, line 1"),
    (b"a\nb\nc\n0\n0\n1\n1\n1\n1\n", 100000,
     "ERROR: improper data format in S.dat"),
]


@pytest.mark.parametrize("header,length,message", STRICT_FAULTS)
def test_strict_refuses_as_the_command_does(tmp_path, header, length, message):
    codes = bytes(length)
    (tmp_path / "S.hdr").write_bytes(header)
    (tmp_path / "S.dat").write_bytes(codes)
    (tmp_path / "S.csv").write_bytes(b"old\n")
    done = subprocess.run([BINARY, "--strict", "S"], cwd=tmp_path,
                          capture_output=True)
    assert (done.returncode, done.stdout.decode().strip(), done.stderr) == \
        (1, message, b"")
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        for call in (lambda: rec2csv.convert("S", strict=True),
                     lambda: rec2csv.read("S", strict=True),
                     lambda: rec2csv.read_bytes(header, codes, "S.hdr", "S.dat",
                                                strict=True)):
            with pytest.raises(ValueError) as raised:
                call()
            assert str(raised.value) == message
        assert (tmp_path / "S.csv").read_bytes() == b"old\n"
        # Without strict, the same files read as the format always did.
        assert rec2csv.read("S").lines == 512
    finally:
        os.chdir(cwd)


def test_warnings_are_the_commands_as_values(tmp_path):
    """read(), read_bytes() and read_many() give, as values, the warning
    the command prints for each header that strict reading refuses, and
    None for the others and for a record that fails."""
    headers = {"W": b"a\nb\nc\n0\n0.5\nabc\n0.02\n512\n128\n",
               "C": b"a\nb\nc\n0\n0.5\n1e-6\n0,02\n512\n128\n",
               "E": b"", "S": b"a\nb\nc\n0\n0.5\n",
               "G": b"a\nb\nc\n0\n0.5\n1e-6\n0.02\n512\n128\n"}
    for name, header in headers.items():
        (tmp_path / (name + ".hdr")).write_bytes(header)
        (tmp_path / (name + ".dat")).write_bytes(bytes(512))
    names = list(headers) + ["MISSING"]
    done = subprocess.run([BINARY] + names, cwd=tmp_path, capture_output=True)
    printed = [line.decode().removeprefix("rec2csv: warning: ")
               for line in done.stderr.splitlines()]
    assert len(printed) == 4, done
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        many = rec2csv.read_many(names, threads=2)
        assert many.warnings == printed + [None, None]
        for name, warning in zip(names, many.warnings):
            if name in headers:
                assert rec2csv.read(name).warning == warning
                assert rec2csv.read_bytes(headers[name], bytes(512),
                                          name + ".hdr").warning == warning
        assert printed[0] == 'W.hdr, line 6: "abc" holds no number; x_step is 0'
        assert rec2csv.read("W", strict=False).warning == printed[0]
        assert rec2csv.read_many(["G", "W"], strict=False).warnings[0] is None
    finally:
        os.chdir(cwd)


def test_many_records_become_a_pandas_table_and_an_xarray_dataset(tmp_path):
    """read_many()'s values in long form in pandas, a record's lines alone
    and none of one that failed, and over (record, sample) in xarray with
    each record's values and header lines as coordinates."""
    pandas = pytest.importorskip("pandas")
    xarray = pytest.importorskip("xarray")
    (tmp_path / "O.hdr").write_bytes(b"o\n\n\n0\n0\n1\n1e307\n512\n128\n")
    (tmp_path / "O.dat").write_bytes(bytes(128 + i % 64 for i in range(512)))
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        names = [os.path.join(cwd, "examples/RUN1"), "NONE", "O"]
        many = rec2csv.read_many(names)
        lines = int(many.lines[2])
        assert 0 < lines < 512
        frame = many.to_pandas()
        assert isinstance(frame, pandas.DataFrame)
        assert list(frame.columns) == ["name", "i", "x", "y"]
        assert len(frame) == 512 + lines
        assert frame.name.tolist() == [names[0]] * 512 + ["O"] * lines
        assert frame.i.tolist() == list(range(512)) + list(range(lines))
        assert frame.y.tolist()[:512] == many.y[0].tolist()
        assert frame.x.tolist()[512:] == many.x[2, :lines].tolist()
        data = many.to_xarray()
        assert isinstance(data, xarray.Dataset)
        assert data.x.dims == ("record", "sample")
        assert data.y.shape == (3, 512)
        assert data.name.values.tolist() == names
        assert data.y_scale.values.tolist() == [0.02, 0.0, 1e307]
        assert data.line1.values.tolist() == ["RUN1 example record", "", "o"]
        assert data.y[0].values.tolist() == many.y[0].tolist()
        assert all(v != v for v in data.y[1].values.tolist())
        assert all(v != v for v in data.y[2, lines:].values.tolist())
    finally:
        os.chdir(cwd)


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX names are bytes")
def test_byte_paths_pass_through_unchanged(tmp_path):
    folder = os.fsencode(str(tmp_path)) + b"/\xff\xfe"
    os.mkdir(folder)
    for ending in (".hdr", ".dat"):
        shutil.copy(os.path.join(EXAMPLES, "RUN1" + ending),
                    os.fsdecode(folder + b"/RUN1" + ending.encode()))
    base = folder + b"/RUN1"
    record = rec2csv.read(base)
    assert record.lines == 512
    rec2csv.convert(base)
    with open(base + b".csv", "rb") as written:
        assert written.read() == rec2csv.csv_text(record)
    # The same name as text, as os.fsdecode gives it, names the same files.
    assert rec2csv.read(os.fsdecode(base)).lines == 512
    with pytest.raises(FileNotFoundError) as raised:
        rec2csv.read(folder + b"/NONE")
    assert str(raised.value) == (
        "ERROR: can't find file " + os.fsdecode(folder) + "/NONE.hdr")


def _opened_by_this_process(path):
    """How many of this process's descriptors are open on `path`."""
    count = 0
    for fd in os.listdir("/proc/self/fd"):
        try:
            count += os.readlink("/proc/self/fd/" + fd) == str(path)
        except OSError:
            pass
    return count


@pytest.mark.skipif(not os.path.isdir("/proc/self/fd"),
                    reason="needs a FIFO and /proc")
def test_the_record_buffer_is_pinned_for_the_whole_call(tmp_path):
    # The header is a FIFO held open for writing by this thread, so the
    # call waits inside the library, without the interpreter lock, until
    # this thread writes the header.
    fifo = tmp_path / "P.hdr"
    os.mkfifo(fifo)
    writer = os.open(fifo, os.O_RDWR)
    shutil.copy(os.path.join(EXAMPLES, "RUN1.dat"), tmp_path / "P.dat")
    buffer = bytearray(rec2csv._rec2csv.RECORD_SIZE)
    pool = concurrent.futures.ThreadPoolExecutor(1)
    try:
        reading = pool.submit(rec2csv._rec2csv.read_files,
                              str(tmp_path / "P"), buffer, False)
        for _ in range(6000):  # the call has opened the FIFO: 10 s at most
            if _opened_by_this_process(fifo) >= 2:
                break
            time.sleep(0.001)
        with pytest.raises(BufferError):
            buffer.extend(b"more")
        with pytest.raises(BufferError):
            del buffer[:]
        with open(os.path.join(EXAMPLES, "RUN1.hdr"), "rb") as header:
            os.write(writer, header.read())
    finally:
        os.close(writer)
    status = reading.result(timeout=60)[0]
    pool.shutdown()
    assert status == rec2csv._rec2csv.OK
    assert len(buffer) == rec2csv._rec2csv.RECORD_SIZE
    buffer.extend(b"more")  # free again once the call is done


def test_csv_text_writes_the_records_lines():
    record = rec2csv.read(os.path.join(EXAMPLES, "RUN1"))
    whole = rec2csv.csv_text(record)
    for lines in (0, 1, 100, 512):
        struct.pack_into("N", record._buffer, rec2csv._rec2csv.LINES, lines)
        text = rec2csv.csv_text(record)
        assert text == b"".join(whole.splitlines(keepends=True)[:lines])


def same_record(records, i, record):
    """Row i of read_many's result holds what read() gave, to the bit."""
    assert records.errors[i] is None
    assert records.lines[i] == record.lines
    assert bytes(records.x[i]) == bytes(memoryview(record.x)) + \
        bytes(8 * (512 - record.lines))
    assert bytes(records.y[i]) == bytes(memoryview(record.y)) + \
        bytes(8 * (512 - record.lines))
    assert bytes(records.codes[i]) == record.codes
    assert records.header[i] == record.header
    for name in ("x_origin", "y_offset", "x_step", "y_scale"):
        assert bits(getattr(records, name)[i]) == bits(getattr(record, name))
    assert records.overflow[i] == record.overflow


def test_read_many_stacks_what_read_gives_on_any_threads(records):
    bases = [base for base, _ in records]
    one = rec2csv.read_many(bases, threads=1)
    assert len(one) == len(bases) and one.names == bases
    assert one.x.shape == one.y.shape == one.codes.shape == (len(bases), 512)
    assert one.x.dtype.name == "float64" and one.codes.dtype.name == "uint8"
    assert one.lines.shape == one.y_scale.shape == (len(bases),)
    for i, base in enumerate(bases):
        same_record(one, i, rec2csv.read(base))
    assert 0 < sum(one.overflow) < len(bases) // 2
    for threads in (4, None):
        many = rec2csv.read_many(bases, threads=threads)
        for name in ("x", "y", "codes", "lines", "x_origin", "y_offset",
                     "x_step", "y_scale"):
            assert getattr(many, name).tobytes() == \
                getattr(one, name).tobytes(), (threads, name)
        assert many.header == one.header and many.errors == [None] * len(bases)


def test_read_many_keeps_each_records_failure(tmp_path):
    """A table of good and failing records, named as str, bytes and paths:
    each failure is the exception read() raises, with its message, and the
    others read as read() reads them."""
    nine = b"\n512\n128\n"  # lines 8 and 9, which strict reading wants
    laid_out = {
        "GOOD.hdr": b"good\n\n\n0\n0.5\n1e-6\n0.02" + nine,
        "GOOD.dat": bytes(range(256)) * 2,
        "NODAT.hdr": b"a\nb\nc\n0\n0\n1\n1" + nine,
        "SHORT.hdr": b"a\nb\nc\n0\n0\n1\n1" + nine, "SHORT.dat": bytes(511),
        "OVER.hdr": b"a\nb\nc\n0\n0\n1e306\n1" + nine, "OVER.dat": bytes(512),
        "LOOSE.hdr": b"a\nb\nc\n0\n0,5\n1\n1" + nine, "LOOSE.dat": bytes(512),
    }
    for name, data in laid_out.items():
        (tmp_path / name).write_bytes(data)
    folder = str(tmp_path)
    names = [folder + "/GOOD", os.fsencode(folder + "/NODAT"),
             tmp_path / "SHORT", folder + "/NONE", folder + "/OVER.hdr",
             os.fsencode(folder + "/LOOSE"), folder + "/GOOD"]
    for strict in (False, True):
        # Memory that held other values, for arrays made uninitialised.
        for _ in range(20):
            _ = (numpy.full((len(names), 512), 7.0),
                 numpy.full((len(names), 512), 1, numpy.uint8))
        many = rec2csv.read_many(names, threads=3, strict=strict)
        assert many.names == names
        for i, name in enumerate(names):
            try:
                record = rec2csv.read(name, strict=strict)
            except (OSError, ValueError) as error:
                assert type(many.errors[i]) is type(error), (strict, name)
                assert str(many.errors[i]) == str(error)
                assert many.header[i] is None and many.lines[i] == 0
                assert not many.x[i].any() and not many.codes[i].any()
                assert many.y_scale[i] == 0 and not many.overflow[i]
                # Each of the row's values is written, none left as the
                # memory held it: every column of x and y is +0.0, bit for
                # bit, and so are the scaling's values.
                for column in ("x", "y"):
                    row = getattr(many, column)[i]
                    stale = [c for c in range(512)
                             if row[c].tobytes() != bytes(8)]
                    assert stale == [], (strict, name, column, stale[:8])
                for value in ("x_origin", "y_offset", "x_step", "y_scale"):
                    assert getattr(many, value)[i].tobytes() == bytes(8), \
                        (strict, name, value)
            else:
                same_record(many, i, record)
        kinds = [type(e).__name__ if e else None for e in many.errors]
        assert kinds == [None, "NotFoundError", "ValueError",
                         "NotFoundError", None,
                         "ValueError" if strict else None, None]
        assert [e.errno for e in many.errors
                if isinstance(e, OSError)] == [errno.ENOENT] * 2
    assert many.lines[4] == 180 and many.overflow[4]


def test_read_many_of_nothing_and_its_arguments():
    empty = rec2csv.read_many([])
    assert len(empty) == 0 and empty.x.shape == (0, 512)
    assert empty.lines.shape == (0,) and empty.errors == [] == empty.header
    # Any iterable of names, a generator too.
    run1 = os.path.join(EXAMPLES, "RUN1")
    assert rec2csv.read_many(run1 for _ in range(3)).lines.tolist() == [512] * 3
    for wrong in (0, -1, True, 1.5, "2", 2 ** 32):
        with pytest.raises(ValueError):
            rec2csv.read_many([run1], threads=wrong)
    for wrong in ([None], [3], [run1 + "\0"]):
        with pytest.raises((TypeError, ValueError)):
            rec2csv.read_many(wrong)


def test_read_many_without_numpy_gives_memoryviews():
    script = ("import sys; sys.modules['numpy'] = None\n"
              "import rec2csv\n"
              f"base = {os.path.join(EXAMPLES, 'RUN1')!r}\n"
              "r = rec2csv.read_many([base, base + 'X'], threads=2)\n"
              "assert isinstance(r.x, memoryview) and r.x.shape == (2, 512)\n"
              "print(r.y[0, 1], r.lines.tolist(), r.y_scale.tolist(),\n"
              "      r.codes.format, r.overflow, type(r.errors[1]).__name__)\n"
              "e = rec2csv.read_many([])\n"
              "print(len(e.x), e.x.format, e.lines.format)\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True,
                          text=True, check=True)
    assert done.stdout == ("-0.13999999999999999 [512, 0] [0.02, 0.0] B "
                           "[False, False] NotFoundError\n0 d q\n")


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX links and names")
def test_find_yields_what_the_command_walks(tmp_path):
    """The names find() yields are those `rec2csv -r` converts, in its
    order: a tree with spaces, a newline and a leading dash in names, a link
    to a folder (not followed), a folder named like a header, a header
    without its sample file and one through a link."""
    tree = tmp_path / "tree"
    for folder in ("b sub/deep", "a", "-dash", "x.hdr", "empty"):
        (tree / folder).mkdir(parents=True)
    headers = ["Z", "b sub/R 2", "b sub/R 10", "b sub/deep/R\n3", "a/A",
               "-dash/-R", "x.hdr/IN", "b sub/ONLY"]
    header = (tmp_path / "GOOD.hdr")
    header.write_bytes(b"g\n\n\n0\n0.5\n1e-6\n0.02\n")
    for name in headers:
        shutil.copy(header, tree / (name + ".hdr"))
        if name != "b sub/ONLY":
            (tree / (name + ".dat")).write_bytes(bytes(range(256)) * 2)
    (tree / "notes.txt").write_bytes(b"")
    (tree / "link").symlink_to("b sub")
    (tree / "L.hdr").symlink_to(tmp_path / "GOOD.hdr")
    failed = tmp_path / "failed"
    done = subprocess.run([BINARY, "-r", f"--failed={failed}", "tree"],
                          cwd=tmp_path, capture_output=True)
    assert done.returncode == 1, done
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        found = list(rec2csv.find("tree"))
        # A folder's records in byte order, then its folders in turn.
        assert found == ["tree/" + n for n in (
            "L", "Z", "-dash/-R", "a/A", "b sub/ONLY", "b sub/R 10",
            "b sub/R 2", "b sub/deep/R\n3", "x.hdr/IN")]
        assert list(rec2csv.find(b"tree")) == [os.fsencode(n) for n in found]
        converted = [n for n in found if os.path.exists(n + ".csv")]
        failures = failed.read_bytes().split(b"\0")[:-1]
        # Every name the command met was either converted or failed.
        assert sorted(converted + [os.fsdecode(f) for f in failures]) == \
            sorted(found)
        assert [os.fsencode(n) for n in found
                if not os.path.exists(n + ".csv")] == failures
        # The failures' messages, in order, are the command's.
        many = rec2csv.read_many(found)
        said = "".join(f"{e}\n" for e in many.errors if e is not None)
        assert said == done.stdout.decode("utf-8", "surrogateescape")
        assert [os.fsencode(n) for n, e in zip(found, many.errors) if e] == \
            failures
    finally:
        os.chdir(cwd)


def as_other_than_root(check):
    """Runs `check` where permissions hold: as this user, or where that is
    root, in a child process that has become nobody; true where it held."""
    if os.geteuid() != 0:
        check()
        return True
    child = os.fork()
    if child == 0:
        status = 1
        try:
            os.setgroups([])
            os.setgid(65534)
            os.setuid(65534)
            check()
            status = 0
        except BaseException:
            traceback.print_exc()
        finally:
            os._exit(status)
    _, status = os.waitpid(child, 0)
    return os.waitstatus_to_exitcode(status) == 0


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX permissions")
def test_a_refused_write_gives_its_reason():
    """A folder that refuses the writes: WriteError, an OSError, with the
    command's message and EACCES, the CSV file's name and the text of the
    reason, as a PermissionError has them."""
    top = tempfile.mkdtemp()
    try:
        for ending in (".hdr", ".dat"):
            shutil.copy(os.path.join(EXAMPLES, "RUN1" + ending), top)
        os.chmod(top, 0o555)

        def check():
            with pytest.raises(OSError) as raised:
                rec2csv.convert(top + "/RUN1")
            error = raised.value
            assert type(error) is rec2csv.WriteError
            assert str(error) == f"ERROR: can't write file {top}/RUN1.csv"
            assert (error.errno, error.strerror, error.filename) == (
                errno.EACCES, os.strerror(errno.EACCES), f"{top}/RUN1.csv")

        assert as_other_than_root(check)
        assert not os.path.exists(top + "/RUN1.csv")
    finally:
        os.chmod(top, 0o700)
        shutil.rmtree(top)


def test_find_names_are_read_in_the_folders_it_listed(tmp_path):
    """A folder renamed into the place of one find() listed is not read
    through the names find() gave: read_many() and read() say the record
    there is not found, and a new find() lists the new folder."""
    for folder in ("data/sub", "other"):
        (tmp_path / folder).mkdir(parents=True)
    for base in ("data/A", "data/sub/C", "other/C"):
        for ending in (".hdr", ".dat"):
            shutil.copy(os.path.join(EXAMPLES, "RUN1" + ending),
                        tmp_path / (base + ending))
    names = rec2csv.find(tmp_path / "data")
    assert names == [f"{tmp_path}/data/A", f"{tmp_path}/data/sub/C"]
    (tmp_path / "data/sub").rename(tmp_path / "gone")
    (tmp_path / "other").rename(tmp_path / "data/sub")
    r = rec2csv.read_many(names, threads=2)
    assert r.errors[0] is None
    assert isinstance(r.errors[1], FileNotFoundError)
    assert str(r.errors[1]) == (
        f"ERROR: can't find file {tmp_path}/data/sub/C.hdr")
    with pytest.raises(FileNotFoundError):
        rec2csv.read(names[1])
    with pytest.raises(FileNotFoundError):
        rec2csv.convert(names[1])
    assert not (tmp_path / "data/sub/C.csv").exists()
    assert rec2csv.find(tmp_path / "data") == names
    assert rec2csv.read_many(names).errors == [None, None]


# An operator new that fails every allocation from the Nth on once armed by
# fail_new_after(N), preloaded into a Python of its own, so that every C++
# allocation of the module (and of the library in it) can be made to fail.
FAILING_NEW = r"""
#include <atomic>
#include <cstdlib>
#include <new>
static std::atomic<long> allowed{-1};
static std::atomic<int> refused{0};
extern "C" void fail_new_after(long count) {
  refused = 0;
  allowed = count;
}
extern "C" int new_refused() { return refused; }
void* operator new(std::size_t size) {
  for (long left = allowed.load(); left >= 0;) {
    if (left == 0) {
      refused = 1;
      throw std::bad_alloc();
    }
    if (allowed.compare_exchange_weak(left, left - 1)) break;
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
"""

# Each call with allocations failing from the Nth on, N = 0, 1, ... until
# one completes untouched: MemoryError, or the whole right result.
UNDER_FAILING_NEW = r"""
import ctypes, sys
import rec2csv
own = ctypes.CDLL(None)
arm, refused = own.fail_new_after, own.new_refused
arm.argtypes = [ctypes.c_long]
examples = sys.argv[1]
run1 = examples + "/RUN1"
calls = {
    "read_many": (lambda: rec2csv.read_many([run1] * 3, threads=2),
                  lambda r: r.errors == [None] * 3 and r.lines.tolist() == [512] * 3),
    "read": (lambda: rec2csv.read(run1), lambda r: r.lines == 512),
    "find": (lambda: rec2csv.find(examples),
             lambda r: r == [examples + "/LOGGER", run1]),
}
for name, (call, right) in calls.items():
    said = 0
    for count in range(100000):
        arm(count)
        try:
            result = call()
        except MemoryError:
            arm(-1)
            said += 1
            continue
        arm(-1)
        assert right(result), (name, count)
        if not refused():
            break
    assert said > 0, name
    print(name, said)
"""


def test_memory_that_cannot_be_had_is_memory_error(tmp_path):
    """Allocations of the library failing at any point raise MemoryError
    (or the call completes right), and never end the interpreter."""
    compiler = shutil.which("c++") or shutil.which("g++")
    if compiler is None or sys.platform != "linux":
        pytest.skip("needs a C++ compiler and Linux's LD_PRELOAD")
    source = tmp_path / "failing_new.cpp"
    source.write_text(FAILING_NEW)
    shim = tmp_path / "failing_new.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", str(shim),
                    str(source)], check=True)
    done = subprocess.run(
        [sys.executable, "-c", UNDER_FAILING_NEW, EXAMPLES],
        env=dict(os.environ, LD_PRELOAD=str(shim)), capture_output=True,
        text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    assert [line.split()[0] for line in done.stdout.splitlines()] == [
        "read_many", "read", "find"]


@pytest.mark.skipif(sys.platform == "win32", reason="POSIX permissions")
def test_find_refuses_what_is_no_folder():
    # A folder of its own that another user may enter.
    top = tempfile.mkdtemp()
    os.chmod(top, 0o755)
    try:
        with pytest.raises(FileNotFoundError) as raised:
            rec2csv.find(pathlib.Path(top) / "none")
        assert str(raised.value) == f"ERROR: can't find folder {top}/none"
        for name in ("R.hdr", "T.hdr", "shut/S.hdr"):
            os.makedirs(os.path.dirname(os.path.join(top, name)), exist_ok=True)
            open(os.path.join(top, name), "wb").close()
        with pytest.raises(NotADirectoryError):
            rec2csv.find(top + "/R.hdr")
        os.chmod(top + "/shut", 0)

        def check():
            # find() gives a list, so the folder it cannot read fails the
            # call itself.
            with pytest.raises(OSError) as raised:
                rec2csv.find(top)
            assert str(raised.value) == f"ERROR: can't read folder {top}/shut/"
            errors = []
            assert list(rec2csv.find(top.encode(), onerror=errors.append)) == \
                [top.encode() + b"/R", top.encode() + b"/T"]
            assert [str(e) for e in errors] == [str(raised.value)]

        assert as_other_than_root(check)
    finally:
        os.chmod(top + "/shut", 0o700)
        shutil.rmtree(top)
