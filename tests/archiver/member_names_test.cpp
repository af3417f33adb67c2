// The refusals of member names: which reason a name is refused for, the first
// that applies in the rule's order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "outside/archiver/member_names.h"

namespace archiver_test {
namespace {

TEST(UnsafeNames, AreRefusedForTheFirstReasonInTheRulesOrder) {
  struct Case {
    std::string name;
    std::string reason;  // empty: taken
  };
  const std::vector<Case> cases = {
      {"README.TXT", ""},
      {"DIR/SUB\\FILE.TXT", ""},
      {"A B/C D", ""},
      {"...", ""},
      {"", "empty name"},
      {"/ETC/PASSWD", "absolute name"},
      {"\\DOS", "absolute name"},
      {std::string("A\x01") + "B", "control character in name"},
      {"A\x7f", "control character in name"},
      {"C:FILE", "drive letter in name"},
      {"A,B", "comma in name"},
      {"A\"B", "quote in name"},
      // A refused character anywhere comes before a refused level or blank.
      {"../A,B", "comma in name"},
      {" A/../B\x02", "control character in name"},
      {" LEAD", "blank at the end of the name"},
      {"TRAIL ", "blank at the end of the name"},
      {"../TRAIL ", "blank at the end of the name"},
      {"A//B", "empty level in name"},
      {"DIR/", "empty level in name"},
      {"A/../B", "\"..\" in name"},
      {"..", "\"..\" in name"},
      {"A/./B", "\".\" in name"},
      {"A/.", "\".\" in name"},
      {"DIR /FILE", "blank at the end of a level"},
      // The first refused level is the one told.
      {"A/./../B", "\".\" in name"},
      {"A /..", "blank at the end of a level"},
  };
  for (const Case& c : cases) EXPECT_EQ(archiver::unsafeNameReason(c.name), c.reason) << c.name;
}

}  // namespace
}  // namespace archiver_test
