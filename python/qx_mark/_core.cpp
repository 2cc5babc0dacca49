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
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/os.h"
#include "csv/reader.h"
#include "csv/splitter.h"
#include "grades.h"
#include "grading/arguments.h"
#include "grading/attempt.h"
#include "grading/cell.h"
#include "grading/columns.h"
#include "grading/detect.h"
#include "grading/encoding.h"
#include "grading/grader.h"
#include "grading/labels.h"
#include "grading/messages.h"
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
    {"part-ungraded", Id::kPartUngraded},
    {"parts-graded", Id::kPartsGraded},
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

// --- Files read by Python: what the command decides about an input's bytes --
//
// A door that reads a file with its own CSV parser (the Dask recipe) takes
// the file's encoding, its delimiter, its header's columns, its bytes as text
// and the words of every fault from here, so that it reads the file as the
// command reads it.

// The encoding --encoding names (a name ParseEncodingName takes, auto
// included); false with ValueError set, in lang, as the command words it.
bool EncodingOf(const char* name, g::Lang lang, g::EncodingChoice* choice) {
  if (g::ParseEncodingName(name, std::strlen(name), choice)) return true;
  namespace message = g::message;
  const std::string why = message::Say(lang, message::Id::kNotEncodingName,
                                       {"--encoding", g::Visible(name), g::kEncodingNames});
  PyErr_SetString(PyExc_ValueError, why.c_str());
  return false;
}

// The encoding of a file whose form is already known (an input encoding
// name as detect_encoding returns it): auto is refused.
bool KnownEncodingOf(const char* name, g::TextEncoding* encoding) {
  g::EncodingChoice choice;
  if (!EncodingOf(name, g::Lang::kEn, &choice)) return false;
  switch (choice) {
    case g::EncodingChoice::kAuto:
      PyErr_SetString(PyExc_ValueError, "an encoding must be named, not auto");
      return false;
    case g::EncodingChoice::kUtf8:
    case g::EncodingChoice::kUtf8Sig:
      *encoding = g::TextEncoding::kUtf8;
      return true;
    case g::EncodingChoice::kShiftJis:
      *encoding = g::TextEncoding::kShiftJis;
      return true;
    case g::EncodingChoice::kUtf16:
    case g::EncodingChoice::kUtf16Le:
      *encoding = g::TextEncoding::kUtf16Le;
      return true;
    case g::EncodingChoice::kUtf16Be:
      break;
  }
  *encoding = g::TextEncoding::kUtf16Be;
  return true;
}

// detect_encoding(head, whole, encoding, lang) -> (name, skip, note): the
// input's encoding as the command finds it from its first bytes (head, the
// whole input when whole), or as encoding names it; skip: the bytes of a
// byte-order mark to leave out; note: what the command would say of the
// choice on stderr (a close call, an overruled mark), or "".
PyObject* DetectEncoding(PyObject*, PyObject* args) {
  Py_buffer head;
  int whole;
  const char* name;
  const char* langName;
  if (!PyArg_ParseTuple(args, "y*pss:detect_encoding", &head, &whole, &name, &langName)) {
    return nullptr;
  }
  g::Lang lang;
  g::EncodingChoice given;
  if (!LangOf(langName, &lang) || !EncodingOf(name, lang, &given)) {
    PyBuffer_Release(&head);
    return nullptr;
  }
  const auto* p = static_cast<const char*>(head.buf);
  const auto n = static_cast<std::size_t>(head.len);
  const g::Detection d = g::Detect(given, p, n, whole != 0);
  g::TextForm marked;
  const std::size_t skip = d.form.byteOrderMark ? g::MarkedForm(p, n, &marked) : d.overruledMark;
  PyBuffer_Release(&head);
  std::string note;
  if (d.overruledMark != 0) {
    note = g::message::MarkOverruled(lang, d.markSaid, d.form.encoding);
  } else if (d.close) {
    note = g::message::CloseDetection(lang, d);
  }
  return Py_BuildValue("(snN)", g::InputEncodingName(d.form.encoding),
                       static_cast<Py_ssize_t>(skip), Text(note));
}

