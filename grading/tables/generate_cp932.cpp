// Writes cp932_tables.h, the code page 932 tables the engine converts with,
// by asking the C library's iconv ("CP932") about every byte, every pair of
// bytes and every code point. Run on Linux with glibc:
//
//   generate_cp932 > grading/tables/cp932_tables.h
//
// The tables hold the decoding direction whole and, for encoding, only the
// code points whose bytes are not the first sequence (in byte order, rows ED
// and EE left out) that decodes to them. The engine builds the rest of the encoding direction from
// those. The program checks, before it writes anything, that the rule
// "skip one byte and try again" is all iconv does on a sequence it refuses,
// that every sequence is one or two bytes, and that every code point iconv
// encodes is one the rebuilt table gives the same bytes; it exits non-zero
// when the converter does something the tables cannot express.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kNone = 0xFFFF;
// Rows ED and EE hold NEC's selection of IBM extensions, duplicates of
// characters in rows FA to FC; they decode, and iconv never encodes to them.
constexpr uint32_t kDecodeOnlyLeads[] = {0xED, 0xEE};

[[noreturn]] void Fail(const char* why) {
  std::fprintf(stderr, "generate_cp932: %s\n", why);
  std::exit(1);
}

// One conversion of in; false if iconv refused any of it. consumed is how far
// it read before stopping.
bool Convert(iconv_t cd, const std::string& in, std::string* out, std::size_t* consumed) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buffer[64];
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  char* dst = buffer;
  std::size_t room = sizeof buffer;
  const std::size_t rc = iconv(cd, &src, &left, &dst, &room);
  out->assign(buffer, sizeof buffer - room);
  *consumed = in.size() - left;
  return rc != static_cast<std::size_t>(-1);
}

// The one code point a UTF-8 string holds, or kNone.
uint32_t OneCodePoint(const std::string& s) {
  const auto* u = reinterpret_cast<const unsigned char*>(s.data());
  if (s.size() == 1 && u[0] < 0x80) return u[0];
  if (s.size() == 2 && (u[0] & 0xE0) == 0xC0) return (u[0] & 0x1Fu) << 6 | (u[1] & 0x3Fu);
  if (s.size() == 3 && (u[0] & 0xF0) == 0xE0) {
    return (u[0] & 0x0Fu) << 12 | (u[1] & 0x3Fu) << 6 | (u[2] & 0x3Fu);
  }
  return kNone;
}

std::string Utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | cp >> 6);
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | cp >> 12);
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | cp >> 18);
    s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

void PrintTable(const char* declaration, const std::vector<uint32_t>& values, int digits,
                int perLine) {
  std::printf("%s = {", declaration);
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::printf("%s0x%0*X,", i % static_cast<std::size_t>(perLine) == 0 ? "\n    " : " ", digits,
                values[i]);
  }
  std::printf("\n};\n\n");
}

}  // namespace

