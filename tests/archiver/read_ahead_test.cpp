// The helpers that read archives ahead of the run: what they made is used only
// for the very file they read and the very entry they decoded, only what they
// found whole counts as checked, and archives the run passes by are dropped.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dos/host.h"
#include "outside/archiver/archiver_error.h"
#include "outside/archiver/opened_archive.h"
#include "outside/archiver/read_ahead.h"
#include "outside/archiver/zip_directory.h"
#include "support/temp_drive.h"
#include "support/zip_builder.h"

namespace archiver_test {
namespace {

using testing_support::BuiltEntry;
using testing_support::TempDrive;
using testing_support::ZipBuilder;

const std::string kSmall = "a small member\r\n";
const std::string kLarge(100000, 'x');  // above what the helpers keep

archiver::FileIdentity identityOfPath(const std::string& path) {
  dos::PosixHost host;
  dos::HostStat st;
  EXPECT_EQ(host.statPath(path, st), 0) << path;
  return archiver::identityOf(st);
}

archiver::ZipDirectory directoryOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return archiver::readZipDirectory(-1, bytes.size(), reinterpret_cast<const unsigned char*>(bytes.data()));
}

class ReadAheadTest : public ::testing::Test {
 protected:
  void TearDown() override { archiver::stopReadAhead(); }

  std::string write(const std::string& name, const ZipBuilder& zip) {
    drive_.writeFile(name, zip.bytes());
    return drive_.hostPath(name);
  }