// The lines of p[0..n) that hold a replacement the conversion made,
// counted as the command counts lines (LF, CRLF and a bare CR each end
// one): each line is converted again alone, when the whole had one.
std::vector<std::size_t> BadLines(const g::Transcoder& transcoder, const char* p, std::size_t n) {
  std::vector<std::size_t> bad;
  std::string scratch;
  std::size_t line = 0;
  for (std::size_t start = 0; start < n; ++line) {
    std::size_t end = start;
    while (end < n && p[end] != '\n' && p[end] != '\r') ++end;
    if (end < n) end += p[end] == '\r' && end + 1 < n && p[end + 1] == '\n' ? 2 : 1;
    if (transcoder.Convert(p + start, end - start, &scratch) != 0) bad.push_back(line);
    start = end;
  }
  return bad;
}

// decode(data, encoding) -> (text, bad_lines): data, bytes of a file in
// that encoding cut at line ends, as text the way the command converts it:
// each byte sequence that is not the encoding's becomes one U+FFFD (UTF-16:
// each unit that is not part of a character). bad_lines: the lines (from
// 0, each ended by LF, CRLF or a bare CR) that held one, in order.
PyObject* Decode(PyObject*, PyObject* args) {
  Py_buffer data;
  const char* name;
  if (!PyArg_ParseTuple(args, "y*s:decode", &data, &name)) return nullptr;
  g::TextEncoding encoding;
  if (!KnownEncodingOf(name, &encoding)) {
    PyBuffer_Release(&data);
    return nullptr;
  }
  std::string text;
  std::vector<std::size_t> bad;
  Py_BEGIN_ALLOW_THREADS;
  const auto* p = static_cast<const char*>(data.buf);
  auto n = static_cast<std::size_t>(data.len);
  // UTF-16 is made UTF-8 first, a unit that is no character marked by a
  // byte that is never UTF-8, as the command reads it.
  std::string utf8;
  if (g::IsUtf16(encoding)) {
    g::Utf16Decoder decoder(encoding == g::TextEncoding::kUtf16Be);
    decoder.Decode(p, n, &utf8);
    decoder.Finish(&utf8);
    p = utf8.data();
    n = utf8.size();
  }
  const g::Transcoder transcoder(
      encoding == g::TextEncoding::kShiftJis ? g::Encoding::kShiftJis : g::Encoding::kUtf8,
      g::Encoding::kUtf8);
  if (transcoder.Convert(p, n, &text) != 0) bad = BadLines(transcoder, p, n);
  Py_END_ALLOW_THREADS;
  PyBuffer_Release(&data);
  PyObject* lines = PyList_New(static_cast<Py_ssize_t>(bad.size()));
  if (lines == nullptr) return nullptr;
  for (std::size_t i = 0; i < bad.size(); ++i) {
    PyObject* line = PyLong_FromSize_t(bad[i]);
    if (line == nullptr) {
      Py_DECREF(lines);
      return nullptr;
    }
    PyList_SET_ITEM(lines, static_cast<Py_ssize_t>(i), line);
  }
  return Py_BuildValue("(NN)", Text(text), lines);
}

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

