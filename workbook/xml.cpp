/*
 * Turns a workbook part's bytes into a stream of tokens by hand, with no DTD and no entity table.
 * Open settles the encoding: UTF-16 is converted into converted_, UTF-8 is checked in place. Each
 * Next call then looks at the byte at pos_ and hands it to Markup or Text, and Markup routes tags
 * to StartTag or EndTag. All of them advance the shared pos_ over input_ and push or pop open_,
 * the stack of open element names that decides whether text may stand, whether an end tag matches
 * and how deep nesting goes. A failing status is stored through Fail, so every later Next repeats
 * it; Open resets all of this state.
 */
#include "workbook/xml.h"

namespace qx_mark::workbook {
namespace {

// The four whitespace characters XML allows between tokens; other control or Unicode spaces count
// as content.
bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Any byte of 0x80 or more passes, so every byte of a multi-byte UTF-8 character is accepted in a
// name without a finer check of which characters XML allows there.
bool NameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The name without its prefix; empty when nothing follows the prefix.
std::string_view Local(std::string_view name) {
  // The last colon counts, so "x:c" gives "c", and "x:" gives the empty view that StartTag and
  // EndTag refuse as kBadName.
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The characters XML allows (its Char production).
bool XmlChar(uint32_t c) {
  return c == 0x9 || c == 0xa || c == 0xd || (c >= 0x20 && c <= 0xd7ff) ||
         (c >= 0xe000 && c <= 0xfffd) || (c >= 0x10000 && c <= 0x10ffff);
}

// Encodes one code point in one to four bytes; callers hand it only values up to U+10FFFF and no
// surrogates. For example, U+00E9 takes the second branch: 0xc0 | 3 gives 0xc3, then 0x80 | 0x29
// gives 0xa9.
void AppendUtf8(uint32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xc0 | c >> 6));
    out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xe0 | c >> 12));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out->push_back(static_cast<char>(0xf0 | c >> 18));
    out->push_back(static_cast<char>(0x80 | (c >> 12 & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (c >> 6 & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

// Well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF) without NUL, which no XML text holds and UTF-16 without its
// BOM would.
bool ValidUtf8(std::string_view s) {
  // Reads the bytes as unsigned so that lead bytes of 0x80 and up compare as the numbers in the
  // ranges below.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned c = p[i];
    if (c == 0) return false;
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t more;
    uint32_t value;
    // Lead bytes 0xc0 and 0xc1 could only start overlong two-byte forms, and 0xf5 and up only
    // values past U+10FFFF, so all of them fall to the refusal below.
    if (c >= 0xc2 && c <= 0xdf) {
      more = 1;
      value = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
      more = 2;
      value = c & 0x0f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      more = 3;
      value = c & 0x07;
    } else {
      return false;
    }
    // A lead byte needs more + 1 bytes in all, so at least that many must remain; with n - i equal
    // to more, the sequence is cut short.
    if (n - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      if ((p[i + k] & 0xc0) != 0x80) return false;
      value = value << 6 | (p[i + k] & 0x3f);
    }
    // Overlong three- and four-byte forms show as values under their range's floor, for example an
    // E0 80 80 sequence decodes to 0.
    if ((more == 2 && (value < 0x800 || (value >= 0xd800 && value <= 0xdfff))) ||
        (more == 3 && (value < 0x10000 || value > 0x10ffff))) {
      return false;
    }
    i += more + 1;
  }
  return true;
}

// UTF-16 after its BOM, as UTF-8; false on an odd byte, an unpaired
// surrogate or NUL.
bool Utf16ToUtf8(std::string_view s, bool bigEndian, std::string* out) {
  // An odd byte count means a code unit is cut off.
  if (s.size() % 2 != 0) return false;
  out->clear();
  // Each two-byte unit yields at most three UTF-8 bytes, and a four-byte surrogate pair yields
  // four, so this reserve covers the whole output.
  out->reserve(s.size() / 2 * 3);
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  auto unit = [&](std::size_t i) {
    return bigEndian ? static_cast<uint32_t>(p[i] << 8 | p[i + 1])
                     : static_cast<uint32_t>(p[i + 1] << 8 | p[i]);
  };
  for (std::size_t i = 0; i < s.size(); i += 2) {
    uint32_t c = unit(i);
    // A low surrogate met here has no high surrogate before it, since a pair consumes its low unit
    // below.
    if (c == 0 || (c >= 0xdc00 && c <= 0xdfff)) return false;
    if (c >= 0xd800 && c <= 0xdbff) {
      // The high surrogate needs a whole second unit after it, four bytes counting its own two.
      if (s.size() - i < 4) return false;
      const uint32_t low = unit(i + 2);
      if (low < 0xdc00 || low > 0xdfff) return false;
      // For example, D83D DE00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
      c = 0x10000 + ((c - 0xd800) << 10) + (low - 0xdc00);
      i += 2;
    }
    AppendUtf8(c, out);
  }
  return true;
}

}  // namespace

// Returns the first attribute of that name; names are stored without prefixes, so "r:id" and "id"
// both answer to "id".
const std::string* Token::Find(std::string_view attribute) const {
  for (const Attribute& a : attributes) {
    if (a.name == attribute) return &a.value;
  }
  return nullptr;
}

// Resets every piece of parser state before looking at the data, so one reader can open several
// inputs in turn.
XmlStatus XmlReader::Open(std::string_view data, std::size_t maxDepth) {
  pos_ = 0;
  maxDepth_ = maxDepth;
  open_.clear();
  rootSeen_ = false;
  done_ = false;
  status_ = XmlStatus::kOk;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[i]); };
  // FF FE is the little-endian mark and FE FF the big-endian one; the two bytes are dropped before
  // conversion.
  if (data.size() >= 2 &&
      ((byte(0) == 0xff && byte(1) == 0xfe) || (byte(0) == 0xfe && byte(1) == 0xff))) {
    if (!Utf16ToUtf8(data.substr(2), byte(0) == 0xfe, &converted_)) {
      return Fail(XmlStatus::kBadEncoding);
    }
    // The converted text carries no BOM and was built only from paired surrogates without NUL, so
    // it is not checked again as UTF-8 and pos_ stays at 0.
    input_ = converted_;
    return status_;
  }
  input_ = data;
  // A UTF-8 BOM is skipped by starting past it, so token offsets still count from the very start
  // of data.
  if (data.size() >= 3 && byte(0) == 0xef && byte(1) == 0xbb && byte(2) == 0xbf) pos_ = 3;
  // Validation runs over the whole input, BOM included.
  if (!ValidUtf8(data)) return Fail(XmlStatus::kBadEncoding);
  return status_;
}

