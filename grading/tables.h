// The tables a door needs beside the engine's functions, as data: the grade
// labels with their codes, the ladders' rungs, the error sums the library
// treats apart, the ladders' names, the duration's range and the defaults,
// and the columns' names and Japanese labels.
// Every door reads them from here (the Python extension, the WebAssembly
// module's qx_tables) instead of holding copies.
#ifndef QX_MARK_GRADING_TABLES_H
#define QX_MARK_GRADING_TABLES_H

#include <string>

namespace qx_mark::grading {

// The tables as JSON text:
//   {"labels":[{"code":0,"name":"失格","bytes":[142,184,138,105]},...],
//    "ladders":[[{"threshold":60,"grade":1},...,{"threshold":4600,"grade":26}],[...]],
//    "disqualifyingErrorSum":9,"bonusMaxErrorSum":3,
//    "ladderNames":{"a":0,"b":1,"A":0,"B":1},"defaultLadder":"a",
//    "duration":{"min":-32768,"max":32767,"default":300},
//    "columns":[{"name":"total","label":"総数","required":true},...],
//    "outputColumns":[{"name":"score","label":"スコア"},...]}
// labels: by code, lowest grade first (code 0, the fail label, up to 26),
// each with its UTF-8 name and the code page 932 bytes GetScore writes
// (without the NUL). ladders: ladder A then B, each rung from the bottom
// up, the lowest grading value that earns it and the code it earns; a
// value below the bottom rung, or an error sum of disqualifyingErrorSum or
// more, earns code 0. bonusMaxErrorSum: error sums up to it earn the
// bonus. ladderNames: the names doors take for a ladder and the selector
// GetScore takes for each; defaultLadder: the name of the ladder graded
// when none is given. duration: the durations GetScore reads as given and
// the duration of an attempt given none. columns: the columns the engine
// reads, in the order --column names them, each by its name and the
// Japanese label a header may give it instead (grading/columns.h), and
// whether a header must have it; outputColumns: the columns grading adds,
// by their names and the labels a Japanese sheet gives them.
const std::string& TablesJson();

}  // namespace qx_mark::grading

#endif  // QX_MARK_GRADING_TABLES_H
