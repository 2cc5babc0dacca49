// The compiled half of qx_mark: the library's own GetScore, compiled into the
// extension, called over whole arrays with the interpreter lock released.
//
// Everything here takes int32 values exactly as GetScore does (the raw
// interface); validation and conversion of Python values live in __init__.py.
// A grade leaves this module as its code, the label's position in the
// library's label table (lowest grade first), found again from the bytes
// GetScore wrote, so the library stays the only place that picks a label.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <QX_Mark.h>

#include <cstdint>
#include <cstring>

#include "grades.h"

namespace {

// Label bytes (as GetScore writes them into a zeroed buffer) to label code:
// a small open-addressed table, filled once from the library's label table.
// The longest label and its NUL take 11 bytes, so bytes 0..11 identify it.
constexpr std::size_t kSlots = 64;
struct Slot {
  uint64_t k0;
  uint32_t k1;
  int8_t code;  // -1: empty
};
Slot gSlots[kSlots];

inline std::size_t SlotOf(uint64_t k0, uint32_t k1) {
  return static_cast<std::size_t>(((k0 ^ (uint64_t{k1} * 0x9E3779B97F4A7C15ull)) *
                                   0xBF58476D1CE4E5B9ull) >> 58);
}

inline void KeyOf(const unsigned char (&label)[16], uint64_t* k0, uint32_t* k1) {
  std::memcpy(k0, label, 8);
  std::memcpy(k1, label + 8, 4);
}

void BuildSlots() {
  for (Slot& s : gSlots) s.code = -1;
  for (int code = 0; code < qx_mark::kGradeCount; ++code) {
    unsigned char label[16] = {};
    std::memcpy(label, qx_mark::kGradeLabels[static_cast<std::size_t>(code)].text,
                qx_mark::kGradeLabels[static_cast<std::size_t>(code)].length);
    uint64_t k0;
    uint32_t k1;
    KeyOf(label, &k0, &k1);
    std::size_t slot = SlotOf(k0, k1);
    while (gSlots[slot].code >= 0) slot = (slot + 1) % kSlots;
    gSlots[slot] = Slot{k0, k1, static_cast<int8_t>(code)};
  }
}

// The code of the label GetScore wrote, or -1 if it is none of the table's
// (which would mean the table and GetScore disagree).
inline int LabelCode(const unsigned char (&label)[16]) {
  uint64_t k0;
  uint32_t k1;
  KeyOf(label, &k0, &k1);
  for (std::size_t slot = SlotOf(k0, k1);; slot = (slot + 1) % kSlots) {
    const Slot& s = gSlots[slot];
    if (s.code < 0) return -1;
    if (s.k0 == k0 && s.k1 == k1) return s.code;
  }
}

// One int32 operand: n values, or a single value that stands for all of them.
struct Operand {
  Py_buffer view{};
  bool held = false;
  const int32_t* data = nullptr;
  Py_ssize_t step = 0;  // 1, or 0 for a single value

