// The OLE2 compound file, as far as telling what a workbook handed over in
// one is: an .xls workbook, or a password-protected Office Open XML
// workbook, whose zip package is kept encrypted as a stream of a compound
// file. The first bytes only say "compound file" (grading/workbook.h); the
// stream's name is in the directory, which may lie anywhere in the file, so
// this reads the whole file's directory.
#ifndef QX_MARK_ZIP_COMPOUND_H
#define QX_MARK_ZIP_COMPOUND_H

#include <cstddef>
#include <cstdint>

namespace qx_mark::zip {

enum class CompoundKind : uint8_t {
  kNotCompound,       // no compound file signature
  kPlain,             // a compound file without an encrypted package (an .xls workbook)
  kEncryptedPackage,  // a stream named "EncryptedPackage": a password-protected package
  kDamaged,           // the signature, then a header or directory that cannot be read
};

// Reads the directory of the compound file data[0..size) (the whole file)
// by its sector chain through the allocation table, and looks for a stream
// named "EncryptedPackage". Each chain is followed at most as many steps as
// the file has sectors, so the time is linear in the file's size.
CompoundKind ReadCompoundFile(const unsigned char* data, std::size_t size);

}  // namespace qx_mark::zip

#endif  // QX_MARK_ZIP_COMPOUND_H
