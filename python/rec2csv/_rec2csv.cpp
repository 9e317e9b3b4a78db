// The Python module's native part: the C interface of rec2csv.h called on
// a record structure held in a bytearray, which rec2csv/__init__.py lays
// its arrays over without copying. Every call into the library runs without
// the interpreter lock, so threads convert records in parallel.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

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
// (status, message)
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
  const char* path = path_in(base);
  Py_BEGIN_ALLOW_THREADS;
  status =
      strict != 0
          ? rec2csv_read_files_strict(path, record, message, sizeof message)
          : rec2csv_read_files(path, record, message, sizeof message);
  Py_END_ALLOW_THREADS;
  PyBuffer_Release(&view);
  Py_DECREF(base);
  return outcome(status, message);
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
// (status, message, lines)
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
  Py_BEGIN_ALLOW_THREADS;
  status = rec2csv_convert_with(path, flags, digits, &lines, message,
                                sizeof message);
  Py_END_ALLOW_THREADS;
  Py_DECREF(base);
  return Py_BuildValue("(iyn)", status, message,
                       static_cast<Py_ssize_t>(lines));
}

PyMethodDef methods[] = {
    {"read_files", read_files, METH_VARARGS,
     "read_files(base, record, strict) -> (status, message)"},
    {"read_bytes", read_bytes, METH_VARARGS,
     "read_bytes(header, header_name, codes, sample_name, record, strict) -> "
     "(status, message)"},
    {"csv_text", csv_text, METH_VARARGS, "csv_text(record, digits) -> bytes"},
    {"convert", convert, METH_VARARGS,
     "convert(base, plot, digits, strict) -> (status, message, lines)"},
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
