// The value rules every text file is read by, and the number and character
// rules, as tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dos/failure.h"
#include "dos/files.h"
#include "dos/host.h"
#include "dos/scratch_host.h"
#include "support/temp_drive.h"
#include "textio/values.h"

namespace {

using dos::FailureKind;

class ValuesTest : public TempDrive {
 protected:
  // Texts whose values are easy to cut wrong: blanks at the cut, quotes
  // behind tabs, values far longer than any cut, NULs and line feeds inside.
  static std::vector<std::string> awkwardTexts() {
    const std::string blanks(100, ' ');
    const std::string many(5000, 'm');
    return {
        "abc, def  \r\n",
        "ab   " + blanks + "\r\n" + "abcdefgh" + blanks + "x\r\n",
        "abcd  " + blanks + ",abcde " + blanks + "\r\n",
        "\t\t\"quoted, behind tabs\" and after\r\n",
        "\t\"unclosed behind a tab\r\n",
        "\"  q  \"  ,\"" + many + "\"\r\n",
        "\t \t" + many + blanks + "\r\n" + many + "\r\n",
        "    \r\n\t\t\r\n\r\n,,",
        std::string("a\0b\nc ", 6) + blanks + "d\r\n",
    };
  }
  // The bytes left in V.TXT after its first `values` values, read anew; the
  // file open as 1 is left as it is.
  std::size_t leftToRead(int busy, std::size_t values) {
    const int number = busy + 1;
    dos::openFile(number, "\\ZAPSWEEP\\V.TXT", dos::OpenMode::Input);
    std::string value;
    for (std::size_t i = 0; i < values; ++i) textio::readValuePrefix(number, 0, value);
    std::size_t left = 0;
    char buffer[4096];
    for (std::size_t n; (n = dos::readBytes(number, buffer, sizeof buffer)) > 0;) left += n;
    dos::closeFile(number);
    return left;
  }
  // Every value of a file of these bytes, read the way the program's loops read.
  std::vector<std::string> valuesOf(const std::string& bytes) {
    writeFile("ZAPSWEEP/V.TXT", bytes);
    dos::openFile(1, "\\ZAPSWEEP\\V.TXT", dos::OpenMode::Input);
    std::vector<std::string> values;
    while (!textio::atEnd(1)) values.push_back(textio::readValue(1));
    dos::closeFile(1);
    return values;
  }
  // The same, with every other value passed over by skipValue() (empty in
  // its place), starting with the first when `skipFirst`.
  std::vector<std::string> valuesSkipping(const std::string& bytes, bool skipFirst) {
    writeFile("ZAPSWEEP/V.TXT", bytes);
    dos::openFile(1, "\\ZAPSWEEP\\V.TXT", dos::OpenMode::Input);
    std::vector<std::string> values;
    for (bool skip = skipFirst; !textio::atEnd(1); skip = !skip) {
      if (skip) {
        textio::skipValue(1);
        values.emplace_back();
      } else {
        values.push_back(textio::readValue(1));
      }
    }
    dos::closeFile(1);
    return values;
  }
};

struct ValueCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> values;
};

TEST_F(ValuesTest, ReadsValuesByTheLineAndCommaRules) {
  const std::vector<ValueCase> cases = {
      {"blanks and a comma", "  abc, def  \r\n", {"abc", "def"}},
      {"blank x blank comma blank y blank", " x , y \r\n", {"x", "y"}},
      {"quoted comma", "a,\"b,c\",d\r\n", {"a", "b,c", "d"}},
      {"lone CR ends a line", "a\rb\r\n", {"a", "b"}},
      {"lone LF is dropped", "a\nb\r\n", {"ab"}},
      {"LF-only file is one value", "one\ntwo\nthree\n", {"onetwothree"}},
      {"empty line", "\r\n", {""}},
      {"line of blanks", "    \r\n", {""}},
      {"last line without line end", "a\r\nb", {"a", "b"}},
      {"trailing empty line", "a\r\n\r\n", {"a", ""}},
      {"character 26 ends the file", "a\r\n\x1a" "b\r\n", {"a"}},
      {"NUL is dropped", std::string("a\0b\r\n", 5), {"ab"}},
      {"tab kept inside, dropped in front", "\tx\ty\r\n", {"x\ty"}},
      {"quoted value keeps outer blanks", "\"  q  \"\r\n", {"  q  "}},
      {"quoted value keeps CR LF", "\"a\r\nb\"\r\n", {"a\r\nb"}},
      {"text after closing quote begins a value", "\"a\"b\r\n", {"a", "b"}},
      {"unclosed quote runs to the end", "\"abc", {"abc"}},
      {"comma at the end gives an empty value", "a,\r\n", {"a", ""}},
      {"empty file", "", {}},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(valuesOf(c.bytes), c.values) << c.name;
    // Passing over a value takes exactly the bytes reading it takes.
    for (const bool skipFirst : {true, false}) {
      std::vector<std::string> expected = c.values;
      for (std::size_t i = skipFirst ? 0 : 1; i < expected.size(); i += 2) expected[i].clear();
      EXPECT_EQ(valuesSkipping(c.bytes, skipFirst), expected) << c.name << (skipFirst ? ", skipping first" : "");
    }
  }
}

