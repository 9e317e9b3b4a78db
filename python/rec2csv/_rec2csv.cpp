// The Python module's native part: the C interface of rec2csv.h called on
// a record structure held in a bytearray, which rec2csv/__init__.py lays
// its arrays over without copying. Every call into the library runs without
// the interpreter lock, so threads convert records in parallel.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "rec2csv.h"

namespace {

// The record structure of a bytearray of sizeof(rec2csv_record) bytes, held
// exported in `view` for the whole call, so that no other thread can
// resize the bytearray while the library works on it without the
// interpreter lock. PyArg_ParseTuple's w* or y* fills `view`, which the
// caller releases; a failed check releases it and sets an exception.
rec2csv_record* record_in(Py_buffer& view) {
  if (view.len != static_cast<Py_ssize_t>(sizeof(rec2csv_record)) ||
      !PyByteArray_Check(view.obj)) {
    PyBuffer_Release(&view);
    PyErr_SetString(PyExc_TypeError, "not a record buffer");
    return nullptr;
  }
  return static_cast<rec2csv_record*>(view.buf);
}

// A path as the operating system takes it: PyUnicode_FSConverter turns str
// (and os.PathLike) into the file system's bytes and takes bytes as they
// are, so any name the command takes works here.
const char* path_in(PyObject* converted) {
  return PyBytes_AS_STRING(converted);
}

// (status, message) of a call.
PyObject* outcome(int status, const char* message) {
  return Py_BuildValue("(iy)", status, message);
}

// read_files(base: str | bytes, record: bytearray, strict: bool) ->
// (status, message, reason), the reason an errno value or 0
PyObject* read_files(PyObject*, PyObject* args) {
  PyObject* base = nullptr;
  Py_buffer view;
  int strict = 0;
  if (!PyArg_ParseTuple(args, "O&w*p", PyUnicode_FSConverter, &base, &view,
                        &strict)) {
    return nullptr;
  }
  rec2csv_record* record = record_in(view);
  if (record == nullptr) {
    Py_DECREF(base);
    return nullptr;
  }
  char message[REC2CSV_MESSAGE_MAX];
  int status = 0;
  int reason = 0;
  const char* path = path_in(base);
  const int flags = strict != 0 ? REC2CSV_STRICT : 0;
  Py_BEGIN_ALLOW_THREADS;
  status = rec2csv_read_files_reason(path, flags, record, message,
                                     sizeof message, &reason);
  Py_END_ALLOW_THREADS;
  PyBuffer_Release(&view);
  Py_DECREF(base);
  return Py_BuildValue("(iyi)", status, message, reason);
}

// read_bytes(header: bytes, header_name: str, codes: bytes, sample_name:
// str, record: bytearray, strict: bool) -> (status, message)
PyObject* read_bytes(PyObject*, PyObject* args) {
  Py_buffer header;
  Py_buffer codes;
  const char* header_name = nullptr;
  const char* sample_name = nullptr;
  Py_buffer view;
  int strict = 0;
  if (!PyArg_ParseTuple(args, "y*sy*sw*p", &header, &header_name, &codes,
                        &sample_name, &view, &strict)) {
    return nullptr;
  }
  const auto read = strict != 0 ? rec2csv_read_strict : rec2csv_read;
  rec2csv_record* record = record_in(view);
  PyObject* result = nullptr;
  if (record != nullptr) {
    char message[REC2CSV_MESSAGE_MAX];
    int status = 0;
    Py_BEGIN_ALLOW_THREADS;
    status = read(static_cast<const char*>(header.buf),
                  static_cast<std::size_t>(header.len), header_name,
                  static_cast<const unsigned char*>(codes.buf),
                  static_cast<std::size_t>(codes.len), sample_name, record,
                  message, sizeof message);
    Py_END_ALLOW_THREADS;
    PyBuffer_Release(&view);
    result = outcome(status, message);
  }
  PyBuffer_Release(&header);
  PyBuffer_Release(&codes);
  return result;
}

// header_warning(header: bytes, header_name: str) -> bytes
PyObject* header_warning(PyObject*, PyObject* args) {
  Py_buffer header;
  const char* header_name = nullptr;
  if (!PyArg_ParseTuple(args, "y*s", &header, &header_name)) return nullptr;
  char warning[REC2CSV_MESSAGE_MAX];
  Py_BEGIN_ALLOW_THREADS;
  static_cast<void>(rec2csv_header_warning(static_cast<const char*>(header.buf),
                                           static_cast<std::size_t>(header.len),
                                           header_name, warning,
                                           sizeof warning));
  Py_END_ALLOW_THREADS;
  PyBuffer_Release(&header);
  return PyBytes_FromString(warning);
}

// files_warning(base: str | bytes) -> bytes
PyObject* files_warning(PyObject*, PyObject* args) {
  PyObject* base = nullptr;
  if (!PyArg_ParseTuple(args, "O&", PyUnicode_FSConverter, &base)) {
    return nullptr;
  }
  char warning[REC2CSV_MESSAGE_MAX];
  const char* path = path_in(base);
  Py_BEGIN_ALLOW_THREADS;
  static_cast<void>(rec2csv_files_warning(path, warning, sizeof warning));
  Py_END_ALLOW_THREADS;
  Py_DECREF(base);
  return PyBytes_FromString(warning);
}

// csv_text(record: bytearray, digits: int) -> bytes
PyObject* csv_text(PyObject*, PyObject* args) {
  Py_buffer view;
  int digits = 4;
  if (!PyArg_ParseTuple(args, "y*i", &view, &digits)) return nullptr;
  const rec2csv_record* record = record_in(view);
  if (record == nullptr) return nullptr;
  // The text is made on the stack, without the interpreter lock, and
  // copied once into a bytes object of its length.
  char bytes[REC2CSV_CSV_DIGITS_MAX];
  std::size_t length = 0;
  int status = 0;
  Py_BEGIN_ALLOW_THREADS;
  status =
      rec2csv_csv_text_digits(record, digits, bytes, sizeof bytes, &length);
  Py_END_ALLOW_THREADS;
  PyBuffer_Release(&view);
  if (status != REC2CSV_OK) {
    PyErr_SetString(PyExc_RuntimeError, "the CSV text did not fit");
    return nullptr;
  }
  return PyBytes_FromStringAndSize(bytes, static_cast<Py_ssize_t>(length));
}

// convert(base: str | bytes, plot: bool, digits: int, strict: bool) ->
// (status, message, lines, reason)
PyObject* convert(PyObject*, PyObject* args) {
  PyObject* base = nullptr;
  int plot = 0;
  int digits = 4;
  int strict = 0;
  if (!PyArg_ParseTuple(args, "O&pip", PyUnicode_FSConverter, &base, &plot,
                        &digits, &strict)) {
    return nullptr;
  }
  const char* path = path_in(base);
  const int flags =
      (plot != 0 ? REC2CSV_PLOT : 0) | (strict != 0 ? REC2CSV_STRICT : 0);
  char message[REC2CSV_MESSAGE_MAX];
  std::size_t lines = 0;
  int status = 0;
  int reason = 0;
  Py_BEGIN_ALLOW_THREADS;
  status = rec2csv_convert_reason(path, flags, digits, &lines, message,
                                  sizeof message, &reason);
  Py_END_ALLOW_THREADS;
  Py_DECREF(base);
  return Py_BuildValue("(iyni)", status, message,
                       static_cast<Py_ssize_t>(lines), reason);
}

// A buffer of exactly `size` bytes that the call may write, or an exception.
bool sized(const Py_buffer& view, std::size_t size, const char* what) {
  if (static_cast<std::size_t>(view.len) == size) return true;
  PyErr_Format(PyExc_ValueError, "read_many: %s has the wrong size", what);
  return false;
}

// A record's header lines as read_many keeps them until the interpreter
// lock is back.
struct header_copy {
  char text[3][REC2CSV_LINE_MAX];
  std::size_t lengths[3];
};

// Where read_many's records go: row `index` of each array, and the header,
// status, reason and message of the record, each kept apart from the others' so
// that the threads write without a lock.
struct many_out {
  std::size_t count;
  double* x;
  double* y;
  long long* lines;
  double* scaling;  // x_origin, y_offset, x_step, y_scale: `count` of each
  unsigned char* codes;
  header_copy* headers;
  int* statuses;
  int* reasons;
  std::string* messages;
};

void keep_record(void* context, std::size_t index, int status, int reason,
                 const rec2csv_record* record, const char* message) {
  const many_out& out = *static_cast<const many_out*>(context);
  out.statuses[index] = status;
  out.reasons[index] = reason;
  const std::size_t row = index * REC2CSV_SAMPLES;
  if (status != REC2CSV_OK && status != REC2CSV_OVERFLOW) {
    // The arrays come uninitialised, so that large ones get huge pages: a
    // failed record's row is written as zeros.
    out.messages[index] = message;
    std::memset(out.x + row, 0, sizeof record->x);
    std::memset(out.y + row, 0, sizeof record->y);
    std::memset(out.codes + row, 0, sizeof record->codes);
    out.lines[index] = 0;
    for (std::size_t k = 0; k < 4; ++k) out.scaling[k * out.count + index] = 0;
    return;
  }
  std::memcpy(out.x + row, record->x, sizeof record->x);
  std::memcpy(out.y + row, record->y, sizeof record->y);
  std::memcpy(out.codes + row, record->codes, sizeof record->codes);
  out.lines[index] = static_cast<long long>(record->lines);
  out.scaling[index] = record->x_origin;
  out.scaling[out.count + index] = record->y_offset;
  out.scaling[2 * out.count + index] = record->x_step;
  out.scaling[3 * out.count + index] = record->y_scale;
  header_copy& h = out.headers[index];
  std::memcpy(h.text, record->text, sizeof h.text);
  std::memcpy(h.lengths, record->text_lengths, sizeof h.lengths);
}

// The header of a record read: its three lines as text, bytes that are not
// UTF-8 kept as surrogates, as os.fsdecode keeps them.
PyObject* header_of(const header_copy& h) {
  PyObject* header = PyTuple_New(3);
  for (Py_ssize_t i = 0; header != nullptr && i < 3; ++i) {
    PyObject* line = PyUnicode_DecodeUTF8(
        h.text[i], static_cast<Py_ssize_t>(h.lengths[i]), "surrogateescape");
    if (line == nullptr) {
      Py_CLEAR(header);
    } else {
      PyTuple_SET_ITEM(header, i, line);
    }
  }
  return header;
}

// The results of read_many once the records are read: the headers (None
// for a record that failed) and the failures as (index, status, message,
// reason).
PyObject* many_results(const many_out& out) {
  PyObject* headers = PyList_New(static_cast<Py_ssize_t>(out.count));
  PyObject* failures = PyList_New(0);
  for (std::size_t i = 0;
       headers != nullptr && failures != nullptr && i < out.count; ++i) {
    const int status = out.statuses[i];
    PyObject* header = nullptr;
    if (status == REC2CSV_OK || status == REC2CSV_OVERFLOW) {
      header = header_of(out.headers[i]);
    } else {
      Py_INCREF(Py_None);
      header = Py_None;
      PyObject* failure =
          Py_BuildValue("(niyi)", static_cast<Py_ssize_t>(i), status,
                        out.messages[i].c_str(), out.reasons[i]);
      if (failure == nullptr || PyList_Append(failures, failure) != 0) {
        Py_CLEAR(header);
      }
      Py_XDECREF(failure);
    }
    if (header == nullptr) {
      Py_CLEAR(headers);
    } else {
      PyList_SET_ITEM(headers, static_cast<Py_ssize_t>(i), header);
    }
  }
  if (headers == nullptr || failures == nullptr) {
    Py_XDECREF(headers);
    Py_XDECREF(failures);
    return nullptr;
  }
  return Py_BuildValue("(NN)", headers, failures);
}

// The names of read_many as the library takes them, each kept alive in
// `kept` (a new list of bytes) for the pointers in `bases`.
bool names_in(PyObject* names, PyObject*& kept,
              std::unique_ptr<const char*[]>& bases, std::size_t& count) {
  PyObject* fast = PySequence_Fast(names, "read_many: names must be a list");
  if (fast == nullptr) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(fast);
  count = static_cast<std::size_t>(n);
  kept = PyList_New(n);
  bases.reset(new (std::nothrow) const char*[count + 1]);
  bool good = kept != nullptr && bases != nullptr;
  if (kept != nullptr && bases == nullptr) PyErr_NoMemory();
  for (Py_ssize_t i = 0; good && i < n; ++i) {
    PyObject* name = nullptr;
    good = PyUnicode_FSConverter(PySequence_Fast_GET_ITEM(fast, i), &name) != 0;
    if (good) {
      PyList_SET_ITEM(kept, i, name);
      bases[static_cast<std::size_t>(i)] = path_in(name);
    }
  }
  Py_DECREF(fast);
  return good;
}

// read_many(names: list, strict: bool, threads: int, x, y, lines, scaling,
// codes: writable buffers of the rows) -> (headers, failures)
PyObject* read_many(PyObject*, PyObject* args) {
  PyObject* names = nullptr;
  int strict = 0;
  unsigned threads = 0;
  Py_buffer views[5];
  if (!PyArg_ParseTuple(args, "OpIw*w*w*w*w*", &names, &strict, &threads,
                        &views[0], &views[1], &views[2], &views[3],
                        &views[4])) {
    return nullptr;
  }
  PyObject* kept = nullptr;
  std::unique_ptr<const char*[]> bases;
  std::size_t n = 0;
  PyObject* result = nullptr;
  if (names_in(names, kept, bases, n) &&
      sized(views[0], n * REC2CSV_SAMPLES * sizeof(double), "x") &&
      sized(views[1], n * REC2CSV_SAMPLES * sizeof(double), "y") &&
      sized(views[2], n * sizeof(long long), "lines") &&
      sized(views[3], 4 * n * sizeof(double), "scaling") &&
      sized(views[4], n * REC2CSV_SAMPLES, "codes")) {
    std::unique_ptr<header_copy[]> headers(new (std::nothrow) header_copy[n]);
    std::unique_ptr<int[]> statuses(new (std::nothrow) int[n]);
    std::unique_ptr<int[]> reasons(new (std::nothrow) int[n]);
    std::unique_ptr<std::string[]> messages(new (std::nothrow) std::string[n]);
    if (headers == nullptr || statuses == nullptr || reasons == nullptr ||
        messages == nullptr) {
      PyErr_NoMemory();
    } else {
      const many_out out{n,
                         static_cast<double*>(views[0].buf),
                         static_cast<double*>(views[1].buf),
                         static_cast<long long*>(views[2].buf),
                         static_cast<double*>(views[3].buf),
                         static_cast<unsigned char*>(views[4].buf),
                         headers.get(),
                         statuses.get(),
                         reasons.get(),
                         messages.get()};
      const char* const* all = bases.get();
      const int flags = strict != 0 ? REC2CSV_STRICT : 0;
      int status = 0;
      Py_BEGIN_ALLOW_THREADS;
      status = rec2csv_read_many_reasons(all, n, flags, threads, keep_record,
                                         const_cast<many_out*>(&out));
      Py_END_ALLOW_THREADS;
      // Every row is written once the call has handed every record over.
      if (status == REC2CSV_NO_MEMORY) {
        PyErr_NoMemory();
      } else if (status != REC2CSV_OK) {
        PyErr_SetString(PyExc_RuntimeError,
                        "read_many: the records were not read");
      } else {
        result = many_results(out);
      }
    }
  }
  Py_XDECREF(kept);
  for (Py_buffer& view : views) PyBuffer_Release(&view);
  return result;
}

// What find's walk handed over, until the interpreter lock is back.
struct found_names {
  std::vector<int> statuses;
  std::string names;  // each name followed by a zero byte
};

void keep_name(void* context, int status, const char* name,
               std::size_t length) {
  auto& found = *static_cast<found_names*>(context);
  found.statuses.push_back(status);
  found.names.append(name, length).push_back('\0');
}

// find(folder: str | bytes) -> (status, message, [(status, name), ...])
PyObject* find(PyObject*, PyObject* args) {
  PyObject* folder = nullptr;
  if (!PyArg_ParseTuple(args, "O&", PyUnicode_FSConverter, &folder)) {
    return nullptr;
  }
  const char* path = path_in(folder);
  found_names found;
  char message[REC2CSV_MESSAGE_MAX];
  int status = 0;
  Py_BEGIN_ALLOW_THREADS;
  status = rec2csv_find(path, keep_name, &found, message, sizeof message);
  Py_END_ALLOW_THREADS;
  Py_DECREF(folder);
  if (status == REC2CSV_NO_MEMORY) return PyErr_NoMemory();
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(found.statuses.size()));
  std::size_t at = 0;
  for (std::size_t i = 0; list != nullptr && i < found.statuses.size(); ++i) {
    const std::size_t length = std::strlen(found.names.c_str() + at);
    PyObject* item =
        Py_BuildValue("(iy#)", found.statuses[i], found.names.c_str() + at,
                      static_cast<Py_ssize_t>(length));
    if (item == nullptr) {
      Py_CLEAR(list);
    } else {
      PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), item);
    }
    at += length + 1;
  }
  if (list == nullptr) return nullptr;
  return Py_BuildValue("(iyN)", status, message, list);
}

