// The least any cleaner that keeps its archives safe must do to a directory
// of archives: write each archive once more beside itself, flush it to disk,
// rename it over the old name and flush the directory. No reading of members,
// no scratch files. The benchmark times it as the floor under a whole run;
// with --no-flush, as the floor under any program that rewrites the archives.
//   bench_flush_floor [--no-flush] DIRECTORY
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

bool fail(const std::string& what) {
  std::perror(what.c_str());
  return false;
}

bool rewrite(int dirFd, const std::string& name, std::vector<char>& buffer, bool flush) {
  const std::string temp = "~floor.tmp";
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
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool flush = !(argc == 3 && std::string(argv[1]) == "--no-flush");
  if (argc != (flush ? 2 : 3)) {
    std::fprintf(stderr, "usage: bench_flush_floor [--no-flush] DIRECTORY\n");
    return 2;
  }
  const char* path = argv[argc - 1];
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return fail(path), 1;
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ZIP") == 0) names.push_back(name);
  }
  std::vector<char> buffer(1 << 20);
  int dirFd = ::dirfd(dir);
  for (const std::string& name : names)
    if (!rewrite(dirFd, name, buffer, flush)) return 1;
  ::closedir(dir);
  std::printf("%zu archives rewritten%s\n", names.size(), flush ? " and flushed" : "");
  return 0;
}