// Fields are cleared before parsing starts, so a token never keeps text or attributes from the
// previous call. The loop runs until a step yields a token or a failure.
XmlStatus XmlReader::Next(Token* token) {
  if (status_ != XmlStatus::kOk) return status_;
  token->name = {};
  token->empty = false;
  token->text.clear();
  token->attributes.clear();
  for (;;) {
    // Reaching the end with elements still open, or with no root at all, is an error. Otherwise
    // kDone is returned, and done_ makes every later call return kDone again.
    if (done_ || pos_ >= input_.size()) {
      if (!open_.empty()) return Fail(XmlStatus::kUnclosed);
      if (!rootSeen_) return Fail(XmlStatus::kNoElement);
      done_ = true;
      token->kind = TokenKind::kDone;
      token->begin = token->end = input_.size();
      return XmlStatus::kOk;
    }
    // Text runs up to the next '<', so every step starts either at markup or at text.
    const XmlStatus status = input_[pos_] == '<' ? Markup(token) : Text(token);
    if (status != XmlStatus::kOk) return Fail(status);
    // Every token spans bytes; what was skipped spans none.
    if (token->begin != token->end) return XmlStatus::kOk;
  }
}

// A tag, a CDATA section, or markup skipped (a comment, a processing
// instruction): then the token is left with begin == end.
XmlStatus XmlReader::Markup(Token* token) {
  // The token starts empty at pos_, so the skipping branches, which set nothing else, leave begin
  // == end for Next to loop past.
  const std::string_view rest = input_.substr(pos_);
  token->begin = token->end = pos_;
  // A lone '<' at the very end of the input cannot close.
  if (rest.size() < 2) return XmlStatus::kUnclosed;
  // Searches from the byte after the opener, so "<?>" is not closed by its own question mark.
  auto skipTo = [&](std::size_t from, std::string_view close) {
    const std::size_t at = input_.find(close, pos_ + from);
    if (at == std::string_view::npos) return XmlStatus::kUnclosed;
    pos_ = at + close.size();
    return XmlStatus::kOk;
  };
  if (rest.compare(0, 2, "<?") == 0) return skipTo(2, "?>");
  if (rest.compare(0, 4, "<!--") == 0) return skipTo(4, "-->");
  if (rest.compare(0, 9, "<![CDATA[") == 0) {
    // CDATA outside the root element is text outside the document's element.
    if (open_.empty()) return XmlStatus::kBadText;
    const std::size_t from = pos_ + 9;
    const std::size_t close = input_.find("]]>", from);
    if (close == std::string_view::npos) return XmlStatus::kUnclosed;
    // An empty section, "<![CDATA[]]>", still spans twelve bytes, so it is returned as a text
    // token with empty text.
    token->kind = TokenKind::kText;
    // A CDATA section's line ends are read as text's; it holds no references.
    for (std::size_t i = from; i < close; ++i) {
      if (input_[i] == '\r') {
        if (i + 1 < close && input_[i + 1] == '\n') continue;
        token->text.push_back('\n');
      } else {
        token->text.push_back(input_[i]);
      }
    }
    // Moves past the three bytes of "]]>".
    pos_ = close + 3;
    token->end = pos_;
    return XmlStatus::kOk;
  }
  if (rest.compare(0, 9, "<!DOCTYPE") == 0) return XmlStatus::kDtd;
  // Any other declaration, such as "<!ELEMENT", is refused here.
  if (rest.compare(0, 2, "<!") == 0) return XmlStatus::kBadTag;
  if (rest.compare(0, 2, "</") == 0) return EndTag(token);
  return StartTag(token);
}