  TempDrive drive_;
};

TEST_F(ReadAheadTest, CheckedMembersOfTheSameFileAreHandedOverInTheRunsOrder) {
  const std::string a = write("A.ZIP", ZipBuilder().addDeflated("SMALL.TXT", kSmall).addStored("LARGE.BIN", kLarge));
  BuiltEntry damaged;
  damaged.name = "BAD.TXT";
  damaged.data = "not what the CRC says";
  damaged.crc = 0x12345678;
  const std::string b = write("B.ZIP", ZipBuilder().add(damaged).addStored("GOOD.TXT", kSmall));
  const std::string c = write("C.ZIP", ZipBuilder().addDeflated("ONE.TXT", kSmall));
  archiver::startReadAhead({a, b, c}, 3);

  const auto first = archiver::preparedArchive(a, identityOfPath(a));
  ASSERT_NE(first, nullptr);
  const archiver::ZipDirectory dirA = directoryOf(a);
  const archiver::PreparedMember* small = first->checkedMember(0, dirA.entries[0]);
  ASSERT_NE(small, nullptr);
  EXPECT_TRUE(small->held);
  EXPECT_EQ(small->bytes, kSmall);
  const archiver::PreparedMember* large = first->checkedMember(1, dirA.entries[1]);
  ASSERT_NE(large, nullptr);
  EXPECT_FALSE(large->held) << "a large member is checked, not kept";

  // An entry other than the one decoded is not vouched for.
  archiver::ZipEntry other = dirA.entries[0];
  other.crc ^= 1;
  EXPECT_EQ(first->checkedMember(0, other), nullptr);
  EXPECT_EQ(first->checkedMember(7, dirA.entries[0]), nullptr);

  const auto second = archiver::preparedArchive(b, identityOfPath(b));
  ASSERT_NE(second, nullptr);
  const archiver::ZipDirectory dirB = directoryOf(b);
  EXPECT_EQ(second->checkedMember(0, dirB.entries[0]), nullptr) << "a member failing its CRC is never checked";
  EXPECT_NE(second->checkedMember(1, dirB.entries[1]), nullptr);

  EXPECT_NE(archiver::preparedArchive(c, identityOfPath(c)), nullptr);
  // Once passed, an archive is not asked for again.
  EXPECT_EQ(archiver::preparedArchive(a, identityOfPath(a)), nullptr);
}

TEST_F(ReadAheadTest, NothingIsHandedOverForAnotherFileOrOneNotNamed) {
  const std::string a = write("A.ZIP", ZipBuilder().addDeflated("SMALL.TXT", kSmall));
  const std::string b = write("B.ZIP", ZipBuilder().addDeflated("SMALL.TXT", kSmall));
  const std::string c = write("C.ZIP", ZipBuilder().addDeflated("SMALL.TXT", kSmall));
  archiver::startReadAhead({a, b, c}, 2);

  // A file whose identity is not the one read: changed since (here, its
  // size and time as the extraction would see them).
  archiver::FileIdentity changed = identityOfPath(a);
  changed.size += 1;
  EXPECT_EQ(archiver::preparedArchive(a, changed), nullptr);
  changed = identityOfPath(b);
  changed.mtimeNanoseconds += 1;
  EXPECT_EQ(archiver::preparedArchive(b, changed), nullptr);
  // A name the run never gave: nothing, and the order is kept for the rest.
  EXPECT_EQ(archiver::preparedArchive(drive_.hostPath("D.ZIP"), identityOfPath(c)), nullptr);
  EXPECT_NE(archiver::preparedArchive(c, identityOfPath(c)), nullptr);
}

TEST_F(ReadAheadTest, OneJobStartsNoHelper) {
  const std::string a = write("A.ZIP", ZipBuilder().addDeflated("SMALL.TXT", kSmall));
  archiver::startReadAhead({a}, 1);
  EXPECT_EQ(archiver::preparedArchive(a, identityOfPath(a)), nullptr);
}

TEST_F(ReadAheadTest, WhatIsNoArchiveIsLeftToTheExtraction) {
  drive_.writeFile("NOTZIP.ZIP", "this is not a ZIP archive at all");
  const std::string notZip = drive_.hostPath("NOTZIP.ZIP");
  archiver::startReadAhead({notZip}, 2);
  const auto prepared = archiver::preparedArchive(notZip, identityOfPath(notZip));
  // Read, but nothing in it could be checked.
  if (prepared != nullptr) {
    EXPECT_TRUE(prepared->members.empty());
  }
}

// The run takes over the descriptor and the bytes the helpers read an archive
// through, opening and reading nothing itself, only while a look at the name
// shows that very file; whichever way it goes, it holds the file's bytes as
// they are now.
TEST_F(ReadAheadTest, TheArchiveReadIsTakenOverOnlyWhileItIsTheFileUnderItsName) {
  const std::string a = write("A.ZIP", ZipBuilder().addDeflated("SMALL.TXT", kSmall));
  const std::string b = write("B.ZIP", ZipBuilder().addStored("OLD.TXT", kSmall));
  archiver::startReadAhead({a, b}, 2);
  auto lookAt = [](const std::string& path) {
    dos::PosixHost host;
    dos::HostStat st;
    EXPECT_EQ(host.statPath(path, st), 0) << path;
    return st;
  };
  auto holdsTheFile = [&](const archiver::OpenedArchive& opened, const std::string& name) {
    const std::string bytes = drive_.readFile(name);
    ASSERT_TRUE(opened.heldWhole());
    ASSERT_EQ(opened.size(), bytes.size());
    EXPECT_EQ(std::memcmp(opened.bytes(), bytes.data(), bytes.size()), 0);
  };

  dos::FaultInjectingHost counted(dos::installedHost());
  dos::installHost(&counted);
  struct Restore {
    ~Restore() { dos::installHost(nullptr); }
  } restore;
  const auto first = archiver::OpenedArchive::open(a, lookAt(a), archiver::Consistency::Unchecked);
  EXPECT_EQ(counted.operations(), 0u);
  ASSERT_NE(first->prepared(), nullptr);
  EXPECT_TRUE(first->prepared()->members.at(0).checked);
  holdsTheFile(*first, "A.ZIP");

  // Another archive under the name, before or after the helpers read it.
  drive_.writeFile("B.ZIP", ZipBuilder().addStored("NEW.TXT", kSmall + kSmall).bytes());
  const auto second = archiver::OpenedArchive::open(b, lookAt(b), archiver::Consistency::Unchecked);
  holdsTheFile(*second, "B.ZIP");
  EXPECT_EQ(second->directory().entries.at(0).name, "NEW.TXT");
  if (second->prepared() != nullptr) {
    EXPECT_TRUE(archiver::sameFile(second->prepared()->identity, second->identity()));
  }
}

// A kept archive's view with the consistency check is opened by a helper:
// the run's opening comes out as it would without helpers, for an archive
// that passes the check and for one that fails it (two entries of one name).
TEST_F(ReadAheadTest, TheCheckedViewOpenedAheadIsTheOneTheRunWouldOpen) {
  const std::string good = write("GOOD.ZIP", ZipBuilder().addDeflated("A.TXT", kSmall).addStored("B.TXT", kSmall));
  const std::string twice = write("TWICE.ZIP", ZipBuilder().addStored("SAME.TXT", kSmall).addStored("SAME.TXT", kSmall));
  auto lookAt = [](const std::string& path) {
    dos::PosixHost host;
    dos::HostStat st;
    EXPECT_EQ(host.statPath(path, st), 0) << path;
    return st;
  };
  struct Opening {
    bool checked = false;
    std::string comment;
    std::string refusal;  // what the check raises
    std::vector<std::string> names;
  };
  auto openingOf = [&](const std::string& path) {
    Opening o;
    const auto opened = archiver::OpenedArchive::open(path, lookAt(path), archiver::Consistency::CheckedWhereItHolds);
    o.checked = opened->consistencyChecked();
    o.comment = opened->comment();
    for (zip_int64_t i = 0; i < zip_get_num_entries(opened->zip(), 0); ++i)
      o.names.emplace_back(zip_get_name(opened->zip(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW));
    try {
      opened->checkConsistency();
    } catch (const archiver::ArchiverError& e) {
      o.refusal = e.what();
    }
    return o;
  };
  const Opening goodAlone = openingOf(good);
  const Opening twiceAlone = openingOf(twice);
  EXPECT_TRUE(goodAlone.checked);
  EXPECT_FALSE(twiceAlone.checked);
  EXPECT_NE(twiceAlone.refusal, "");

  archiver::startReadAhead({good, twice}, 2);
  for (const auto& [path, alone] : {std::pair{good, goodAlone}, std::pair{twice, twiceAlone}}) {
    ASSERT_NE(archiver::preparedArchive(path, identityOfPath(path)), nullptr) << path;
    const Opening ahead = openingOf(path);
    EXPECT_EQ(ahead.checked, alone.checked) << path;
    EXPECT_EQ(ahead.comment, alone.comment) << path;
    EXPECT_EQ(ahead.refusal, alone.refusal) << path;
    EXPECT_EQ(ahead.names, alone.names) << path;
  }
}

}  // namespace
}  // namespace archiver_test
