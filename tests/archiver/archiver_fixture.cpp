/*
 * Test support that drives the archiver through its command entry point and inspects what it
 * leaves on disk or prints. The fixture lays out a small DOS tree, then runs command lines whose
 * streams go back to the test. Free functions read an archive's stored bytes and comment, split a
 * listing into member fields, or list a host directory. Their problems are recorded as non-fatal
 * test failures, so a test carries on with empty or partial results.
 */
#include "archiver/archiver_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "dos/drive.h"
#include "outside/archiver/commit.h"

namespace archiver_test {

namespace fs = std::filesystem;

std::vector<RawEntry> readRawEntries(const std::string& hostPath) {
  std::vector<RawEntry> out;
  int fd = ::open(hostPath.c_str(), O_RDONLY);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << hostPath;
    return out;
  }
  archiver::ZipDirectory dir = archiver::readZipDirectory(fd);
  for (const archiver::ZipEntry& e : dir.entries) {
    RawEntry r;
    r.entry = e;
    r.raw.resize(e.compressedSize);
    // The compressed bytes start right after the local header. A short read is reported, yet the
    // entry is still returned with its buffer at full size.
    if (::pread(fd, r.raw.data(), r.raw.size(),
                static_cast<off_t>(e.localHeaderOffset + e.localHeaderLength)) !=
        static_cast<ssize_t>(r.raw.size()))
      ADD_FAILURE() << "short read";
    // A local header is 30 fixed bytes, then the name, then the extra field. With a header length
    // of 50 and an 8-byte name, 12 extra bytes remain, starting at offset 38 of the header.
    std::size_t extraLength = e.localHeaderLength - 30 - e.name.size();
    r.localExtra.resize(extraLength);
    if (extraLength > 0 && ::pread(fd, r.localExtra.data(), extraLength,
                                   static_cast<off_t>(e.localHeaderOffset + 30 + e.name.size())) !=
                               static_cast<ssize_t>(extraLength))
      ADD_FAILURE() << "short read";
    out.push_back(std::move(r));
  }
  ::close(fd);
  return out;
}

std::string readComment(const std::string& hostPath) {
  zip_t* z = zip_open(hostPath.c_str(), ZIP_RDONLY, nullptr);
  if (z == nullptr) {
    ADD_FAILURE() << "cannot open " << hostPath;
    return {};
  }
  int length = 0;
  const char* c = zip_get_archive_comment(z, &length, ZIP_FL_ENC_RAW);
  // Copied by length before zip_discard, because libzip owns the buffer and the comment may
  // contain zero bytes.
  std::string comment = c ? std::string(c, static_cast<std::size_t>(length)) : "";
  zip_discard(z);
  return comment;
}

namespace {

// Splits on commas and line ends and trims spaces, so "a, b\r\n" gives "a" and "b". Empty values
// between delimiters are kept, but nothing is added after a final delimiter.
std::vector<std::string> valuesOf(const std::string& text) {
  std::vector<std::string> values;
  std::string v;
  auto finish = [&] {
    std::size_t b = v.find_first_not_of(' ');
    std::size_t e = v.find_last_not_of(' ');
    values.push_back(b == std::string::npos ? "" : v.substr(b, e - b + 1));
    v.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ',') {
      finish();
    } else if (c == '\r') {
      finish();
      // CR LF counts as one break; an LF without a CR before it stays in the value.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      v += c;
    }
  }
  if (!v.empty()) finish();
  return values;
}

bool isSeparator(const std::string& line) { return line.rfind("------", 0) == 0; }

}  // namespace

bool hasSeparatorLine(const std::string& listing) {
  for (const std::string& line : valuesOf(listing))
    if (isSeparator(line)) return true;
  return false;
}

std::vector<std::array<std::string, 9>> memberLines(const std::string& listing) {
  std::vector<std::array<std::string, 9>> out;
  std::vector<std::string> lines = valuesOf(listing);
  std::size_t i = 0;
  while (i < lines.size() && !isSeparator(lines[i])) ++i;
  // Starts past the first separator and stops at the next. Without a separator, i is already
  // beyond the end and the result is empty.
  for (++i; i < lines.size() && !isSeparator(lines[i]); ++i) {
    const std::string& line = lines[i];
    std::array<std::string, 9> fields;
    std::size_t pos = 0;
    for (int k = 0; k < 8; ++k) {
      std::size_t end = line.find(' ', pos);
      if (end == std::string::npos) {
        ADD_FAILURE() << "short member line: " << line;
        break;
      }
      fields[static_cast<std::size_t>(k)] = line.substr(pos, end - pos);
      pos = line.find_first_not_of(' ', end);
    }
    // The ninth field takes the rest of the line, inner spaces included. For a short line such as
    // "a b", it receives "b" and fields 1 to 7 stay empty.
    if (pos != std::string::npos) fields[8] = line.substr(pos);
    out.push_back(fields);
  }
  return out;
}

std::vector<std::string> treeOf(const std::string& hostDir) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(hostDir))
    out.push_back(fs::relative(e.path(), hostDir).string());
  // Directory iteration order is unspecified, so sorting makes results comparable.
  std::sort(out.begin(), out.end());
  return out;
}

void ArchiverTest::SetUp() {
  makeDirectory("ARC");
  makeDirectory("ZAPSWEEP/TEMPDIR");
  writeFile("ZAPSWEEP/ZAPCUT.LST", "avextra.txt\r\n");
  // The directory must exist first; rebuild's "*.*" is relative to it.
  dos::changeDirectory("\\ZAPSWEEP\\TEMPDIR");
  archiver::forgetExtraction();
}

void ArchiverTest::TearDown() {
  // Commits left waiting for their directory's flush get it, as at the end of a run.
  archiver::flushWaitingCommits();
  archiver::forgetExtraction();
}

outside::CommandStreams ArchiverTest::run(const std::string& program,
                                          std::vector<std::string> arguments,
                                          const std::string& input, bool hasInput) {
  outside::CommandLine line;
  line.program = program;
  line.arguments = std::move(arguments);
  outside::CommandStreams streams;
  streams.input = input;
  streams.hasInput = hasInput;
  EXPECT_TRUE(archiver::runArchiver(line, streams));
  return streams;
}

outside::CommandStreams ArchiverTest::rebuild(const std::string& archive,
                                              const std::string& banner) {
  return run(
      "pkzip",
      {"-$", "-r", "-p", "-z", "-jhsr", "-whsr", "-x@\\zapsweep\\zapcut.lst", archive, "*.*"},
      banner, true);
}

void ArchiverTest::moveAside(const std::string& name) {
  fs::rename(hostPath("ARC/" + name), hostPath("ARC/ZAPWORK.ZIP"));
}

}  // namespace archiver_test
