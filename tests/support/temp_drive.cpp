#include "support/temp_drive.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

#include "dos/drive.h"
#include "dos/failure.h"
#include "dos/files.h"

namespace testing_support {

namespace fs = std::filesystem;

TempDrive::TempDrive() {
  char pattern[] = "/tmp/zapsweep-drive-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  dos::mountDrive('C', root_);
  fs::create_directory(fs::path(root_) / "ZAPSWEEP");
}

TempDrive::~TempDrive() {
  try {
    dos::closeAllFiles();
  } catch (const dos::Failure&) {
    // A test that made a write fail may leave a file whose flush fails again;
    // every file is closed all the same, and a destructor must not throw.
  }
  dos::unmountAllDrives();
  std::error_code ec;
  // Read-only files and directories must not keep the tree alive.
  for (auto it = fs::recursive_directory_iterator(root_, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_symlink()) ::chmod(it->path().c_str(), 0700);
  }
  fs::remove_all(root_, ec);
}

std::string TempDrive::hostPath(const std::string& rel) const {
  std::string p = rel;
  for (char& c : p)
    if (c == '\\') c = '/';
  while (!p.empty() && p.front() == '/') p.erase(0, 1);
  return p.empty() ? root_ : root_ + "/" + p;
}

void TempDrive::writeFile(const std::string& rel, const std::string& bytes) const {
  fs::path p = hostPath(rel);
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << p;
}

std::string TempDrive::readFile(const std::string& rel) const {
  std::ifstream in(hostPath(rel), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << hostPath(rel);
    return {};
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempDrive::exists(const std::string& rel) const {
  std::error_code ec;
  return fs::exists(fs::symlink_status(hostPath(rel), ec));
}

void TempDrive::makeDirectory(const std::string& rel) const {
  fs::create_directories(hostPath(rel));
}

namespace {

std::string cleanRecordOutline(const std::string& text) {
  const std::size_t firstEnd = text.find('\n');
  const std::size_t lastStart = text.rfind('\n', text.size() >= 2 ? text.size() - 2 : 0);
  if (firstEnd == std::string::npos || lastStart == std::string::npos || lastStart < firstEnd) return text;
  return text.substr(0, firstEnd + 1) + "... " + text.substr(lastStart + 1);
}

}  // namespace

std::map<std::string, std::string> TempDrive::snapshot(bool withTimes) const {
  std::map<std::string, std::string> entries;
  auto timeOf = [withTimes](const fs::path& path) {
    struct stat st {};
    if (!withTimes || ::lstat(path.c_str(), &st) != 0) return std::string();
    return " @" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  };
  entries["."] = "directory" + timeOf(root_);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), root_).string();
    if (it->is_directory() && !it->is_symlink()) {
      entries[rel] = "directory" + timeOf(it->path());
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      std::string content(std::istreambuf_iterator<char>(in), {});
      // The clean record names archives by device and inode, which no two
      // copies of a board share: what can be compared is its first line and
      // its count.
      if (rel == "ZAPSWEEP/zapclean.rec") content = cleanRecordOutline(content);
      entries[rel] = "file " + content + timeOf(it->path());
    }
  }
  return entries;
}

}  // namespace testing_support
