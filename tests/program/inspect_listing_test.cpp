// The archive listing parser: lines arrive as values (leading and trailing
// blanks gone, a comma ends a line), the tokenizer stores fields 0 to 7 only
// at the blank that ends them and field 8 from the ninth word to the end, and
// fields the line does not complete keep their values. The name correction
// shortens a long base name to 8 characters and logs it.
#include <gtest/gtest.h>

#include <array>

#include "inspect/listing.h"
#include "inspect_fixture.h"

namespace {

using inspect_test::InspectDrive;
using inspect_test::kBlankRow;
using inspect_test::kTrapLines;
using inspect_test::trapCount;
using Fields = std::array<std::string, 9>;

const Fields kPrevious = {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"};
const std::string kHead = " Searching ZIP: GAME.ZIP\r\n Length  Method   Size  Ratio   Date    Time    CRC-32  Attr  Name\r\n"
                          " ------  ------   ----  -----   ----    ----    ------  ----  ----\r\n";
const std::string kTail = " ------          ------  ---                                  -------\r\n"
                          "   1234            1234   0%                                        1\r\n";

class Listing : public InspectDrive {
 protected:
  Listing() {
    // No member qualifies for a test: the parse alone is looked at.
    run::state().executableSizeLimit = "0";
    run::state().textSizeLimit = "0";
  }
  // Parses a listing of one entry line after fields set to kPrevious.
  Fields parseLine(const std::string& line) {
    run::state().listingFields = kPrevious;
    writeFile("ZAPSWEEP/filelist.zap", kHead + line + "\r\n" + kTail);
    inspect::parseListing();
    return run::state().listingFields;
  }
};

struct TokenCase {
  const char* what;
  std::string line;
  Fields fields;
};

TEST_F(Listing, TokenizerSplitsLinesIntoTheNineFields) {
  const std::vector<TokenCase> cases = {
      {"nine words", "1234  Stored  1234  0%  01-01-94  12:00  abcdef12  --w-  DIR/FILE.TXT",
       {"1234", "Stored", "1234", "0%", "01-01-94", "12:00", "abcdef12", "--w-", "DIR/FILE.TXT"}},
      {"indented", "   1234  Stored  1234  0%  01-01-94  12:00  abcdef12  --w-  DIR/FILE.TXT",
       {"1234", "Stored", "1234", "0%", "01-01-94", "12:00", "abcdef12", "--w-", "DIR/FILE.TXT"}},
      {"inner and trailing blanks", "10 Stored 10 0% 01-01-94 12:00 abcdef12 --w- MY  OWN.T X   ",
       {"10", "Stored", "10", "0%", "01-01-94", "12:00", "abcdef12", "--w-", "MY  OWN.T X"}},
      {"eight words", "10 Stored 10 0% 01-01-94 12:00 abcdef12 --w-",
       {"10", "Stored", "10", "0%", "01-01-94", "12:00", "abcdef12", "p7", "p8"}},
      {"one word", "1234", kPrevious},
      {"empty line", "", kPrevious},
      {"a comma cuts the name", "10 Stored 10 0% 01-01-94 12:00 abcdef12 --w- DIR/A,B.TXT",
       {"10", "Stored", "10", "0%", "01-01-94", "12:00", "abcdef12", "--w-", "DIR/A"}},
      {"a tab is no separator", "10\tStored 10 0% 01-01-94 12:00 abcdef12 --w- A.TXT",
       {"10\tStored", "10", "0%", "01-01-94", "12:00", "abcdef12", "--w-", "p7", "p8"}},
      {"a quoted line that begins with a blank", "\" 10 Stored 10 0% 01-01-94 12:00 abcdef12 --w- A B\"",
       {"", "10", "Stored", "10", "0%", "01-01-94", "12:00", "abcdef12", "--w- A B"}},
      {"five hyphens are no separator", "----- 1 2 3 4 5 6 x+  NAME",
       {"-----", "1", "2", "3", "4", "5", "6", "x+", "NAME"}},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parseLine(c.line), c.fields);
  }
}

TEST_F(Listing, EachMemberIsShownOnRow11AsListedAndLinesAfterTheSeparatorAreIgnored) {
  writeFile("ZAPSWEEP/filelist.zap",
            kHead +
                "10  Stored  10  0%  01-01-94  12:00  abcdef12  --w-  FIRST.TXT\r\n"
                "11  Stored  11  0%  01-01-94  12:00  abcdef12  --w-  DIR/VERYLONGNAME.TXT\r\n"
                "   ------   \r\n"
                "12  Stored  12  0%  01-01-94  12:00  abcdef12  --w-  AFTER.TXT\r\n"
                "------\r\n"
                "13  Stored  13  0%  01-01-94  12:00  abcdef12  --w-  LATER.TXT\r\n");
  inspect::parseListing();
  EXPECT_EQ(row(11), "->DIR/VERYLONGNAME.TXT" + std::string(58, ' '));
  EXPECT_EQ(run::currentMember(), "DIR/VERYLONG.TXT");
  EXPECT_EQ(run::state().endOfListing, 1);
  EXPECT_EQ(log(), "->DIR/VERYLONGNAME.TXT was corrected to DIR/VERYLONG.TXT\r\n");
  EXPECT_FALSE(dos::isOpen(run::kListingFile));
}

TEST_F(Listing, ACommaInANameScreensTheMemberTwice) {
  // The text after the comma arrives as a line of its own; one word stores
  // nothing, so the member before it is shown and screened again.
  run::state().textSizeLimit = "500";
  writeFile("ZAPSWEEP/filelist.zap", kHead + "10  Stored  10  0%  01-01-94  12:00  abcdef12  --w-  AD,X.TXT\r\n" + kTail);
  writeFile("ZAPSWEEP/TEMPDIR/AD", "hello\r\n");
  inspect::parseListing();
  EXPECT_EQ(log(), "-> AD was found in GAME.ZIP\r\n-> AD was found in GAME.ZIP\r\n");
}

TEST_F(Listing, AListingWithoutSeparatorOrFileEndsAfterOneTrap) {
  run::writeLogLine("GAME.ZIP was found and listed");
  writeFile("ZAPSWEEP/filelist.zap", "PKUNZIP cannot read GAME.ZIP\r\n\r\n");
  inspect::parseListing();
  EXPECT_EQ(log(), "GAME.ZIP was found and listed\r\n" + kTrapLines);
  EXPECT_FALSE(dos::isOpen(run::kListingFile));

  writeFile("ZAPSWEEP/filelist.zap", "");
  inspect::parseListing();
  EXPECT_EQ(trapCount(log()), 2);

  ASSERT_TRUE(dos::resolvePath("\\ZAPSWEEP\\filelist.zap").exists);
  dos::deleteFile("\\ZAPSWEEP\\filelist.zap");
  inspect::parseListing();
  EXPECT_EQ(trapCount(log()), 3);
  EXPECT_FALSE(exists("ZAPSWEEP/filelist.zap"));
}

TEST_F(Listing, ALineTooLongToReadIsTrappedAndTheLinesAfterItAreStillScreened) {
  // The failed read leaves the listing line as it was: the member before it
  // is shown and screened again, then the parse goes on.
  run::state().nameSignatures = inspect_test::signatureList({"AD.TXT"});
  writeFile("ZAPSWEEP/TEMPDIR/FIRST.TXT", "x");
  writeFile("ZAPSWEEP/TEMPDIR/AD.TXT", "x");
  for (const std::string& head : {std::string(), std::string(40000, 'h') + "\r\n"}) {
    SCOPED_TRACE(head.size());
    writeFile("ZAPSWEEP/filelist.zap",
              head + kHead + "10  Stored  10  0%  01-01-94  12:00  abcdef12  --w-  FIRST.TXT\r\n" +
                  std::string(40000, 'n') + "\r\n" + "5  Stored  5  0%  01-01-94  12:00  abcdef12  --w-  AD.TXT\r\n" +
                  kTail);
    const std::string before = log();
    inspect::parseListing();
    EXPECT_EQ(log(), before + std::string(head.empty() ? "" : kTrapLines) + kTrapLines +
                         "--> AD.TXT was an AD File !\r\n--> AD.TXT was deleted from GAME.ZIP\r\n");
    EXPECT_FALSE(exists("ZAPSWEEP/TEMPDIR/AD.TXT"));
    EXPECT_TRUE(exists("ZAPSWEEP/TEMPDIR/FIRST.TXT"));
    EXPECT_EQ(run::state().endOfListing, 1);
    EXPECT_FALSE(dos::isOpen(run::kListingFile));
    writeFile("ZAPSWEEP/TEMPDIR/AD.TXT", "x");
  }
}

TEST_F(Listing, NameCorrectionShortensTheLastBaseNameAndLogsIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"DIR/VERYLONGNAME.TXT", "DIR/VERYLONG.TXT"},
      {"VERYLONGNAME.TXT", "VERYLONG.TXT"},
      {"ABCDEFGHI.TXT", "ABCDEFGH.TXT"},
      {"ABCDEFGH.TXT", "ABCDEFGH.TXT"},
      {"ABCDEFGHIJ.TAR.GZ", "ABCDEFGH.TAR.GZ"},
      {"D1/D2/ABCDEFGHIJK.DOC", "D1/D2/ABCDEFGH.DOC"},
      {"ABCDEFGHIJK.", "ABCDEFGH."},
      {"LONGDIRNAMEXYZ/FILE.TXT", "LONGDIRNAMEXYZ/FILE.TXT"},
      {"DIR/LONGNAMEWITHOUTEXT", "DIR/LONGNAMEWITHOUTEXT"},
      {".ABCDEFGHIJK", ".ABCDEFGHIJK"},
      {"", ""},
  };
  std::string expectedLog;
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before);
    run::state().listingFields[7] = "--w-";
    run::state().listingFields[8] = before;
    inspect::correctMemberName();
    EXPECT_EQ(run::currentMember(), after);
    if (before != after) expectedLog += "->" + before + " was corrected to " + after + "\r\n";
  }
  EXPECT_EQ(log(), expectedLog);

  for (const char* attribute : {"--w+", ""}) {
    run::state().listingFields[7] = attribute;
    run::state().listingFields[8] = "VERYLONGNAME.TXT";
    inspect::correctMemberName();
    EXPECT_EQ(run::currentMember(), "VERYLONGNAME.TXT");
  }
  EXPECT_EQ(log(), expectedLog);
}

TEST_F(Listing, FieldsCarryOverFromThePreviousArchive) {
  parseLine("10 Stored 10 0% 01-01-94 12:00 abcdef12 --w- A.TXT");
  writeFile("ZAPSWEEP/filelist.zap", kHead + "20 Stored 20 0% 01-01-94 12:00\r\n" + kTail);
  inspect::parseListing();
  EXPECT_EQ(run::state().listingFields[0], "20");
  EXPECT_EQ(run::state().listingFields[5], "12:00");
  EXPECT_EQ(run::state().listingFields[8], "A.TXT");
  EXPECT_EQ(row(12), kBlankRow + " ");
}

}  // namespace