TEST_F(ValuesTest, AValueEndsAtItsFirstEndingByteWhereverItLies) {
  // Long runs of plain text are taken many bytes at a time: the byte that
  // ends one is found at every place in such a stretch, and past the buffer.
  struct Ending {
    const char* name;
    char byte;
    bool endsValue;   // else dropped and the value goes on
    bool endsFile;
  };
  const std::vector<Ending> endings = {
      {"comma", ',', true, false}, {"CR", '\r', true, false}, {"LF", '\n', false, false},
      {"NUL", '\0', false, false}, {"end mark", '\x1a', true, true},
  };
  // The file's buffer holds 64 KB: two long values in front put the run
  // across its end.
  const std::string longValue(32000, 'p');
  const std::string ahead = longValue + "," + longValue + ",";
  struct Placing {
    std::string ahead;
    std::vector<std::size_t> lengths;
  };
  std::vector<std::size_t> near;
  for (std::size_t n = 0; n <= 40; ++n) near.push_back(n);
  const std::vector<Placing> placings = {
      {"", near},
      {"", {4095, 4096, 4097, 20000}},
      {ahead, {0, 1, 1500, 1520, 1530, 1533, 1534, 1535, 1536, 1537, 1550, 3000}},
  };
  for (const Placing& placing : placings) {
    for (const Ending& e : endings) {
      for (const std::size_t n : placing.lengths) {
        std::string run;
        for (std::size_t i = 0; i < n; ++i) run.push_back(static_cast<char>('a' + i % 26));
        std::vector<std::string> expected;
        if (!placing.ahead.empty()) expected = {longValue, longValue};
        if (e.endsFile) {
          if (n != 0) expected.push_back(run);
        } else if (e.endsValue) {
          expected.push_back(run);
          expected.push_back("tail");
        } else {
          expected.push_back(run + "tail");
        }
        // Compared whole, reported short: the values run to 32,000 characters.
        const std::vector<std::string> got = valuesOf(placing.ahead + run + e.byte + "tail\r\n");
        EXPECT_TRUE(got == expected) << got.size() << " values for " << expected.size() << ", " << e.name << " after " << n << (placing.ahead.empty() ? "" : ", across the buffer's end");
      }
    }
  }
}

TEST_F(ValuesTest, APrefixIsTheValueCutToItsLength) {
  // Each value read whole and cut, against the same value read only as far
  // as the cut.
  const std::vector<std::string> files = awkwardTexts();
  for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{8}, std::size_t{80}}) {
    for (const std::string& bytes : files) {
      std::vector<std::string> expected = valuesOf(bytes);
      for (std::string& value : expected) value = value.substr(0, limit);
      dos::openFile(1, "\\ZAPSWEEP\\V.TXT", dos::OpenMode::Input);
      std::vector<std::string> got;
      std::string value = "left from before";
      while (!textio::atEnd(1)) {
        textio::readValuePrefix(1, limit, value);
        got.push_back(value);
      }
      dos::closeFile(1);
      EXPECT_EQ(got, expected) << "cut to " << limit << ": " << bytes.substr(0, 40);
    }
  }
  // The limit on a value's length is the same.
  writeFile("ZAPSWEEP/V.TXT", std::string(textio::kMaxTextLength + 1, 'x') + "\r\nnext\r\n");
  dos::openFile(1, "\\ZAPSWEEP\\V.TXT", dos::OpenMode::Input);
  std::string value;
  try {
    textio::readValuePrefix(1, 80, value);
    ADD_FAILURE() << "an overlong value";
  } catch (const dos::Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::OutOfStringSpace);
  }
  textio::readValuePrefix(1, 80, value);
  EXPECT_EQ(value, "next");
  dos::closeFile(1);
}

