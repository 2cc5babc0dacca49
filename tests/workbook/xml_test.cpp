// The XML reader on a workbook's forms of XML: the tokens it gives (as a
// line of text per document), the bytes each spans, UTF-16, and a table of
// what it refuses.
#include "workbook/xml.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qx_mark::workbook::Token;
using qx_mark::workbook::TokenKind;
using qx_mark::workbook::XmlReader;
using qx_mark::workbook::XmlStatus;

// The outcome of reading one document: the status reading stopped on, kOk when it reached the end,
// and every token before that flattened into one line.
struct Read {
  XmlStatus status = XmlStatus::kOk;
  std::string tokens;  // <name a=v>, <name/>, </name>, 'text'
};

// Opens the reader with the given depth limit and pulls tokens until Next gives a status other
// than kOk or a kDone token, appending each as text with attribute values shown without their
// quotes, so that a whole document compares as one string.
Read ReadAll(const std::string& xml, std::size_t maxDepth = 256) {
  XmlReader reader;
  Read r;
  r.status = reader.Open(xml, maxDepth);
  Token t;
  // A failed Open leaves the status other than kOk, so the loop never calls Next and the status
  // returned is Open's.
  while (r.status == XmlStatus::kOk) {
    r.status = reader.Next(&t);
    // Breaking before the switch keeps the kDone token, and whatever token came with a refusal,
    // out of the text.
    if (r.status != XmlStatus::kOk || t.kind == TokenKind::kDone) break;
    switch (t.kind) {
      case TokenKind::kStart:
        r.tokens += "<" + std::string(t.name);
        for (const auto& a : t.attributes) r.tokens += " " + std::string(a.name) + "=" + a.value;
        r.tokens += t.empty ? "/>" : ">";
        break;
      case TokenKind::kEnd:
        r.tokens += "</" + std::string(t.name) + ">";
        break;
      // Every other kind lands here quoted, so a CDATA section shows as plain text, as "'z'" does
      // in the offsets test.
      default:
        r.tokens += "'" + t.text + "'";
    }
  }
  // A refusal, whether from Open or from Next, must come back again on one more call to Next.
  if (r.status != XmlStatus::kOk) {
    // A refusal stays.
    EXPECT_EQ(static_cast<int>(reader.Next(&t)), static_cast<int>(r.status));
  }
  return r;
}

// One document for the Tokens test: its name, shown through SCOPED_TRACE, and the token line it
// must give.
struct Case {
  const char* name;
  std::string xml;
  std::string tokens;
};

TEST(Xml, Tokens) {
  // Among the expectations: leading zeros in a reference are taken (&#x00041; is A); in text \r\n
  // and a lone \r each become \n; in an attribute a tab, \n, \r\n or \r each become one space
  // while &#10; stays a line feed; xml:space shows as space, its prefix dropped like an element's.
  const Case cases[] = {
      {"a cell, prefixes dropped",
       "<x:worksheet xmlns:x=\"urn:s\"><x:c r=\"A1\" t=\"s\"><x:v>3</x:v></x:c></x:worksheet>",
       "<worksheet x=urn:s><c r=A1 t=s><v>'3'</v></c></worksheet>"},
      {"the five entities", "<t>&lt;&gt;&amp;&quot;&apos;</t>", "<t>'<>&\"''</t>"},
      {"character references, decimal and hexadecimal",
       "<t>&#65;&#x42;&#x3042;&#128512;&#9;&#x00041;</t>", "<t>'ABあ😀\tA'</t>"},
      {"a CDATA section, nothing in it decoded", "<t><![CDATA[<b>&amp;</b>]]></t>",
       "<t>'<b>&amp;</b>'</t>"},
      {"an empty CDATA section", "<t><![CDATA[]]></t>", "<t>''</t>"},
      {"attributes in either quote, each holding the other",
       "<c a='say \"hi\"' b=\"it's\" c = 'x' />", "<c a=say \"hi\" b=it's c=x/>"},
      {"entities in an attribute", "<c a=\"&lt;&amp;&#x41;\"/>", "<c a=<&A/>"},
      {"comments and processing instructions skipped",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<!-- a -->"
       "<a><?pi x?>b<!-- <c> -->c</a><!-- after -->",
       "<a>'b''c'</a>"},
      {"spaces around the document's element", "\r\n <a/> \n", "<a/>"},
      {"line ends in text", "<t>a\r\nb\rc\nd</t>", "<t>'a\nb\nc\nd'</t>"},
      {"line ends and tabs in an attribute", "<t a=\"a\tb\nc\r\nd\re&#10;\"/>",
       "<t a=a b c d e\n/>"},
      {"an end tag with a space before its >", "<a><b></b ></a>", "<a><b></b></a>"},
      {"a UTF-8 BOM", "\xef\xbb\xbf<a>z</a>", "<a>'z'</a>"},
      {"rich text runs and a phonetic run",
       "<si><r><rPr><b/></rPr><t>エラー</t></r><r><t xml:space=\"preserve\">1 </t></r>"
       "<rPh sb=\"0\" eb=\"3\"><t>エラー</t></rPh></si>",
       "<si><r><rPr><b/></rPr><t>'エラー'</t></r><r><t space=preserve>'1 '</t></r>"
       "<rPh sb=0 eb=3><t>'エラー'</t></rPh></si>"},
      {"names with digits, dots, hyphens and non-ASCII", "<a.b-c1 名前='v'/>", "<a.b-c1 名前=v/>"},
      {"> in text", "<t>a>b</t>", "<t>'a>b'</t>"},
  };
  // Each case must read to kOk as well as give its line, so a refusal shows as a status failure
  // and not only as a shorter token line.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = ReadAll(c.xml);
    EXPECT_EQ(static_cast<int>(r.status), static_cast<int>(XmlStatus::kOk));
    EXPECT_EQ(r.tokens, c.tokens);
  }
}

