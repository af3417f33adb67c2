// The scratch host: files held in memory under the work area must behave as
// the host's own would (the same scripts of host operations run on a real
// directory and on a held one give the same results), keep every byte when
// they spill past the budget, make a file's content only when it is first
// needed, and leave everything else in the work area to the host below.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dos/directory_names.h"
#include "dos/host.h"
#include "dos/scratch_host.h"

namespace {

namespace fs = std::filesystem;

using dos::FaultInjectingHost;
using dos::HostStat;
using dos::PosixHost;
using dos::ScratchHost;

// A fresh host directory under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/zs-scratch-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    path_ = name;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The names in a host directory as the host itself has them, sorted.
std::vector<std::string> namesOnDisk(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string result(long r) { return r >= 0 ? std::to_string(r) : std::string(strerrorname_np(static_cast<int>(-r))); }

std::string printable(const std::string& bytes) {
  std::string out;
  for (char c : bytes) out += (c == '\0') ? std::string("\\0") : std::string(1, c);
  return out;
}

// ---- the same scripts on the host and on a held directory ---------------------

// What a script runs against: a host and the directory it works in (the
// held TEMPDIR, or its twin on the host). Everything a script sees goes into
// the log, which must come out the same on both.
class Sandbox {
 public:
  Sandbox(dos::Host& h, std::string base) : h(h), base(std::move(base)) {}
  ~Sandbox() {
    for (const auto& [name, fd] : fds_) h.closeFile(fd);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::string p(const std::string& rel) const { return rel.empty() ? base : base + "/" + rel; }
  int fd(const std::string& name) const {
    auto it = fds_.find(name);
    return it == fds_.end() ? -1 : it->second;
  }

  // A result whose value is the same on every host (a count, an offset).
  long n(const std::string& what, long r) {
    log.push_back(what + " = " + result(r));
    return r;
  }
  // A result that only succeeds or fails (a descriptor, a 0).
  long ok(const std::string& what, long r) {
    log.push_back(what + (r >= 0 ? " ok" : " = " + result(r)));
    return r;
  }

  void open(const std::string& name, const std::string& rel, int flags, int mode = 0644) {
    keep(name, ok("open " + rel, h.openFile(p(rel), flags, mode)));
  }
  void openAt(const std::string& name, const std::string& dir, const std::string& rel, int flags, int mode = 0644) {
    keep(name, ok("openAt " + dir + " " + rel, h.openAt(fd(dir), rel, flags, mode)));
  }
  void close(const std::string& name) {
    ok("close " + name, h.closeFile(fd(name)));
    fds_.erase(name);
  }
  void write(const std::string& name, const std::string& bytes) {
    n("write " + name, h.writeFile(fd(name), bytes.data(), bytes.size()));
  }
  void writeAt(const std::string& name, const std::string& bytes, off_t offset) {
    n("pwrite " + name + "@" + std::to_string(offset), h.writeAt(fd(name), bytes.data(), bytes.size(), offset));
  }
  void read(const std::string& name, std::size_t size) {
    std::string buffer(size, '?');
    const long r = h.readFile(fd(name), buffer.data(), size);
    log.push_back("read " + name + " = " + result(r) + (r > 0 ? " " + printable(buffer.substr(0, r)) : ""));
  }
  void readAt(const std::string& name, std::size_t size, off_t offset) {
    std::string buffer(size, '?');
    const long r = h.readAt(fd(name), buffer.data(), size, offset);
    log.push_back("pread " + name + "@" + std::to_string(offset) + " = " + result(r) +
                  (r > 0 ? " " + printable(buffer.substr(0, r)) : ""));
  }
  void seek(const std::string& name, off_t offset, int whence) {
    n("seek " + name + " " + std::to_string(offset) + "/" + std::to_string(whence), h.seekFile(fd(name), offset, whence));
  }
  // The whole file, read through a descriptor of its own in small pieces.
  void contents(const std::string& rel) {
    const int f = h.openFile(p(rel), O_RDONLY, 0);
    if (f < 0) {
      n("contents " + rel, f);
      return;
    }
    std::string all;
    char buffer[7];
    long r;
    while ((r = h.readFile(f, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(r));
    log.push_back("contents " + rel + " = " + printable(all) + (r < 0 ? " then " + result(r) : ""));
    h.closeFile(f);
  }
  void stat(const std::string& rel) {
    HostStat st;
    const long r = h.statPath(p(rel), st);
    log.push_back("stat " + rel + " = " + (r < 0 ? result(r) : describe(st)));
  }
  void statAt(const std::string& dir, const std::string& rel) {
    HostStat st;
    const long r = h.statAt(fd(dir), rel, st);
    log.push_back("statAt " + dir + " " + rel + " = " + (r < 0 ? result(r) : describe(st)));
  }
  void fstat(const std::string& name) {
    HostStat st;
    const long r = h.statFile(fd(name), st);
    log.push_back("fstat " + name + " = " + (r < 0 ? result(r) : describe(st)));
  }
  // Whether the modification time is still the one set.
  void mtimeIs(const std::string& rel, std::int64_t mtime) {
    HostStat st;
    const long r = h.statPath(p(rel), st);
    log.push_back("mtime " + rel + " = " +
                  (r < 0 ? result(r) : st.mtime == mtime ? std::string("as set") : std::string("changed")));
  }
  void list(const std::string& rel) {
    std::vector<std::string> names;
    const long r = h.listDirectory(p(rel), names);
    logNames("list " + rel, r, names);
  }
  void listAt(const std::string& dir) {
    std::vector<std::string> names;
    const long r = h.listDirectoryAt(fd(dir), names);
    logNames("listAt " + dir, r, names);
  }
  void variants(const std::string& rel, const std::string& name) {
    std::vector<std::string> names;
    const long r = h.caseVariants(p(rel), name, names);
    logNames("variants " + rel + " " + name, r, names);
  }
  void file(const std::string& rel, const std::string& bytes) {
    const int f = h.openFile(p(rel), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ok("make " + rel, f);
    if (f < 0) return;
    n("write " + rel, h.writeFile(f, bytes.data(), bytes.size()));
    h.closeFile(f);
  }

  dos::Host& h;
  const std::string base;
  std::vector<std::string> log;

 private:
  void keep(const std::string& name, long fd) {
    if (fd >= 0) fds_[name] = static_cast<int>(fd);
  }
  static std::string describe(const HostStat& st) {
    std::string out = st.isDirectory ? "dir" : st.isRegular ? "file" : "other";
    if (st.isRegular) out += " size " + std::to_string(st.size) + " links " + std::to_string(st.linkCount);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", st.permissions);
    out += std::string(" mode ") + mode + (st.writable ? " writable" : " read-only");
    return out;
  }
  void logNames(const std::string& what, long r, std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::string out = what + " =";
    if (r < 0) out += " " + result(r);
    for (const std::string& name : names) out += " " + name;
    log.push_back(out);
  }

  std::map<std::string, int> fds_;
};

struct Script {
  const char* name;
  std::function<void(Sandbox&)> run;
};

const std::vector<Script>& scripts() {
  static const std::vector<Script> all = {
      {"CreateExclusiveTruncateAppend",
       [](Sandbox& s) {
         s.open("a", "f", O_WRONLY | O_CREAT | O_EXCL, 0640);
         s.open("again", "f", O_WRONLY | O_CREAT | O_EXCL);
         s.write("a", "hello");
         s.read("a", 4);  // written only
         s.close("a");
         s.open("b", "f", O_WRONLY | O_APPEND);
         s.seek("b", 0, SEEK_SET);
         s.write("b", " world");  // appended all the same
         s.close("b");
         s.contents("f");
         s.open("r", "f", O_RDONLY);
         s.write("r", "x");  // read only
         s.open("t", "f", O_RDWR | O_TRUNC);
         s.fstat("t");
         s.fstat("r");
         s.write("t", "abc");
         s.read("r", 10);  // the second descriptor sees the new bytes
         s.close("t");
         s.close("r");
         s.stat("f");
         s.open("missing", "nothing", O_RDONLY);
         s.open("notdir", "f", O_RDONLY | O_DIRECTORY);
         s.open("through", "f/x", O_RDONLY);
         s.open("nodir", "no/x", O_WRONLY | O_CREAT);
         s.ok("mkdir d", s.h.makeDirectory(s.p("d")));
         s.open("dw", "d", O_WRONLY);
         s.open("dx", "d", O_RDONLY | O_CREAT | O_EXCL);
         s.open("dr", "d", O_RDONLY | O_DIRECTORY);
         s.read("dr", 4);
       }},
      {"OffsetsSeeksAndHoles",
       [](Sandbox& s) {
         s.open("f", "f", O_RDWR | O_CREAT);
         s.writeAt("f", "xyz", 10);  // a hole before
         s.fstat("f");
         s.seek("f", 0, SEEK_CUR);  // pwrite leaves the offset alone
         s.readAt("f", 20, 0);
         s.readAt("f", 5, 12);
         s.readAt("f", 5, 13);
         s.readAt("f", 5, 100);
         s.readAt("f", 5, -1);
         s.seek("f", -2, SEEK_END);
         s.read("f", 5);
         s.read("f", 5);  // at the end
         s.seek("f", -1, SEEK_SET);
         s.seek("f", 0, 99);
         s.seek("f", 20, SEEK_SET);
         s.write("f", "!");
         s.fstat("f");
         s.seek("f", -3, SEEK_CUR);
         s.read("f", 10);
         s.writeAt("f", "AB", 1);
         s.write("f", "");
         s.contents("f");
         s.open("w", "f", O_WRONLY);
         s.readAt("w", 3, 0);
         s.open("r", "f", O_RDONLY);
         s.writeAt("r", "q", 0);
       }},
      {"Truncate",
       [](Sandbox& s) {
         s.file("f", "0123456789");
         s.open("f", "f", O_RDWR);
         s.ok("times", s.h.setFileTimes(s.fd("f"), 1000000000));
         s.ok("truncate 4", s.h.truncateFile(s.fd("f"), 4));
         s.mtimeIs("f", 1000000000);
         s.contents("f");
         s.ok("truncate 8", s.h.truncateFile(s.fd("f"), 8));
         s.contents("f");
         s.ok("truncate -1", s.h.truncateFile(s.fd("f"), -1));
         s.seek("f", 0, SEEK_END);
         s.open("r", "f", O_RDONLY);
         s.ok("truncate read-only", s.h.truncateFile(s.fd("r"), 0));
         s.ok("mtime", s.h.setModificationTime(s.p("f"), 1000000000));
         s.open("t", "f", O_WRONLY | O_TRUNC);
         s.mtimeIs("f", 1000000000);
         s.stat("f");
       }},
      {"StatForms",
       [](Sandbox& s) {
         s.ok("mkdir d", s.h.makeDirectory(s.p("d")));
         s.ok("mkdir d/e", s.h.makeDirectory(s.p("d/e")));
         s.file("d/e/f", "12345");
         s.open("d", "d", O_RDONLY | O_DIRECTORY);
         s.open("f", "d/e/f", O_RDONLY);
         s.stat("d");
         s.stat("d/e/f");
         s.stat("d/e/f/");
         s.stat("./d//e/./f");
         s.stat("d/e/f/g");
         s.stat("d/x/f");
         s.stat("d/nothing");
         s.statAt("d", "e");
         s.statAt("d", "e/f");
         s.statAt("d", "e/g");
         s.statAt("d", "/nonexistent-absolute-zs");
         s.fstat("d");
         s.fstat("f");
         // A name ending in a slash is a directory's.
         s.open("slash", "new/", O_WRONLY | O_CREAT);
         s.open("slash", "d/e/f/", O_RDONLY);
         s.open("dot", "d/e/f/.", O_RDONLY);
         s.ok("mkdir n/", s.h.makeDirectory(s.p("n/")));
         s.stat("n/.");
         s.ok("unlink d/e/f/", s.h.removeFile(s.p("d/e/f/")));
         s.ok("rename d/e/f x/", s.h.renamePath(s.p("d/e/f"), s.p("x/")));
         s.ok("rename d/e/f/ x", s.h.renamePath(s.p("d/e/f/"), s.p("x")));
         s.ok("rename n/ m/", s.h.renamePath(s.p("n/"), s.p("m/")));
         s.ok("rmdir m/", s.h.removeDirectory(s.p("m/")));
         s.list("");
       }},
      {"Directories",
       [](Sandbox& s) {
         s.ok("mkdir d", s.h.makeDirectory(s.p("d")));
         s.ok("mkdir d again", s.h.makeDirectory(s.p("d")));
         s.ok("mkdir no/d", s.h.makeDirectory(s.p("no/d")));
         s.file("f", "x");
         s.ok("mkdir f", s.h.makeDirectory(s.p("f")));
         s.ok("mkdir f/d", s.h.makeDirectory(s.p("f/d")));
         s.file("d/g", "y");
         s.ok("mkdir d/sub", s.h.makeDirectory(s.p("d/sub")));
         s.list("");
         s.list("d");
         s.list("f");
         s.list("nothing");
         s.ok("rmdir d (not empty)", s.h.removeDirectory(s.p("d")));
         s.ok("rmdir f", s.h.removeDirectory(s.p("f")));
         s.ok("rmdir nothing", s.h.removeDirectory(s.p("nothing")));
         s.ok("unlink d/sub", s.h.removeFile(s.p("d/sub")));
         s.ok("unlink nothing", s.h.removeFile(s.p("nothing")));
         s.ok("unlink d/g/x", s.h.removeFile(s.p("d/g/x")));
         s.ok("unlink d/g", s.h.removeFile(s.p("d/g")));
         s.ok("rmdir d/sub", s.h.removeDirectory(s.p("d/sub")));
         s.ok("rmdir d", s.h.removeDirectory(s.p("d")));
         s.list("");
         s.stat("d");
       }},
      {"Renames",
       [](Sandbox& s) {
         s.file("a", "AAA");
         s.file("b", "BB");
         s.ok("mkdir d", s.h.makeDirectory(s.p("d")));
         s.ok("mkdir e", s.h.makeDirectory(s.p("e")));
         s.ok("mkdir full", s.h.makeDirectory(s.p("full")));
         s.file("full/x", "x");
         s.ok("rename a c", s.h.renamePath(s.p("a"), s.p("c")));
         s.ok("rename c b (replaces)", s.h.renamePath(s.p("c"), s.p("b")));
         s.contents("b");
         s.stat("c");
         s.file("a", "A2");
         s.open("t", "", O_RDONLY | O_DIRECTORY);
         s.ok("renameAt a b keep", s.h.renameAt(s.fd("t"), "a", s.fd("t"), "b", false));
         s.ok("renameAt a a keep", s.h.renameAt(s.fd("t"), "a", s.fd("t"), "a", false));
         s.ok("renameAt a a replace", s.h.renameAt(s.fd("t"), "a", s.fd("t"), "a", true));
         s.ok("renameAt a n keep", s.h.renameAt(s.fd("t"), "a", s.fd("t"), "n", false));
         s.ok("rename n d (a directory)", s.h.renamePath(s.p("n"), s.p("d")));
         s.ok("rename d n (a file)", s.h.renamePath(s.p("d"), s.p("n")));
         s.ok("rename d full (not empty)", s.h.renamePath(s.p("d"), s.p("full")));
         s.ok("rename d d/in", s.h.renamePath(s.p("d"), s.p("d/in")));
         s.ok("rename d ./d/in", s.h.renamePath(s.p("d"), s.p("./d/in")));
         s.ok("rename d/ d/in", s.h.renamePath(s.p("d/"), s.p("d/in")));
         s.ok("rename full/x full", s.h.renamePath(s.p("full/x"), s.p("full")));
         s.ok("rename n n/x", s.h.renamePath(s.p("n"), s.p("n/x")));
         s.ok("rename missing x", s.h.renamePath(s.p("missing"), s.p("x")));
         s.ok("rename n no/x", s.h.renamePath(s.p("n"), s.p("no/x")));
         s.ok("rename d e (empty)", s.h.renamePath(s.p("d"), s.p("e")));
         s.ok("rename e full/y", s.h.renamePath(s.p("e"), s.p("full/y")));
         s.ok("rename n full/y/n", s.h.renamePath(s.p("n"), s.p("full/y/n")));
         s.list("");
         s.list("full");
         s.list("full/y");
         s.contents("full/y/n");
         s.stat("d");
         s.stat("e");
       }},
      {"RelativeToDirectoryDescriptors",
       [](Sandbox& s) {
         s.ok("mkdir d", s.h.makeDirectory(s.p("d")));
         s.open("d", "d", O_RDONLY | O_DIRECTORY);
         s.openAt("x", "d", "x", O_WRONLY | O_CREAT | O_EXCL);
         s.write("x", "xx");
         s.ok("mkdirAt sub", s.h.makeDirectoryAt(s.fd("d"), "sub", 0750));
         s.ok("mkdirAt sub again", s.h.makeDirectoryAt(s.fd("d"), "sub", 0750));
         s.statAt("d", "sub");
         s.openAt("sub", "d", "sub", O_RDONLY | O_DIRECTORY);
         s.openAt("y", "sub", "y", O_RDWR | O_CREAT, 0600);
         s.write("y", "yyy");
         s.openAt("deep", "d", "sub/y", O_RDONLY);
         s.read("deep", 10);
         s.listAt("d");
         s.listAt("sub");
         s.listAt("x");
         s.ok("renameAt x to sub/x2", s.h.renameAt(s.fd("d"), "x", s.fd("sub"), "x2", false));
         s.listAt("d");
         s.listAt("sub");
         s.ok("unlinkAt sub", s.h.removeFileAt(s.fd("d"), "sub"));
         s.ok("unlinkAt missing", s.h.removeFileAt(s.fd("d"), "missing"));
         s.ok("unlinkAt sub/y", s.h.removeFileAt(s.fd("d"), "sub/y"));
         s.listAt("sub");
         s.statAt("sub", "y");
         // A directory's descriptor follows it to its new name.
         s.ok("rename d moved", s.h.renamePath(s.p("d"), s.p("moved")));
         s.openAt("z", "d", "z", O_WRONLY | O_CREAT);
         s.statAt("d", "sub/x2");
         s.list("moved");
         // A directory gone under its descriptor takes no new names.
         s.ok("mkdir gone", s.h.makeDirectory(s.p("gone")));
         s.open("gone", "gone", O_RDONLY | O_DIRECTORY);
         s.ok("rmdir gone", s.h.removeDirectory(s.p("gone")));
         s.openAt("new", "gone", "new", O_WRONLY | O_CREAT);
         s.ok("mkdirAt gone/sub", s.h.makeDirectoryAt(s.fd("gone"), "sub", 0755));
         s.listAt("gone");
         s.list("");
       }},
      {"NameGoneDescriptorStays",
       [](Sandbox& s) {
         s.file("f", "first bytes");
         s.open("old", "f", O_RDWR);
         s.ok("unlink f", s.h.removeFile(s.p("f")));
         s.stat("f");
         s.fstat("old");
         s.read("old", 5);
         s.write("old", "!");
         s.readAt("old", 20, 0);
         s.file("f", "second");
         s.open("older", "f", O_RDONLY);
         s.file("g", "third");
         s.ok("rename g f", s.h.renamePath(s.p("g"), s.p("f")));
         s.read("older", 20);
         s.contents("f");
         s.fstat("older");
         s.fstat("old");
         s.list("");
       }},
      {"ModesAndTimes",
       [](Sandbox& s) {
         s.file("f", "abc");
         s.ok("read-only", s.h.setWritable(s.p("f"), false));
         s.stat("f");
         s.open("w", "f", O_WRONLY);  // as the host's user allows
         s.ok("writable", s.h.setWritable(s.p("f"), true));
         s.stat("f");
         s.ok("writable missing", s.h.setWritable(s.p("nothing"), true));
         s.open("r", "f", O_RDONLY);
         s.ok("mode 0400", s.h.setFileMode(s.fd("r"), 0400));
         s.fstat("r");
         s.ok("mode 0664", s.h.setFileMode(s.fd("r"), 0664));
         s.stat("f");
         s.ok("times", s.h.setFileTimes(s.fd("r"), 123456789));
         s.mtimeIs("f", 123456789);
         s.ok("mtime", s.h.setModificationTime(s.p("f"), 987654321));
         s.mtimeIs("f", 987654321);
         s.ok("mtime missing", s.h.setModificationTime(s.p("nothing"), 1));
         s.ok("mkdir d", s.h.makeDirectory(s.p("d")));
         s.ok("mtime d", s.h.setModificationTime(s.p("d"), 555555555));
         s.mtimeIs("d", 555555555);
         s.ok("d read-only", s.h.setWritable(s.p("d"), false));
         s.stat("d");
         s.file("d/g", "g");  // as the host's user allows
         s.open("n", "new", O_WRONLY | O_CREAT | O_EXCL, 0444);
         s.write("n", "written through the descriptor of a file made read-only");
         s.stat("new");
         s.ok("mkdirAt mode", s.h.makeDirectoryAt(s.fd("r"), "x", 0700));
       }},
      {"CaseVariants",
       [](Sandbox& s) {
         s.file("Abc", "1");
         s.file("ABC", "2");
         s.file("abc", "3");
         s.file("abd", "4");
         s.ok("mkdir ABC.D", s.h.makeDirectory(s.p("ABC.D")));
         s.file("ABC.D/Game.Zip", "5");
         s.variants("", "aBc");
         s.variants("", "ABD");
         s.variants("", "none");
         s.variants("ABC.D", "GAME.ZIP");
         s.variants("abc.d", "GAME.ZIP");
         s.variants("Abc", "x");
         s.contents("abc");
         s.contents("ABC");
         s.ok("unlink ABC", s.h.removeFile(s.p("ABC")));
         s.variants("", "abc");
       }},
  };
  return all;
}

// The bytes held before a file spills: a budget that holds everything, and
// one that spills every file at once.
struct Differential {
  std::size_t script;
  std::uint64_t budget;
};

class ScratchDifferential : public ::testing::TestWithParam<Differential> {};

TEST_P(ScratchDifferential, HeldFilesBehaveAsTheHostsOwn) {
  const Script& script = scripts()[GetParam().script];
  std::vector<std::string> onHost;
  {
    TempDir dir;
    PosixHost posix;
    ASSERT_EQ(posix.makeDirectory(dir.path() + "/TEMPDIR"), 0);
    Sandbox s(posix, dir.path() + "/TEMPDIR");
    script.run(s);
    onHost = s.log;
  }
  TempDir dir;
  PosixHost posix;
  FaultInjectingHost counted(posix);
  std::vector<std::string> held;
  {
    ScratchHost scratch(counted, dir.path(), {"TEMPDIR"}, {"ZAP1.LST"}, GetParam().budget);
    ASSERT_EQ(scratch.makeDirectory(dir.path() + "/TEMPDIR"), 0);
    const std::uint64_t before = counted.operations();
    {
      Sandbox s(scratch, dir.path() + "/TEMPDIR");
      script.run(s);
      held = s.log;
      // Nothing of a held file reaches the host below until it spills.
      if (scratch.filesSpilled() == 0) {
        EXPECT_EQ(counted.operations(), before);
      }
      EXPECT_TRUE(namesOnDisk(dir.path()).empty());
    }
  }
  EXPECT_TRUE(namesOnDisk(dir.path()).empty());
  // Line by line, so that a difference shows where it is.
  for (std::size_t i = 0; i < std::max(onHost.size(), held.size()); ++i) {
    EXPECT_EQ(i < held.size() ? held[i] : "(nothing)", i < onHost.size() ? onHost[i] : "(nothing)") << "step " << i;
  }
}

std::vector<Differential> differentials() {
  std::vector<Differential> all;
  for (std::size_t i = 0; i < scripts().size(); ++i) {
    all.push_back({i, 1 << 20});
    all.push_back({i, 1});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScratchDifferential, ::testing::ValuesIn(differentials()),
                         [](const ::testing::TestParamInfo<Differential>& info) {
                           return std::string(scripts()[info.param.script].name) +
                                  (info.param.budget == 1 ? "_Spilled" : "_InMemory");
                         });

}  // namespace
