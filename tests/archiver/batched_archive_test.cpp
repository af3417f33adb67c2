// An archive joined from batches comes out as libzip writes it at once: the
// members' bytes, the central entries moved by their batch's offset, and the
// end records of that many members (Zip64 ones above 65,535).

#include "outside/archiver/batched_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <string>

#include "outside/archiver/archiver_error.h"
#include "outside/archiver/fd_target.h"
#include "support/temp_drive.h"

namespace archiver_test {
namespace {

// Member i of the archives below: a few deflated and a few with an extra
// field or a comment among stored ones, every name its own.
void writeMembers(int fd, std::uint64_t base, std::size_t first, std::size_t last) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* target = archiver::descriptorTarget(fd, &error, base);
  ASSERT_NE(target, nullptr);
  zip_t* zip = zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  static const char kText[] = "member text, member text, member text";
  for (std::size_t i = first; i < last; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "D%02zu/F%05zu.TXT", i % 7, i);
    zip_source_t* source = zip_source_buffer(zip, kText, i % 3 == 0 ? sizeof kText - 1 : i % 5, 0);
    ASSERT_NE(source, nullptr);
    const zip_int64_t index = zip_file_add(zip, name, source, ZIP_FL_ENC_CP437);
    ASSERT_GE(index, 0);
    const auto k = static_cast<zip_uint64_t>(index);
    ASSERT_EQ(zip_set_file_compression(zip, k, i % 50 == 0 ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0), 0);
    ASSERT_EQ(zip_file_set_dostime(zip, k, static_cast<zip_uint16_t>(i), 0x1c3f, 0), 0);
    if (i % 11 == 0) {
      static const zip_uint8_t kField[] = {1, 2, 3, 4};
      ASSERT_EQ(zip_file_extra_field_set(zip, k, 0x4242, ZIP_EXTRA_FIELD_NEW, kField, 4, ZIP_FL_LOCAL | ZIP_FL_CENTRAL), 0);
    }
    if (i % 13 == 0) {
      ASSERT_EQ(zip_file_set_comment(zip, k, "note", 4, ZIP_FL_ENC_CP437), 0);
    }
  }
  ASSERT_EQ(zip_close(zip), 0) << zip_strerror(zip);
  zip_error_fini(&error);
}

std::string bytesOf(int fd) {
  std::string bytes;
  char buffer[1 << 16];
  off_t at = 0;
  for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, at)) > 0; at += n) bytes.append(buffer, static_cast<std::size_t>(n));
  return bytes;
}

class BatchedArchive : public TempDrive {
 protected:
  int open(const std::string& name) {
    const int fd = ::open(hostPath(name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    return fd;
  }
};

TEST_F(BatchedArchive, JoinedBatchesAreTheArchiveWrittenAtOnce) {
  struct Case {
    std::size_t members, batch;
  };
  // Uneven batches; one batch; 65,535 members (the count saturates without
  // Zip64 records); 65,536 (the Zip64 end records).
  for (const Case c : {Case{7, 3}, Case{7, 7}, Case{65535, 30000}, Case{65536, 20000}}) {
    SCOPED_TRACE(std::to_string(c.members) + " members in batches of " + std::to_string(c.batch));
    const int whole = open("WHOLE.ZIP");
    const int joined = open("JOINED.ZIP");
    writeMembers(whole, 0, 0, c.members);
    // Whatever the file held before is overwritten or cut off.
    ASSERT_EQ(::write(joined, "leftover bytes", 14), 14);
    EXPECT_TRUE(archiver::writeInBatches(joined, c.members, c.batch, [&](std::uint64_t base, std::size_t first, std::size_t last) {
      writeMembers(joined, base, first, last);
    }));
    const std::string expected = bytesOf(whole);
    const std::string got = bytesOf(joined);
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    ::close(whole);
    ::close(joined);
  }
}

TEST_F(BatchedArchive, ABatchNotEndingInItsRecordsIsAnError) {
  const int fd = open("JOINED.ZIP");
  EXPECT_THROW(archiver::writeInBatches(fd, 4, 2, [&](std::uint64_t base, std::size_t, std::size_t) {
    ASSERT_EQ(::pwrite(fd, "not an archive at all, not one record", 37, static_cast<off_t>(base)), 37);
  }), archiver::ArchiverError);
  ::close(fd);
}

}  // namespace
}  // namespace archiver_test