std::string_view XmlReader::Name() {
  const std::size_t from = pos_;
  // pos_ moves only when a valid first character is there, which keeps the header's promise that
  // pos_ is unchanged on an empty result.
  if (pos_ >= input_.size() || !NameStart(input_[pos_])) return {};
  while (pos_ < input_.size() && NameChar(input_[pos_])) ++pos_;
  return input_.substr(from, pos_ - from);
}

XmlStatus XmlReader::StartTag(Token* token) {
  ++pos_;
  const std::string_view name = Name();
  // Skips the '<' that Markup saw.
  if (name.empty() || Local(name).empty()) return XmlStatus::kBadName;
  // A start tag after the root has closed would be a second document element.
  if (open_.empty() && rootSeen_) return XmlStatus::kBadText;
  for (;;) {
    // Remembers where whitespace began, so an attribute written straight after the previous
    // value's quote, as in a="1"b="2", is caught below.
    const std::size_t before = pos_;
    while (pos_ < input_.size() && Space(input_[pos_])) ++pos_;
    if (pos_ >= input_.size()) return XmlStatus::kUnclosed;
    const char c = input_[pos_];
    if (c == '>') {
      ++pos_;
      break;
    }
    if (c == '/') {
      if (pos_ + 1 >= input_.size()) return XmlStatus::kUnclosed;
      if (input_[pos_ + 1] != '>') return XmlStatus::kBadTag;
      pos_ += 2;
      token->empty = true;
      break;
    }
    if (pos_ == before) return XmlStatus::kBadTag;  // attributes are parted by spaces
    const std::string_view attribute = Name();
    if (attribute.empty() || Local(attribute).empty()) return XmlStatus::kBadName;
    while (pos_ < input_.size() && Space(input_[pos_])) ++pos_;
    if (pos_ >= input_.size()) return XmlStatus::kUnclosed;
    if (input_[pos_] != '=') return XmlStatus::kBadTag;
    ++pos_;
    while (pos_ < input_.size() && Space(input_[pos_])) ++pos_;
    if (pos_ >= input_.size()) return XmlStatus::kUnclosed;
    const char quote = input_[pos_];
    if (quote != '"' && quote != '\'') return XmlStatus::kBadTag;
    const std::size_t valueBegin = pos_ + 1;
    // The value runs to the next matching quote, so the other quote character may appear inside
    // it.
    const std::size_t valueEnd = input_.find(quote, valueBegin);
    if (valueEnd == std::string_view::npos) return XmlStatus::kUnclosed;
    // A literal '<' is refused inside a value even though the quote search would have skipped over
    // it.
    if (input_.substr(valueBegin, valueEnd - valueBegin).find('<') != std::string_view::npos) {
      return XmlStatus::kBadTag;
    }
    Attribute a;
    a.name = Local(attribute);
    a.valueBegin = valueBegin;
    a.valueEnd = valueEnd;
    // The raw offsets are kept next to the decoded value, so a writer can copy or replace exactly
    // the value's bytes.
    const XmlStatus decoded = Decode(valueBegin, valueEnd, true, &a.value);
    if (decoded != XmlStatus::kOk) return decoded;
    token->attributes.push_back(std::move(a));
    pos_ = valueEnd + 1;
  }
  // The depth check covers empty elements too. With maxDepth 1, the root opens with open_ empty,
  // but any child then finds one open element and fails.
  if (open_.size() >= maxDepth_) return XmlStatus::kTooDeep;
  // An empty element pushes nothing, since no end tag will pop it.
  if (!token->empty) open_.push_back(name);
  rootSeen_ = true;
  token->kind = TokenKind::kStart;
  token->name = Local(name);
  token->end = pos_;
  return XmlStatus::kOk;
}