// The bytes each token and attribute value spans, so that a writer can
// copy what it leaves and rewrite the rest.
TEST(Xml, Offsets) {
  // The declaration and the comment give no token, so the seven spans expected start at the row's
  // start tag; the text span is the raw "a&amp;b", not the decoded a&b.
  const std::string xml =
      "<?xml version=\"1.0\"?>\n<x:row r=\"2\" spans='1:3'><x:c r=\"A2\"/>"
      "<!-- c --><t>a&amp;b</t><![CDATA[z]]></x:row>";
  XmlReader reader;
  ASSERT_EQ(reader.Open(xml), XmlStatus::kOk);
  std::vector<std::string> spans;
  std::string rewritten;
  // How far into xml the rewritten copy reaches; it moves only past an attribute value that was
  // replaced.
  std::size_t copied = 0;
  Token t;
  while (reader.Next(&t) == XmlStatus::kOk && t.kind != TokenKind::kDone) {
    spans.push_back(xml.substr(t.begin, t.end - t.begin));
    // A token starting before copied would mean rewriting bytes already copied, so tokens must
    // come in the order of their offsets.
    ASSERT_LE(copied, t.begin);
    for (const auto& a : t.attributes) {
      if (a.name != "spans") continue;
      // valueBegin and valueEnd mark the value inside its quotes, which is why the quotes stay in
      // the copied bytes around "1:6".
      EXPECT_EQ(xml.substr(a.valueBegin, a.valueEnd - a.valueBegin), "1:3");
      // Copies everything since the last replacement up to the value, then the new value in place
      // of "1:3"; copied then jumps past the old value.
      rewritten += xml.substr(copied, a.valueBegin - copied) + "1:6";
      copied = a.valueEnd;
    }
  }
  // The bytes after the last replaced value, through the end tag, go across unchanged.
  rewritten += xml.substr(copied);
  const std::vector<std::string> expected = {"<x:row r=\"2\" spans='1:3'>",
                                             "<x:c r=\"A2\"/>",
                                             "<t>",
                                             "a&amp;b",
                                             "</t>",
                                             "<![CDATA[z]]>",
                                             "</x:row>"};
  EXPECT_EQ(spans, expected);
  EXPECT_EQ(ReadAll(rewritten).tokens, "<row r=2 spans=1:6><c r=A2/><t>'a&b'</t>'z'</row>");
  // For UTF-8 input, input() must hand back the caller's own buffer, so the offsets above index
  // xml itself.
  EXPECT_EQ(reader.input().data(), xml.data());
}

