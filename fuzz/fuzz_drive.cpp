#include "fuzz_drive.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "dos/drive.h"

namespace fs = std::filesystem;

namespace fuzzing {

const std::string& fuzzDrive() {
  static const std::string root = [] {
    char pattern[] = "/tmp/zapsweep-fuzz-XXXXXX";
    std::string made = mkdtemp(pattern);
    fs::create_directories(made + "/ZAPSWEEP");
    fs::create_directories(made + "/FILES");
    dos::mountDrive('C', made);
    return made;
  }();
  return root;
}

void writeDriveFile(const std::string& rel, const unsigned char* data, std::size_t size) {
  std::ofstream out(fuzzDrive() + "/" + rel, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

std::string listDrive() {
  std::set<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(fuzzDrive(), fs::directory_options::none);
       it != fs::recursive_directory_iterator(); ++it) {
    paths.insert(fs::relative(it->path(), fuzzDrive()).string());
  }
  std::string text;
  for (const std::string& p : paths) text += p + "\n";
  return text;
}

void removeDriveTree(const std::string& rel) {
  const fs::path path = fs::path(fuzzDrive()) / rel;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(path, ignored); it != fs::recursive_directory_iterator();
       ++it) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path, ignored);
}

}  // namespace fuzzing
