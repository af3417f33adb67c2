// A member's DOS date and time as the time its extracted file carries: the
// answers kept for the times seen last agree with mktime() asked afresh, in
// every zone, across the changes of daylight saving time, for the fields a
// DOS date cannot hold, and when TZ names another zone in between.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "outside/archiver/host_files.h"

namespace archiver_test {
namespace {

struct DosStamp {
  int year, month, day, hour, minute, second;
  std::uint16_t date() const {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
  }
  std::uint16_t time() const {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
  }
};

// Around the changes of the zones below, and fields out of their ranges
// (month 0 and 13-15, day 0 and 31 of short months, hours 24-31, minutes
// 60-63, 62 seconds), which mktime() carries over into the next field.
const std::vector<DosStamp> kStamps = {
    {1980, 1, 1, 0, 0, 0},     {2107, 12, 31, 23, 59, 58}, {2021, 3, 28, 1, 59, 58},
    {2021, 3, 28, 2, 0, 0},    {2021, 3, 28, 2, 30, 0},    {2021, 3, 28, 3, 0, 0},
    {2021, 10, 31, 1, 59, 58}, {2021, 10, 31, 2, 30, 0},   {2021, 10, 31, 3, 0, 0},
    {2021, 3, 14, 2, 30, 0},   {2021, 11, 7, 1, 30, 0},    {2021, 4, 4, 1, 45, 0},
    {2021, 10, 3, 2, 15, 0},   {2021, 0, 1, 12, 0, 0},     {2021, 13, 1, 12, 0, 0},
    {2021, 15, 31, 12, 0, 0},  {2021, 2, 31, 12, 0, 0},    {2021, 3, 0, 12, 0, 0},
    {2021, 3, 27, 31, 63, 62}, {2021, 10, 30, 24, 0, 0},   {2021, 3, 28, 1, 60, 0},
    {1995, 6, 15, 12, 34, 56},
};

class DosTime : public testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  void TearDown() override {
    if (saved_)
      ::setenv("TZ", saved_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  static void useZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(DosTime, KeptAnswersAgreeWithMktimeInEveryZone) {
  const char* zones[] = {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe",
                         "EST5EDT,M3.2.0,M11.1.0"};
  for (const char* zone : zones) {
    useZone(zone);
    // Twice: found the first time, kept the second.
    for (int pass = 0; pass < 2; ++pass) {
      for (const DosStamp& s : kStamps) {
        SCOPED_TRACE(std::string(zone) + " " + std::to_string(s.year) + "-" + std::to_string(s.month) + "-" +
                     std::to_string(s.day) + " " + std::to_string(s.hour) + ":" + std::to_string(s.minute) +
                     " pass " + std::to_string(pass));
        EXPECT_EQ(archiver::dosToUnixTime(s.date(), s.time()),
                  archiver::dosToUnixTimeUncached(s.date(), s.time()));
      }
    }
  }
  useZone("UTC");
  EXPECT_EQ(archiver::dosToUnixTime(kStamps[0].date(), kStamps[0].time()), 315532800);
}

TEST_F(DosTime, AnotherZoneInTzIsNotAnsweredFromTheLastOne) {
  const DosStamp summer{2021, 7, 1, 12, 0, 0};
  useZone("UTC");
  const std::time_t utc = archiver::dosToUnixTime(summer.date(), summer.time());
  useZone("Europe/Berlin");
  EXPECT_EQ(archiver::dosToUnixTime(summer.date(), summer.time()), utc - 2 * 3600);
  ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(archiver::dosToUnixTime(summer.date(), summer.time()),
            archiver::dosToUnixTimeUncached(summer.date(), summer.time()));
  useZone("UTC");
  EXPECT_EQ(archiver::dosToUnixTime(summer.date(), summer.time()), utc);
}

}  // namespace
}  // namespace archiver_test
