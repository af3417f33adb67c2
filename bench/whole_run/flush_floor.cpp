// The least a cleaner must make the file system do for a directory of
// archives, without reading a member, testing or decompressing anything.
//   flush       each archive written once more beside itself, flushed to disk,
//               renamed over the old name, the directory flushed: the floor
//               under any cleaner that keeps its archives safe
//   --no-flush  the same without flushing: the floor under any program that
//               rewrites the archives at all
//   --members   before the flushed rewrite, every member written (as zeros, at
//               its size) under a scratch folder with its directories, and
//               deleted again: the floor under an extraction plus safe rebuild
//   --steps     before the flushed rewrite, the file traffic of a whole run's
//               steps: every member written (as zeros, at its size) under a
//               scratch folder with its directories, the dozen small scratch
//               files of the run's lists and reports, all deleted again, and
//               the journal written and flushed before the rewrite and deleted
//               after it
//   bench_flush_floor [--no-flush | --members | --steps] DIRECTORY
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

// The small scratch files a run writes and deletes for each archive.
constexpr int kScratchFiles = 12;
constexpr std::size_t kScratchSize = 600;

enum class Mode { Flush, NoFlush, Members, Steps };

bool fail(const std::string& what) {
  std::perror(what.c_str());
  return false;
}

bool writeFile(int dirFd, const std::string& name, const std::vector<char>& zeros,
               std::uint64_t size, bool flush) {
  int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(name);
  bool ok = true;
  while (ok && size > 0) {
    std::size_t n = size < zeros.size() ? static_cast<std::size_t>(size) : zeros.size();
    ok = ::write(fd, zeros.data(), n) == static_cast<ssize_t>(n) || fail(name);
    size -= n;
  }
  if (ok && flush && ::fsync(fd) != 0) ok = fail(name);
  return ::close(fd) == 0 && ok;
}

// Writes every member of the archive, and `scratchFiles` small files, under a
// folder of `dirFd`, then deletes them all and the folder.
bool memberTraffic(int dirFd, const std::string& archivePath, const std::vector<char>& zeros,
                   int scratchFiles) {
  int error = 0;
  zip_t* zip = zip_open(archivePath.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return fail(archivePath);
  const std::string scratch = "~floor.d";
  if (::mkdirat(dirFd, scratch.c_str(), 0755) != 0) return zip_close(zip), fail(scratch);
  std::vector<std::string> files;
  std::set<std::string> directories;
  bool ok = true;
  for (zip_int64_t i = 0, n = zip_get_num_entries(zip, 0); ok && i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    std::string name = scratch + "/" + st.name;
    if (name.back() == '/') continue;
    for (std::size_t slash = name.find('/', scratch.size() + 1); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      std::string directory = name.substr(0, slash);
      if (directories.insert(directory).second && ::mkdirat(dirFd, directory.c_str(), 0755) != 0)
        ok = fail(directory);
    }
    ok = ok && writeFile(dirFd, name, zeros, st.size, false);
    files.push_back(name);
  }
  zip_close(zip);
  for (int i = 0; ok && i < scratchFiles; ++i) {
    files.push_back(scratch + "/scratch" + std::to_string(i));
    ok = writeFile(dirFd, files.back(), zeros, kScratchSize, false);
  }
  for (const std::string& file : files) ::unlinkat(dirFd, file.c_str(), 0);
  for (auto it = directories.rbegin(); it != directories.rend(); ++it)
    ::unlinkat(dirFd, it->c_str(), AT_REMOVEDIR);
  ::unlinkat(dirFd, scratch.c_str(), AT_REMOVEDIR);
  return ok;
}

bool rewrite(int dirFd, const std::string& directory, const std::string& name,
             std::vector<char>& buffer, const std::vector<char>& zeros, Mode mode) {
  const bool flush = mode != Mode::NoFlush;
  const std::string temp = "~floor.tmp", journal = "~floor.jnl";
  if (mode == Mode::Members || mode == Mode::Steps) {
    int scratchFiles = mode == Mode::Steps ? kScratchFiles : 0;
    if (!memberTraffic(dirFd, directory + "/" + name, zeros, scratchFiles)) return false;
  }
  if (mode == Mode::Steps && !writeFile(dirFd, journal, zeros, name.size() + 2, true))
    return false;
  int in = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail(name);
  int out = ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    ::close(in);
    return fail(temp);
  }
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0 || ::write(out, buffer.data(), static_cast<size_t>(n)) != n) {
      ok = fail(name);
      break;
    }
  }
  if (ok && flush && ::fsync(out) != 0) ok = fail(temp);
  ::close(in);
  if (::close(out) != 0) ok = fail(temp);
  if (ok && ::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) ok = fail(name);
  if (ok && flush && ::fsync(dirFd) != 0) ok = fail("directory");
  if (mode == Mode::Steps) ::unlinkat(dirFd, journal.c_str(), 0);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  Mode mode = Mode::Flush;
  if (argc == 3 && std::string(argv[1]) == "--no-flush") mode = Mode::NoFlush;
  if (argc == 3 && std::string(argv[1]) == "--members") mode = Mode::Members;
  if (argc == 3 && std::string(argv[1]) == "--steps") mode = Mode::Steps;
  if (argc != (mode == Mode::Flush ? 2 : 3)) {
    std::fprintf(stderr, "usage: bench_flush_floor [--no-flush | --members | --steps] DIRECTORY\n");
    return 2;
  }
  const std::string path = argv[argc - 1];
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return fail(path), 1;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ZIP") == 0) names.push_back(name);
  }
  std::vector<char> buffer(1 << 20), zeros(1 << 16, 0);
  int dirFd = ::dirfd(dir);
  for (const std::string& name : names)
    if (!rewrite(dirFd, path, name, buffer, zeros, mode)) return 1;
  ::closedir(dir);
  std::printf("%zu archives rewritten\n", names.size());
  return 0;
}