namespace {

// A file's bytes held in memory, with a table of its values.
class TabledContent : public dos::FileContent {
 public:
  TabledContent(std::string bytes, textio::ValueTable table) : bytes_(std::move(bytes)), table_(std::move(table)) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::uint32_t crc() const override { return 0; }
  int fill(std::string& out) const override {
    out = bytes_;
    return 0;
  }
  std::string_view bytesInMemory() const override { return bytes_; }
  const textio::ValueTable* valueTable() const override { return &table_; }

 private:
  std::string bytes_;
  textio::ValueTable table_;
};

}  // namespace

TEST_F(ValuesTest, TabledValuesAreTheValuesTheFileReads) {
  const std::string blanks(100, ' ');
  const std::string many(5000, 'm');
  std::vector<std::string> files = awkwardTexts();
  files.insert(files.end(), {
      "abc, def  \r\nghi,\"j, k\"  ,\r\n",
      "\t\t\"quoted, behind tabs\" and after\r\n\"unclosed\r\n",
      "\"  q  \"  ,\"" + many + "\"\r\n" + many + blanks + ",tail",
      std::string("a\0b\nc ", 6) + blanks + "d\r\n\x1a" + "after the end mark\r\n",
      std::string(textio::kMaxTextLength + 1, 'x') + "\r\nnever tabled\r\n",
      "",
      // Longer than what a file's buffer shows at a time.
      std::string(30000, 'a') + "," + std::string(30000, 'b') + "," + std::string(30000, 'c') + "\r\nend",
  });
  dos::PosixHost posix;
  dos::ScratchHost scratch(posix, root() + "/ZAPSWEEP", {"TEMPDIR"}, {}, 1 << 22);
  ASSERT_EQ(scratch.makeDirectory(hostPath("ZAPSWEEP/TEMPDIR")), 0);
  dos::installHost(&scratch);
  struct Restore {
    ~Restore() { dos::installHost(nullptr); }
  } restore;
  for (const std::size_t limit : {std::size_t{1}, std::size_t{8}, std::size_t{80}}) {
    for (const std::string& bytes : files) {
      const textio::ValueTable table = textio::tableValues(bytes, 3, limit);
      // The table's ends and prefixes are where the file's reading leaves it
      // and what it reads, up to its third value or the first that fails.
      writeFile("ZAPSWEEP/V.TXT", bytes);
      std::vector<std::string> expected;
      dos::openFile(1, "\\ZAPSWEEP\\V.TXT", dos::OpenMode::Input);
      std::vector<std::size_t> ends;
      while (expected.size() < 3 && !textio::atEnd(1)) {
        std::string value;
        try {
          textio::readValuePrefix(1, limit, value);
        } catch (const dos::Failure&) {
          break;
        }
        expected.push_back(value);
        ends.push_back(bytes.size() - leftToRead(1, ends.size() + 1));
      }
      dos::closeFile(1);
      ASSERT_EQ(table.ends.size(), expected.size()) << bytes.substr(0, 30);
      for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(table.prefix(i), expected[i]);
        EXPECT_EQ(table.ends[i], ends[i]);
      }
      // A file lent those bytes reads the same values, skipped or cut, with
      // the table or past it, and fails where the file fails.
      const int fd = dos::host().createWithContent(dos::kCurrentDirectory, hostPath("ZAPSWEEP/TEMPDIR/T.TXT"), 0644,
                                                   std::make_shared<TabledContent>(bytes, table));
      ASSERT_GE(fd, 0);
      dos::host().closeFile(fd);
      for (const bool skipFirst : {true, false}) {
        std::vector<std::string> plain, lent;
        for (std::vector<std::string>* read : {&plain, &lent}) {
          std::vector<std::string>& got = *read;
          dos::openFile(1, read == &plain ? "\\ZAPSWEEP\\V.TXT" : "\\ZAPSWEEP\\TEMPDIR\\T.TXT", dos::OpenMode::Input);
          for (bool skip = skipFirst; !textio::atEnd(1); skip = !skip) {
            std::string value;
            try {
              if (skip) textio::skipValue(1);
              else textio::readValuePrefix(1, limit, value);
            } catch (const dos::Failure& f) {
              value = "failed " + std::to_string(static_cast<int>(f.kind()));
              got.push_back(value);
              break;
            }
            got.push_back(value);
          }
          char rest[64];
          got.push_back("left " + std::to_string(dos::readBytes(1, rest, sizeof rest)));
          dos::closeFile(1);
        }
        EXPECT_EQ(lent, plain) << "cut to " << limit << ": " << bytes.substr(0, 30);
      }
      ASSERT_EQ(dos::host().removeFile(hostPath("ZAPSWEEP/TEMPDIR/T.TXT")), 0);
    }
  }
  // What the reading takes from a table is the table's: a table of other
  // bytes would be believed, so one is made only from the very bytes.
  textio::ValueTable other = textio::tableValues("first,second\r\n", 2, 80);
  other.prefixes = "FIRSTSECOND";
  other.prefixEnds = {5, 11};
  const int fd = dos::host().createWithContent(dos::kCurrentDirectory, hostPath("ZAPSWEEP/TEMPDIR/T.TXT"), 0644,
                                               std::make_shared<TabledContent>("first,second\r\n", other));
  ASSERT_GE(fd, 0);
  dos::host().closeFile(fd);
  dos::openFile(1, "\\ZAPSWEEP\\TEMPDIR\\T.TXT", dos::OpenMode::Input);
  std::string value;
  textio::readValuePrefix(1, 80, value);
  EXPECT_EQ(value, "FIRST");
  textio::readValuePrefix(1, 4, value);
  EXPECT_EQ(value, "seco") << "a table of another length is not used";
  dos::closeFile(1);
}