// record_cuts(path, start, delimiter, every) -> [(offset, line), ...]: the
// file's rows after its header, read from byte start (past any byte-order
// mark) in a byte encoding (UTF-8, Shift-JIS), cut at record boundaries as
// --jobs cuts them, about every bytes apart: where each part starts in the
// file and the line it starts on. A quoted field's line ends never fall
// between two parts, which a cut at a line end byte would not promise.
PyObject* RecordCuts(PyObject*, PyObject* args) {
  PyObject* pathObject;
  long long start;
  const char* delimiterText;
  Py_ssize_t every;
  if (!PyArg_ParseTuple(args, "O&Lsn:record_cuts", PyUnicode_FSConverter, &pathObject, &start,
                        &delimiterText, &every)) {
    return nullptr;
  }
  const std::string path(PyBytes_AS_STRING(pathObject));
  Py_DECREF(pathObject);
  if (start < 0 || every < 1 || std::strlen(delimiterText) != 1) {
    PyErr_SetString(PyExc_ValueError, "record_cuts: start >= 0, every >= 1, one delimiter");
    return nullptr;
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
  namespace csv = qx_mark::csv;
  std::vector<std::pair<uint64_t, uint64_t>> cuts;
  uint64_t headerEnd = 0;
  int error = 0;
  Py_BEGIN_ALLOW_THREADS;
  // start is a byte-order mark's few bytes: read past rather than sought.
  std::vector<char> skip(1 << 16);
  for (uint64_t left = static_cast<uint64_t>(start); left > 0 && error == 0;) {
    const std::size_t n = std::fread(skip.data(), 1, left < skip.size() ? left : skip.size(), file);
    if (n == 0) error = std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
    if (n == 0) break;
    left -= n;
  }
  FileSource source(file);
  const std::size_t limit = qx_mark::grading::kDefaultMaxRowBytes;
  csv::Reader reader(&source, limit, csv::Scan::kVector, delimiterText[0]);
  csv::Record header;
  if (error == 0 && reader.Next(&header)) {
    const csv::Reader::Rest rest = reader.rest();
    // The rest's first byte: what was read, less the rest.
    headerEnd = static_cast<uint64_t>(start) + source.read() - rest.size;
    // Pieces of a quarter part (within 512 B..64 KiB), gathered into parts
    // of about every bytes.
    const auto quarter = static_cast<std::size_t>(every) / 4;
    const std::size_t pieceBytes = quarter < 512 ? 512 : quarter > 65536 ? 65536 : quarter;
    csv::Splitter splitter(&source, rest, pieceBytes, limit, delimiterText[0]);
    std::vector<char> a(splitter.bufferBytes()), b(splitter.bufferBytes());
    csv::Piece piece;
    uint64_t partStart = 0;
    for (int n = 0; splitter.Next(n % 2 == 0 ? a.data() : b.data(), &piece); ++n) {
      // A part starts where a piece's records start: empty records the
      // splitter counted before them, and the rest of a record too long to
      // hold, stay with the part before (the first part starts at the
      // first piece: blank lines after the header are no rows).
      uint64_t at = headerEnd + piece.offset;
      // The LF of a CRLF whose CR ended the record before is that line's
      // end, not a line of the part.
      if (piece.afterCr && piece.size > 0 && piece.data[0] == '\n') at += 1;
      if (cuts.empty() || at - partStart >= static_cast<uint64_t>(every)) {
        cuts.emplace_back(at, piece.line);
        partStart = at;
      }
    }
    // No rows: one part of what follows the header.
    if (cuts.empty()) cuts.emplace_back(headerEnd, rest.line);
    error = splitter.error();
  } else if (error == 0) {
    error = reader.error();
  }
  std::fclose(file);
  Py_END_ALLOW_THREADS;
  if (error != 0) {
    errno = error;
    return PyErr_SetFromErrnoWithFilename(PyExc_OSError, path.c_str());
  }
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(cuts.size()));
  if (list == nullptr) return nullptr;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    PyObject* cut = Py_BuildValue("(KK)", static_cast<unsigned long long>(cuts[i].first),
                                  static_cast<unsigned long long>(cuts[i].second));
    if (cut == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), cut);
  }
  return list;
}

// detect_delimiter(text) -> str: the delimiter of the header line that
// starts text, as the command finds it.
PyObject* DetectDelimiterOf(PyObject*, PyObject* args) {
  const char* p;
  Py_ssize_t n;
  if (!PyArg_ParseTuple(args, "s#:detect_delimiter", &p, &n)) return nullptr;
  const char delimiter = g::DetectDelimiter(p, static_cast<std::size_t>(n));
  return PyUnicode_FromStringAndSize(&delimiter, 1);
}

// Each str of a sequence as UTF-8; false with an exception set.
bool Utf8List(PyObject* sequence, const char* what, std::vector<std::string>* out) {
  PyObject* seq = PySequence_Fast(sequence, what);
  if (seq == nullptr) return false;
  std::string scratch;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(seq, i);
    const char* p;
    std::size_t n;
    if (!PyUnicode_Check(item)) {
      PyErr_Format(PyExc_TypeError, "%s: item %zd is not a str", what, i);
      Py_DECREF(seq);
      return false;
    }
    if (!Utf8Of(item, &scratch, &p, &n)) {
      Py_DECREF(seq);
      return false;
    }
    out->emplace_back(p, n);
  }
  Py_DECREF(seq);
  return true;
}

