// Which path a run's text takes to each destination: bytes as the run makes
// them for a file or a pipe, characters for a person at a terminal, and the
// encoding of rows shown there.
#include <gtest/gtest.h>

#include "grading/batch.h"

namespace qx_mark::grading {
namespace {

TEST(Delivery, RowsTakeThePathOfTheirDestination) {
  using D = Destination;
  using E = EncodingChoice;
  struct Case {
    Format format;
    E given;  // --encoding
    D destination;
    bool characters;
    E encoding;
  };
  const Case cases[] = {
      // A file or a pipe gets the bytes the options ask for, the input's
      // own form by default.
      {Format::kCsv, E::kAuto, D::kFile, false, E::kAuto},
      {Format::kCsv, E::kAuto, D::kPipe, false, E::kAuto},
      {Format::kCsv, E::kShiftJis, D::kPipe, false, E::kShiftJis},
      {Format::kCsv, E::kUtf8, D::kFile, false, E::kUtf8},
      {Format::kCsv, E::kUtf16, D::kFile, false, E::kUtf16},
      {Format::kJsonl, E::kAuto, D::kPipe, false, E::kAuto},
      // A terminal gets characters: CSV in UTF-8 whatever the input's form,
      // unless --encoding names bytes, which were asked for.
      {Format::kCsv, E::kAuto, D::kTerminal, true, E::kUtf8},
      {Format::kCsv, E::kUtf8, D::kTerminal, true, E::kUtf8},
      {Format::kCsv, E::kUtf8Sig, D::kTerminal, true, E::kUtf8Sig},
      {Format::kCsv, E::kShiftJis, D::kTerminal, false, E::kShiftJis},
      {Format::kCsv, E::kUtf16Le, D::kTerminal, false, E::kUtf16Le},
      {Format::kCsv, E::kUtf16Be, D::kTerminal, false, E::kUtf16Be},
      {Format::kJsonl, E::kAuto, D::kTerminal, true, E::kAuto},
      {Format::kJsonl, E::kUtf8, D::kTerminal, true, E::kUtf8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "format " << int(c.format) << ", --encoding " << ChoiceName(c.given)
                 << ", destination " << int(c.destination));
    Options options;
    options.format = c.format;
    options.encoding = c.given;
    const Delivery delivery = RowsDelivery(options, c.destination);
    EXPECT_EQ(delivery.characters, c.characters);
    EXPECT_EQ(delivery.encoding, c.encoding);
  }
}

TEST(Delivery, MessagesAreCharactersOnATerminalOnly) {
  EXPECT_TRUE(MessagesDelivery(Destination::kTerminal).characters);
  EXPECT_FALSE(MessagesDelivery(Destination::kPipe).characters);
  EXPECT_FALSE(MessagesDelivery(Destination::kFile).characters);
}

TEST(Delivery, ATerminalReadsShiftJisOnlyWhereItsLocaleSaysSo) {
  const struct {
    const char* locale;
    bool shiftJis;
  } cases[] = {
      {"ja_JP.SJIS", true},
      {"ja_JP.sjis", true},
      {"ja_JP.Shift_JIS", true},
      {"ja_JP.CP932", true},
      {"ja_JP.SJIS@cjknarrow", true},
      {"ja_JP.UTF-8", false},
      {"ja_JP.utf8", false},
      {"ja_JP.eucJP", false},
      {"ja_JP", false},
      {"C", false},
      {"C.UTF-8", false},
      {"", false},
      {".sjisx", false},
      {"ja_JP.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.locale);
    EXPECT_EQ(LocaleReadsShiftJis(c.locale), c.shiftJis);
  }
  EXPECT_FALSE(LocaleReadsShiftJis(nullptr));
}

}  // namespace
}  // namespace qx_mark::grading