int main() {
  const iconv_t decoder = iconv_open("UTF-8", "CP932");
  const iconv_t encoder = iconv_open("CP932", "UTF-8");
  if (decoder == reinterpret_cast<iconv_t>(-1) || encoder == reinterpret_cast<iconv_t>(-1)) {
    Fail("iconv has no CP932");
  }
  std::string out;
  std::size_t consumed = 0;

  // Single bytes: a character, the start of a pair (iconv wants more), or
  // refused without reading anything.
  std::vector<uint32_t> single(256, kNone);
  std::vector<bool> lead(256, false);
  for (uint32_t b = 0; b < 256; ++b) {
    if (Convert(decoder, std::string(1, static_cast<char>(b)), &out, &consumed)) {
      if (consumed != 1 || (single[b] = OneCodePoint(out)) == kNone) Fail("odd single byte");
    } else if (errno == EINVAL) {
      lead[b] = true;
    } else if (errno != EILSEQ || consumed != 0) {
      Fail("a single byte refused after reading it");
    }
  }

  // Pairs: every lead byte with every byte after it. A refused pair must be
  // refused at its first byte, so that skipping one byte is iconv's rule.
  std::map<uint32_t, uint32_t> pair;  // lead << 8 | trail -> code point
  std::vector<bool> trail(256, false);
  for (uint32_t l = 0; l < 256; ++l) {
    if (!lead[l]) continue;
    for (uint32_t t = 0; t < 256; ++t) {
      const std::string in{static_cast<char>(l), static_cast<char>(t)};
      if (Convert(decoder, in, &out, &consumed)) {
        const uint32_t cp = OneCodePoint(out);
        if (consumed != 2 || cp == kNone) Fail("odd pair");
        pair[l << 8 | t] = cp;
        trail[t] = true;
      } else if (consumed != 0) {
        Fail("a pair refused after its first byte");
      }
    }
  }
  std::vector<uint32_t> rows(256, 0xFF), columns(256, 0xFF);
  uint32_t leads = 0, trails = 0;
  for (uint32_t b = 0; b < 256; ++b) {
    if (lead[b]) rows[b] = leads++;
    if (trail[b]) columns[b] = trails++;
  }
  std::vector<uint32_t> pairs(leads * trails, kNone);
  for (const auto& [bytes, cp] : pair)
    pairs[rows[bytes >> 8] * trails + columns[bytes & 0xFF]] = cp;

  // The encoding the engine rebuilds: the first sequence in byte order
  // (single bytes, then pairs, leaving out the decode-only rows) that decodes
  // to a code point.
  std::map<uint32_t, uint32_t> rebuilt;  // code point -> bytes (one byte, or lead << 8 | trail)
  for (uint32_t b = 0; b < 256; ++b) {
    if (single[b] != kNone) rebuilt.emplace(single[b], b);
  }
  for (const auto& [bytes, cp] : pair) {
    if (std::count(std::begin(kDecodeOnlyLeads), std::end(kDecodeOnlyLeads), bytes >> 8) == 0) {
      rebuilt.emplace(cp, bytes);
    }
  }

  // What iconv encodes, for every Unicode scalar value. Characters it drops
  // without a word (it does so with the tag characters) have no form.
  std::map<uint32_t, uint32_t> encoded;
  for (uint32_t cp = 0; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    if (!Convert(encoder, Utf8(cp), &out, &consumed)) {
      if (errno != EILSEQ || consumed != 0) Fail("a code point refused after reading it");
      continue;
    }
    if (out.empty()) continue;
    if (cp > 0xFFFF) Fail("a code point beyond the BMP encodes");
    const auto* u = reinterpret_cast<const unsigned char*>(out.data());
    if (out.size() == 1) {
      encoded[cp] = u[0];
    } else if (out.size() == 2 && lead[u[0]]) {
      encoded[cp] = static_cast<uint32_t>(u[0]) << 8 | u[1];
    } else {
      Fail("a code point encodes to more than one character");
    }
  }
  std::vector<uint32_t> exceptions;  // code point << 16 | bytes, 0 bytes for none
  for (const auto& [cp, bytes] : rebuilt) {
    const auto it = encoded.find(cp);
    if (it == encoded.end()) exceptions.push_back(cp << 16);
  }
  for (const auto& [cp, bytes] : encoded) {
    if (bytes == 0 && cp != 0) Fail("a code point encodes to NUL");
    const auto it = rebuilt.find(cp);
    if (it == rebuilt.end() || it->second != bytes) exceptions.push_back(cp << 16 | bytes);
  }
  std::sort(exceptions.begin(), exceptions.end());
  iconv_close(decoder);
  iconv_close(encoder);

  std::printf(
      "// Code page 932 as glibc's iconv (\"CP932\") converts it. Written by\n"
      "// grading/tables/generate_cp932.cpp: do not edit; the cp932_tables test\n"
      "// regenerates it and fails on any difference. Included by encoding.cpp only.\n"
      "#ifndef QX_MARK_GRADING_TABLES_CP932_TABLES_H\n"
      "#define QX_MARK_GRADING_TABLES_CP932_TABLES_H\n\n"
      "#include <cstdint>\n\n"
      "namespace qx_mark::grading::cp932 {\n\n"
      "inline constexpr uint16_t kNone = 0x%04X;\n"
      "inline constexpr int kLeads = %u;\n"
      "inline constexpr int kTrails = %u;\n\n"
      "// Lead bytes whose pairs only decode: encoding never yields them.\n"
      "inline constexpr uint8_t kDecodeOnlyLeads[] = {0x%02X, 0x%02X};\n\n",
      kNone, leads, trails, kDecodeOnlyLeads[0], kDecodeOnlyLeads[1]);
  std::printf("// The code point of each byte alone, or kNone (a lead byte, or refused).\n");
  PrintTable("inline constexpr uint16_t kSingle[256]", single, 4, 8);
  std::printf("// The row of kPair a lead byte starts, or 0xFF.\n");
  PrintTable("inline constexpr uint8_t kRow[256]", rows, 2, 16);
  std::printf("// The column of kPair a byte after a lead byte selects, or 0xFF.\n");
  PrintTable("inline constexpr uint8_t kColumn[256]", columns, 2, 16);
  std::printf("// The code point of each pair, or kNone.\n");
  PrintTable("inline constexpr uint16_t kPair[kLeads * kTrails]", pairs, 4, 8);
  std::printf(
      "// Code points whose encoding is not the first sequence in byte order (the\n"
      "// decode-only rows left out) that decodes to them: code point << 16 | bytes\n"
      "// (one byte, or lead << 8 | trail; 0 when it has none), in code point order.\n");
  PrintTable("inline constexpr uint32_t kEncodeExceptions[]", exceptions, 8, 6);
  std::printf(
      "}  // namespace qx_mark::grading::cp932\n\n#endif  // "
      "QX_MARK_GRADING_TABLES_CP932_TABLES_H\n");

  // Facts for whoever runs it.
  uint32_t singles = 0, oneWay = 0;
  for (uint32_t b = 0; b < 256; ++b) {
    if (single[b] != kNone) {
      ++singles;
      if (encoded.count(single[b]) == 0 || encoded[single[b]] != b) ++oneWay;
    }
  }
  for (const auto& [bytes, cp] : pair) {
    if (encoded.count(cp) == 0 || encoded[cp] != bytes) ++oneWay;
  }
  std::fprintf(stderr,
               "generate_cp932: %u single bytes, %u lead bytes, %u trail bytes, %zu pairs, "
               "%zu encodable code points, %u one-way sequences, %zu exceptions\n",
               singles, leads, trails, pair.size(), encoded.size(), oneWay, exceptions.size());
  return 0;
}
