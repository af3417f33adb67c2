// A board of many small archives, for whole runs that are stopped, killed or
// started twice at once: archive i is A0000.ZIP, A0001.ZIP, ..., holding a
// text and a data member; every second one also holds an advertisement that
// the text signature catches, every fifth carries an advertising volume label.
// The board is written once and copied onto each drive a test needs.
#pragma once

#include <string>
#include <vector>

#include "support/temp_drive.h"

namespace testing_support {

struct SmallMember {
  std::string name;
  std::string data;
  bool advertisement = false;
};

// Why the archive FILES/NAME on the drive is not cleaned and complete (every
// member that is no advertisement with its data, no advertisement, nothing
// else); empty when it is.
std::string cleanedArchiveProblem(const TempDrive& drive, const std::string& name,
                                  const std::vector<SmallMember>& members);

struct SmallArchive {
  std::string name;
  std::vector<SmallMember> members;
  std::string label;
  std::string bytes;  // the archive as written
};

class SmallBoard {
 public:
  explicit SmallBoard(int archives);
  const std::vector<SmallArchive>& archives() const { return archives_; }
  // Puts the work area, the archives and the drive's own label "DRIVEC" on
  // an empty drive.
  void copyOnto(const TempDrive& drive) const;

  // Why an archive on the drive is neither byte for byte as written nor
  // cleaned and complete (every member that is no advertisement with its
  // data, no advertisement, nothing else); empty when it is one of the two.
  static std::string archiveProblem(const TempDrive& drive, const SmallArchive& archive);
  // Whether the archive on the drive is byte for byte as written.
  static bool isOriginal(const TempDrive& drive, const SmallArchive& archive);
  // What a run left behind: any file of the work area and the target
  // directory that is neither the sysop's nor an archive of the board (the run
  // log counts as the sysop's), and the drive's label when it is not its own.
  std::string leftovers(const TempDrive& drive) const;

 private:
  TempDrive master_;
  std::vector<SmallArchive> archives_;
};

}  // namespace testing_support