  ~Operand() {
    if (held) PyBuffer_Release(&view);
  }
};

bool IsInt32Format(const Py_buffer& view) {
  if (view.itemsize != 4 || view.format == nullptr) return false;
  const char* f = view.format;
  if (*f == '@' || *f == '=') ++f;
  return f[0] == 'i' && f[1] == '\0';
}

bool TakeInput(PyObject* object, const char* name, Py_ssize_t n, Operand* out) {
  if (PyObject_GetBuffer(object, &out->view, PyBUF_C_CONTIGUOUS | PyBUF_FORMAT) != 0) return false;
  out->held = true;
  const Py_ssize_t count = out->view.itemsize > 0 ? out->view.len / out->view.itemsize : 0;
  if (!IsInt32Format(out->view) || (count != n && count != 1)) {
    PyErr_Format(PyExc_ValueError, "%s: expected a contiguous int32 buffer of %zd or 1 values",
                 name, n);
    return false;
  }
  out->data = static_cast<const int32_t*>(out->view.buf);
  out->step = count == n ? 1 : 0;
  return true;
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

PyObject* GradeInto(PyObject*, PyObject* args) {
  PyObject* in[6];
  PyObject* scoresObject;
  PyObject* codesObject;
  if (!PyArg_ParseTuple(args, "OOOOOOOO:grade_into", &in[0], &in[1], &in[2], &in[3], &in[4],
                        &in[5], &scoresObject, &codesObject)) {
    return nullptr;
  }
  Py_buffer scores, codes;
  if (!TakeOutput(scoresObject, "scores", 4, &scores)) return nullptr;
  if (!TakeOutput(codesObject, "codes", 1, &codes)) {
    PyBuffer_Release(&scores);
    return nullptr;
  }
  const Py_ssize_t n = scores.len / 4;
  static const char* const kNames[6] = {"total", "errors1", "errors2",
                                        "errors3", "duration", "ladder"};
  Operand ops[6];
  bool ok = codes.len == n;
  if (!ok) PyErr_SetString(PyExc_ValueError, "scores and codes differ in length");
  for (int i = 0; i < 6 && ok; ++i) ok = TakeInput(in[i], kNames[i], n, &ops[i]);
  Py_ssize_t bad = -1;
  if (ok) {
    auto* out = static_cast<int32_t*>(scores.buf);
    auto* code = static_cast<uint8_t*>(codes.buf);
    Py_BEGIN_ALLOW_THREADS;
    for (Py_ssize_t k = 0; k < n; ++k) {
      unsigned char label[16] = {};
      out[k] = GetScore(ops[0].data[k * ops[0].step], ops[1].data[k * ops[1].step],
                        ops[2].data[k * ops[2].step], ops[3].data[k * ops[3].step], 0, 0,
                        ops[4].data[k * ops[4].step], ops[5].data[k * ops[5].step], label);
      const int c = LabelCode(label);
      if (c < 0) {
        bad = k;
        break;
      }
      code[k] = static_cast<uint8_t>(c);
    }
    Py_END_ALLOW_THREADS;
    if (bad >= 0) {
      PyErr_Format(PyExc_RuntimeError, "GetScore wrote a label not in the table at index %zd", bad);
      ok = false;
    }
  }
  PyBuffer_Release(&scores);
  PyBuffer_Release(&codes);
  if (!ok) return nullptr;
  Py_RETURN_NONE;
}

PyObject* GetScoreRaw(PyObject*, PyObject* args) {
  int v[6];
  if (!PyArg_ParseTuple(args, "iiiiii:get_score", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5])) {
    return nullptr;
  }
  unsigned char label[16] = {};
  const int32_t score = GetScore(v[0], v[1], v[2], v[3], 0, 0, v[4], v[5], label);
  const int c = LabelCode(label);
  if (c < 0) {
    PyErr_SetString(PyExc_RuntimeError, "GetScore wrote a label not in the table");
    return nullptr;
  }
  return Py_BuildValue("(ii)", static_cast<int>(score), c);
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

PyMethodDef kMethods[] = {
    {"grade_into", GradeInto, METH_VARARGS,
     "grade_into(total, errors1, errors2, errors3, duration, ladder, scores, codes)\n\n"
     "GetScore over int32 buffers (each n values or one), scores into an int32\n"
     "buffer and label codes into a uint8 buffer of n items; the GIL is released."},
    {"get_score", GetScoreRaw, METH_VARARGS,
     "get_score(total, errors1, errors2, errors3, duration, ladder) -> (score, code)\n\n"
     "One GetScore call on int32 values."},
    {"labels", Labels, METH_NOARGS, "The grade labels' CP932 bytes, in code order."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "qx_mark._core",
                       "GetScore compiled from the library's sources, over arrays.", -1,
                       kMethods, nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__core() {
  BuildSlots();
  return PyModule_Create(&kModule);
}