// map_header(names, columns, lang) -> (at, japanese, naming): the header's
// names mapped to the columns as the command maps them, columns being
// --column values (COLUMN=NAME). at: each column's field index (total,
// errors1..3, duration, ladder), -1 when absent; japanese: whether the
// sheet gets Japanese words; naming: the fields that name a row in
// messages. A refused --column value or header raises ValueError with the
// command's message in lang.
PyObject* MapHeaderOf(PyObject*, PyObject* args) {
  PyObject* namesObject;
  PyObject* columnsObject;
  const char* langName;
  if (!PyArg_ParseTuple(args, "OOs:map_header", &namesObject, &columnsObject, &langName)) {
    return nullptr;
  }
  g::Lang lang;
  std::vector<std::string> names, options;
  if (!LangOf(langName, &lang) || !Utf8List(namesObject, "map_header: names", &names) ||
      !Utf8List(columnsObject, "map_header: columns", &options)) {
    return nullptr;
  }
  g::ColumnNames wanted;
  std::string why;
  for (const std::string& option : options) {
    if (!g::ParseColumnName(option.data(), option.size(), &wanted, &why, lang)) {
      PyErr_SetString(PyExc_ValueError, why.c_str());
      return nullptr;
    }
  }
  g::Columns columns{};
  bool missing = false;
  if (!g::HeaderWidthAllowed(names.size(), &why, lang) ||
      !g::MapHeader(names, wanted, &columns, &why, &missing, lang)) {
    PyErr_SetString(PyExc_ValueError, why.c_str());
    return nullptr;
  }
  const std::vector<std::size_t> naming = g::NamingFields(columns, names.size());
  PyObject* at = PyTuple_New(g::kColumnCount);
  PyObject* namingTuple = PyTuple_New(static_cast<Py_ssize_t>(naming.size()));
  bool ok = at != nullptr && namingTuple != nullptr;
  for (int c = 0; c < g::kColumnCount && ok; ++c) {
    PyObject* i = PyLong_FromLong(columns.at[c]);
    ok = i != nullptr;
    if (ok) PyTuple_SET_ITEM(at, c, i);
  }
  for (std::size_t k = 0; k < naming.size() && ok; ++k) {
    PyObject* i = PyLong_FromSize_t(naming[k]);
    ok = i != nullptr;
    if (ok) PyTuple_SET_ITEM(namingTuple, static_cast<Py_ssize_t>(k), i);
  }
  if (!ok) {
    Py_XDECREF(at);
    Py_XDECREF(namingTuple);
    return nullptr;
  }
  return Py_BuildValue("(NON)", at, columns.japanese ? Py_True : Py_False, namingTuple);
}

// not_converted(field, encoding, lang, header=False) -> str: the command's
// error for field (from 0) of a row, or of the header, that held bytes
// which are not the input's encoding, the output being UTF-8.
PyObject* NotConvertedOf(PyObject*, PyObject* args) {
  Py_ssize_t field;
  const char* name;
  const char* langName;
  int header = 0;
  if (!PyArg_ParseTuple(args, "nss|p:not_converted", &field, &name, &langName, &header)) {
    return nullptr;
  }
  g::Lang lang;
  g::TextEncoding from;
  if (field < 0) {
    PyErr_SetString(PyExc_ValueError, "not_converted: field counts from 0");
    return nullptr;
  }
  if (!LangOf(langName, &lang) || !KnownEncodingOf(name, &from)) return nullptr;
  const auto at = static_cast<std::size_t>(field);
  return Text(header ? g::message::HeaderNotConverted(lang, at, from, g::TextEncoding::kUtf8)
                     : g::message::NotConverted(lang, at, from, g::TextEncoding::kUtf8));
}