TEST_F(ValuesTest, ReadPastTheEndAndWrongModesFail) {
  writeFile("ZAPSWEEP/E.TXT", "x\r\n");
  dos::openFile(1, "\\ZAPSWEEP\\E.TXT", dos::OpenMode::Input);
  EXPECT_EQ(textio::readValue(1), "x");
  EXPECT_TRUE(textio::atEnd(1));
  try {
    textio::readValue(1);
    ADD_FAILURE() << "read past the end";
  } catch (const dos::Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::InputPastEndOfFile);
  }
  try {
    textio::skipValue(1);
    ADD_FAILURE() << "passed over past the end";
  } catch (const dos::Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::InputPastEndOfFile);
  }
  try {
    textio::writeTextLine(1, "y");
    ADD_FAILURE() << "write on a file open for reading";
  } catch (const dos::Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::BadFileMode);
  }
  dos::closeFile(1);

  try {
    textio::readValue(3);
    ADD_FAILURE() << "read on a number that is not open";
  } catch (const dos::Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::BadFileNameOrNumber);
  }

  dos::openFile(2, "\\ZAPSWEEP\\W.TXT", dos::OpenMode::Output);
  try {
    textio::readValue(2);
    ADD_FAILURE() << "read on a file open for writing";
  } catch (const dos::Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::InputPastEndOfFile);
  }
  textio::writeTextLine(2, "line");
  dos::closeFile(2);
  EXPECT_EQ(readFile("ZAPSWEEP/W.TXT"), "line\r\n");

  dos::openFile(4, "\\ZAPSWEEP\\E.TXT", dos::OpenMode::Binary);
  try {
    textio::readValue(4);
    ADD_FAILURE() << "text read on a binary file";
  } catch (const dos::Failure& f) {
    EXPECT_EQ(f.kind(), FailureKind::BadFileMode);
  }
}

TEST_F(ValuesTest, OverlongValueIsOutOfStringSpaceAndConsumed) {
  // The limit counts the value as read, blanks in front and quotes included.
  struct LengthCase {
    const char* name;
    std::string value;
    bool overlong;
  };
  const std::vector<LengthCase> cases = {
      {"far beyond", std::string(40000, 'x'), true},
      {"one beyond", std::string(textio::kMaxTextLength + 1, 'x'), true},
      {"at the limit", std::string(textio::kMaxTextLength, 'x'), false},
      {"quoted, one beyond", "\"" + std::string(textio::kMaxTextLength - 1, 'q') + "\"", true},
      {"tabs in front, one beyond", "\t\t" + std::string(textio::kMaxTextLength - 1, 't'), true},
  };
  for (const LengthCase& c : cases) {
    writeFile("ZAPSWEEP/L.TXT", c.value + "\r\nnext\r\n");
    for (const bool skip : {false, true}) {
      dos::openFile(1, "\\ZAPSWEEP\\L.TXT", dos::OpenMode::Input);
      bool failed = false;
      try {
        if (skip) textio::skipValue(1);
        else textio::readValue(1);
      } catch (const dos::Failure& f) {
        failed = true;
        EXPECT_EQ(f.kind(), FailureKind::OutOfStringSpace) << c.name;
      }
      EXPECT_EQ(failed, c.overlong) << c.name << (skip ? ", passed over" : "");
      EXPECT_EQ(textio::readValue(1), "next") << c.name << (skip ? ", passed over" : "");
      dos::closeFile(1);
    }
  }
}

