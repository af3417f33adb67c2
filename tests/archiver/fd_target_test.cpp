// The descriptor target libzip writes new archives through: its bytes are
// those libzip writes to a file of its own, whatever the sizes of the members
// against its buffer, and the archive can start further into the file.

#include "outside/archiver/fd_target.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <random>
#include <string>
#include <vector>

#include "support/temp_drive.h"

namespace archiver_test {
namespace {

// Stored and deflated members of the given sizes, of bytes that do not
// compress, added to `zip` (the buffers must outlive its closing).
void addMembers(zip_t* zip, const std::vector<std::string>& data) {
  for (std::size_t i = 0; i < data.size(); ++i) {
    zip_source_t* source = zip_source_buffer(zip, data[i].data(), data[i].size(), 0);
    ASSERT_NE(source, nullptr);
    const std::string name = "M" + std::to_string(i) + ".BIN";
    const zip_int64_t index = zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_CP437);
    ASSERT_GE(index, 0);
    const auto k = static_cast<zip_uint64_t>(index);
    ASSERT_EQ(zip_set_file_compression(zip, k, i % 2 == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0), 0);
    ASSERT_EQ(zip_file_set_dostime(zip, k, 0x6000, 0x1c3f, 0), 0);
  }
}

std::string fileBytes(const std::string& path, off_t from = 0) {
  std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buffer[1 << 16];
  for (off_t at = from;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  ::close(fd);
  return bytes;
}

using FdTargetTest = TempDrive;

TEST_F(FdTargetTest, WritesTheBytesLibzipWritesToAFileOfItsOwn) {
  std::mt19937 random(7);
  auto noise = [&random](std::size_t size) {
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(random());
    return s;
  };
  struct Case {
    const char* what;
    std::vector<std::size_t> sizes;
    std::uint64_t base;
  };
  const Case cases[] = {
      {"small members, one write", {10, 3000, 70000}, 0},
      {"members around the buffer's size", {600000, 500000, 1 << 20, 1}, 0},
      {"one member above it", {3 << 20}, 0},
      {"an archive further into the file", {700000, 900000}, 12345},
  };
  for (const Case& c : cases) {
    std::vector<std::string> data;
    for (std::size_t size : c.sizes) data.push_back(noise(size));

    const std::string own = hostPath("OWN.ZIP");
    ::unlink(own.c_str());
    int error = 0;
    zip_t* zip = zip_open(own.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(zip, nullptr) << c.what;
    addMembers(zip, data);
    ASSERT_EQ(zip_close(zip), 0) << c.what;

    const std::string through = hostPath("TARGET.ZIP");
    const int fd = ::open(through.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string before(c.base, 'x');
    ASSERT_EQ(::pwrite(fd, before.data(), before.size(), 0), static_cast<ssize_t>(before.size()));
    zip_error_t zipError;
    zip_error_init(&zipError);
    zip_source_t* target = archiver::descriptorTarget(fd, &zipError, c.base);
    ASSERT_NE(target, nullptr) << c.what;
    zip = zip_open_from_source(target, ZIP_CREATE | ZIP_TRUNCATE, &zipError);
    ASSERT_NE(zip, nullptr) << c.what;
    addMembers(zip, data);
    ASSERT_EQ(zip_close(zip), 0) << c.what << ": " << zip_strerror(zip);
    zip_error_fini(&zipError);
    ::close(fd);

    const std::string expected = fileBytes(own);
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(fileBytes(through, static_cast<off_t>(c.base)) == expected) << c.what;
    EXPECT_EQ(fileBytes(through).substr(0, c.base), before) << c.what;
  }
}

}  // namespace
}  // namespace archiver_test