// Turns UTF-8 into UTF-16 led by a byte order mark: each character's value is rebuilt from its
// lead byte's low bits and six bits from each byte after it, then written as one or two 16-bit
// units.
std::string Utf16(const std::string& utf8, bool bigEndian) {
  // The test's documents: ASCII and characters of the BMP and beyond.
  std::u32string points;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const std::size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    // For あ, bytes E3 81 82: n is 3, v starts at 0x3, becomes 0xC1 after the second byte and
    // 0x3042 after the third.
    char32_t v = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k)
      v = v << 6 | (static_cast<unsigned char>(utf8[i + k]) & 0x3f);
    points.push_back(v);
    i += n;
  }
  // FE FF leads big-endian text and FF FE little-endian; the refusals table shows the reader
  // refusing UTF-16 that lacks the mark.
  std::string out = bigEndian ? "\xfe\xff" : "\xff\xfe";
  auto unit = [&](char32_t u) {
    // hi and lo hold the unit's two bytes; only the order they are appended in differs between the
    // two byte orders.
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xff);
    out += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
  };
  for (char32_t p : points) {
    if (p < 0x10000) {
      unit(p);
    } else {
      // A character past the BMP becomes a surrogate pair: for U+1F600, p - 0x10000 is 0xF600,
      // giving 0xD83D and then 0xDE00.
      unit(0xd800 + ((p - 0x10000) >> 10));
      unit(0xdc00 + ((p - 0x10000) & 0x3ff));
    }
  }
  return out;
}

// The reader is given UTF-16 in both byte orders, each with its mark, and must give tokens in
// UTF-8, the surrogate pair and the reference included.
TEST(Xml, Utf16AsUtf8) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?><sst><si><t a='名'>エラー1 😀"
      "&#x3042;</t></si></sst>";
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    const std::string utf16 = Utf16(xml, bigEndian);
    const Read r = ReadAll(utf16);
    EXPECT_EQ(static_cast<int>(r.status), static_cast<int>(XmlStatus::kOk));
    EXPECT_EQ(r.tokens, "<sst><si><t a=名>'エラー1 😀あ'</t></si></sst>");
    XmlReader reader;
    ASSERT_EQ(reader.Open(utf16), XmlStatus::kOk);
    // Unlike the UTF-8 case, input() here cannot be the caller's bytes: it is the converted
    // document, equal byte for byte to the UTF-8 source.
    EXPECT_EQ(reader.input(), xml);
  }
}

// One document and the status the reader must stop on; the few kOk entries mark where a limit
// still lets a document through.
struct Refusal {
  const char* name;
  std::string xml;
  XmlStatus status;
  std::size_t maxDepth = 256;
};

// Opens depth nested <a> elements and closes them again, Nested(2) being "<a><a></a></a>".
std::string Nested(int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += "<a>";
  for (int i = 0; i < depth; ++i) s += "</a>";
  return s;
}

