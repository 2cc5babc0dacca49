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
std::string TooManyFields(const csv::Record& record, std::size_t width);
std::string EmptyField(const char* column);
std::string BadInteger(const char* column, const csv::Field& field, IntFault fault);
std::string BadLadder(const char* column, const csv::Field& field);
std::string DurationOutOfRange(const char* column, const csv::Field& field);

// Faults that stop a run.
std::string NoLabelConverter();
std::string LabelNotConverted();
std::string WriteFailed(int error);

}  // namespace qx_mark::grading::message

#endif  // QX_MARK_GRADING_MESSAGES_H
