// XmlReader: the XML a workbook's parts are written in, read as a stream
// of tokens (start tags, end tags, text), each with the byte offsets it
// spans in the input, so that a writer can copy the bytes it leaves
// untouched and rewrite only the rest.
//
// What it takes: UTF-8 (a BOM skipped) or UTF-16 with its BOM (turned into
// UTF-8 first; the offsets are then into that, input()); attributes in
// either quote; the five predefined entities and character references,
// decimal and hexadecimal, each a character XML allows (written as UTF-8);
// CDATA sections; comments and processing instructions, skipped (the XML
// declaration among them). Names are matched without their namespace
// prefix: <x:c> is "c". Line ends in text and attribute values are read as
// XML reads them (CR LF and CR as LF; tab, CR and LF in a value as spaces).
//
// What it refuses, each with its own status: a DTD (no entity of a file's
// own is ever expanded, so the size of what is read never grows past the
// input's, give or take the four bytes of one character); elements nested
// deeper than the depth given; bytes that are not the encoding's; anything
// else that is not well-formed XML as far as these tokens go.
#ifndef QX_MARK_WORKBOOK_XML_H
#define QX_MARK_WORKBOOK_XML_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx_mark::workbook {

enum class XmlStatus : uint8_t {
  kOk,
  kBadEncoding,    // not UTF-8, or UTF-16 with an unpaired surrogate or an odd byte
  kDtd,            // a document type declaration
  kTooDeep,        // elements nested deeper than the depth given
  kBadReference,   // an entity other than the five, or a reference not closed by ';'
  kBadCharacter,   // a character reference to no character XML allows
  kBadName,        // a tag or attribute without a name, or a name badly formed
  kBadTag,         // a tag not closed as it should be, an attribute without its value
  kMismatchedTag,  // an end tag other than the open element's
  kBadText,        // text, or a second element, outside the document's element
  kUnclosed,       // the input ends inside markup, an element or a comment
  kNoElement,      // no element at all
};

enum class TokenKind : uint8_t {
  kStart,  // a start tag, or an empty element's tag (then empty is set, and no kEnd follows)
  kEnd,
  kText,  // character data or a CDATA section, decoded
  kDone,  // the end of the document
};

struct Attribute {
  std::string_view name;                     // without its prefix
  std::string value;                         // decoded
  std::size_t valueBegin = 0, valueEnd = 0;  // the value's bytes, quotes excluded
};

struct Token {
  TokenKind kind = TokenKind::kDone;
  std::string_view name;              // kStart, kEnd: without its prefix
  bool empty = false;                 // kStart: <name/>
  std::string text;                   // kText
  std::vector<Attribute> attributes;  // kStart
  std::size_t begin = 0, end = 0;     // the token's bytes in input()

  // The value of the attribute of that name (without prefix); nullptr if none.
  const std::string* Find(std::string_view attribute) const;
};

class XmlReader {
 public:
  // Takes data (which must outlive the reader unless it was UTF-16, then
  // converted into the reader's own buffer) and looks at its encoding.
  XmlStatus Open(std::string_view data, std::size_t maxDepth = 256);

  // The next token into *token. After kDone, or any status other than kOk,
  // it gives the same again.
  XmlStatus Next(Token* token);

  // The UTF-8 bytes the offsets are into.
  std::string_view input() const { return input_; }
  // Elements open after the last token.
  std::size_t depth() const { return open_.size(); }

 private:
  XmlStatus Fail(XmlStatus status) { return status_ = status; }
  XmlStatus Markup(Token* token);
  XmlStatus StartTag(Token* token);
  XmlStatus EndTag(Token* token);
  XmlStatus Text(Token* token);
  // A name at pos_, moved past; empty (and pos_ unchanged) when none is there.
  std::string_view Name();
  // The text in [from, to) decoded onto *out; attribute: a value's rules.
  XmlStatus Decode(std::size_t from, std::size_t to, bool attribute, std::string* out);

  std::string converted_;
  std::string_view input_;
  std::size_t pos_ = 0;
  std::size_t maxDepth_ = 0;
  std::vector<std::string_view> open_;  // the open elements' names, prefixes kept
  bool rootSeen_ = false;
  XmlStatus status_ = XmlStatus::kOk;
  bool done_ = false;
};

}  // namespace qx_mark::workbook

#endif  // QX_MARK_WORKBOOK_XML_H