TEST(Xml, Refusals) {
  // The depth cases show the limit counting elements open at once, an empty element included: 256
  // levels pass with the limit at 256, 257 do not, and "<a><b/></a>" fails under a limit of 1.
  // UTF-16 without its mark is refused as a bad encoding.
  const Refusal cases[] = {
      {"a DTD", "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY a \"b\">]><x>&a;</x>",
       XmlStatus::kDtd},
      {"a DTD of many entities",
       "<!DOCTYPE l [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><l>&b;</l>",
       XmlStatus::kDtd},
      {"256 elements deep, the depth given", Nested(256), XmlStatus::kOk},
      {"257 elements deep", Nested(257), XmlStatus::kTooDeep},
      {"an empty element past the depth", "<a><b/></a>", XmlStatus::kTooDeep, 1},
      {"a byte that is no UTF-8", "<t>\xff</t>", XmlStatus::kBadEncoding},
      {"an overlong form", "<t>\xc0\xaf</t>", XmlStatus::kBadEncoding},
      {"a surrogate in UTF-8", "<t>\xed\xa0\x80</t>", XmlStatus::kBadEncoding},
      {"past U+10FFFF in UTF-8", "<t>\xf4\x90\x80\x80</t>", XmlStatus::kBadEncoding},
      {"a sequence cut at the end", "<t/>\xe3\x81", XmlStatus::kBadEncoding},
      {"NUL (UTF-16 without its BOM)", std::string("<\0t\0/\0>\0", 8), XmlStatus::kBadEncoding},
      {"UTF-16 of an odd length", std::string("\xff\xfe<\0a\0/\0>\0\n", 11),
       XmlStatus::kBadEncoding},
      {"UTF-16 with an unpaired high surrogate", std::string("\xff\xfe<\0a\0/\0>\0\x00\xd8", 12),
       XmlStatus::kBadEncoding},
      {"UTF-16 with a low surrogate first", std::string("\xff\xfe\x00\xdc<\0a\0/\0>\0", 12),
       XmlStatus::kBadEncoding},
      {"an entity of no name known", "<t>&nbsp;</t>", XmlStatus::kBadReference},
      {"an entity without its ;", "<t>&amp</t>", XmlStatus::kBadReference},
      {"a & alone", "<t>a & b</t>", XmlStatus::kBadReference},
      {"a hexadecimal reference with X", "<t>&#X41;</t>", XmlStatus::kBadReference},
      {"a reference without digits", "<t>&#;</t>", XmlStatus::kBadReference},
      {"a hexadecimal reference without digits", "<t>&#x;</t>", XmlStatus::kBadReference},
      {"a decimal reference with a letter", "<t>&#12a;</t>", XmlStatus::kBadReference},
      {"an entity in an attribute without its ;", "<t a='&lt'/>", XmlStatus::kBadReference},
      {"a reference to NUL", "<t>&#0;</t>", XmlStatus::kBadCharacter},
      {"a reference to a control character", "<t>&#1;</t>", XmlStatus::kBadCharacter},
      {"a reference to a surrogate", "<t>&#xD800;</t>", XmlStatus::kBadCharacter},
      {"a reference to U+FFFE", "<t>&#xFFFE;</t>", XmlStatus::kBadCharacter},
      {"a reference past U+10FFFF", "<t>&#x110000;</t>", XmlStatus::kBadCharacter},
      {"a reference of many digits", "<t>&#99999999999999999999;</t>", XmlStatus::kBadCharacter},
      {"a tag starting with a digit", "<1a/>", XmlStatus::kBadName},
      {"a space before the tag's name", "< a/>", XmlStatus::kBadName},
      {"an attribute starting with a digit", "<a 1b='x'/>", XmlStatus::kBadName},
      {"a prefix without a name", "<x:/>", XmlStatus::kBadName},
      {"an end tag without a name", "<a></>", XmlStatus::kBadName},
      {"an attribute without a value", "<a b/>", XmlStatus::kBadTag},
      {"a value without quotes", "<a b=c/>", XmlStatus::kBadTag},
      {"attributes not parted by a space", "<a b='1'c='2'/>", XmlStatus::kBadTag},
      {"a space between / and >", "<a/ >", XmlStatus::kBadTag},
      {"a < in a value", "<a b='<'/>", XmlStatus::kBadTag},
      {"a declaration other than a DTD", "<!ELEMENT a ANY><a/>", XmlStatus::kBadTag},
      {"an end tag holding more than its name", "<a></a b>", XmlStatus::kBadTag},
      {"an end tag of another element", "<a><b></a></b>", XmlStatus::kMismatchedTag},
      {"an end tag of another prefix", "<x:a></y:a>", XmlStatus::kMismatchedTag},
      {"an end tag first", "</a>", XmlStatus::kMismatchedTag},
      {"text before the document's element", "text<a/>", XmlStatus::kBadText},
      {"text after it", "<a/>text", XmlStatus::kBadText},
      {"a second element", "<a/><b/>", XmlStatus::kBadText},
      {"a CDATA section outside it", "<![CDATA[x]]><a/>", XmlStatus::kBadText},
      {"an element left open", "<a><b/>", XmlStatus::kUnclosed},
      {"a tag cut", "<a", XmlStatus::kUnclosed},
      {"a < at the end", "<a><", XmlStatus::kUnclosed},
      {"a value cut", "<a b='x", XmlStatus::kUnclosed},
      {"a comment cut", "<a/><!-- x", XmlStatus::kUnclosed},
      {"a CDATA section cut", "<a><![CDATA[x", XmlStatus::kUnclosed},
      {"a declaration cut", "<?xml version='1.0'", XmlStatus::kUnclosed},
      {"nothing", "", XmlStatus::kNoElement},
      {"spaces alone", " \n", XmlStatus::kNoElement},
      {"a declaration alone", "<?xml version='1.0'?>", XmlStatus::kNoElement},
  };
  // ReadAll also checks that each refusal repeats on one more Next, so every row here tests that
  // too.
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(static_cast<int>(ReadAll(c.xml, c.maxDepth).status), static_cast<int>(c.status));
  }
}

}  // namespace