// row_report(line, names, reason, lang) -> str: the command's stderr line
// for an ungraded row (without its line end); names: the row's fields that
// name it (map_header's naming).
PyObject* RowReportOf(PyObject*, PyObject* args) {
  unsigned long long line;
  PyObject* namesObject;
  const char* reason;
  const char* langName;
  if (!PyArg_ParseTuple(args, "KOss:row_report", &line, &namesObject, &reason, &langName)) {
    return nullptr;
  }
  g::Lang lang;
  std::vector<std::string> names;
  if (!LangOf(langName, &lang) || !Utf8List(namesObject, "row_report: names", &names)) {
    return nullptr;
  }
  std::string said = g::message::RowReport(lang, line, g::message::RowNames(names), reason);
  if (!said.empty() && said.back() == '\n') said.pop_back();
  return Text(said);
}

// too_many_fields(count, width, extras, lang) -> str: the command's words
// for a row of count fields under a header of width, extras being the
// fields past the header's (the first few are quoted).
PyObject* TooManyFieldsOf(PyObject*, PyObject* args) {
  Py_ssize_t count, width;
  PyObject* extrasObject;
  const char* langName;
  if (!PyArg_ParseTuple(args, "nnOs:too_many_fields", &count, &width, &extrasObject, &langName)) {
    return nullptr;
  }
  g::Lang lang;
  std::vector<std::string> extras;
  if (!LangOf(langName, &lang) || !Utf8List(extrasObject, "too_many_fields: extras", &extras)) {
    return nullptr;
  }
  if (width < 0 || count <= width || static_cast<std::size_t>(count - width) < extras.size()) {
    PyErr_SetString(PyExc_ValueError, "too_many_fields: count must exceed width by the extras");
    return nullptr;
  }
  if (extras.size() > g::message::kExtraFieldsQuoted) extras.resize(g::message::kExtraFieldsQuoted);
  std::vector<qx_mark::csv::Field> first;
  for (const std::string& e : extras) first.push_back(qx_mark::csv::Field{e.data(), e.size()});
  return Text(g::message::TooManyFieldsBrief(lang, static_cast<std::size_t>(count),
                                             static_cast<std::size_t>(width), first));
}

// lang_name(text, lang) -> "en" or "ja": the language --lang text names,
// read as the command reads it (japanese and 日本語 too); ValueError with
// the command's words in lang otherwise.
PyObject* LangName(PyObject*, PyObject* args) {
  const char* text;
  Py_ssize_t n;
  const char* langName;
  if (!PyArg_ParseTuple(args, "s#s:lang_name", &text, &n, &langName)) return nullptr;
  g::Lang lang, named;
  if (!LangOf(langName, &lang)) return nullptr;
  if (!g::ParseLang(text, static_cast<std::size_t>(n), &named)) {
    namespace message = g::message;
    const std::string why = message::Say(lang, message::Id::kNotLanguage, {g::Visible(text)});
    PyErr_SetString(PyExc_ValueError, why.c_str());
    return nullptr;
  }
  return PyUnicode_FromString(named == g::Lang::kJa ? "ja" : "en");
}

// quoted(text) -> str: text in single quotes, escaped as messages quote
// what a user typed (an input's name).
PyObject* QuotedOf(PyObject*, PyObject* args) {
  const char* text;
  if (!PyArg_ParseTuple(args, "s:quoted", &text)) return nullptr;
  return Text(g::Quoted(text));
}

