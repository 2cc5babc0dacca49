// Every message qxmark batch words about its input: header faults, row
// faults (the error column and the "line N: reason" on stderr) and the
// faults that stop a run. The texts are written here and nowhere else.
#ifndef QX_MARK_GRADING_MESSAGES_H
#define QX_MARK_GRADING_MESSAGES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "csv/reader.h"
#include "grading/attempt.h"
#include "grading/encoding.h"

namespace qx_mark::grading::message {

// Header faults.
std::string NoHeader();
std::string HeaderFault(const csv::Record& header, std::size_t limit);
std::string ColumnTwice(const char* name);
std::string OutputColumnInHeader(const char* name);
std::string MissingColumns(const std::vector<const char*>& missing);
std::string LineBreakInHeader(std::size_t field);
std::string DuplicateKey(const std::string& name);

// Row faults.
std::string RecordFault(const csv::Record& record, std::size_t limit);
std::string EmptyLine();
std::string TooFewFields(std::size_t count, std::size_t width);
// How many extra fields TooManyFields quotes.
inline constexpr std::size_t kExtraFieldsQuoted = 3;
// extras: the first of the extra fields (at most kExtraFieldsQuoted), UTF-8.
std::string TooManyFields(std::size_t count, std::size_t width,
                          const std::vector<csv::Field>& extras);
// A field with bytes that could not be carried from one encoding to the
// other: in a row, which is written with replacements; in the header.
std::string NotConvertible(std::size_t field, Encoding from, Encoding to);
std::string NotConverted(std::size_t field, Encoding from, Encoding to);
std::string HeaderNotConverted(std::size_t field, Encoding from, Encoding to);
std::string EmptyField(const char* column);
std::string BadInteger(const char* column, const csv::Field& field, IntFault fault);
std::string BadLadder(const char* column, const csv::Field& field);
std::string DurationOutOfRange(const char* column, const csv::Field& field);

// Faults that stop a run.
std::string LabelNotConverted();
std::string WriteFailed(int error);

}  // namespace qx_mark::grading::message

#endif  // QX_MARK_GRADING_MESSAGES_H