struct NumberCase {
  const char* text;
  double value;
};

TEST(ReadNumber, ReadsTheNumberTheTextBeginsWith) {
  const std::vector<NumberCase> cases = {
      {"  12abc", 12},   {"abc", 0},       {"", 0},         {"1E3", 1000},   {"1 2", 12},
      {"1D2", 100},      {"2.5e-1", 0.25}, {"-7", -7},      {"+7", 7},       {"- 7", -7},
      {"&H1F", 31},      {"&hff", 255},    {"&O17", 15},    {"&17", 15},     {"&H", 0},
      {".5", 0.5},       {"5.", 5},        {"1E", 1},       {"E5", 0},       {"\t\n 42", 42},
      {"499", 499},      {"1,5", 1},       {"12\r\n3", 123}, {"1e-99999", 0}, {"0003", 3},
      {"0", 0},          {"999999999999999", 999999999999999.0}, {"9007199254740993", 9007199254740992.0},
      {"  123456789012345", 123456789012345.0}, {"12 ", 12},
  };
  for (const NumberCase& c : cases) {
    EXPECT_EQ(textio::readNumber(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(ReadNumber, TooLargeIsOverflow) {
  for (const std::string& text : {std::string("1E400"), std::string("1D99999"), std::string(400, '9'),
                                  "&H" + std::string(300, 'F')}) {
    try {
      textio::readNumber(text);
      ADD_FAILURE() << text;
    } catch (const dos::Failure& f) {
      EXPECT_EQ(f.kind(), FailureKind::Overflow);
    }
    // Asked without the failure, the same text reads as infinite.
    EXPECT_TRUE(std::isinf(textio::readNumberUnchecked(text))) << text;
  }
}

TEST(TakeChars, PositionsCountFromOne) {
  const std::string t21 = "Volume in drive C is ";  // 21 characters
  ASSERT_EQ(t21.size(), 21u);
  EXPECT_EQ(textio::takeChars(t21, 22, 0), "");
  EXPECT_EQ(textio::takeChars("Volume in drive C is DRIVEC", 22, 32767), "DRIVEC");
  EXPECT_EQ(textio::takeChars("abc", 2, 1), "b");
  EXPECT_EQ(textio::takeChars("abc", 2, 10), "bc");
  EXPECT_EQ(textio::takeChars("abc", 4, 1), "");
  EXPECT_EQ(textio::firstChars("abcdef", 3), "abc");
  EXPECT_EQ(textio::firstChars("ab", 3), "ab");
  EXPECT_EQ(textio::lastChars("TOOL.EXE", 3), "EXE");
  EXPECT_EQ(textio::lastChars("EX", 3), "EX");
  EXPECT_EQ(textio::lastChars("abc", 0), "");
  for (auto call : {+[] { textio::takeChars(std::string(21, 'x'), 22, -1); },
                    +[] { textio::takeChars("abc", 0, 1); },
                    +[] { textio::firstChars("abc", -1); },
                    +[] { textio::lastChars("abc", -1); }}) {
    try {
      call();
      ADD_FAILURE() << "expected Illegal function call";
    } catch (const dos::Failure& f) {
      EXPECT_EQ(f.kind(), FailureKind::IllegalFunctionCall);
    }
  }
}

TEST(RoundToWhole, TiesGoToEven) {
  EXPECT_EQ(textio::roundToWhole(2.5), 2);
  EXPECT_EQ(textio::roundToWhole(3.5), 4);
  EXPECT_EQ(textio::roundToWhole(-2.5), -2);
  EXPECT_EQ(textio::roundToWhole(7.4), 7);
}

}  // namespace
