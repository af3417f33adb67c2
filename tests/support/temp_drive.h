// A fresh temporary work drive: a host directory under /tmp mounted as drive
// C:, with the work area ZAPSWEEP in it. Usable as a gtest fixture base or as a
// plain object; on destruction it closes every DOS file, unmounts the drives
// and removes the directory.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace testing_support {

class TempDrive : public ::testing::Test {
 public:
  TempDrive();
  ~TempDrive() override;
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  // The host directory of the drive's root.
  const std::string& root() const { return root_; }
  // The host path of a path relative to the drive's root ("ZAPSWEEP/A.TXT";
  // "/" or "\" separate levels).
  std::string hostPath(const std::string& rel) const;
  // Writes a file (creating its directories), replacing what was there.
  void writeFile(const std::string& rel, const std::string& bytes) const;
  // The whole file; fails the test and returns "" when it cannot be read.
  std::string readFile(const std::string& rel) const;
  bool exists(const std::string& rel) const;
  void makeDirectory(const std::string& rel) const;
  // Everything below the root, by relative path: each file's bytes and each
  // directory's mark; with `withTimes` also every modification time (in
  // nanoseconds), so that a file written again with the same bytes, or one
  // made and removed in a directory, shows as a change.
  std::map<std::string, std::string> snapshot(bool withTimes) const;

  // gtest needs a body when used as a fixture base.
  void TestBody() override {}

 private:
  std::string root_;
};

}  // namespace testing_support

using testing_support::TempDrive;
