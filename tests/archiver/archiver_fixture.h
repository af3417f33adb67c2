// A work drive with an archive folder C:\ARC and the extraction directory
// C:\ZAPSWEEP\TEMPDIR made current, and the archiver command lines as the
// program composes them.
#pragma once

#include <zip.h>

#include <array>
#include <string>
#include <vector>

#include "outside/archiver/archiver.h"
#include "outside/archiver/zip_directory.h"
#include "outside/shell.h"
#include "support/temp_drive.h"
#include "support/zip_reader.h"

namespace archiver_test {

// One entry of an archive with its stored (compressed) bytes.
struct RawEntry {
  archiver::ZipEntry entry;
  std::string raw;
  std::string localExtra;
};

std::vector<RawEntry> readRawEntries(const std::string& hostPath);
// The archive comment as stored.
std::string readComment(const std::string& hostPath);

// The member lines of a listing as the program's listing reader splits them:
// the listing read value by value (CR LF and commas end a value, blanks
// around it dropped), the head skipped up to the first "------" line, then
// each line up to the next "------" cut into nine fields.
std::vector<std::array<std::string, 9>> memberLines(const std::string& listing);
bool hasSeparatorLine(const std::string& listing);

// A member for libzip-made archives.
using Member = testing_support::ArchiveMember;
// Writes an archive with libzip; a label entry first when `label` is set.
inline void writeLibzipArchive(const std::string& hostPath, const std::vector<Member>& members,
                               const std::string& label = "") {
  testing_support::writeArchive(hostPath, members, label);
}

// Every path below a host directory, relative, sorted ("a", "a/b").
std::vector<std::string> treeOf(const std::string& hostDir);

class ArchiverTest : public TempDrive {
 protected:
  void SetUp() override;
  void TearDown() override;

  outside::CommandStreams run(const std::string& program, std::vector<std::string> arguments,
                              const std::string& input = "", bool hasInput = false);
  outside::CommandStreams list(const std::string& archive) {
    return run("pkunzip", {"-vr", archive});
  }
  outside::CommandStreams extract(const std::string& archive) {
    return run("pkunzip", {"-d", "-$", "-jhsr", archive});
  }
  // The rebuild as the program runs it, after moving the archive aside.
  outside::CommandStreams rebuild(const std::string& archive, const std::string& banner);
  // Renames C:\ARC\<name> to C:\ARC\ZAPWORK.ZIP, as the program does first.
  void moveAside(const std::string& name);

  std::string temp(const std::string& rel) const { return "ZAPSWEEP/TEMPDIR/" + rel; }
};

}  // namespace archiver_test