XmlStatus XmlReader::EndTag(Token* token) {
  pos_ += 2;
  const std::string_view name = Name();
  if (name.empty() || Local(name).empty()) return XmlStatus::kBadName;
  while (pos_ < input_.size() && Space(input_[pos_])) ++pos_;
  if (pos_ >= input_.size()) return XmlStatus::kUnclosed;
  if (input_[pos_] != '>') return XmlStatus::kBadTag;
  ++pos_;
  // The full prefixed names are compared, so <a:c> is not closed by </b:c> even though both tokens
  // are named "c".
  if (open_.empty() || open_.back() != name) return XmlStatus::kMismatchedTag;
  open_.pop_back();
  token->kind = TokenKind::kEnd;
  token->name = Local(name);
  token->end = pos_;
  return XmlStatus::kOk;
}

// The text span is taken first, so the token covers the raw bytes even though its text is decoded.
XmlStatus XmlReader::Text(Token* token) {
  const std::size_t from = pos_;
  std::size_t to = input_.find('<', from);
  if (to == std::string_view::npos) to = input_.size();
  pos_ = to;
  token->begin = from;
  token->end = to;
  // The span still advances pos_, but the token is made empty so that Next skips it.
  if (open_.empty()) {
    // Outside the document's element only spaces may stand; they are no token.
    for (std::size_t i = from; i < to; ++i) {
      if (!Space(input_[i])) return XmlStatus::kBadText;
    }
    token->begin = token->end = to;
    return XmlStatus::kOk;
  }
  token->kind = TokenKind::kText;
  return Decode(from, to, false, &token->text);
}

// Decodes into a fresh string; the output is never longer than the input, since each reference is
// at least as long as the bytes it becomes.
XmlStatus XmlReader::Decode(std::size_t from, std::size_t to, bool attribute, std::string* out) {
  out->clear();
  out->reserve(to - from);
  for (std::size_t i = from; i < to; ++i) {
    const char c = input_[i];
    // A CR followed by LF is dropped, so its LF alone stands for the pair; a lone CR becomes a
    // line end. For example, "a\r\nb" gives "a\nb" in text and "a b" in an attribute value.
    if (c == '\r') {
      if (i + 1 < to && input_[i + 1] == '\n') continue;
      out->push_back(attribute ? ' ' : '\n');
      continue;
    }
    if (attribute && (c == '\n' || c == '\t')) {
      out->push_back(' ');
      continue;
    }
    if (c != '&') {
      out->push_back(c);
      continue;
    }
    // The semicolon must lie inside [from, to), so a reference cannot reach past the text's end or
    // across a tag.
    const std::size_t semicolon = input_.find(';', i + 1);
    if (semicolon == std::string_view::npos || semicolon >= to) return XmlStatus::kBadReference;
    const std::string_view name = input_.substr(i + 1, semicolon - i - 1);
    i = semicolon;
    if (name == "lt") {
      out->push_back('<');
    } else if (name == "gt") {
      out->push_back('>');
    } else if (name == "amp") {
      out->push_back('&');
    } else if (name == "quot") {
      out->push_back('"');
    } else if (name == "apos") {
      out->push_back('\'');
    } else if (name.size() >= 2 && name[0] == '#') {
      // Only a lowercase x marks hexadecimal, so "&#X41;" reads 'X' as a bad decimal digit and
      // fails with kBadReference.
      const bool hex = name[1] == 'x';
      const std::string_view digits = name.substr(hex ? 2 : 1);
      if (digits.empty()) return XmlStatus::kBadReference;
      uint32_t value = 0;
      for (char d : digits) {
        uint32_t v;
        if (d >= '0' && d <= '9') {
          v = static_cast<uint32_t>(d - '0');
        } else if (hex && d >= 'a' && d <= 'f') {
          v = static_cast<uint32_t>(d - 'a' + 10);
        } else if (hex && d >= 'A' && d <= 'F') {
          v = static_cast<uint32_t>(d - 'A' + 10);
        } else {
          return XmlStatus::kBadReference;
        }
        value = value * (hex ? 16 : 10) + v;
        // Checking after each digit keeps value at or below 0x10ffff before the next multiply, so
        // the uint32_t can never overflow even with many digits.
        if (value > 0x10ffff) return XmlStatus::kBadCharacter;
      }
      // Values that are not characters XML allows, such as &#0; or a surrogate, are refused here
      // rather than written as UTF-8.
      if (!XmlChar(value)) return XmlStatus::kBadCharacter;
      AppendUtf8(value, out);
    } else {
      return XmlStatus::kBadReference;
    }
  }
  return XmlStatus::kOk;
}

}  // namespace qx_mark::workbook