// say_in(lang, key, *texts) -> str: say's text in lang, for the words a
// recipe prints.
PyObject* SayIn(PyObject*, PyObject* args) {
  if (PyTuple_GET_SIZE(args) < 1) {
    PyErr_SetString(PyExc_TypeError, "say_in takes a language, a key and up to five texts");
    return nullptr;
  }
  const char* langName = PyUnicode_AsUTF8(PyTuple_GET_ITEM(args, 0));
  g::Lang lang;
  if (langName == nullptr || !LangOf(langName, &lang)) return nullptr;
  return say::Text(lang, args, 1);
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
  // The columns the command adds, by the sheet's language.
  PyObject* outputs = Py_BuildValue(
      "{s(sss)s(sss)}", "en", g::kOutputColumns[0], g::kOutputColumns[1], g::kOutputColumns[2],
      "ja", g::kOutputColumnLabels[0], g::kOutputColumnLabels[1], g::kOutputColumnLabels[2]);
  if (outputs == nullptr || PyModule_AddObject(module, "OUTPUT_COLUMNS", outputs) != 0) {
    Py_XDECREF(outputs);
    return false;
  }
  return PyModule_AddStringConstant(module, "DEFAULT_LADDER", defaultName) == 0 &&
         PyModule_AddIntConstant(module, "DETECT_BYTES", static_cast<long>(g::kDetectBytes)) == 0 &&
         PyModule_AddStringConstant(module, "__version__", QX_MARK_VERSION) == 0;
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
  PyObject* seq = PySequence_Fast(arguments, "run_batch takes a list of arguments");
  if (seq == nullptr) return nullptr;
  // Each argument as the bytes the process was given (str arguments are
  // encoded back as the interpreter decoded them, surrogateescape included).
  std::vector<std::string> words;
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(seq); ++i) {
    PyObject* bytes = nullptr;
    if (!PyUnicode_FSConverter(PySequence_Fast_GET_ITEM(seq, i), &bytes)) {
      Py_DECREF(seq);
      return nullptr;
    }
    words.emplace_back(PyBytes_AS_STRING(bytes), static_cast<std::size_t>(PyBytes_GET_SIZE(bytes)));
    Py_DECREF(bytes);
  }
  Py_DECREF(seq);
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
    {"field_error", FieldError, METH_VARARGS,
     "field_error(fault, column, text, /)\n--\n\n"
     "The row error qxmark batch writes for a field of that column with that\n"
     "fault; text is the field as written."},
    {"detect_encoding", DetectEncoding, METH_VARARGS,
     "detect_encoding(head, whole, encoding, lang, /) -> (name, skip, note)\n--\n\n"
     "The input's encoding as qxmark batch finds it from its first bytes (or as\n"
     "encoding names it), the byte-order mark's length to skip, and the note the\n"
     "command would print about the choice (\"\" for none)."},
    {"decode", Decode, METH_VARARGS,
     "decode(data, encoding, /) -> (text, bad_lines)\n--\n\n"
     "Bytes in that encoding as text, converted as the command converts them\n"
     "(U+FFFD for bytes that are not the encoding's), and the lines (from 0)\n"
     "that held such bytes."},
    {"record_cuts", RecordCuts, METH_VARARGS,
     "record_cuts(path, start, delimiter, every) -> [(offset, line), ...]: the rows after the "
     "header cut at record boundaries about every bytes apart."},
    {"detect_delimiter", DetectDelimiterOf, METH_VARARGS,
     "detect_delimiter(text, /) -> str\n--\n\nThe delimiter of the header line."},
    {"map_header", MapHeaderOf, METH_VARARGS,
     "map_header(names, columns, lang, /) -> (at, japanese, naming)\n--\n\n"
     "The header's names mapped to the columns as qxmark batch maps them, with\n"
     "--column values; ValueError with the command's message otherwise."},
    {"not_converted", NotConvertedOf, METH_VARARGS,
     "not_converted(field, encoding, lang, header=False, /) -> str\n--\n\n"
     "The command's error for a field holding bytes not in the encoding."},
    {"row_report", RowReportOf, METH_VARARGS,
     "row_report(line, names, reason, lang, /) -> str\n--\n\n"
     "The command's stderr line for an ungraded row."},
    {"too_many_fields", TooManyFieldsOf, METH_VARARGS,
     "too_many_fields(count, width, extras, lang, /) -> str\n--\n\n"
     "The command's words for a row with more fields than the header."},
    {"lang_name", LangName, METH_VARARGS,
     "lang_name(text, lang, /) -> str\n--\n\n"
     "'en' or 'ja', as --lang reads text; ValueError with the command's words in lang."},
    {"quoted", QuotedOf, METH_VARARGS,
     "quoted(text, /) -> str\n--\n\nText quoted as messages quote an input's name."},
    {"say_in", SayIn, METH_VARARGS,
     "say_in(lang, key, *texts) -> str\n\nsay's text in lang ('en' or 'ja')."},
    {"user_lang", UserLang, METH_NOARGS,
     "user_lang() -> str\n\nThe language of messages from the environment, 'en' or 'ja'."},
    {"say", SayValue, METH_VARARGS,
     "say(key, *texts) -> str\n\n"
     "The engine's text for one of the package's own checks of a value."},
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