PyMethodDef methods[] = {
    {"read_files", read_files, METH_VARARGS,
     "read_files(base, record, strict) -> (status, message, reason)"},
    {"read_bytes", read_bytes, METH_VARARGS,
     "read_bytes(header, header_name, codes, sample_name, record, strict) -> "
     "(status, message)"},
    {"csv_text", csv_text, METH_VARARGS, "csv_text(record, digits) -> bytes"},
    {"header_warning", header_warning, METH_VARARGS,
     "header_warning(header, header_name) -> bytes"},
    {"files_warning", files_warning, METH_VARARGS,
     "files_warning(base) -> bytes"},
    {"convert", convert, METH_VARARGS,
     "convert(base, plot, digits, strict) -> "
     "(status, message, lines, reason)"},
    {"read_many", read_many, METH_VARARGS,
     "read_many(names, strict, threads, x, y, lines, scaling, codes) -> "
     "(headers, failures)"},
    {"find", find, METH_VARARGS,
     "find(folder) -> (status, message, [(status, name), ...])"},
    {nullptr, nullptr, 0, nullptr},
};

// The layout of the record structure, for the arrays laid over it.
bool add_layout(PyObject* m) {
  struct constant {
    const char* name;
    long value;
  };
  const constant constants[] = {
      {"RECORD_SIZE", static_cast<long>(sizeof(rec2csv_record))},
      {"X_ORIGIN", static_cast<long>(offsetof(rec2csv_record, x_origin))},
      {"Y_OFFSET", static_cast<long>(offsetof(rec2csv_record, y_offset))},
      {"X_STEP", static_cast<long>(offsetof(rec2csv_record, x_step))},
      {"Y_SCALE", static_cast<long>(offsetof(rec2csv_record, y_scale))},
      {"X", static_cast<long>(offsetof(rec2csv_record, x))},
      {"Y", static_cast<long>(offsetof(rec2csv_record, y))},
      {"LINES", static_cast<long>(offsetof(rec2csv_record, lines))},
      {"LINES_SIZE", static_cast<long>(sizeof(std::size_t))},
      {"CODES", static_cast<long>(offsetof(rec2csv_record, codes))},
      {"TEXT", static_cast<long>(offsetof(rec2csv_record, text))},
      {"TEXT_LENGTHS",
       static_cast<long>(offsetof(rec2csv_record, text_lengths))},
      {"LINE_MAX", REC2CSV_LINE_MAX},
      {"SAMPLES", REC2CSV_SAMPLES},
      {"OK", REC2CSV_OK},
      {"NOT_FOUND", REC2CSV_NOT_FOUND},
      {"IMPROPER_DATA", REC2CSV_IMPROPER_DATA},
      {"IMPROPER_HEADER", REC2CSV_IMPROPER_HEADER},
      {"CANT_WRITE", REC2CSV_CANT_WRITE},
      {"OVERFLOW", REC2CSV_OVERFLOW},
      {"NO_MEMORY", REC2CSV_NO_MEMORY},
  };
  for (const constant& c : constants) {
    if (PyModule_AddIntConstant(m, c.name, c.value) != 0) return false;
  }
  return PyModule_AddStringConstant(m, "VERSION", rec2csv_version()) == 0;
}

// The module's constants, set as each interpreter creates its module.
int set_constants(PyObject* m) { return add_layout(m) ? 0 : -1; }

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(set_constants)},
    {0, nullptr},
};

// Initialised in two phases, as the standard library's small modules are:
// the definition first, then the constants in the exec slot. The module
// keeps no state of its own.
PyModuleDef module = {
    PyModuleDef_HEAD_INIT,
    "rec2csv._rec2csv",
    "The native part of rec2csv: the library's C interface.",
    0,
    methods,
    slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__rec2csv(void) { return PyModuleDef_Init(&module); }
