// The compiled half of qx_mark: the library's own GetScore, compiled into the
// extension, called over whole arrays with the interpreter lock released; and
// the batch engine of `qxmark batch`, run by `python -m qx_mark`.
//
// Everything here takes int32 values exactly as GetScore does (the raw
// interface); validation and conversion of Python values live in _api.py.
// A grade leaves this module as its code, the label's position in the
// library's label table (lowest grade first), found again from the bytes
// GetScore wrote, so the library stays the only place that picks a label.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <QX_Mark.h>
#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/os.h"
#include "csv/reader.h"
#include "csv/splitter.h"
#include "grades.h"
#include "grading/arguments.h"
#include "grading/attempt.h"
#include "grading/batch.h"
#include "grading/cell.h"
#include "grading/columns.h"
#include "grading/detect.h"
#include "grading/encoding.h"
#include "grading/grader.h"
#include "grading/labels.h"
#include "grading/messages.h"
#include "grading/pieces.h"
#include "grading/tables.h"
#include "grading/utf16.h"

namespace {

namespace g = qx_mark::grading;

// UTF-8 bytes the engine wrote as a str.
PyObject* Text(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

// lang as the engine reads a language's name; false with ValueError set.
bool LangOf(const char* name, g::Lang* lang) {
  if (g::ParseLang(name, std::strlen(name), lang)) return true;
  PyErr_Format(PyExc_ValueError, "lang must be 'en' or 'ja', not '%s'", name);
  return false;
}

// Label bytes (as GetScore writes them into a zeroed buffer) to label code,
// by the engine's own lookup (the batch summary's).
qx_mark::grading::LabelTexts* gLabels;

// The code of the label GetScore wrote, or -1 if it is none of the table's
// (which would mean the table and GetScore disagree).
inline int LabelCode(const unsigned char (&label)[16]) {
  const qx_mark::grading::LabelText* text = gLabels->Of(label);
  return text == nullptr ? -1 : text->grade;
}

// One input: n values, or a single value that stands for all of them, each
// an int32 or an int64 that must lie within [low, high] to be graded.
struct Operand {
  Py_buffer view{};
  bool held = false;
  const char* data = nullptr;
  Py_ssize_t itemsize = 0;  // 4 or 8
  Py_ssize_t step = 0;      // 1, or 0 for a single value
  long long low = 0, high = 0;

  ~Operand() {
    if (held) PyBuffer_Release(&view);
  }
};

// The size of the buffer's integers, 4 or 8, or 0 for any other format.
Py_ssize_t IntegerSize(const Py_buffer& view) {
  if (view.format == nullptr) return 0;
  const char* f = view.format;
  if (*f == '@' || *f == '=') ++f;
  if (f[1] != '\0') return 0;
  if (view.itemsize == 4 && f[0] == 'i') return 4;
  if (view.itemsize == 8 && (f[0] == 'l' || f[0] == 'q')) return 8;
  return 0;
}

bool TakeInput(PyObject* object, PyObject* bounds, const char* name, Py_ssize_t n, Operand* out) {
  if (!PyArg_ParseTuple(bounds, "LL", &out->low, &out->high)) return false;
  if (out->low < INT32_MIN || out->high > INT32_MAX || out->low > out->high) {
    PyErr_Format(PyExc_ValueError, "%s: bounds must lie within 32 bits", name);
    return false;
  }
  if (PyObject_GetBuffer(object, &out->view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) return false;
  out->held = true;
  out->itemsize = IntegerSize(out->view);
  const Py_ssize_t count = out->itemsize > 0 ? out->view.len / out->itemsize : -1;
  if (count != n && count != 1) {
    PyErr_Format(PyExc_ValueError,
                 "%s: expected a contiguous int32 or int64 buffer of %zd or 1 values", name, n);
    return false;
  }
  out->data = static_cast<const char*>(out->view.buf);
  out->step = count == n ? 1 : 0;
  return true;
}

// Values [k, k + m) of op as int32 into out; false if one lies outside the
// bounds. The checks are folded into one flag so the copy stays a straight
// loop.
template <typename T>
bool LoadAs(const Operand& op, Py_ssize_t k, Py_ssize_t m, int32_t* out) {
  const T* p = reinterpret_cast<const T*>(op.data) + k * op.step;
  bool outside = false;
  if (op.step == 0) {
    outside = *p < op.low || *p > op.high;
    for (Py_ssize_t i = 0; i < m; ++i) out[i] = static_cast<int32_t>(*p);
  } else {
    for (Py_ssize_t i = 0; i < m; ++i) {
      outside |= (p[i] < op.low) | (p[i] > op.high);
      out[i] = static_cast<int32_t>(p[i]);
    }
  }
  return !outside;
}

bool Load(const Operand& op, Py_ssize_t k, Py_ssize_t m, int32_t* out) {
  return op.itemsize == 4 ? LoadAs<int32_t>(op, k, m, out) : LoadAs<int64_t>(op, k, m, out);
}

bool TakeOutput(PyObject* object, const char* name, Py_ssize_t itemsize, Py_buffer* view) {
  if (PyObject_GetBuffer(object, view, PyBUF_C_CONTIGUOUS | PyBUF_WRITABLE | PyBUF_FORMAT) != 0) {
    return false;
  }
  if (view->itemsize != itemsize) {
    PyBuffer_Release(view);
    PyErr_Format(PyExc_ValueError, "%s: expected %zd-byte items", name, itemsize);
    return false;
  }
  return true;
}

constexpr int kInputs = 6;  // total, errors1..3, duration, ladder: GetScore's order

// The six inputs' buffers, each of n values or one, with their bounds;
// false with an exception set.
bool TakeInputs(PyObject* inputs, PyObject* bounds, Py_ssize_t n, Operand (&ops)[kInputs]) {
  static const char* const kNames[kInputs] = {"total",   "errors1",  "errors2",
                                              "errors3", "duration", "ladder"};
  for (int i = 0; i < kInputs; ++i) {
    if (!TakeInput(PyTuple_GET_ITEM(inputs, i), PyTuple_GET_ITEM(bounds, i), kNames[i], n,
                   &ops[i])) {
      return false;
    }
  }
  return true;
}

// How a grading pass ended: the first input found with a value outside its
// bounds, and where GetScore wrote a label not in the table (-1: none).
struct GradeOutcome {
  int outside = -1;
  Py_ssize_t unknownLabel = -1;
};

// GetScore on attempts [0, n) of ops, scores into out and label codes into
// code; stops at the first fault. Touches no Python object, so it runs
// without the interpreter lock.
GradeOutcome GradeAll(const Operand (&ops)[kInputs], Py_ssize_t n, int32_t* out, uint8_t* code) {
  GradeOutcome outcome;
  // A block of each input is loaded and checked first, then graded: the
  // loads stay straight loops and the values stay in cache.
  constexpr Py_ssize_t kBlock = 1024;  // 40 KiB of stack
  int32_t v[kInputs][kBlock];
  unsigned char labels[kBlock][16];
  for (Py_ssize_t k = 0; k < n; k += kBlock) {
    const Py_ssize_t m = n - k < kBlock ? n - k : kBlock;
    for (int i = 0; i < kInputs; ++i) {
      if (!Load(ops[i], k, m, v[i])) {
        outcome.outside = i;
        return outcome;
      }
    }
    // The labels are read back only after the whole block is graded:
    // GetScore stores a label in narrower pieces than the words it is
    // read in, and reading it right after the call would wait for them.
    std::memset(labels, 0, sizeof labels);
    for (Py_ssize_t j = 0; j < m; ++j) {
      out[k + j] = GetScore(v[0][j], v[1][j], v[2][j], v[3][j], 0, 0, v[4][j], v[5][j], labels[j]);
    }
    for (Py_ssize_t j = 0; j < m; ++j) {
      const int c = LabelCode(labels[j]);
      if (c < 0) {
        outcome.unknownLabel = k + j;
        return outcome;
      }
      code[k + j] = static_cast<uint8_t>(c);
    }
  }
  return outcome;
}

PyObject* GradeInto(PyObject*, PyObject* args) {
  PyObject* inputs;
  PyObject* bounds;
  PyObject* scoresObject;
  PyObject* codesObject;
  if (!PyArg_ParseTuple(args, "O!O!OO:grade_into", &PyTuple_Type, &inputs, &PyTuple_Type, &bounds,
                        &scoresObject, &codesObject)) {
    return nullptr;
  }
  if (PyTuple_GET_SIZE(inputs) != kInputs || PyTuple_GET_SIZE(bounds) != kInputs) {
    PyErr_SetString(PyExc_ValueError, "grade_into takes six inputs and six bounds");
    return nullptr;
  }
  Py_buffer scores, codes;
  if (!TakeOutput(scoresObject, "scores", 4, &scores)) return nullptr;
  if (!TakeOutput(codesObject, "codes", 1, &codes)) {
    PyBuffer_Release(&scores);
    return nullptr;
  }
  const Py_ssize_t n = scores.len / 4;
  Operand ops[kInputs];
  bool ok = codes.len == n;
  if (!ok) PyErr_SetString(PyExc_ValueError, "scores and codes differ in length");
  ok = ok && TakeInputs(inputs, bounds, n, ops);
  GradeOutcome outcome;
  if (ok) {
    auto* out = static_cast<int32_t*>(scores.buf);
    auto* code = static_cast<uint8_t*>(codes.buf);
    Py_BEGIN_ALLOW_THREADS;
    outcome = GradeAll(ops, n, out, code);
    Py_END_ALLOW_THREADS;
    if (outcome.unknownLabel >= 0) {
      PyErr_Format(PyExc_RuntimeError, "GetScore wrote a label not in the table at index %zd",
                   outcome.unknownLabel);
      ok = false;
    }
  }
  PyBuffer_Release(&scores);
  PyBuffer_Release(&codes);
  if (!ok) return nullptr;
  return PyLong_FromLong(outcome.outside);
}

PyObject* GetScoreRaw(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 6) {
    PyErr_Format(PyExc_TypeError, "get_score takes 6 arguments (%zd given)", nargs);
    return nullptr;
  }
  int32_t v[6];
  for (int i = 0; i < 6; ++i) {
    const long x = PyLong_AsLong(args[i]);
    if (x == -1 && PyErr_Occurred()) return nullptr;
    if (x < INT32_MIN || x > INT32_MAX) {
      PyErr_SetString(PyExc_OverflowError, "get_score takes int32 values");
      return nullptr;
    }
    v[i] = static_cast<int32_t>(x);
  }
  unsigned char label[16] = {};
  const int32_t score = GetScore(v[0], v[1], v[2], v[3], 0, 0, v[4], v[5], label);
  const int c = LabelCode(label);
  if (c < 0) {
    PyErr_SetString(PyExc_RuntimeError, "GetScore wrote a label not in the table");
    return nullptr;
  }
  PyObject* result = PyTuple_New(2);
  PyObject* first = PyLong_FromLong(score);
  PyObject* second = PyLong_FromLong(c);
  if (result == nullptr || first == nullptr || second == nullptr) {
    Py_XDECREF(result);
    Py_XDECREF(first);
    Py_XDECREF(second);
    return nullptr;
  }
  PyTuple_SET_ITEM(result, 0, first);
  PyTuple_SET_ITEM(result, 1, second);
  return result;
}

PyObject* Labels(PyObject*, PyObject*) {
  PyObject* labels = PyTuple_New(qx_mark::kGradeCount);
  if (labels == nullptr) return nullptr;
  for (int code = 0; code < qx_mark::kGradeCount; ++code) {
    const qx_mark::GradeLabel& l = qx_mark::kGradeLabels[static_cast<std::size_t>(code)];
    PyObject* bytes = PyBytes_FromStringAndSize(l.text, l.length);
    if (bytes == nullptr) {
      Py_DECREF(labels);
      return nullptr;
    }
    PyTuple_SET_ITEM(labels, code, bytes);
  }
  return labels;
}

PyObject* Tables(PyObject*, PyObject*) { return Text(g::TablesJson()); }

namespace say {

using qx_mark::grading::message::Id;

const struct {
  const char* key;
  Id id;
} kTexts[] = {
    {"position", Id::kValuePosition},
    {"missing", Id::kValueMissing},
    {"missing-masked", Id::kValueMissingMasked},
    {"not-number", Id::kValueNotNumber},
    {"not-whole", Id::kValueNotWhole},
    {"not-finite", Id::kValueNotFinite},
    {"outside", Id::kValueOutside},
    {"duration-outside", Id::kValueDurationOutside},
    {"not-integers", Id::kValuesNotIntegers},
    {"not-ladders", Id::kValuesNotLadders},
    {"not-ladder", Id::kValueNotLadder},
};

// The text of key in lang, args[first..] (each a str) filling it in.
PyObject* Text(qx_mark::grading::Lang lang, PyObject* args, Py_ssize_t first) {
  const Py_ssize_t n = PyTuple_GET_SIZE(args);
  if (n < first + 1 || n > first + 6) {
    PyErr_SetString(PyExc_TypeError, "say takes a key and up to five texts");
    return nullptr;
  }
  const char* key = PyUnicode_AsUTF8(PyTuple_GET_ITEM(args, first));
  if (key == nullptr) return nullptr;
  std::string texts[5];
  for (Py_ssize_t i = first + 1; i < n; ++i) {
    Py_ssize_t size;
    const char* text = PyUnicode_AsUTF8AndSize(PyTuple_GET_ITEM(args, i), &size);
    if (text == nullptr) return nullptr;
    texts[i - first - 1].assign(text, static_cast<std::size_t>(size));
  }
  for (const auto& t : kTexts) {
    if (std::strcmp(key, t.key) != 0) continue;
    const std::string said = qx_mark::grading::message::Say(
        lang, t.id, {texts[0], texts[1], texts[2], texts[3], texts[4]});
    return ::Text(said);
  }
  PyErr_Format(PyExc_ValueError, "say: no text %s", key);
  return nullptr;
}

}  // namespace say

// The texts of the package's own checks, from the engine's catalogue, in
// English as Python's exceptions are: say(key, *args), each arg a str.
PyObject* SayValue(PyObject*, PyObject* args) {
  return say::Text(qx_mark::grading::Lang::kEn, args, 0);
}

// grade_frame's cells, read as qxmark batch reads a row's fields: the
// integer grammar, the ladder letter, the defaults of empty optional cells,
// the duration's range and the row error's text all come from the engine.

// What is wrong with one cell; the codes cross into Python as small ints
// (the module's FIELD_* constants): the engine's CellFault, and two of a
// frame's own.
enum FieldFault : uint8_t {
  kFieldOk = static_cast<uint8_t>(g::CellFault::kNone),
  kFieldEmpty = static_cast<uint8_t>(g::CellFault::kEmpty),
  kFieldNotInteger = static_cast<uint8_t>(g::CellFault::kNotInteger),
  kFieldTooWide = static_cast<uint8_t>(g::CellFault::kTooWide),
  kFieldGrouping = static_cast<uint8_t>(g::CellFault::kBadGrouping),
  kFieldDuration = static_cast<uint8_t>(g::CellFault::kDuration),
  kFieldLadder = static_cast<uint8_t>(g::CellFault::kLadder),
  kFieldMissing,  // None: NaN, None or NA in the frame
  kFieldNotText,  // neither a str nor None: for the caller to put into words
};

enum FieldKind : int { kCount, kDuration, kLadder };

// A str's UTF-8 bytes, held by the str itself when it has them (every str
// without lone surrogates), else in *scratch with the surrogates kept as
// their (invalid) three-byte forms, which the grammar refuses and the
// messages escape. False with an exception set on failure.
bool Utf8Of(PyObject* text, std::string* scratch, const char** p, std::size_t* n) {
  Py_ssize_t size;
  if ((*p = PyUnicode_AsUTF8AndSize(text, &size)) != nullptr) {
    *n = static_cast<std::size_t>(size);
    return true;
  }
  PyErr_Clear();
  PyObject* bytes = PyUnicode_AsEncodedString(text, "utf-8", "surrogatepass");
  if (bytes == nullptr) return false;
  scratch->assign(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  *p = scratch->data();
  *n = scratch->size();
  return true;
}

// One cell: p[0..n), or p null for a missing value, which is an empty
// cell to the optional columns and a fault of its own to the counts.
FieldFault ReadField(FieldKind kind, const char* p, std::size_t n, int32_t* value) {
  if (p == nullptr && kind == kCount) return kFieldMissing;
  const g::Column column = kind == kDuration ? g::kDuration
                           : kind == kLadder ? g::kLadder
                                             : g::kTotal;
  return static_cast<FieldFault>(g::ReadCellUnpadded(column, p, n, g::CellRules{}, value));
}

// ladder_select(name) -> 0, 1 or None: a ladder's name (str, or bytes
// taken as UTF-8) read by the command's grammar for a ladder cell (a or b
// in either case, half- or full-width, spaces around), without its default
// for a blank cell: None for anything that names no ladder.
PyObject* LadderSelect(PyObject*, PyObject* name) {
  std::string scratch;
  const char* p;
  std::size_t n;
  if (PyBytes_Check(name)) {
    p = PyBytes_AS_STRING(name);
    n = static_cast<std::size_t>(PyBytes_GET_SIZE(name));
  } else if (!PyUnicode_Check(name)) {
    Py_RETURN_NONE;
  } else if (!Utf8Of(name, &scratch, &p, &n)) {
    return nullptr;
  }
  int32_t select;
  if (!g::ParseLadder(p, n, &select)) Py_RETURN_NONE;
  return PyLong_FromLong(select);
}

PyObject* ReadFields(PyObject*, PyObject* args) {
  PyObject* cells;
  int kind;
  if (!PyArg_ParseTuple(args, "Oi:read_fields", &cells, &kind)) return nullptr;
  if (kind < kCount || kind > kLadder) {
    PyErr_SetString(PyExc_ValueError, "read_fields: kind is FIELD_COUNT, _DURATION or _LADDER");
    return nullptr;
  }
  PyObject* seq = PySequence_Fast(cells, "read_fields takes a sequence");
  if (seq == nullptr) return nullptr;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
  PyObject* values = PyBytes_FromStringAndSize(nullptr, n * 4);
  PyObject* faults = PyBytes_FromStringAndSize(nullptr, n);
  bool ok = values != nullptr && faults != nullptr;
  std::string text;
  for (Py_ssize_t i = 0; i < n && ok; ++i) {
    PyObject* cell = PySequence_Fast_GET_ITEM(seq, i);
    int32_t value = 0;
    FieldFault fault = kFieldNotText;
    if (cell == Py_None) {
      fault = ReadField(static_cast<FieldKind>(kind), nullptr, 0, &value);
    } else if (PyUnicode_Check(cell)) {
      const char* p;
      std::size_t size;
      ok = Utf8Of(cell, &text, &p, &size);
      if (!ok) break;
      fault = ReadField(static_cast<FieldKind>(kind), p, size, &value);
    }
    std::memcpy(PyBytes_AS_STRING(values) + 4 * i, &value, 4);
    PyBytes_AS_STRING(faults)[i] = static_cast<char>(fault);
  }
  Py_DECREF(seq);
  if (!ok) {
    Py_XDECREF(values);
    Py_XDECREF(faults);
    return nullptr;
  }
  return Py_BuildValue("(NN)", values, faults);
}

// The row error qxmark batch writes for a cell with that fault, text being
// the cell as written (str) for the faults that quote it, in the language
// lang names ("en" or "ja"; the column named by its own name, which the
// message turns into its Japanese label).
PyObject* FieldError(PyObject*, PyObject* args) {
  namespace message = qx_mark::grading::message;
  int fault;
  const char* name;
  PyObject* cell;
  const char* langName = "en";
  if (!PyArg_ParseTuple(args, "isU|s:field_error", &fault, &name, &cell, &langName)) return nullptr;
  g::Lang lang = g::Lang::kEn;
  if (!LangOf(langName, &lang)) return nullptr;
  const char* column = name;
  int named = -1;
  for (int c = 0; c < g::kColumnCount; ++c) {
    if (std::strcmp(name, g::kColumnNames[c]) == 0) {
      column = message::ColumnWord(lang, c);
      named = c;
    }
  }
  std::string scratch;
  const char* p;
  std::size_t n;
  if (!Utf8Of(cell, &scratch, &p, &n)) return nullptr;
  const qx_mark::csv::Field field{p, n};
  std::string why;
  if (fault == kFieldMissing) {
    why = message::MissingValue(lang, column);
  } else if (fault > kFieldOk && fault < kFieldMissing) {
    if (named < 0) {
      PyErr_Format(PyExc_ValueError, "field_error: %s is no column", name);
      return nullptr;
    }
    why =
        g::CellError(lang, static_cast<g::Column>(named), static_cast<g::CellFault>(fault), field);
  } else {
    PyErr_Format(PyExc_ValueError, "field_error: %d is no fault", fault);
    return nullptr;
  }
  return Text(why);
}

// user_lang() -> "en" or "ja": the language the command's messages take
// from the environment when no --lang is given.
PyObject* UserLang(PyObject*, PyObject*) {
  return PyUnicode_FromString(qx_mark::cli::os::UserLang() == g::Lang::kJa ? "ja" : "en");
}

// The engine's constants that Python states too, and the version.
bool AddConstants(PyObject* module) {
  const struct {
    const char* name;
    long value;
  } constants[] = {
      {"DEFAULT_DURATION", g::kDefaultDuration},
      {"MIN_DURATION", g::kMinDuration},
      {"MAX_DURATION", g::kMaxDuration},
      {"FIELD_COUNT", kCount},
      {"FIELD_DURATION", kDuration},
      {"FIELD_LADDER", kLadder},
      {"FIELD_OK", kFieldOk},
      {"FIELD_EMPTY", kFieldEmpty},
      {"FIELD_MISSING", kFieldMissing},
      {"FIELD_NOT_INTEGER", kFieldNotInteger},
      {"FIELD_TOO_WIDE", kFieldTooWide},
      {"FIELD_DURATION_RANGE", kFieldDuration},
      {"FIELD_LADDER_NAME", kFieldLadder},
      {"FIELD_NOT_TEXT", kFieldNotText},
      {"FIELD_GROUPING", kFieldGrouping},
  };
  for (const auto& c : constants) {
    if (PyModule_AddIntConstant(module, c.name, c.value) != 0) return false;
  }
  // The ladders' names: {name: selector}, and the name of the default.
  PyObject* names = PyDict_New();
  if (names == nullptr) return false;
  const char* defaultName = nullptr;
  for (const g::LadderName& l : g::kLadderNames) {
    PyObject* select = PyLong_FromLong(l.select);
    const int added = select == nullptr ? -1 : PyDict_SetItemString(names, l.name, select);
    Py_XDECREF(select);
    if (added != 0) {
      Py_DECREF(names);
      return false;
    }
    if (defaultName == nullptr && l.select == g::kDefaultLadder) defaultName = l.name;
  }
  if (PyModule_AddObject(module, "LADDER_NAMES", names) != 0) {
    Py_DECREF(names);
    return false;
  }
  return PyModule_AddStringConstant(module, "DEFAULT_LADDER", defaultName) == 0 &&
         PyModule_AddStringConstant(module, "__version__", QX_MARK_VERSION) == 0;
}

// --- a run in pieces, graded on a cluster ------------------------------------
//
// The Dask recipe runs `qxmark batch` with its rows graded elsewhere, as the
// page's workers grade them: split_start reads a file's header, as the
// command would with the same words, and gives what is written before the
// rows and the header's bytes; split_next cuts the next piece of whole
// records; grade_piece, on any worker, grades a piece by the header's bytes
// and gives its output and a report; split_add takes the reports back in
// input order, and split_finish closes the run. The outputs, joined in
// order, are the command's bytes, and the diagnostics its stderr.

// A file's bytes from where it was opened, for the reader and splitter.
class FileSource : public qx_mark::csv::Source {
 public:
  explicit FileSource(std::FILE* file) : file_(file) {}
  std::ptrdiff_t Read(char* buffer, std::size_t capacity) override {
    const std::size_t n = std::fread(buffer, 1, capacity, file_);
    if (n == 0 && std::ferror(file_)) {
      if (errno == 0) errno = EIO;
      return -1;
    }
    read_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  uint64_t read() const { return read_; }

 private:
  std::FILE* file_;
  uint64_t read_ = 0;
};

// What a run's source has given, kept while the header is read: the bytes a
// worker needs to read the header as the run did.
class KeepingSource : public qx_mark::csv::Source {
 public:
  explicit KeepingSource(std::FILE* file) : file_(file) {}
  std::ptrdiff_t Read(char* buffer, std::size_t capacity) override {
    const std::ptrdiff_t n = file_.Read(buffer, capacity);
    if (keeping_ && n > 0) kept_.append(buffer, static_cast<std::size_t>(n));
    return n;
  }
  void StopKeeping() { keeping_ = false; }
  const std::string& kept() const { return kept_; }

 private:
  FileSource file_;
  bool keeping_ = true;
  std::string kept_;
};

class BytesSource : public qx_mark::csv::Source {
 public:
  BytesSource(const char* data, std::size_t size) : data_(data), left_(size) {}
  std::ptrdiff_t Read(char* buffer, std::size_t capacity) override {
    const std::size_t n = capacity < left_ ? capacity : left_;
    std::memcpy(buffer, data_, n);
    data_ += n;
    left_ -= n;
    return static_cast<std::ptrdiff_t>(n);
  }

 private:
  const char* data_;
  std::size_t left_;
};

struct SplitRun {
  ~SplitRun() {
    run.reset();
    if (file != nullptr) std::fclose(file);
  }
  std::string program;
  g::BatchCommand command;
  std::FILE* file = nullptr;
  std::unique_ptr<KeepingSource> input;
  qx_mark::csv::StringSink output;
  qx_mark::csv::StringSink diagnostics;
  std::unique_ptr<g::PieceRun> run;
  std::string piece;
  bool finished = false;
};

constexpr const char* kSplitRunName = "qx_mark.SplitRun";

void FreeSplitRun(PyObject* capsule) {
  delete static_cast<SplitRun*>(PyCapsule_GetPointer(capsule, kSplitRunName));
}

SplitRun* SplitRunOf(PyObject* capsule) {
  auto* run = static_cast<SplitRun*>(PyCapsule_GetPointer(capsule, kSplitRunName));
  if (run != nullptr && run->finished) {
    PyErr_SetString(PyExc_ValueError, "the run is finished");
    return nullptr;
  }
  return run;
}

// Each word of a list as the bytes the process was given (str words are
// encoded back as the interpreter decoded them, surrogateescape included);
// false with an exception set, notList its text when list is no sequence.
bool WordsOf(PyObject* list, const char* notList, std::vector<std::string>* words) {
  PyObject* seq = PySequence_Fast(list, notList);
  if (seq == nullptr) return false;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i) {
    PyObject* bytes = nullptr;
    if (!PyUnicode_FSConverter(PySequence_Fast_GET_ITEM(seq, i), &bytes)) {
      Py_DECREF(seq);
      return false;
    }
    words->emplace_back(PyBytes_AS_STRING(bytes),
                        static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
  }
  Py_DECREF(seq);
  return true;
}

// The words read as `qxmark batch` reads them, for a run that grades; help,
// --version and usage errors raise ValueError with the command's text.
bool BatchWordsOf(const std::string& program, PyObject* list, g::Lang lang,
                  g::BatchCommand* command) {
  std::vector<std::string> words;
  if (!WordsOf(list, "words must be a list of str", &words)) return false;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  *command = g::ParseBatchCommand(static_cast<int>(words.size()), argv.data(), lang);
  switch (command->action) {
    case g::BatchCommand::kGrade:
      return true;
    case g::BatchCommand::kHelp:
      PyErr_SetString(PyExc_ValueError, g::BatchUsage(program, command->lang).c_str());
      return false;
    case g::BatchCommand::kVersion:
      PyErr_SetString(PyExc_ValueError, g::VersionText());
      return false;
    case g::BatchCommand::kUsageError:
      PyErr_SetString(PyExc_ValueError,
                      g::UsageErrorMessage(program, command->error, command->lang).c_str());
      return false;
  }
  return false;
}

PyObject* Bytes(const std::string& bytes) {
  return PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
}

// Takes what a run wrote to its output and diagnostics since last asked.
PyObject* Drained(SplitRun* run, PyObject* first) {
  if (first == nullptr) return nullptr;
  PyObject* result = Py_BuildValue(
      "(Ny#y#)", first, run->output.text.data(), static_cast<Py_ssize_t>(run->output.text.size()),
      run->diagnostics.text.data(), static_cast<Py_ssize_t>(run->diagnostics.text.size()));
  run->output.text.clear();
  run->diagnostics.text.clear();
  return result;
}

PyObject* SplitStart(PyObject*, PyObject* args) {
  const char* program;
  PyObject* words;
  PyObject* pathObject;
  Py_ssize_t pieceBytes;
  const char* langName;
  if (!PyArg_ParseTuple(args, "sOO&ns:split_start", &program, &words, PyUnicode_FSConverter,
                        &pathObject, &pieceBytes, &langName)) {
    return nullptr;
  }
  const std::string path(PyBytes_AS_STRING(pathObject));
  Py_DECREF(pathObject);
  g::Lang lang;
  if (!LangOf(langName, &lang)) return nullptr;
  if (pieceBytes < 1) {
    PyErr_SetString(PyExc_ValueError, "split_start: piece_bytes >= 1");
    return nullptr;
  }
  auto run = std::make_unique<SplitRun>();
  run->program = program;
  if (!BatchWordsOf(run->program, words, lang, &run->command)) return nullptr;
  run->file = std::fopen(path.c_str(), "rb");
  if (run->file == nullptr) return PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
  run->command.path = path;
  run->command.fromStdin = false;
  g::Options& options = run->command.options;
  options.chunkBytes = static_cast<std::size_t>(pieceBytes);
  run->input = std::make_unique<KeepingSource>(run->file);
  run->run =
      std::make_unique<g::PieceRun>(run->input.get(), &run->output, &run->diagnostics, options);
  bool pieces;
  Py_BEGIN_ALLOW_THREADS;
  pieces = run->run->Start();
  Py_END_ALLOW_THREADS;
  run->input->StopKeeping();
  SplitRun* raw = run.get();
  PyObject* capsule = PyCapsule_New(raw, kSplitRunName, FreeSplitRun);
  if (capsule == nullptr) return nullptr;
  run.release();
  const std::string& header = raw->input->kept();
  PyObject* result =
      Py_BuildValue("(NOy#y#y#)", capsule, pieces ? Py_True : Py_False, header.data(),
                    static_cast<Py_ssize_t>(header.size()), raw->output.text.data(),
                    static_cast<Py_ssize_t>(raw->output.text.size()), raw->diagnostics.text.data(),
                    static_cast<Py_ssize_t>(raw->diagnostics.text.size()));
  raw->output.text.clear();
  raw->diagnostics.text.clear();
  return result;
}

PyObject* SplitNext(PyObject*, PyObject* capsule) {
  SplitRun* run = SplitRunOf(capsule);
  if (run == nullptr) return nullptr;
  qx_mark::csv::Piece piece;
  bool cut;
  Py_BEGIN_ALLOW_THREADS;
  cut = run->run->Next(&piece);
  if (cut) g::EncodePiece(piece, &run->piece);
  Py_END_ALLOW_THREADS;
  if (!cut) Py_RETURN_NONE;
  return Bytes(run->piece);
}

PyObject* SplitAdd(PyObject*, PyObject* args) {
  PyObject* capsule;
  const char* data;
  Py_ssize_t size;
  if (!PyArg_ParseTuple(args, "Oy#:split_add", &capsule, &data, &size)) return nullptr;
  SplitRun* run = SplitRunOf(capsule);
  if (run == nullptr) return nullptr;
  g::Result piece;
  bool paused = false;
  std::string diagnostics;
  g::SummaryCounter counts;
  if (!g::DecodeReport(data, static_cast<std::size_t>(size), &piece, &paused, &diagnostics,
                       &counts)) {
    PyErr_SetString(PyExc_ValueError, "split_add: not a piece's report");
    return nullptr;
  }
  const bool more = run->run->Add(&piece, diagnostics, counts, paused);
  return Drained(run, PyBool_FromLong(more ? 1 : 0));
}

PyObject* SplitFinish(PyObject*, PyObject* capsule) {
  SplitRun* run = SplitRunOf(capsule);
  if (run == nullptr) return nullptr;
  const g::Result result = run->run->Finish();
  run->finished = true;
  run->diagnostics.text +=
      g::FailureMessage(run->program, g::InputName(run->command), result, run->command.lang);
  return Drained(run, PyLong_FromLong(g::ExitStatus(result.status)));
}

// A worker's row loop, kept for the pieces of the same run that follow: a
// worker process grades many pieces of one file, and reading the header
// again for each costs more than a small piece's rows. One a thread, as a
// worker's threads grade pieces at once without the GIL.
struct KeptWorker {
  std::string words;   // the run's words, each ended by a NUL
  std::string header;  // the header's bytes
  std::unique_ptr<BytesSource> source;
  std::unique_ptr<g::PieceWorker> worker;
};
thread_local std::unique_ptr<KeptWorker> tKeptWorker;

PyObject* GradePiece(PyObject*, PyObject* args) {
  const char* program;
  PyObject* wordsObject;
  const char* header;
  Py_ssize_t headerSize;
  const char* data;
  Py_ssize_t size;
  const char* langName;
  if (!PyArg_ParseTuple(args, "sOy#y#s:grade_piece", &program, &wordsObject, &header, &headerSize,
                        &data, &size, &langName)) {
    return nullptr;
  }
  g::Lang lang;
  if (!LangOf(langName, &lang)) return nullptr;
  std::vector<std::string> words;
  if (!WordsOf(wordsObject, "words must be a list of str", &words)) return nullptr;
  std::string key = std::string(program) + '\0' + langName + '\0';
  for (const std::string& w : words) key.append(w).push_back('\0');
  std::unique_ptr<KeptWorker>& kept = tKeptWorker;
  if (kept == nullptr || kept->words != key ||
      kept->header.compare(0, std::string::npos, header, static_cast<std::size_t>(headerSize)) !=
          0) {
    kept.reset();
    g::BatchCommand command;
    if (!BatchWordsOf(program, wordsObject, lang, &command)) return nullptr;
    auto fresh = std::make_unique<KeptWorker>();
    fresh->words = std::move(key);
    fresh->header.assign(header, static_cast<std::size_t>(headerSize));
    fresh->source = std::make_unique<BytesSource>(fresh->header.data(), fresh->header.size());
    fresh->worker = std::make_unique<g::PieceWorker>(fresh->source.get(), command.options);
    bool started;
    Py_BEGIN_ALLOW_THREADS;
    started = fresh->worker->Start();
    Py_END_ALLOW_THREADS;
    if (!started) {
      PyErr_SetString(PyExc_ValueError, "grade_piece: the header does not read as the run's");
      return nullptr;
    }
    kept = std::move(fresh);
  }
  qx_mark::csv::Piece piece;
  if (!g::DecodePiece(data, static_cast<std::size_t>(size), &piece)) {
    PyErr_SetString(PyExc_ValueError, "grade_piece: not a piece");
    return nullptr;
  }
  std::string output, report;
  Py_BEGIN_ALLOW_THREADS;
  std::string diagnostics;
  g::SummaryCounter counts;
  const g::Result result = kept->worker->Grade(piece, &output, &diagnostics, &counts);
  g::EncodeReport(result, piece.paused, diagnostics, counts, &report);
  Py_END_ALLOW_THREADS;
  return Py_BuildValue("(y#y#)", output.data(), static_cast<Py_ssize_t>(output.size()),
                       report.data(), static_cast<Py_ssize_t>(report.size()));
}

// --- python -m qx_mark: the command's batch mode ---------------------------
//
// `python -m qx_mark ARGS` is `qxmark batch ARGS` run by the same code on the
// process's own descriptors 0, 1 and 2, under its own name in messages: the
// options, files, output bytes, messages, exit status and stop signals are
// the command's by construction. A stop signal ends the process as it ends
// the command (the rows done are written, then the signal is raised with its
// default action), so this is for __main__, not for a library caller.

PyObject* RunBatch(PyObject*, PyObject* arguments) {
  std::vector<std::string> words;
  if (!WordsOf(arguments, "run_batch takes a list of arguments", &words)) return nullptr;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  // The engine takes SIGINT and SIGTERM for the run; the interpreter's own
  // handlers come back after it.
  struct sigaction interrupt {};
  struct sigaction terminate {};
  ::sigaction(SIGINT, nullptr, &interrupt);
  ::sigaction(SIGTERM, nullptr, &terminate);
  int status;
  Py_BEGIN_ALLOW_THREADS;
  status = qx_mark::cli::RunBatch(static_cast<int>(words.size()), argv.data(), "python -m qx_mark");
  Py_END_ALLOW_THREADS;
  ::sigaction(SIGINT, &interrupt, nullptr);
  ::sigaction(SIGTERM, &terminate, nullptr);
  return PyLong_FromLong(status);
}

PyMethodDef kMethods[] = {
    {"grade_into", GradeInto, METH_VARARGS,
     "grade_into(inputs, bounds, scores, codes) -> int\n\n"
     "GetScore over six int32 or int64 buffers (total, errors1..3, duration,\n"
     "ladder; each n values or one), scores into an int32 buffer and label codes\n"
     "into a uint8 buffer of n items, without the GIL. bounds: six (low, high)\n"
     "pairs. Returns -1, or the first input found with a value outside its\n"
     "bounds (the outputs are then incomplete)."},
    {"get_score", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(GetScoreRaw)),
     METH_FASTCALL,
     "get_score(total, errors1, errors2, errors3, duration, ladder) -> (score, code)\n\n"
     "One GetScore call on int32 values."},
    {"labels", Labels, METH_NOARGS, "The grade labels' CP932 bytes, in code order."},
    {"tables", Tables, METH_NOARGS,
     "tables() -> str\n\n"
     "The engine's tables as JSON: the labels with their codes, the ladders'\n"
     "rungs, the error sums that disqualify and earn the bonus, the ladders'\n"
     "names, the duration's range and the defaults."},
    {"read_fields", ReadFields, METH_VARARGS,
     "read_fields(cells, kind, /)\n--\n\n"
     "Reads cells (str, or None for a missing value) as qxmark batch reads a\n"
     "field of kind FIELD_COUNT, FIELD_DURATION or FIELD_LADDER. Returns\n"
     "(values, faults): bytes of int32 values and of one FIELD_* fault a cell;\n"
     "FIELD_NOT_TEXT for a cell of any other type."},
    {"ladder_select", LadderSelect, METH_O,
     "ladder_select(name, /) -> int | None\n--\n\n"
     "GetScore's selector for a ladder's name (str, or UTF-8 bytes) as qxmark batch\n"
     "reads a ladder cell, or None when it names no ladder."},
    {"field_error", FieldError, METH_VARARGS,
     "field_error(fault, column, text, /)\n--\n\n"
     "The row error qxmark batch writes for a field of that column with that\n"
     "fault; text is the field as written."},
    {"user_lang", UserLang, METH_NOARGS,
     "user_lang() -> str\n\nThe language of messages from the environment, 'en' or 'ja'."},
    {"say", SayValue, METH_VARARGS,
     "say(key, *texts) -> str\n\n"
     "The engine's text for one of the package's own checks of a value."},
    {"split_start", SplitStart, METH_VARARGS,
     "split_start(program, words, path, piece_bytes, lang, /) -> (run, pieces, header, output, "
     "diagnostics)\n--\n\n"
     "Reads the file's header as `qxmark batch WORDS FILE` would (program names\n"
     "the run in messages, lang is the user's language): pieces is whether rows\n"
     "follow to be cut, header the file's first bytes a worker reads the header\n"
     "from, output and diagnostics what the command writes before its rows.\n"
     "ValueError with the command's words for words it refuses."},
    {"split_next", SplitNext, METH_O,
     "split_next(run, /) -> bytes | None\n--\n\nThe next piece of whole records, or None."},
    {"split_add", SplitAdd, METH_VARARGS,
     "split_add(run, report, /) -> (more, output, diagnostics)\n--\n\n"
     "The next piece's report, in input order: more is False when the run ended\n"
     "with it (the pieces after it are not to be written)."},
    {"split_finish", SplitFinish, METH_O,
     "split_finish(run, /) -> (exit_status, output, diagnostics)\n--\n\n"
     "Ends the run: its closing output and diagnostics, and the command's exit status."},
    {"grade_piece", GradePiece, METH_VARARGS,
     "grade_piece(program, words, header, piece, lang, /) -> (output, report)\n--\n\n"
     "Grades a piece of split_next by the run's header bytes and words: the\n"
     "piece's output bytes and its report for split_add. Without the GIL."},
    {"run_batch", RunBatch, METH_O,
     "run_batch(arguments) -> int\n\n"
     "qxmark batch ARGUMENTS on descriptors 0, 1 and 2, named python -m qx_mark,\n"
     "without the GIL; returns the exit status. A stop signal ends the process."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT,
                       "qx_mark._core",
                       "GetScore compiled from the library's sources, over arrays.",
                       -1,
                       kMethods,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__core() {
  // Never freed: the module is never unloaded.
  if (gLabels == nullptr)
    gLabels = new qx_mark::grading::LabelTexts(qx_mark::grading::Encoding::kShiftJis);
  PyObject* module = PyModule_Create(&kModule);
  if (module != nullptr && !AddConstants(module)) Py_CLEAR(module);
  return module;
}
