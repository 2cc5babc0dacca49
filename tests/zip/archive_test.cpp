// The zip archive reader on archives written here, byte by byte, as the
// spreadsheet programs write them and broken in each way it refuses; the
// CRC-32 held to zlib's; the compound file's directory read for an
// encrypted package.
#include "zip/archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "zip/compound.h"
#include "zip/crc32.h"

namespace {

using qx_mark::zip::Archive;
using qx_mark::zip::ArchiveStatus;
using qx_mark::zip::CompoundKind;
using qx_mark::zip::Entry;
using qx_mark::zip::Limits;

using Bytes = std::string;

// Appends the low byte first, the little-endian order of every zip field; only the low 16 bits of
// v are written.
void Put16(Bytes* b, uint32_t v) {
  b->push_back(static_cast<char>(v & 0xff));
  b->push_back(static_cast<char>(v >> 8 & 0xff));
}
// Two 16-bit halves, low half first, so Put32(0x04034b50) writes 50 4B 03 04.
void Put32(Bytes* b, uint32_t v) {
  Put16(b, v & 0xffff);
  Put16(b, v >> 16);
}
// Overwrites a 16-bit field in place, the way the refusal cases patch an archive already written.
void Set16(Bytes* b, std::size_t at, uint32_t v) {
  (*b)[at] = static_cast<char>(v & 0xff);
  (*b)[at + 1] = static_cast<char>(v >> 8 & 0xff);
}
void Set32(Bytes* b, std::size_t at, uint32_t v) {
  Set16(b, at, v & 0xffff);
  Set16(b, at + 2, v >> 16);
}
// Reads four bytes as a little-endian value, starting from the highest so the first byte lands
// lowest: 50 4B 03 04 gives 0x04034b50.
uint32_t Get32(const Bytes& b, std::size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// zlib's CRC-32 from a start of 0, the value every header written here carries for the
// uncompressed data.
uint32_t ZlibCrc(const std::string& s) {
  return static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Raw deflate, windowBits -15 leaving out zlib's header and trailer as zip's method 8 stores it,
// done in one Z_FINISH call into a buffer sized from deflateBound; the same input gives the same
// bytes, which lets ReadsWhatWritersWrite compare stored bytes against a second compression.
std::string Deflate(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One entry as a writer lays it out.
struct Item {
  // Method 8 is deflate and 0 stored; Write deflates only for 8 and keeps the data as given under
  // any other method number.
  Item(std::string n, std::string d, uint16_t m = 8)
      : name(std::move(n)), data(std::move(d)), method(m) {}
  std::string name;
  std::string data;
  uint16_t method = 8;
  // Sizes and CRC after the data, the local header's left zero (as
  // LibreOffice writes every entry).
  bool descriptor = false;
  // Extra field bytes for the local header alone; centralExtra goes only in the central header, so
  // the two lengths can differ.
  std::string localExtra;
  std::string centralExtra;
  // General purpose flags; Write ORs in bit 3 (8) when descriptor is set.
  uint16_t flags = 0;
  std::string localName;  // when not empty, the local header's own name
};

// The archive, and where its records start, for the cases that break one.
struct Zip {
  Bytes bytes;
  std::vector<std::size_t> local;    // each entry's local header
  std::vector<std::size_t> central;  // each entry's central directory header
  std::size_t end = 0;               // the end of central directory record
};

// Lays each item out as a 30-byte local header, its name, extra field and data, plus a 16-byte
// descriptor when asked; then a 46-byte central header per item in the same order, always with the
// real CRC and sizes; then beforeEnd; then the 22-byte end of central directory record and its
// comment.
Zip Write(const std::vector<Item>& items, const std::string& comment = "",
          const Bytes& beforeEnd = "") {
  Zip z;
  // What each central header repeats from its entry's local header: CRC, both sizes, the local
  // header's offset and the flags.
  struct Stored {
    uint32_t crc, compressed, size, offset;
    uint16_t flags;
  };
  std::vector<Stored> stored;
  for (const Item& it : items) {
    // Any method other than 8, 1 and 99 included, stores the bytes as given, so only the method
    // number differs.
    const std::string body = it.method == 8 ? Deflate(it.data) : it.data;
    const uint16_t flags = static_cast<uint16_t>(it.flags | (it.descriptor ? 8 : 0));
    const uint32_t crc = ZlibCrc(it.data);
    const auto compressed = static_cast<uint32_t>(body.size());
    const auto size = static_cast<uint32_t>(it.data.size());
    const std::string& localName = it.localName.empty() ? it.name : it.localName;
    z.local.push_back(z.bytes.size());
    // The offset is taken before any header byte is written, so it names the local header's first
    // byte.
    stored.push_back({crc, compressed, size, static_cast<uint32_t>(z.bytes.size()), flags});
    Bytes& b = z.bytes;
    Put32(&b, 0x04034b50);
    Put16(&b, 20);
    Put16(&b, flags);
    Put16(&b, it.method);
    Put32(&b, 0);  // time and date
    // With a descriptor these three fields stay zero and the real values follow the data.
    Put32(&b, it.descriptor ? 0 : crc);
    Put32(&b, it.descriptor ? 0 : compressed);
    Put32(&b, it.descriptor ? 0 : size);
    Put16(&b, static_cast<uint32_t>(localName.size()));
    Put16(&b, static_cast<uint32_t>(it.localExtra.size()));
    b += localName + it.localExtra + body;
    // Signature, CRC, compressed size and size: 16 bytes that sit between the data and the next
    // local header.
    if (it.descriptor) {
      Put32(&b, 0x08074b50);
      Put32(&b, crc);
      Put32(&b, compressed);
      Put32(&b, size);
    }
  }
  // The directory's offset, later written into the end record at end + 16.
  const std::size_t directory = z.bytes.size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& it = items[i];
    const Stored& s = stored[i];
    z.central.push_back(z.bytes.size());
    Bytes& b = z.bytes;
    Put32(&b, 0x02014b50);
    Put16(&b, 20);
    Put16(&b, 20);
    Put16(&b, s.flags);
    Put16(&b, it.method);
    Put32(&b, 0);
    Put32(&b, s.crc);
    Put32(&b, s.compressed);
    Put32(&b, s.size);
    Put16(&b, static_cast<uint32_t>(it.name.size()));
    Put16(&b, static_cast<uint32_t>(it.centralExtra.size()));
    Put16(&b, 0);  // comment
    Put16(&b, 0);  // disk
    Put16(&b, 0);  // internal attributes
    Put32(&b, 0);  // external attributes
    Put32(&b, s.offset);
    b += it.name + it.centralExtra;
  }
  // Taken before beforeEnd is appended, so bytes put there lie between the directory and the end
  // record and are counted by neither.
  const std::size_t directorySize = z.bytes.size() - directory;
  z.bytes += beforeEnd;
  z.end = z.bytes.size();
  Bytes& b = z.bytes;
  Put32(&b, 0x06054b50);
  // This disk's number and the directory's disk, both 0; the split case patches the first of them
  // at end + 4.
  Put16(&b, 0);
  Put16(&b, 0);
  // Entries on this disk and in all, at end + 8 and end + 10, the two fields the count and ZIP64
  // cases patch together.
  Put16(&b, static_cast<uint32_t>(items.size()));
  Put16(&b, static_cast<uint32_t>(items.size()));
  Put32(&b, static_cast<uint32_t>(directorySize));
  Put32(&b, static_cast<uint32_t>(directory));
  // The comment length at end + 20; with a comment the end record is no longer the file's last 22
  // bytes.
  Put16(&b, static_cast<uint32_t>(comment.size()));
  b += comment;
  return z;
}

// Row-like XML of exactly n bytes from a seeded mt19937, the same text for the same seed; the
// random numbers keep it from compressing as far as repeated text would, and the final resize may
// cut it inside a tag.
std::string Text(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += "<row r=\"" + std::to_string(rng() % 1000) + "\"><c t=\"s\"><v>";
    s += std::to_string(rng());
    s += "</v></c></row>\n";
  }
  s.resize(n);
  return s;
}

// The entries of a small workbook.
std::vector<Item> Workbook() {
  // Indices the refusal cases rely on: 1 is _rels/.rels (an 11-byte name), 2 xl/workbook.xml, 3
  // the 20,000-byte sheet (a 24-byte name) and 4, the last, the shared strings.
  return {{"[Content_Types].xml", Text(900, 1)},
          {"_rels/.rels", Text(300, 2)},
          {"xl/workbook.xml", Text(700, 3)},
          {"xl/worksheets/sheet1.xml", Text(20000, 4)},
          {"xl/sharedStrings.xml", "<sst><si><t>エラー1</t></si></sst>"}};
}

// Takes the items by value and sets the descriptor and the local extra field on each.
std::vector<Item> Styled(std::vector<Item> items, bool descriptor, const std::string& extra) {
  for (Item& it : items) {
    it.descriptor = descriptor;
    it.localExtra = extra;
  }
  return items;
}

// Excel's growth hint: an extra field 0xA220 of padding for in-place growth.
std::string GrowthHint() {
  // Header ID 0xA220, a data size of 6, then six bytes of data: ten bytes in all that push each
  // entry's data ten bytes further than its name alone would, while the central header carries no
  // extra field, so dataOffset has to come from the local header's own extra length.
  Bytes b;
  Put16(&b, 0xa220);
  Put16(&b, 6);
  Put16(&b, 0xa028);
  Put16(&b, 0);
  Put16(&b, 0);
  return b;
}

// One archive that must open, and the items it must give back in directory order.
struct Good {
  const char* name;
  Zip zip;
  std::vector<Item> items;
};

TEST(Archive, ReadsWhatWritersWrite) {
  const std::vector<Item> workbook = Workbook();
  std::vector<Item> withStored = workbook;
  withStored[2].method = 0;
  // A stored binary entry with NUL bytes in it, beside the deflated ones.
  withStored.push_back({"xl/media/image1.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10), 0});
  // An entry whose name ends in a slash, empty and stored, as writers put folders.
  std::vector<Item> folders = {{"Configurations2/", "", 0}, {"content.xml", Text(5000, 9)}};
  // Near deflate's ceiling: zlib gets about 1,030 : 1 out of zeros.
  std::vector<Item> zeros = {{"xl/worksheets/sheet1.xml", std::string(std::size_t{4} << 20, '\0')}};
  // 22 bytes shaped like an end record, its signature and 18 zero bytes, then text; in the comment
  // it lies after the real record, so a search backward from the file's end meets it first.
  std::string fakeEnd;
  Put32(&fakeEnd, 0x06054b50);
  fakeEnd += std::string(18, '\0');
  fakeEnd += "but not at the end";
  const Good cases[] = {
      {"LibreOffice: every entry deflated, a data descriptor after each",
       Write(Styled(workbook, true, "")), workbook},
      {"Excel: growth hints in the local headers, no data descriptors",
       Write(Styled(workbook, false, GrowthHint())), workbook},
      {"stored entries beside deflated ones", Write(withStored), withStored},
      {"an empty archive", Write({}), {}},
      {"an empty entry, stored and deflated",
       Write({{"a", "", 0}, {"b", "", 8}}),
       {{"a", "", 0}, {"b", "", 8}}},
      {"a comment after the end record", Write(workbook, "saved by hand"), workbook},
      {"a comment holding an end record's signature", Write(workbook, fakeEnd), workbook},
      {"a folder's entry", Write(folders), folders},
      {"a run of zeros near deflate's ceiling", Write(zeros), zeros},
  };
  // For each case: Open, then for each entry its name, method, size, local header offset, the raw
  // bytes at dataOffset and what Read gives.
  for (const Good& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes& bytes = c.zip.bytes;
    Archive archive;
    ASSERT_EQ(archive.Open(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
              ArchiveStatus::kOk);
    ASSERT_EQ(archive.entries().size(), c.items.size());
    for (std::size_t i = 0; i < c.items.size(); ++i) {
      const Entry& e = archive.entries()[i];
      EXPECT_EQ(e.name, c.items[i].name);
      EXPECT_EQ(e.method, c.items[i].method);
      EXPECT_EQ(e.size, c.items[i].data.size());
      EXPECT_EQ(e.localOffset, c.zip.local[i]);
      // The entry's own bytes, as a writer copying it unchanged takes them.
      const std::string body = c.items[i].method == 8 ? Deflate(c.items[i].data) : c.items[i].data;
      // The stored bytes are compared against a fresh Deflate of the same data, which matches only
      // because Write made them the same way.
      EXPECT_EQ(bytes.substr(e.dataOffset, e.compressedSize), body);
      // Starting non-empty checks that Read replaces the output instead of appending to it.
      std::string out = "left over";
      EXPECT_EQ(archive.Read(e, &out), ArchiveStatus::kOk);
      EXPECT_EQ(out, c.items[i].data);
    }
  }
}

// Find matches a whole name whatever its case and returns the entry with its stored spelling; a
// prefix of a name, or a name with a slash added, does not match.
TEST(Archive, FindsNamesWhateverTheirCase) {
  const Zip z = Write(Workbook());
  Archive archive;
  ASSERT_EQ(archive.Open(reinterpret_cast<const unsigned char*>(z.bytes.data()), z.bytes.size()),
            ArchiveStatus::kOk);
  ASSERT_NE(archive.Find("XL/Workbook.XML"), nullptr);
  EXPECT_EQ(archive.Find("XL/Workbook.XML")->name, "xl/workbook.xml");
  EXPECT_EQ(archive.Find("xl/workbook.xm"), nullptr);
  EXPECT_EQ(archive.Find("xl/workbook.xml/"), nullptr);
}

// One broken or capped archive; limits defaults to Limits{}, so only cases that set a cap change
// it.
struct Refusal {
  std::string name;
  Bytes bytes;
  ArchiveStatus status;  // Open's, or when Open succeeds, the first Read's that fails
  Limits limits = {};
};

std::vector<Refusal> Refusals() {
  std::vector<Refusal> cases;
  const std::vector<Item> workbook = Workbook();
  const Zip good = Write(workbook);
  // Patches a copy, so good and each z stay whole for the cases after.
  const auto patched = [&](const Zip& z, auto&& change) {
    Zip copy = z;
    change(copy);
    return copy.bytes;
  };
  // Bytes with no zip structure, no bytes at all included, give kNotZip, while an archive cut
  // short gives kDamaged.
  cases.push_back({"CSV text", "名前,総数\n山田,3\n", ArchiveStatus::kNotZip});
  cases.push_back({"nothing", "", ArchiveStatus::kNotZip});
  cases.push_back({"an archive cut before its end record",
                   good.bytes.substr(0, good.bytes.size() / 2), ArchiveStatus::kDamaged});
  cases.push_back({"an archive cut inside its end record",
                   good.bytes.substr(0, good.bytes.size() - 3), ArchiveStatus::kDamaged});
  {
    // One byte under the archive's size refuses it and its exact size lets it through, so the cap
    // is inclusive.
    Limits l;
    l.archive = good.bytes.size() - 1;
    cases.push_back(
        {"an archive one byte over its cap", good.bytes, ArchiveStatus::kArchiveTooLarge, l});
    l.archive = good.bytes.size();
    cases.push_back({"an archive at its cap", good.bytes, ArchiveStatus::kOk, l});
  }
  // Each ZIP64 case sets a field to the all-ones value that ZIP64 leaves in the classic record:
  // the entry counts at end + 8 and + 10, the directory offset at end + 16, an entry's size at
  // central + 24 and its local header offset at central + 42.
  cases.push_back({"ZIP64: the entry count saturated",
                   patched(good,
                           [](Zip& z) {
                             Set16(&z.bytes, z.end + 8, 0xffff);
                             Set16(&z.bytes, z.end + 10, 0xffff);
                           }),
                   ArchiveStatus::kZip64});
  cases.push_back({"ZIP64: the directory's offset saturated",
                   patched(good, [](Zip& z) { Set32(&z.bytes, z.end + 16, 0xffffffff); }),
                   ArchiveStatus::kZip64});
  cases.push_back({"ZIP64: an entry's size saturated",
                   patched(good, [](Zip& z) { Set32(&z.bytes, z.central[1] + 24, 0xffffffff); }),
                   ArchiveStatus::kZip64});
  cases.push_back({"ZIP64: an entry's offset saturated",
                   patched(good, [](Zip& z) { Set32(&z.bytes, z.central[1] + 42, 0xffffffff); }),
                   ArchiveStatus::kZip64});
  {
    // A ZIP64 end of central directory locator, its signature and 16 zero bytes, put just before
    // the end record through beforeEnd.
    Bytes locator;
    Put32(&locator, 0x07064b50);
    locator += std::string(16, '\0');
    cases.push_back({"ZIP64: a locator before the end record", Write(workbook, "", locator).bytes,
                     ArchiveStatus::kZip64});
  }
  // The end record's disk number at end + 4; for an entry, the disk it starts on at central + 34.
  cases.push_back({"a split archive", patched(good, [](Zip& z) { Set16(&z.bytes, z.end + 4, 1); }),
                   ArchiveStatus::kSplit});
  cases.push_back({"an entry on another disk",
                   patched(good, [](Zip& z) { Set16(&z.bytes, z.central[2] + 34, 1); }),
                   ArchiveStatus::kSplit});
  // Each of three flag bits alone, set on entry 1 in both headers, must be refused as encrypted.
  for (int flag : {0x1, 0x40, 0x2000}) {
    std::vector<Item> items = workbook;
    items[1].flags = static_cast<uint16_t>(flag);
    cases.push_back(
        {"encrypted: flag " + std::to_string(flag), Write(items).bytes, ArchiveStatus::kEncrypted});
  }
  {
    std::vector<Item> items = workbook;
    items[1].method = 99;
    cases.push_back({"encrypted: AES (method 99)", Write(items).bytes, ArchiveStatus::kEncrypted});
    // The central header still says unencrypted; only the flags at local + 6 carry the bit, so the
    // local header is checked as well.
    cases.push_back({"encrypted in the local header only",
                     patched(good, [](Zip& z) { Set16(&z.bytes, z.local[3] + 6, 1); }),
                     ArchiveStatus::kEncrypted});
  }
  // Method numbers other than 0 and 8, each on entry 2 with its data left raw, must be refused as
  // unsupported.
  for (int method : {1, 9, 12, 14, 93}) {
    std::vector<Item> items = workbook;
    items[2].method = static_cast<uint16_t>(method);
    cases.push_back({"method " + std::to_string(method), Write(items).bytes,
                     ArchiveStatus::kUnsupportedMethod});
  }
  // Each name goes on entry 2: dot segments, a leading slash, an empty part, a backslash and the
  // empty name are each refused.
  for (const char* name :
       {"../evil.xml", "xl/../../evil.xml", "xl/..", "/etc/passwd", "xl//workbook.xml",
        "xl\\workbook.xml", "./xl/workbook.xml", "xl/./workbook.xml", "/", "//", ""}) {
    std::vector<Item> items = workbook;
    items[2].name = name;
    cases.push_back({std::string("unsafe name \"") + name + "\"", Write(items).bytes,
                     ArchiveStatus::kUnsafeName});
  }
  {
    std::vector<Item> items = workbook;
    // The explicit length keeps the NUL and the bytes after it, 16 bytes in all.
    items[2].name = std::string("xl/work\0book.xml", 16);
    cases.push_back({"a NUL in a name", Write(items).bytes, ArchiveStatus::kUnsafeName});
    // The same as entry 3's name but for case, so duplicates are found case-blind, as Find looks
    // names up.
    items[2].name = "XL/Worksheets/Sheet1.XML";
    cases.push_back(
        {"two names alike but for case", Write(items).bytes, ArchiveStatus::kDuplicateName});
    items[2].name = "_rels/.rels";
    cases.push_back({"two names the same", Write(items).bytes, ArchiveStatus::kDuplicateName});
  }
  // Entry 4's local header offset pointed at the first central header, inside the archive but not
  // at entry data.
  cases.push_back(
      {"a local header at the central directory",
       patched(
           good,
           [](Zip& z) { Set32(&z.bytes, z.central[4] + 42, static_cast<uint32_t>(z.central[0])); }),
       ArchiveStatus::kOutsideData});
  cases.push_back({"a local header past the end",
                   patched(good, [](Zip& z) { Set32(&z.bytes, z.central[4] + 42, 0x7fffffff); }),
                   ArchiveStatus::kOutsideData});
  // Entry 4 is last and has no descriptor, so its data ends where the directory starts; one byte
  // more reaches into it.
  cases.push_back({"the last entry's bytes running into the central directory",
                   patched(good,
                           [](Zip& z) {
                             Set32(&z.bytes, z.central[4] + 20,
                                   Get32(z.bytes, z.central[4] + 20) + 1);
                           }),
                   ArchiveStatus::kOutsideData});
  {
    // The first entry, stored, made to take in the second's header and bytes.
    std::vector<Item> items = workbook;
    items[0].method = 0;
    const Zip z = Write(items);
    cases.push_back({"an entry's bytes taking in the next entry",
                     patched(z,
                             [](Zip& w) {
                               // From the end of entry 0's fixed header and 19-byte name to entry
                               // 2's local header: the whole of entry 1's header, name and data.
                               // Both sizes take it, since a stored entry's two sizes must be
                               // equal.
                               const auto span =
                                   static_cast<uint32_t>(w.local[2] - w.local[0] - 30 -
                                                         std::string("[Content_Types].xml").size());
                               Set32(&w.bytes, w.central[0] + 20, span);
                               Set32(&w.bytes, w.central[0] + 24, span);
                             }),
                     ArchiveStatus::kOverlap});
  }
  // Entry 3 pointed at entry 2's local header, whose name is not entry 3's.
  cases.push_back({"two entries at one local header",
                   patched(good,
                           [](Zip& z) {
                             Set32(&z.bytes, z.central[3] + 42, static_cast<uint32_t>(z.local[2]));
                           }),
                   ArchiveStatus::kNameMismatch});
  {
    std::vector<Item> items = workbook;
    // The local header names sheet2 while the central header names sheet1.
    items[3].localName = "xl/worksheets/sheet2.xml";
    cases.push_back(
        {"a local header naming another entry", Write(items).bytes, ArchiveStatus::kNameMismatch});
  }
  {
    // Declared sizes against what the entry's bytes could give.
    const uint32_t compressed = Get32(good.bytes, good.central[3] + 20);
    // For 1,000 compressed bytes the ceiling would be 1,001 × 1,032 = 1,033,032. One past it is
    // refused for its ratio; the ceiling itself is not, but the stream gives fewer bytes than
    // declared, so kDamaged.
    const uint32_t ceiling = (compressed + 1) * 1032;
    cases.push_back(
        {"a size past deflate's ceiling",
         patched(good, [&](Zip& z) { Set32(&z.bytes, z.central[3] + 24, ceiling + 1); }),
         ArchiveStatus::kRatioTooHigh});
    cases.push_back({"a size at deflate's ceiling, more than the entry gives",
                     patched(good, [&](Zip& z) { Set32(&z.bytes, z.central[3] + 24, ceiling); }),
                     ArchiveStatus::kDamaged});
  }
  {
    // The entry cap against the largest entry, the 20,000-byte sheet: one under refuses, equal
    // passes.
    const std::size_t sheet = workbook[3].data.size();
    Limits l;
    l.entry = sheet - 1;
    cases.push_back(
        {"an entry one byte over its cap", good.bytes, ArchiveStatus::kEntryTooLarge, l});
    l.entry = sheet;
    cases.push_back({"an entry at its cap", good.bytes, ArchiveStatus::kOk, l});
    // The total cap against the sum of every entry's size, with the entry cap reset first so it
    // plays no part.
    std::size_t all = 0;
    for (const Item& it : workbook) all += it.data.size();
    l = Limits();
    l.total = all - 1;
    cases.push_back({"the entries together one byte over their cap", good.bytes,
                     ArchiveStatus::kTotalTooLarge, l});
    l.total = all;
    cases.push_back({"the entries together at their cap", good.bytes, ArchiveStatus::kOk, l});
  }
  // The central CRC at central + 16 with its lowest bit flipped.
  cases.push_back({"a bad CRC-32, deflated",
                   patched(good,
                           [](Zip& z) {
                             Set32(&z.bytes, z.central[3] + 16,
                                   Get32(z.bytes, z.central[3] + 16) ^ 1);
                           }),
                   ArchiveStatus::kDamaged});
  {
    // Entry 1 stored: 30 header bytes and the 11-byte name put local + 46 at its sixth data byte,
    // flipped in one bit so the sizes still agree and only the CRC differs.
    std::vector<Item> items = workbook;
    items[1].method = 0;
    cases.push_back(
        {"a bad CRC-32, stored",
         patched(Write(items), [](Zip& z) { z.bytes[z.local[1] + 30 + 11 + 5] ^= 0x20; }),
         ArchiveStatus::kDamaged});
    // The compressed size kept and the size one smaller, two sizes a stored entry must have equal.
    cases.push_back({"a stored entry whose sizes differ",
                     patched(Write(items),
                             [](Zip& z) {
                               Set32(&z.bytes, z.central[1] + 24,
                                     Get32(z.bytes, z.central[1] + 24) - 1);
                             }),
                     ArchiveStatus::kDamaged});
  }
  // 30 header bytes and the 24-byte sheet name put local + 57 at the fourth byte of its deflate
  // stream, XORed with 0x55.
  cases.push_back({"a deflate stream broken",
                   patched(good, [](Zip& z) { z.bytes[z.local[3] + 30 + 24 + 3] ^= 0x55; }),
                   ArchiveStatus::kDamaged});
  // The stream loses its last byte.
  cases.push_back({"a deflate stream cut short (its compressed size one less)",
                   patched(good,
                           [](Zip& z) {
                             Set32(&z.bytes, z.central[3] + 20,
                                   Get32(z.bytes, z.central[3] + 20) - 1);
                           }),
                   ArchiveStatus::kDamaged});
  // The stream then gives one byte more than declared.
  cases.push_back({"a size one short of what the entry gives",
                   patched(good,
                           [](Zip& z) {
                             Set32(&z.bytes, z.central[3] + 24,
                                   Get32(z.bytes, z.central[3] + 24) - 1);
                           }),
                   ArchiveStatus::kDamaged});
  // One byte of the local header's signature broken; then the local method set to 0 against the
  // directory's 8; then a central signature broken.
  cases.push_back({"a local header's signature broken",
                   patched(good, [](Zip& z) { z.bytes[z.local[2]] = 'Q'; }),
                   ArchiveStatus::kDamaged});
  cases.push_back({"a local header's method other than the directory's",
                   patched(good, [](Zip& z) { Set16(&z.bytes, z.local[2] + 8, 0); }),
                   ArchiveStatus::kDamaged});
  cases.push_back({"a central header's signature broken",
                   patched(good, [](Zip& z) { z.bytes[z.central[2]] = 'Q'; }),
                   ArchiveStatus::kDamaged});
  // The end record counts 6, then 4, entries against the 5 central headers written.
  cases.push_back({"more entries counted than the directory holds",
                   patched(good,
                           [](Zip& z) {
                             Set16(&z.bytes, z.end + 8, 6);
                             Set16(&z.bytes, z.end + 10, 6);
                           }),
                   ArchiveStatus::kDamaged});
  cases.push_back({"fewer entries counted than the directory holds",
                   patched(good,
                           [](Zip& z) {
                             Set16(&z.bytes, z.end + 8, 4);
                             Set16(&z.bytes, z.end + 10, 4);
                           }),
                   ArchiveStatus::kDamaged});
  // The directory size one larger, so the directory would end one byte into the end record.
  cases.push_back(
      {"a central directory past its end record",
       patched(good, [](Zip& z) { Set32(&z.bytes, z.end + 12, Get32(z.bytes, z.end + 12) + 1); }),
       ArchiveStatus::kDamaged});
  // Entry 4's name length of 200 runs past the directory's end.
  cases.push_back({"a name running past the central directory",
                   patched(good, [](Zip& z) { Set16(&z.bytes, z.central[4] + 28, 200); }),
                   ArchiveStatus::kDamaged});
  return cases;
}

// Open's status, else the first entry's whose Read fails.
ArchiveStatus OpenAndReadAll(const Bytes& bytes, const Limits& limits) {
  // On a failed Open no entries may be left; otherwise each entry is read, a failed Read must
  // leave its output empty and a good one must give exactly the declared size.
  Archive archive;
  const ArchiveStatus opened =
      archive.Open(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), limits);
  if (opened != ArchiveStatus::kOk) {
    EXPECT_TRUE(archive.entries().empty());
    return opened;
  }
  for (const Entry& e : archive.entries()) {
    std::string out;
    const ArchiveStatus read = archive.Read(e, &out);
    if (read != ArchiveStatus::kOk) {
      EXPECT_TRUE(out.empty());
      return read;
    }
    EXPECT_EQ(out.size(), e.size);
  }
  return ArchiveStatus::kOk;
}

TEST(Archive, RefusesEachWayApart) {
  for (const Refusal& c : Refusals()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int>(OpenAndReadAll(c.bytes, c.limits)), static_cast<int>(c.status));
  }
}

// Every entry read counts toward the total, the same one read again too.
TEST(Archive, TotalCountsEachRead) {
  // A 1,000-byte entry under a 2,500 total: two reads make 2,000 and a third would make 3,000, so
  // the third is refused though it is the same entry, and it leaves out empty.
  const Zip z = Write({{"a", std::string(1000, 'a')}});
  Limits l;
  l.total = 2500;
  Archive archive;
  ASSERT_EQ(archive.Open(reinterpret_cast<const unsigned char*>(z.bytes.data()), z.bytes.size(), l),
            ArchiveStatus::kOk);
  std::string out;
  EXPECT_EQ(archive.Read(archive.entries()[0], &out), ArchiveStatus::kOk);
  EXPECT_EQ(archive.Read(archive.entries()[0], &out), ArchiveStatus::kOk);
  EXPECT_EQ(archive.Read(archive.entries()[0], &out), ArchiveStatus::kTotalTooLarge);
  EXPECT_TRUE(out.empty());
}

TEST(Crc32, AsZlib) {
  // 70,000 bytes from a seeded mt19937, the same data each run.
  std::mt19937 rng(32);
  std::string data(70000, '\0');
  for (char& c : data) c = static_cast<char>(rng());
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  EXPECT_EQ(qx_mark::zip::Crc32(p, 0), 0u);
  // The standard CRC-32 check value for "123456789".
  EXPECT_EQ(qx_mark::zip::Crc32(reinterpret_cast<const unsigned char*>("123456789"), 9),
            0xCBF43926u);
  // The first 100 rounds try each size from 0 to 99, later ones random sizes below 60,000; at
  // moves the start by up to 63 bytes so alignments vary, and odd rounds start from a random CRC.
  for (int round = 0; round < 2000; ++round) {
    const std::size_t at = rng() % 64;
    const std::size_t size = round < 100 ? static_cast<std::size_t>(round) : rng() % 60000;
    // cut lies below size, or is 0 for an empty run, so the second part is empty only when size is
    // 0.
    const std::size_t cut = size == 0 ? 0 : rng() % size;
    const uint32_t start = round % 2 == 0 ? 0 : static_cast<uint32_t>(rng());
    const uint32_t theirs = static_cast<uint32_t>(crc32(start, p + at, static_cast<uInt>(size)));
    EXPECT_EQ(qx_mark::zip::Crc32(p + at, size, start), theirs);
    // In two parts, the first's value carried into the second.
    EXPECT_EQ(
        qx_mark::zip::Crc32(p + at + cut, size - cut, qx_mark::zip::Crc32(p + at, cut, start)),
        theirs);
  }
}

// Compound files written here: the header, the allocation table in sector
// 0, the directory from sector 1, each entry a name and a type.
struct Dir {
  std::string name;
  unsigned char type;  // 1 storage, 2 stream, 5 root
};

// Writes compound files with 512-byte sectors for shift 9 and 4,096-byte for 12; the header fills
// the file's first sector, so sector n starts at (n + 1) × sector size.
class CompoundWriter {
 public:
  explicit CompoundWriter(unsigned shift = 9) : shift_(shift), sector_(std::size_t{1} << shift) {}

  // The directory in sectors 1, 2, ... chained in order; the allocation
  // table in sector 0.
  Bytes Write(const std::vector<Dir>& entries) {
    // Directory entries are 128 bytes: four to a 512-byte sector, 32 to a 4,096-byte one, so five
    // entries need two sectors at 512 bytes.
    const std::size_t perSector = sector_ / 128;
    const std::size_t dirSectors = (entries.size() + perSector - 1) / perSector;
    Bytes b = Header(1);
    // Every table entry starts as 0xffffffff, free; sector 0 is marked a table sector with
    // 0xfffffffd and the directory's sectors are chained, the last ending in 0xfffffffe.
    Bytes fat(sector_, '\xff');
    Set32(&fat, 0, 0xfffffffd);
    for (std::size_t i = 1; i <= dirSectors; ++i) {
      Set32(&fat, i * 4, i == dirSectors ? 0xfffffffe : static_cast<uint32_t>(i + 1));
    }
    b += fat;
    Bytes dir;
    for (const Dir& d : entries) dir += Entry(d);
    dir.resize(dirSectors * sector_, '\0');
    b += dir;
    return b;
  }

  // Fields at their standard offsets: minor version, major version 3 for 512-byte sectors and 4
  // for 4,096, byte order 0xfffe, sector shift, mini sector shift 6, one table sector, the
  // directory's first sector, mini stream cutoff 4096, no mini table, no further table list, and
  // the header's 109 table sector slots holding sector 0 first and the rest free.
  Bytes Header(uint32_t directory) const {
    Bytes h(sector_, '\0');
    const unsigned char magic[] = {0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1};
    for (std::size_t i = 0; i < 8; ++i) h[i] = static_cast<char>(magic[i]);
    Set16(&h, 0x18, 0x3e);
    Set16(&h, 0x1a, shift_ == 9 ? 3 : 4);
    Set16(&h, 0x1c, 0xfffe);
    Set16(&h, 0x1e, shift_);
    Set16(&h, 0x20, 6);
    Set32(&h, 0x2c, 1);
    Set32(&h, 0x30, directory);
    Set32(&h, 0x38, 4096);
    Set32(&h, 0x3c, 0xfffffffe);
    Set32(&h, 0x44, 0xfffffffe);
    Set32(&h, 0x4c, 0);
    for (std::size_t i = 1; i < 109; ++i) Set32(&h, 0x4c + i * 4, 0xffffffff);
    return h;
  }

  // Each byte of the name is widened to one UTF-16LE unit, so only one-byte characters come
  // through; 0x40 holds the length in bytes with the terminator, 18 for Workbook, and 0x42 the
  // type.
  static Bytes Entry(const Dir& d) {
    Bytes e(128, '\0');
    for (std::size_t i = 0; i < d.name.size(); ++i) e[2 * i] = d.name[i];
    Set16(&e, 0x40, static_cast<uint32_t>(d.name.size() + 1) * 2);
    e[0x42] = static_cast<char>(d.type);
    return e;
  }

 private:
  unsigned shift_;
  std::size_t sector_;
};

// The kind ReadCompoundFile gives for the whole buffer.
CompoundKind Kind(const Bytes& b) {
  return qx_mark::zip::ReadCompoundFile(reinterpret_cast<const unsigned char*>(b.data()), b.size());
}

TEST(Compound, TellsAnEncryptedPackageFromAWorkbook) {
  const std::vector<Dir> xls = {{"Root Entry", 5}, {"Workbook", 2}, {"\x05SummaryInformation", 2}};
  const std::vector<Dir> xls5 = {{"Root Entry", 5},
                                 {"Workbook", 2},
                                 {"\x05SummaryInformation", 2},
                                 {"\x05"
                                  "DocumentSummaryInformation",
                                  2},
                                 {"CompObj", 2}};
  // Five entries: the package's in the directory's second sector.
  const std::vector<Dir> encrypted = {{"Root Entry", 5},
                                      {"\x06"
                                       "DataSpaces",
                                       1},
                                      {"Version", 2},
                                      {"EncryptionInfo", 2},
                                      {"EncryptedPackage", 2}};
  // v4's header takes a whole 4,096-byte sector, so every sector offset grows with it.
  CompoundWriter v3;
  CompoundWriter v4(12);
  struct Case {
    const char* name;
    Bytes bytes;
    CompoundKind kind;
  };
  // A zip from this file's Write, with no compound signature at its start.
  const Bytes zip = Write(Workbook()).bytes;
  // Table sector 0 begins at byte 512; its entry 2, at byte 8, is the next link of the directory's
  // second sector.
  Bytes loop = v3.Write(xls5);
  Set32(&loop, 512 + 8, 1);  // the directory's second sector back to its first
  Bytes cut = v3.Write(encrypted);
  cut.resize(512 * 3);  // the directory's second sector gone
  // The directory's first sector moved to 5000, far past the two sectors written after the header.
  Bytes far = v3.Write(xls);
  Set32(&far, 0x30, 5000);
  Bytes noRoot = v3.Write({{"Workbook", 2}, {"EncryptedPackage", 2}});
  Bytes badOrder = v3.Write(xls);
  Set16(&badOrder, 0x1c, 0xfeff);
  Bytes badShift = v3.Write(xls);
  Set16(&badShift, 0x1e, 10);
  // Names count exactly: EncryptedPackage must be a stream (type 2) and spelled in full, and a
  // storage or a longer name reads as a plain file.
  const Case cases[] = {
      {"a zip archive", zip, CompoundKind::kNotCompound},
      {"CSV text", "a,b\n", CompoundKind::kNotCompound},
      {"an .xls workbook", v3.Write(xls), CompoundKind::kPlain},
      {"an .xls workbook, its directory in two sectors", v3.Write(xls5), CompoundKind::kPlain},
      {"an encrypted package", v3.Write(encrypted), CompoundKind::kEncryptedPackage},
      {"an encrypted package, 4,096-byte sectors", v4.Write(encrypted),
       CompoundKind::kEncryptedPackage},
      {"a storage named EncryptedPackage", v3.Write({{"Root Entry", 5}, {"EncryptedPackage", 1}}),
       CompoundKind::kPlain},
      {"a stream named EncryptedPackages", v3.Write({{"Root Entry", 5}, {"EncryptedPackages", 2}}),
       CompoundKind::kPlain},
      {"the signature alone", v3.Write(xls).substr(0, 8), CompoundKind::kDamaged},
      {"a directory chain that loops", loop, CompoundKind::kDamaged},
      {"a directory cut short", cut, CompoundKind::kDamaged},
      {"a directory past the end", far, CompoundKind::kDamaged},
      {"a directory without its root", noRoot, CompoundKind::kDamaged},
      {"a byte order other than little-endian", badOrder, CompoundKind::kDamaged},
      {"a sector size of neither 512 nor 4,096", badShift, CompoundKind::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int>(Kind(c.bytes)), static_cast<int>(c.kind));
  }
}

// A directory far into a large file: its allocation table sector is past
// the 109 the header lists, found through the chain of further ones.
TEST(Compound, FollowsTheAllocationTablePastTheHeader) {
  // Each 512-byte table sector covers 128 sectors, so the header's 109 cover sectors 0 to 13,951;
  // sector 13,960 is entry 8 of the 110th table sector.
  const uint32_t directory = 109 * 128 + 8;  // the 110th table sector's
  CompoundWriter w;
  Bytes b = w.Header(directory);
  // The further list starts at sector 2, and 0x48 gives its length as one sector.
  Set32(&b, 0x44, 2);  // the further table sectors' list in sector 2
  Set32(&b, 0x48, 1);
  // Header plus sectors 0 through directory + 1, zero-filled, before the pieces are laid in.
  b.resize((std::size_t{directory} + 3) * 512, '\0');
  Bytes fat0(512, '\xff');
  Set32(&fat0, 0, 0xfffffffd);
  Bytes fat109(512, '\xff');
  // Sector 1 serves as table sector 109: entry 8 chains the directory to its second sector and
  // entry 9 ends the chain.
  Set32(&fat109, 8 * 4, directory + 1);  // the directory: two sectors
  Set32(&fat109, 9 * 4, 0xfffffffe);
  // A list sector holds 127 table sector numbers and, in its last four bytes, the next list
  // sector, here the end of the chain.
  Bytes list(512, '\xff');
  Set32(&list, 0, 1);  // table sector 109 is sector 1
  Set32(&list, 508, 0xfffffffe);
  // Sectors 0, 1 and 2 start at bytes 512, 1,024 and 1,536.
  b.replace(512, 512, fat0);
  b.replace(1024, 512, fat109);
  b.replace(1536, 512, list);
  // Five 128-byte entries make 640 bytes, so the directory runs into its second sector.
  Bytes dir = CompoundWriter::Entry({"Root Entry", 5});
  for (const char* name : {"Version", "Primary", "EncryptionInfo", "EncryptedPackage"}) {
    dir += CompoundWriter::Entry({name, 2});
  }
  // Sector directory starts at (directory + 1) × 512.
  b.replace((std::size_t{directory} + 1) * 512, dir.size(), dir);
  EXPECT_EQ(static_cast<int>(Kind(b)), static_cast<int>(CompoundKind::kEncryptedPackage));
  // Without the further list, the table cannot be found.
  Set32(&b, 0x44, 0xfffffffe);
  EXPECT_EQ(static_cast<int>(Kind(b)), static_cast<int>(CompoundKind::kDamaged));
}

}  // namespace
