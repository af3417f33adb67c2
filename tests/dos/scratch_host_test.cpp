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
#include <cstdio>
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
    // mkdtemp() writes the chosen letters over the six X's in place, so the template has to be a
    // writable array and not a pointer to a literal. The path is copied out of it once the
    // directory exists.
    char name[] = "/tmp/zs-scratch-XXXXXX";
    if (::mkdtemp(name) == nullptr) std::abort();
    path_ = name;
  }
  ~TempDir() {
    // The error_code form of remove_all() keeps a failed removal from throwing out of the
    // destructor, which would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  // A copy would remove the same directory a second time, and the first copy to go would take the
  // directory from under the other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The names in a host directory as the host itself has them, sorted.
std::vector<std::string> namesOnDisk(const std::string& dir) {
  std::vector<std::string> names;
  // Reads the directory with std::filesystem, past any host object under test, so a name that is
  // only held in memory does not show here. The entries "." and ".." are not part of the
  // iteration.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Turns a host result into text for the log: 13 becomes "13" and -2 becomes "ENOENT". Negative
// values have to be negated errno codes that glibc has a name for.
std::string result(long r) { return r >= 0 ? std::to_string(r) : std::string(strerrorname_np(static_cast<int>(-r))); }

// Writes a zero byte as the two characters \0, so that the holes in a file can be seen and
// compared in the log: an 'a', a zero byte and a 'b' come out as a\0b.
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
  // Keeps a reference to the host, so the host has to outlive the sandbox. The parameters carry
  // the members' names; inside the initialisers the name in parentheses is the parameter.
  Sandbox(dos::Host& h, std::string base) : h(h), base(std::move(base)) {}
  // Closes what the script left open, and many scripts leave descriptors open on purpose. It calls
  // the host directly, so these closes leave no line in the log. The sandbox must go before its
  // host does.
  ~Sandbox() {
    for (const auto& [name, fd] : fds_) h.closeFile(fd);
  }
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // An empty name stands for the working directory itself, without a slash at the end. A slash at
  // the end of a given name is kept, because some scripts test just that form.
  std::string p(const std::string& rel) const { return rel.empty() ? base : base + "/" + rel; }
  // Gives -1 for a name that has no open descriptor, for instance because its open failed. The
  // script then goes on with -1, and the error the host answers with is logged like any other
  // result.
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
    // The value itself is left out on success: descriptor numbers depend on what else is open and
    // would differ between the two hosts. A failure is logged with its errno name, which must
    // agree.
    log.push_back(what + (r >= 0 ? " ok" : " = " + result(r)));
    return r;
  }

  void open(const std::string& name, const std::string& rel, int flags, int mode = 0644) {
    // The result is logged first and then kept if it is a descriptor, so a refused open leaves one
    // line in the log and no entry in the map.
    keep(name, ok("open " + rel, h.openFile(p(rel), flags, mode)));
  }
  void openAt(const std::string& name, const std::string& dir, const std::string& rel, int flags, int mode = 0644) {
    keep(name, ok("openAt " + dir + " " + rel, h.openAt(fd(dir), rel, flags, mode)));
  }
  void close(const std::string& name) {
    ok("close " + name, h.closeFile(fd(name)));
    // The name is forgotten after the close, so that the destructor does not close the same number
    // again, which by then might belong to another file.
    fds_.erase(name);
  }
  void write(const std::string& name, const std::string& bytes) {
    n("write " + name, h.writeFile(fd(name), bytes.data(), bytes.size()));
  }
  void writeAt(const std::string& name, const std::string& bytes, off_t offset) {
    n("pwrite " + name + "@" + std::to_string(offset), h.writeAt(fd(name), bytes.data(), bytes.size(), offset));
  }
  void read(const std::string& name, std::size_t size) {
    // The filler makes a miscounted read visible: a host that reports more bytes than it stored
    // would put question marks in the log. Only the first r bytes are logged.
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
    // The log shows the whence argument as its number, so seeking to -1 from the start reads "seek
    // f -1/0".
    const std::string what = "seek " + name + " " + std::to_string(offset) + "/" + std::to_string(whence);
    n(what, h.seekFile(fd(name), offset, whence));
  }
  // The whole file, read through a descriptor of its own in small pieces.
  void contents(const std::string& rel) {
    const int f = h.openFile(p(rel), O_RDONLY, 0);
    if (f < 0) {
      n("contents " + rel, f);
      return;
    }
    std::string all;
    // Seven bytes are fewer than most of the test files hold, so a read crosses several calls and
    // the offset has to move properly: "first bytes", eleven long, arrives as 7, then 4, then 0.
    char buffer[7];
    long r;
    while ((r = h.readFile(f, buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(r));
    // A read that fails part way logs both the bytes that came before and the error, so two hosts
    // that fail at different places do not look alike.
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
    // The time itself is not logged, since the two runs happen at different moments. The log tells
    // only whether the file still has the time that the script gave it.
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
    // O_TRUNC without O_EXCL makes this replace the content of an existing file. The descriptor is
    // local and closed here, so it never enters the map.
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
    // A failed open stores nothing and leaves an earlier entry alone. The map has one descriptor
    // for a name, so a name has to be closed before it is opened with success again.
    if (fd >= 0) fds_[name] = static_cast<int>(fd);
  }
  static std::string describe(const HostStat& st) {
    std::string out = st.isDirectory ? "dir" : st.isRegular ? "file" : "other";
    // Size and link count are logged for regular files alone, because what a directory reports for
    // them depends on the file system. Inode and times are left out too, as they differ between
    // runs.
    if (st.isRegular) out += " size " + std::to_string(st.size) + " links " + std::to_string(st.linkCount);
    char mode[8];
    // Permissions are written as four octal digits, so mode 0640 appears as "0640".
    std::snprintf(mode, sizeof mode, "%04o", st.permissions);
    out += std::string(" mode ") + mode + (st.writable ? " writable" : " read-only");
    return out;
  }
  void logNames(const std::string& what, long r, std::vector<std::string> names) {
    // The order in which a host lists a directory is not fixed, so the names are sorted before
    // they are logged. The vector is taken by value, which leaves the caller's list in its own
    // order.
    std::sort(names.begin(), names.end());
    std::string out = what + " =";
    if (r < 0) out += " " + result(r);
    // Names are logged even after an error, so a host that fails but has filled in part of a list
    // differs from one that left it empty.
    for (const std::string& name : names) out += " " + name;
    log.push_back(out);
  }

  std::map<std::string, int> fds_;
};

// One sequence of operations to be run on both hosts. The name becomes part of a test name, so it
// may hold only letters, digits and underscores, and no two scripts may share one.
struct Script {
  const char* name;
  std::function<void(Sandbox&)> run;
};

// The list is built on the first call and lives to the end of the program. Test parameters hold
// indexes into it, so its order has to stay the same during a run.
const std::vector<Script>& scripts() {
  static const std::vector<Script> all = {
      {"CreateExclusiveTruncateAppend",
       [](Sandbox& s) {
         // The first open makes the file with mode 0640, and the second, with O_EXCL, has to be
         // refused with EEXIST.
         s.open("a", "f", O_WRONLY | O_CREAT | O_EXCL, 0640);
         s.open("again", "f", O_WRONLY | O_CREAT | O_EXCL);
         s.write("a", "hello");
         s.read("a", 4);  // written only
         s.close("a");
         // O_APPEND moves each write to the end whatever the offset is, so after the seek to 0 the
         // content is "hello world" and not " world" alone.
         s.open("b", "f", O_WRONLY | O_APPEND);
         s.seek("b", 0, SEEK_SET);
         s.write("b", " world");  // appended all the same
         s.close("b");
         s.contents("f");
         s.open("r", "f", O_RDONLY);
         s.write("r", "x");  // read only
         // Truncating through one descriptor is seen through the other: both fstat lines show size
         // 0. Descriptor r has not read yet, so its offset is 0 and it then gets all of "abc".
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
         // Four ways to open a directory. The host refuses writing with EISDIR, O_CREAT with
         // O_EXCL with EEXIST and O_CREAT alone with EISDIR. Plain reading with O_DIRECTORY works,
         // but reading bytes from that descriptor does not.
         s.open("dw", "d", O_WRONLY);
         s.open("dx", "d", O_RDONLY | O_CREAT | O_EXCL);
         s.open("dc", "d", O_RDONLY | O_CREAT);
         s.open("dr", "d", O_RDONLY | O_DIRECTORY);
         s.read("dr", 4);
       }},
      {"OffsetsSeeksAndHoles",
       [](Sandbox& s) {
         s.open("f", "f", O_RDWR | O_CREAT);
         // Three bytes at offset 10 make a file of 13, with zero bytes at 0 to 9. The reads after
         // it ask for more than is left: 5 bytes at offset 12 give just "z", at 13 and at 100 they
         // give 0, and a negative offset is an error.
         s.writeAt("f", "xyz", 10);  // a hole before
         s.fstat("f");
         s.seek("f", 0, SEEK_CUR);  // pwrite leaves the offset alone
         s.readAt("f", 20, 0);
         s.readAt("f", 5, 12);
         s.readAt("f", 5, 13);
         s.readAt("f", 5, 100);
         s.readAt("f", 5, -1);
         // Two before the end of 13 is offset 11, so the read gives "yz" and the next one gives 0.
         // The two bad seeks that follow must fail and leave the offset where it is.
         s.seek("f", -2, SEEK_END);
         s.read("f", 5);
         s.read("f", 5);  // at the end
         s.seek("f", -1, SEEK_SET);
         s.seek("f", 0, 99);
         // Seeking past the end changes no size; the write does. One byte at offset 20 makes the
         // file 21 long with a hole at 13 to 19. Three back from 21 is 18, so the read of 10 gives
         // two zero bytes and "!".
         s.seek("f", 20, SEEK_SET);
         s.write("f", "!");
         s.fstat("f");
         s.seek("f", -3, SEEK_CUR);
         s.read("f", 10);
         s.writeAt("f", "AB", 1);
         s.write("f", "");
         s.contents("f");
         // The access mode of the descriptor decides, not that of the file: a positioned read
         // through a write-only descriptor and a positioned write through a read-only one both
         // have to fail.
         s.open("w", "f", O_WRONLY);
         s.readAt("w", 3, 0);
         s.open("r", "f", O_RDONLY);
         s.writeAt("r", "q", 0);
       }},
      {"Truncate",
       [](Sandbox& s) {
         s.file("f", "0123456789");
         s.open("f", "f", O_RDWR);
         // The old time is set before the cut, so that the log shows whether truncating moved it.
         // The time now would not do, because a change within the same second could not be told
         // from no change.
         s.ok("times", s.h.setFileTimes(s.fd("f"), 1000000000));
         s.ok("truncate 4", s.h.truncateFile(s.fd("f"), 4));
         s.mtimeIs("f", 1000000000);
         s.contents("f");
         // Growing from 4 to 8 must give "0123" and four zero bytes. The digits cut off before may
         // not come back.
         s.ok("truncate 8", s.h.truncateFile(s.fd("f"), 8));
         s.contents("f");
         s.ok("truncate -1", s.h.truncateFile(s.fd("f"), -1));
         s.seek("f", 0, SEEK_END);
         s.open("r", "f", O_RDONLY);
         s.ok("truncate read-only", s.h.truncateFile(s.fd("r"), 0));
         s.ok("mtime", s.h.setModificationTime(s.p("f"), 1000000000));
         // Opening with O_TRUNC has to move the modification time, like a cut made through a
         // descriptor. The time was set back just before, so that the move can be seen.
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
         // A trailing slash asks for a directory, so "f/" on a regular file is ENOTDIR, while
         // doubled slashes and "." inside a path change nothing. Going below a file is ENOTDIR as
         // well, but going below a missing name is ENOENT.
         s.stat("d/e/f/");
         s.stat("./d//e/./f");
         s.stat("d/e/f/g");
         s.stat("d/x/f");
         s.stat("d/nothing");
         s.statAt("d", "e");
         s.statAt("d", "e/f");
         s.statAt("d", "e/g");
         // An absolute name is looked up from the root, and the directory descriptor beside it
         // does not count.
         s.statAt("d", "/nonexistent-absolute-zs");
         s.fstat("d");
         s.fstat("f");
         // A name ending in a slash is a directory's.
         s.open("slash", "new/", O_WRONLY | O_CREAT);
         s.open("slash", "d/e/f/", O_RDONLY);
         s.open("dot", "d/e/f/.", O_RDONLY);
         // Directories may be made, renamed and removed with a slash at the end of the name. For a
         // file each such form is refused, so the listing at the end shows just "d".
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
         // The errors have to be told apart: an existing name gives EEXIST even when it is a file,
         // a missing parent gives ENOENT, and a file in the place of the parent gives ENOTDIR.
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
         // Removing checks both kind and content: rmdir wants an empty directory, and unlink
         // refuses a directory. Only after d/g and d/sub are gone does the same rmdir succeed.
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
      {"TheSameNamesLookedAtAcrossChanges",
       [](Sandbox& s) {
         // Each name is looked at again right after a change that moves it,
         // so that no answer about a name outlives the change.
         for (int round = 0; round < 2; ++round) {
           // The round ends with neither a nor b left, so the second round starts from the same
           // names and repeats every look after the first has been through all the changes.
           s.stat("a");
           s.file("a", "one");
           s.stat("a");
           s.stat("a/");
           s.ok("rename a b", s.h.renamePath(s.p("a"), s.p("b")));
           s.stat("a");
           s.stat("b");
           s.ok("mkdir a", s.h.makeDirectory(s.p("a")));
           s.stat("a");
           s.stat("a/");
           s.stat("a/x");
           s.file("a/x", "two");
           s.stat("a/x");
           // This one must fail, since a/x is still inside. The looks after the unlink then show
           // whether the failed removal changed what is known about the directory.
           s.ok("rmdir a", s.h.removeDirectory(s.p("a")));
           s.ok("unlink a/x", s.h.removeFile(s.p("a/x")));
           s.stat("a/x");
           s.stat("a");
           s.ok("rmdir a", s.h.removeDirectory(s.p("a")));
           s.stat("a");
           s.stat("a/x");
           s.ok("rename b a", s.h.renamePath(s.p("b"), s.p("a")));
           s.stat("a");
           s.contents("a");
           s.stat("b");
           s.ok("unlink a", s.h.removeFile(s.p("a")));
           s.stat("a");
         }
       }},
      {"SeveralNamesLookedAtInTurnAcrossChanges",
       [](Sandbox& s) {
         // Names looked at in turn, more of them than any answer kept about
         // them, each again after every change that moves one of them.
         const std::vector<std::string> names = {"a", "d", "d/x", "d/x/", "e", "d/y", "a/", "e/z"};
         auto lookAtAll = [&] {
           for (const std::string& name : names) s.stat(name);
           // Going back through the list in reverse asks for the last names twice in close
           // succession and for the first ones after all the others, so both recent and long past
           // answers are put to the test.
           for (auto it = names.rbegin(); it != names.rend(); ++it) s.stat(*it);
         };
         lookAtAll();
         s.file("a", "one");
         lookAtAll();
         s.ok("mkdir d", s.h.makeDirectory(s.p("d")));
         lookAtAll();
         s.file("d/x", "two");
         lookAtAll();
         s.ok("rename d e", s.h.renamePath(s.p("d"), s.p("e")));
         lookAtAll();
         // Now d is a file where it was a directory before. A look at d/x has to change from
         // ENOENT to ENOTDIR although nothing named d/x was touched by this step.
         s.ok("rename a d", s.h.renamePath(s.p("a"), s.p("d")));
         lookAtAll();
         s.ok("rename e/x e/z", s.h.renamePath(s.p("e/x"), s.p("e/z")));
         lookAtAll();
         // The file d has to go first, because a directory cannot be renamed over a file. After
         // the rename the file once made as d/x is found as d/z.
         s.ok("unlink d", s.h.removeFile(s.p("d")));
         s.ok("rename e d", s.h.renamePath(s.p("e"), s.p("d")));
         lookAtAll();
         s.ok("unlink d/z", s.h.removeFile(s.p("d/z")));
         s.ok("mkdir d/x", s.h.makeDirectory(s.p("d/x")));
         lookAtAll();
         s.list("d");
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
         // The target exists and is replaced, so b then holds "AAA" and its old "BB" is gone.
         s.ok("rename c b (replaces)", s.h.renamePath(s.p("c"), s.p("b")));
         s.contents("b");
         s.stat("c");
         s.file("a", "A2");
         s.open("t", "", O_RDONLY | O_DIRECTORY);
         // With false as the last argument an existing target is refused, even when source and
         // target are the same name. With true, renaming a name to itself succeeds and changes
         // nothing.
         s.ok("renameAt a b keep", s.h.renameAt(s.fd("t"), "a", s.fd("t"), "b", false));
         s.ok("renameAt a a keep", s.h.renameAt(s.fd("t"), "a", s.fd("t"), "a", false));
         s.ok("renameAt a a replace", s.h.renameAt(s.fd("t"), "a", s.fd("t"), "a", true));
         s.ok("renameAt a n keep", s.h.renameAt(s.fd("t"), "a", s.fd("t"), "n", false));
         // Kinds may not be mixed: a file does not replace a directory, nor a directory a file,
         // and a directory replaces another only when that one is empty.
         s.ok("rename n d (a directory)", s.h.renamePath(s.p("n"), s.p("d")));
         s.ok("rename d n (a file)", s.h.renamePath(s.p("d"), s.p("n")));
         s.ok("rename d full (not empty)", s.h.renamePath(s.p("d"), s.p("full")));
         // A directory cannot move into itself. The same refusal is due when the path is spelled
         // with "./" or a slash at the end, so comparing the given strings is not enough.
         s.ok("rename d d/in", s.h.renamePath(s.p("d"), s.p("d/in")));
         s.ok("rename d ./d/in", s.h.renamePath(s.p("d"), s.p("./d/in")));
         s.ok("rename d/ d/in", s.h.renamePath(s.p("d/"), s.p("d/in")));
         s.ok("rename full/x full", s.h.renamePath(s.p("full/x"), s.p("full")));
         s.ok("rename n n/x", s.h.renamePath(s.p("n"), s.p("n/x")));
         s.ok("rename missing x", s.h.renamePath(s.p("missing"), s.p("x")));
         s.ok("rename n no/x", s.h.renamePath(s.p("n"), s.p("no/x")));
         // The empty e is replaced, then moved to full/y, and n goes inside it. What remains is b
         // and full at the top, x and y in full, and n in full/y with the bytes "A2".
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
         // Descriptor x is that of a regular file, so listing through it must be refused.
         s.listAt("x");
         s.ok("renameAt x to sub/x2", s.h.renameAt(s.fd("d"), "x", s.fd("sub"), "x2", false));
         s.listAt("d");
         s.listAt("sub");
         // Unlinking does not remove a directory through a descriptor either. A path of two parts,
         // as in "sub/y", is followed from the directory the descriptor stands for.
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
         // Follows a file that loses its name in two ways, by unlink and by a rename over it.
         // Through "old", 5 bytes are read and "!" goes over the space, giving "first!bytes",
         // while the new f is another file with bytes of its own.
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
         // The rename takes the name from "second", but the descriptor opened before still reads
         // it. Both nameless files have a link count of 0 in the log, and f now reads "third".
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
         // Whether this open succeeds depends on the user running the tests, since root is not
         // stopped by permissions. The script therefore fixes no result; the two logs just have to
         // agree.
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
         // The mode given at creation governs later opens and not the descriptor being made, so a
         // file created with mode 0444 can still be written through it.
         s.open("n", "new", O_WRONLY | O_CREAT | O_EXCL, 0444);
         s.write("n", "written through the descriptor of a file made read-only");
         s.stat("new");
         // Descriptor r is that of a file, so nothing can be made relative to it.
         s.ok("mkdirAt mode", s.h.makeDirectoryAt(s.fd("r"), "x", 0700));
       }},
      {"CaseVariants",
       [](Sandbox& s) {
         // Three names that differ only in case have to exist side by side, so this script needs a
         // file system that tells case apart.
         s.file("Abc", "1");
         s.file("ABC", "2");
         s.file("abc", "3");
         s.file("abd", "4");
         s.ok("mkdir ABC.D", s.h.makeDirectory(s.p("ABC.D")));
         s.file("ABC.D/Game.Zip", "5");
         // The search ignores case in the name looked for, here finding ABC, Abc and abc. The
         // directory's path is taken exactly: "ABC.D" gives Game.Zip, while "abc.d" is a missing
         // directory.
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
  // Index into scripts(), kept in place of a pointer or a copy so that the parameter stays small
  // and the test name can be made from it.
  std::size_t script;
  std::uint64_t budget;
};

// Runs each script with each budget as a test of its own, so a failure names the script and
// whether the files were spilled.
class ScratchDifferential : public ::testing::TestWithParam<Differential> {};

// Runs the script first on a plain PosixHost for the expected log, then on a ScratchHost in a
// fresh directory. Paths in the log are relative to the working directory, so the different
// temporary names do not show.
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
  // Sits between the scratch host and the real one and, with no fault set, just counts the
  // operations that come through.
  FaultInjectingHost counted(posix);
  std::vector<std::string> held;
  {
    ScratchHost scratch(counted, dir.path(), {"TEMPDIR"}, {"ZAP1.LST"}, GetParam().budget);
    ASSERT_EQ(scratch.makeDirectory(dir.path() + "/TEMPDIR"), 0);
    // Taken after the constructor and the making of TEMPDIR, so that whatever those two needed
    // from the host below is not charged to the script.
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
    // The logs may differ in length when a script goes astray. The shorter one is filled up with
    // "(nothing)", so that the extra steps show as failures and no index runs past the end.
    EXPECT_EQ(i < held.size() ? held[i] : "(nothing)", i < onHost.size() ? onHost[i] : "(nothing)") << "step " << i;
  }
}

std::vector<Differential> differentials() {
  std::vector<Differential> all;
  for (std::size_t i = 0; i < scripts().size(); ++i) {
    // The larger budget is 1048576 bytes, far more than a script writes. The other is a single
    // byte.
    all.push_back({i, 1 << 20});
    all.push_back({i, 1});
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Scripts, ScratchDifferential, ::testing::ValuesIn(differentials()),
                         [](const ::testing::TestParamInfo<Differential>& info) {
                           // Test names within a suite must differ. The script's name and the
                           // suffix for the budget together do that, and the suffix depends on the
                           // small budget being exactly 1.
                           return std::string(scripts()[info.param.script].name) +
                                  (info.param.budget == 1 ? "_Spilled" : "_InMemory");
                         });

// ---- spilling -------------------------------------------------------------------

// A host below that cannot make unnamed files, as some file systems cannot.
class NoUnnamedFiles : public dos::HostWrapper {
 public:
  using HostWrapper::HostWrapper;
  // Fails the one operation and passes everything else on, so that the scratch host has to find
  // another way to store spilled bytes.
  int createUnnamed(int, int) override { return -EOPNOTSUPP; }
};

// Counts through Linux's /proc. The descriptor used for the listing itself is counted too, but it
// is there in each call, so two counts can be compared although neither is exact.
std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Reads a whole file through `h` in pieces of `piece` bytes; "" and a test
// failure when it cannot be opened or read.
std::string readWhole(dos::Host& h, const std::string& path, std::size_t piece = 1000) {
  const int fd = h.openFile(path, O_RDONLY, 0);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return "";
  std::string all, buffer(piece, '\0');
  long r;
  while ((r = h.readFile(fd, buffer.data(), piece)) > 0) all.append(buffer, 0, static_cast<std::size_t>(r));
  // The loop ends on 0 as well as on an error. This check tells the two apart, so a failed read
  // does not pass for a short file.
  EXPECT_EQ(r, 0) << path;
  h.closeFile(fd);
  return all;
}

std::string pattern(char seed, std::size_t size) {
  std::string out(size, '\0');
  // Bytes depend on their position in two ways, so that a piece stored at the wrong place is
  // noticed. The remainder repeats after 23 bytes and the quotient shifts the pattern every 997:
  // at i = 1000 the byte is seed + 11 + 1.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + i % 23 + (i / 997));
  return out;
}

// The parameter tells whether the host below can make unnamed files. False puts NoUnnamedFiles in
// between.
class ScratchSpill : public ::testing::TestWithParam<bool> {};

// Keeps the expected bytes of each file in a map beside the scratch host, pushes three files past
// a budget of 4096, then compares sizes and bytes through paths and through descriptors. The
// directory on disk has to look empty all along.
TEST_P(ScratchSpill, FilesPastTheBudgetKeepEveryByteAndLeaveNothingNamed) {
  TempDir dir;
  PosixHost posix;
  NoUnnamedFiles plain(posix);
  dos::Host& below = GetParam() ? static_cast<dos::Host&>(posix) : plain;
  // Counted before the scratch host exists and again after it is gone. Equal numbers show that the
  // files holding spilled bytes were closed with it.
  const std::size_t descriptorsBefore = openDescriptors();
  {
    constexpr std::uint64_t kBudget = 4096;
    constexpr std::size_t kPiece = 700;
    ScratchHost s(below, dir.path(), {"TEMPDIR"}, {"ZAP1.LST"}, kBudget);
    ASSERT_EQ(s.makeDirectory(dir.path() + "/TEMPDIR"), 0);
    std::map<std::string, std::string> model;
    std::map<std::string, int> fds;
    // Adds 700 bytes to a file, creating it on its first use, and does the same to the model. Its
    // assertions return only from the lambda, not from the test.
    auto writePiece = [&](const std::string& name, char seed) {
      const std::string path = dir.path() + "/" + name;
      if (fds.count(path) == 0) fds[path] = s.openFile(path, O_RDWR | O_CREAT | O_EXCL, 0644);
      ASSERT_GE(fds[path], 0) << name;
      const std::string bytes = pattern(seed, kPiece);
      ASSERT_EQ(s.writeFile(fds[path], bytes.data(), bytes.size()), static_cast<long>(kPiece)) << name;
      model[path] += bytes;
      // The bound is the budget plus one piece, 4796 bytes, so a write may go over by at most what
      // it brought itself.
      EXPECT_LE(s.bytesHeld(), kBudget + kPiece);
      EXPECT_TRUE(namesOnDisk(dir.path()).empty());
    };
    // Nine pieces are 6300 bytes. Five of them, 3500, fit into the budget and the sixth, at 4200,
    // does not, so this one file has to spill.
    for (char seed = 'a'; seed < 'a' + 9; ++seed) writePiece("TEMPDIR/A", seed);
    EXPECT_EQ(s.filesSpilled(), 1u);
    for (char seed = 'A'; seed < 'A' + 9; ++seed) {
      writePiece("TEMPDIR/B", seed);
      // The seed is one further than for the other file, so the two differ at every offset and
      // bytes that got into the wrong file are found out.
      writePiece("ZAP1.LST", static_cast<char>(seed + 1));
    }
    // Each of the two also ends at 6300 bytes, more than the whole budget, so both have to be out
    // by now, whichever went first.
    EXPECT_EQ(s.filesSpilled(), 3u);
    // A small file fits again once the others are out.
    writePiece("TEMPDIR/small", '0');
    EXPECT_EQ(s.filesSpilled(), 3u);
    EXPECT_GT(s.bytesHeld(), 0u);

    // Spilled bytes changed in place, cut short and grown again.
    const std::string a = dir.path() + "/TEMPDIR/A", b = dir.path() + "/TEMPDIR/B";
    ASSERT_EQ(s.writeAt(fds[a], "MIDDLE", 6, 3000), 6);
    model[a].replace(3000, 6, "MIDDLE");
    // Cut to 2500 and grown to 4000, the file must have 1500 zero bytes at the end and none of its
    // old ones. The write at 5000 then leaves a hole of 1000 and a size of 5003.
    ASSERT_EQ(s.truncateFile(fds[b], 2500), 0);
    ASSERT_EQ(s.truncateFile(fds[b], 4000), 0);
    model[b] = model[b].substr(0, 2500) + std::string(1500, '\0');
    ASSERT_EQ(s.writeAt(fds[b], "end", 3, 5000), 3);
    model[b] += std::string(1000, '\0') + "end";
    for (const auto& [path, bytes] : model) {
      SCOPED_TRACE(path);
      HostStat st;
      ASSERT_EQ(s.statPath(path, st), 0);
      EXPECT_EQ(st.size, bytes.size());
      // Pieces of 333 do not line up with the 700 that were written, so reads cross the borders
      // between writes. The positioned read after it takes the whole file in one call.
      EXPECT_EQ(readWhole(s, path, 333), bytes);
      std::string at(bytes.size(), '?');
      EXPECT_EQ(s.readAt(fds[path], at.data(), at.size(), 0), static_cast<long>(bytes.size()));
      EXPECT_EQ(at, bytes);
    }
    // A spilled file still read after its name is gone.
    ASSERT_EQ(s.removeFile(a), 0);
    std::string at(model[a].size(), '?');
    EXPECT_EQ(s.readAt(fds[a], at.data(), at.size(), 0), static_cast<long>(at.size()));
    EXPECT_EQ(at, model[a]);
    for (const auto& [path, fd] : fds) EXPECT_EQ(s.closeFile(fd), 0);
    EXPECT_LE(s.mostBytesHeld(), kBudget + kPiece);
    EXPECT_TRUE(namesOnDisk(dir.path()).empty());
    // Every byte held is given back with the last of its file.
    for (const auto& [path, bytes] : model) {
      // File A has lost its name already, and its bytes went with its last descriptor. Removing it
      // again would fail.
      if (path != a) {
        EXPECT_EQ(s.removeFile(path), 0) << path;
      }
    }
    EXPECT_EQ(s.bytesHeld(), 0u);
  }
  // The spilled files went with the host that held them.
  EXPECT_TRUE(namesOnDisk(dir.path()).empty());
  // The comparison has to come after the inner block, whose end destroys the scratch host.
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

INSTANTIATE_TEST_SUITE_P(Below, ScratchSpill, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "UnnamedFiles" : "NamedThenRemoved");
                         });

// A write that must spill while an operation below fails: the write either
// succeeds whole (the failed operation did not matter, as a failed close of a
// directory does not) or fails with its error and leaves the file as it was,
// so that a later write finds everything as it was.
TEST(ScratchSpillFaults, AFailedSpillLeavesTheFileAsItWas) {
  // With a budget of 1024, the first 1000 bytes are held in memory and 500 more cannot be, so the
  // second write is the one that has to spill.
  const std::string before = pattern('p', 1000), more = pattern('m', 500);
  bool reached = true;
  std::uint64_t failedWrites = 0;
  // Each round fails the next operation of the same write in a new setup. The loop ends with the
  // first n that the write does not reach, and the limit of 50 stops it should that never happen.
  for (std::uint64_t n = 1; reached; ++n) {
    SCOPED_TRACE("failing operation " + std::to_string(n));
    ASSERT_LT(n, 50u);
    TempDir dir;
    PosixHost posix;
    FaultInjectingHost faults(posix);
    ScratchHost s(faults, dir.path(), {"TEMPDIR"}, {}, 1024);
    ASSERT_EQ(s.makeDirectory(dir.path() + "/TEMPDIR"), 0);
    const std::string path = dir.path() + "/TEMPDIR/f";
    const int fd = s.openFile(path, O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(s.writeFile(fd, before.data(), before.size()), 1000);
    faults.failAt(n, EIO, false);
    const long r = s.writeFile(fd, more.data(), more.size());
    // Asked before the file is read back, so that it speaks of this write alone. The fault is then
    // cleared, because one not yet reached would otherwise strike a later operation.
    reached = faults.faultsInjected() != 0;
    faults.clearFault();
    if (r < 0) {
      ++failedWrites;
      EXPECT_EQ(r, -EIO);
      EXPECT_TRUE(readWhole(s, path) == before);
      // The offset must not have moved either. If it had, the repeated write would leave a gap
      // after the first 1000 bytes.
      EXPECT_EQ(s.seekFile(fd, 0, SEEK_CUR), 1000);
      EXPECT_EQ(s.writeFile(fd, more.data(), more.size()), 500);
    } else {
      EXPECT_EQ(r, 500);
    }
    EXPECT_TRUE(readWhole(s, path) == before + more);
    // One spill is counted however many attempts it took, so a failed attempt does not count.
    EXPECT_EQ(s.filesSpilled(), 1u);
    EXPECT_LE(s.bytesHeld(), 1024u);
    EXPECT_EQ(s.closeFile(fd), 0);
    EXPECT_TRUE(namesOnDisk(dir.path()).empty());
  }
  // Shows that the loop did test something: at least two different operations below have to make
  // the write fail.
  EXPECT_GE(failedWrites, 2u);
}

// ---- content made when first needed ------------------------------------------------

class CountedContent : public dos::FileContent {
 public:
  // The promised size is separate from the bytes, so that a test can promise a length the bytes do
  // not have.
  CountedContent(std::string bytes, std::uint64_t promised) : bytes_(std::move(bytes)), promised_(promised) {}
  explicit CountedContent(const std::string& bytes) : CountedContent(bytes, bytes.size()) {}
  std::uint64_t size() const override { return promised_; }
  // A fixed value that is not worked out from the bytes. A test that gets it back knows that the
  // host passed on the content's own answer and did not compute a checksum.
  std::uint32_t crc() const override { return 0xC0FFEE42u; }
  // Counts the call before it can fail, so failed attempts are included in the number the tests
  // compare.
  int fill(std::string& out) const override {
    ++calls;
    if (failWith != 0) return failWith;
    out = bytes_;
    return 0;
  }
  // Mutable because fill() is const but has to be counted.
  mutable int calls = 0;
  // Zero for success, otherwise the negated errno that fill() returns, leaving its output alone.
  // Tests set it back to 0 to let a later attempt succeed.
  int failWith = 0;

 protected:
  std::string bytes_;
  std::uint64_t promised_;
};

// A content whose bytes are in memory already.
class ContentInMemory : public CountedContent {
 public:
  using CountedContent::CountedContent;
  // The view points into this object, so it is good only as long as something keeps the content
  // alive.
  std::string_view bytesInMemory() const override { return bytes_; }
};

class ScratchContent : public ::testing::Test {
 protected:
  ScratchContent() : scratch(posix, dir.path(), {"TEMPDIR"}, {}, 1 << 20) {
    // An EXPECT and not an ASSERT, since the fatal kind returns from its function and cannot be
    // used in a constructor.
    EXPECT_EQ(scratch.makeDirectory(dir.path() + "/TEMPDIR"), 0);
  }
  std::string held(const std::string& name) const { return dir.path() + "/TEMPDIR/" + name; }
  // Makes `name` with `content`; the descriptor, open for writing.
  int make(const std::string& name, const std::shared_ptr<CountedContent>& content) {
    // Creates by full path, so the descriptor argument says only that no directory is given. The
    // caller has to close the descriptor it gets.
    const int fd = scratch.createWithContent(dos::kCurrentDirectory, held(name), 0644, content);
    EXPECT_GE(fd, 0) << name;
    return fd;
  }
  // Writes `name` through the host, as a file of no given content.
  void writePlain(const std::string& name, const std::string& bytes) {
    const int fd = scratch.openFile(held(name), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << name;
    EXPECT_EQ(scratch.writeFile(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    EXPECT_EQ(scratch.closeFile(fd), 0);
  }
  bool crcKnown(int fd) {
    std::uint32_t crc = 0;
    std::uint64_t length = 0;
    const int r = scratch.knownCrc(fd, crc, length);
    if (r == 0) {
      EXPECT_EQ(crc, 0xC0FFEE42u);
    } else {
      // Not knowing the CRC has one permitted answer, ENOSYS. Any other error fails the test and
      // does not pass for "not known".
      EXPECT_EQ(r, -ENOSYS);
    }
    return r == 0;
  }
  std::uint64_t sizeOf(const std::string& name) {
    HostStat st;
    EXPECT_EQ(scratch.statPath(held(name), st), 0);
    return st.size;
  }

  TempDir dir;
  PosixHost posix;
  // Declared last on purpose: it uses the directory and the host above, so it has to be built
  // after them and destroyed before them.
  ScratchHost scratch;
};

// The CRC is told by the file's name exactly when it is told through a
// descriptor of the file; for anything else the caller opens the file.
TEST_F(ScratchContent, ByItsNameTheCrcIsKnownAsThroughADescriptor) {
  const auto byName = [&](const std::string& path) {
    std::uint32_t crc = 0;
    std::uint64_t length = 0;
    const int r = scratch.knownCrcOfPath(path, crc, length);
    if (r == 0) {
      EXPECT_EQ(crc, 0xC0FFEE42u) << path;
      EXPECT_EQ(length, 7u) << path;
    } else {
      EXPECT_EQ(r, -ENOSYS) << path;
    }
    return r == 0;
  };
  const int w = make("kept", std::make_shared<CountedContent>("content"));
  EXPECT_TRUE(byName(held("kept")));
  EXPECT_EQ(readWhole(scratch, held("kept")), "content");
  EXPECT_TRUE(byName(held("kept")));
  // One changed byte is enough: the promised CRC no longer describes the file, and both ways of
  // asking have to stop giving it.
  EXPECT_EQ(scratch.writeAt(w, "C", 1, 0), 1);
  EXPECT_FALSE(crcKnown(w));
  EXPECT_FALSE(byName(held("kept")));
  EXPECT_EQ(scratch.closeFile(w), 0);

  writePlain("plain", "content");
  ASSERT_EQ(scratch.makeDirectory(held("sub")), 0);
  for (const std::string& path : {held("plain"), held("sub"), held("none"), held("kept/below"), held("kept/"),
                                  dir.path() + "/elsewhere"})
    EXPECT_FALSE(byName(path));
}

// A held directory's listing tells of each name what statAt() and
// knownCrcOfPath() tell; a directory not held is the caller's to list.
TEST_F(ScratchContent, AHeldDirectoryIsListedWithTheLooksAndCrcsOfItsNames) {
  EXPECT_EQ(scratch.closeFile(make("kept", std::make_shared<CountedContent>("content"))), 0);
  const int changed = make("changed", std::make_shared<CountedContent>("content"));
  EXPECT_EQ(scratch.writeAt(changed, "C", 1, 0), 1);
  EXPECT_EQ(scratch.closeFile(changed), 0);
  writePlain("plain", "bytes");
  ASSERT_EQ(scratch.makeDirectory(held("sub")), 0);

  const int d = scratch.openFile(dir.path() + "/TEMPDIR", O_RDONLY | O_DIRECTORY, 0);
  ASSERT_GE(d, 0);
  // Filled with seven entries while the directory has four, so the call has to shrink the vector
  // as well as write over what was in it.
  std::vector<dos::ListedFile> listed(7);  // more room than names: what is left over goes
  ASSERT_EQ(scratch.listFilesAt(d, listed), 0);
  std::vector<std::string> names;
  ASSERT_EQ(scratch.listDirectoryAt(d, names), 0);
  ASSERT_EQ(listed.size(), names.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const dos::ListedFile& file = listed[i];
    // Compared by index, so both listings have to use the same order and not just hold the same
    // names.
    EXPECT_EQ(file.name, names[i]);
    HostStat st;
    ASSERT_EQ(scratch.statAt(d, file.name, st), 0) << file.name;
    EXPECT_EQ(file.stat.isDirectory, st.isDirectory) << file.name;
    EXPECT_EQ(file.stat.size, st.size) << file.name;
    EXPECT_EQ(file.stat.inode, st.inode) << file.name;
    EXPECT_EQ(file.stat.mtime, st.mtime) << file.name;
    EXPECT_EQ(file.stat.mtimeNanoseconds, st.mtimeNanoseconds) << file.name;
    std::uint32_t crc = 0;
    std::uint64_t length = 0;
    const bool known = scratch.knownCrcOfPath(held(file.name), crc, length) == 0;
    EXPECT_EQ(file.crcKnown, known) << file.name;
    if (known) {
      EXPECT_EQ(file.crc, crc);
      EXPECT_EQ(file.length, length);
    }
  }
  // Nothing sorted the list here, so this also fixes the order of a held directory's listing as
  // that of the names.
  EXPECT_EQ(names, (std::vector<std::string>{"changed", "kept", "plain", "sub"}));
  EXPECT_TRUE(listed[1].crcKnown);
  EXPECT_EQ(scratch.closeFile(d), 0);

  const int f = scratch.openFile(held("kept"), O_RDONLY, 0);
  ASSERT_GE(f, 0);
  EXPECT_EQ(scratch.listFilesAt(f, listed), -ENOTDIR);
  EXPECT_EQ(scratch.closeFile(f), 0);
  const int outside = scratch.openFile(dir.path(), O_RDONLY | O_DIRECTORY, 0);
  ASSERT_GE(outside, 0);
  EXPECT_EQ(scratch.listFilesAt(outside, listed), -ENOSYS);
  EXPECT_EQ(scratch.closeFile(outside), 0);
}

TEST_F(ScratchContent, BytesAreMadeOnlyWhenFirstReadOrChanged) {
  auto one = std::make_shared<CountedContent>("content one");
  const int w = make("one", one);
  const int r = scratch.openFile(held("one"), O_RDONLY, 0);
  ASSERT_GE(r, 0);
  HostStat st;
  ASSERT_EQ(scratch.statFile(w, st), 0);
  EXPECT_EQ(st.size, 11u);
  // The end is known from the promised size, so neither this seek nor the stat before it needs the
  // bytes. The count of 0 calls a little further on confirms it.
  EXPECT_EQ(scratch.seekFile(r, 0, SEEK_END), 11);
  EXPECT_TRUE(crcKnown(w));
  EXPECT_TRUE(crcKnown(r));
  std::uint32_t crc = 0;
  std::uint64_t length = 0;
  ASSERT_EQ(scratch.knownCrc(r, crc, length), 0);
  EXPECT_EQ(length, 11u);
  EXPECT_EQ(one->calls, 0);
  char buffer[16] = {};
  // Asks for 16 bytes at offset 8 of 11, so it gets the last three. This is the read that has the
  // content made; reading the whole file after it must not do so again.
  EXPECT_EQ(scratch.readAt(r, buffer, sizeof buffer, 8), 3);
  EXPECT_EQ(std::string(buffer, 3), "one");
  EXPECT_EQ(readWhole(scratch, held("one")), "content one");
  EXPECT_EQ(one->calls, 1);
  // Made and not changed, the bytes are the content's: its CRC still holds.
  EXPECT_TRUE(crcKnown(r));
  EXPECT_TRUE(crcKnown(w));

  // A write needs the bytes around it, and the promised CRC holds no more.
  auto two = std::make_shared<CountedContent>("content two");
  const int w2 = make("two", two);
  EXPECT_TRUE(crcKnown(w2));
  EXPECT_EQ(scratch.writeAt(w2, "C", 1, 0), 1);
  // Changing one byte of a file that was never read still needs the other ten, so the content is
  // made before the write goes in.
  EXPECT_EQ(two->calls, 1);
  EXPECT_FALSE(crcKnown(w2));
  // Nor once the bytes were made by a read before the write.
  EXPECT_EQ(readWhole(scratch, held("one")), "content one");
  EXPECT_EQ(scratch.writeAt(w, "C", 1, 0), 1);
  EXPECT_FALSE(crcKnown(r));
  EXPECT_EQ(readWhole(scratch, held("two")), "Content two");
  EXPECT_EQ(two->calls, 1);

  // Appending, and truncating to the same length, change it as well.
  auto three = std::make_shared<CountedContent>("three");
  scratch.closeFile(make("three", three));
  const int a = scratch.openFile(held("three"), O_WRONLY | O_APPEND, 0);
  EXPECT_TRUE(crcKnown(a));
  EXPECT_EQ(scratch.writeFile(a, "!", 1), 1);
  EXPECT_FALSE(crcKnown(a));
  EXPECT_EQ(readWhole(scratch, held("three")), "three!");
  auto four = std::make_shared<CountedContent>("four");
  const int w4 = make("four", four);
  // The bytes are the same after this, yet the CRC is given up. Any truncation through a
  // descriptor counts as a change, without a look at whether it made a difference.
  EXPECT_EQ(scratch.truncateFile(w4, 4), 0);
  EXPECT_FALSE(crcKnown(w4));
  EXPECT_EQ(readWhole(scratch, held("four")), "four");

  // Bytes thrown away by O_TRUNC are never made.
  auto five = std::make_shared<CountedContent>("five");
  scratch.closeFile(make("five", five));
  const int t = scratch.openFile(held("five"), O_WRONLY | O_TRUNC, 0);
  ASSERT_GE(t, 0);
  EXPECT_FALSE(crcKnown(t));
  EXPECT_EQ(sizeOf("five"), 0u);
  EXPECT_EQ(readWhole(scratch, held("five")), "");
  EXPECT_EQ(five->calls, 0);

  // Made through a descriptor after the name is gone.
  auto six = std::make_shared<CountedContent>("six");
  const int w6 = make("six", six);
  const int r6 = scratch.openFile(held("six"), O_RDONLY, 0);
  ASSERT_EQ(scratch.removeFile(held("six")), 0);
  EXPECT_EQ(scratch.readFile(r6, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "six");

  // Never over a name, and only where files are held.
  auto other = std::make_shared<CountedContent>("other");
  // Three refusals, each with its own error: the name exists, the place is not a held one, or the
  // parent is missing. None of them may ask the content for its bytes.
  EXPECT_EQ(scratch.createWithContent(dos::kCurrentDirectory, held("one"), 0644, other), -EEXIST);
  EXPECT_EQ(scratch.createWithContent(dos::kCurrentDirectory, dir.path() + "/outside.txt", 0644, other), -ENOSYS);
  EXPECT_EQ(scratch.createWithContent(dos::kCurrentDirectory, held("no/such"), 0644, other), -ENOENT);
  EXPECT_EQ(other->calls, 0);
  EXPECT_EQ(namesOnDisk(dir.path()), std::vector<std::string>{});
  for (int fd : {w, r, w2, a, w4, t, w6, r6}) EXPECT_EQ(scratch.closeFile(fd), 0);
}

// makeWithContent() leaves what createWithContent(), setFileTimes() and
// statFile() leave, whether the name is one level below a held directory
// held open or found from a path, and refuses what the opening refuses.
TEST_F(ScratchContent, AFileMadeWholeIsTheOneTheStepsWouldMake) {
  constexpr std::int64_t kTime = 946684800;
  const int top = scratch.openFile(held(""), O_RDONLY | O_DIRECTORY, 0);
  ASSERT_GE(top, 0);
  ASSERT_EQ(scratch.makeDirectory(held("sub")), 0);
  auto stepped = std::make_shared<ContentInMemory>("same bytes");
  const int w = make("stepped", stepped);
  // The long way round gives the values to compare with: create, set the time, then look. The
  // single call below has to report the same size, time and permissions.
  ASSERT_EQ(scratch.setFileTimes(w, kTime), 0);
  HostStat byStep;
  ASSERT_EQ(scratch.statFile(w, byStep), 0);
  ASSERT_EQ(scratch.closeFile(w), 0);
  struct Way {
    int dirFd;
    std::string name, path;
  };
  // The same call by three routes: a name directly in the open directory, a path through a
  // subdirectory, and a full path without a directory descriptor.
  for (const Way& way : {Way{top, "one", "one"}, Way{top, "sub/two", "sub/two"},
                         Way{dos::kCurrentDirectory, held("three"), "three"}}) {
    auto content = std::make_shared<ContentInMemory>("same bytes");
    HostStat made;
    ASSERT_EQ(scratch.makeWithContent(way.dirFd, way.name, 0644, content, kTime, made), 0) << way.path;
    HostStat seen;
    ASSERT_EQ(scratch.statPath(held(way.path), seen), 0);
    for (const HostStat* st : {&made, &seen}) {
      EXPECT_TRUE(st->isRegular);
      EXPECT_EQ(st->size, byStep.size);
      EXPECT_EQ(st->mtime, byStep.mtime);
      EXPECT_EQ(st->mtimeNanoseconds, byStep.mtimeNanoseconds);
      EXPECT_EQ(st->permissions, byStep.permissions);
      EXPECT_EQ(st->linkCount, 1u);
      // The look returned by the call and a later one by path have to show the same file, so their
      // inodes are equal. For the returned one this compares the value with itself.
      EXPECT_EQ(st->inode, made.inode);
    }
    std::uint32_t crc = 0;
    std::uint64_t length = 0;
    EXPECT_EQ(scratch.knownCrcOfPath(held(way.path), crc, length), 0);
    EXPECT_EQ(crc, 0xC0FFEE42u);
    EXPECT_EQ(readWhole(scratch, held(way.path)), "same bytes");
    EXPECT_EQ(content->calls, 0);
  }

  // A directory whose name went, and a descriptor of a file.
  ASSERT_EQ(scratch.makeDirectory(held("gone")), 0);
  // Opened before the directory is removed, which leaves a descriptor whose directory has no name
  // any more. Nothing may be made in it.
  const int gone = scratch.openFile(held("gone"), O_RDONLY | O_DIRECTORY, 0);
  ASSERT_EQ(scratch.removeDirectory(held("gone")), 0);
  const int file = scratch.openFile(held("one"), O_RDONLY, 0);
  auto other = std::make_shared<CountedContent>("other");
  struct Refusal {
    int dirFd;
    std::string name;
    std::shared_ptr<const dos::FileContent> content;
    int error;
  };
  // Covers an existing file, an existing directory, ".", a missing parent, a directory that is
  // gone, a file used as a directory, no content at all and a place outside the held names. After
  // it, "one" must still have its own bytes.
  for (const Refusal& refused : {Refusal{top, "one", other, -EEXIST}, Refusal{top, "sub", other, -EEXIST},
                                 Refusal{top, ".", other, -EEXIST}, Refusal{top, "no/such", other, -ENOENT},
                                 Refusal{dos::kCurrentDirectory, held("one"), other, -EEXIST},
                                 Refusal{gone, "late", other, -ENOENT}, Refusal{file, "below", other, -ENOTDIR},
                                 Refusal{top, "nothing", nullptr, -ENOSYS},
                                 Refusal{dos::kCurrentDirectory, dir.path() + "/outside.txt", other, -ENOSYS}}) {
    HostStat st;
    EXPECT_EQ(scratch.makeWithContent(refused.dirFd, refused.name, 0644, refused.content, kTime, st), refused.error)
        << refused.name;
  }
  EXPECT_EQ(other->calls, 0);
  EXPECT_EQ(readWhole(scratch, held("one")), "same bytes");
  EXPECT_EQ(namesOnDisk(dir.path()), std::vector<std::string>{});
  for (int fd : {top, gone, file}) EXPECT_EQ(scratch.closeFile(fd), 0);
}

TEST_F(ScratchContent, BytesInMemoryAreReadWhereTheyAreUntilTheFileChanges) {
  auto one = std::make_shared<ContentInMemory>("bytes in memory");
  const int w = make("one", one);
  const int r = scratch.openFile(held("one"), O_RDONLY, 0);
  ASSERT_GE(r, 0);
  char buffer[32] = {};
  // The content is 15 bytes long and "memory" starts at 9. Positioned reads leave the offset at 0,
  // so the two plain reads further on still get the text from its start, as 5 and then 10 bytes.
  EXPECT_EQ(scratch.readAt(r, buffer, 6, 9), 6);
  EXPECT_EQ(std::string(buffer, 6), "memory");
  EXPECT_EQ(scratch.readAt(r, buffer, sizeof buffer, 15), 0);
  EXPECT_EQ(readWhole(scratch, held("one")), "bytes in memory");
  EXPECT_EQ(scratch.readFile(r, buffer, 5), 5);
  EXPECT_EQ(scratch.readFile(r, buffer + 5, sizeof buffer - 5), 10);
  EXPECT_EQ(std::string(buffer, 15), "bytes in memory");
  EXPECT_EQ(one->calls, 0);
  EXPECT_TRUE(crcKnown(r));
  // A write makes the file's own bytes from the content, once.
  EXPECT_EQ(scratch.writeAt(w, "B", 1, 0), 1);
  EXPECT_EQ(one->calls, 1);
  EXPECT_FALSE(crcKnown(r));
  EXPECT_EQ(readWhole(scratch, held("one")), "Bytes in memory");
  EXPECT_EQ(one->calls, 1);

  // Bytes in memory that are not what was promised are made, and refused.
  auto two = std::make_shared<ContentInMemory>("short", 9);
  scratch.closeFile(make("two", two));
  const int r2 = scratch.openFile(held("two"), O_RDONLY, 0);
  ASSERT_GE(r2, 0);
  EXPECT_EQ(scratch.readFile(r2, buffer, sizeof buffer), -EIO);
  EXPECT_EQ(two->calls, 1);
  for (int fd : {w, r, r2}) EXPECT_EQ(scratch.closeFile(fd), 0);
}

TEST_F(ScratchContent, BytesInMemoryAreLentUntilTheFileChangesAndStayWhileKept) {
  auto one = std::make_shared<ContentInMemory>("bytes in memory");
  const int w = make("one", one);
  const int r = scratch.openFile(held("one"), O_RDONLY, 0);
  ASSERT_GE(r, 0);
  const char* data = nullptr;
  std::shared_ptr<const dos::FileContent> keep;
  // Gives a pointer to the bytes instead of copying them and returns how many may be used. The
  // last argument receives shared ownership of the content, which keeps the pointer good.
  ASSERT_EQ(scratch.lendFile(r, 6, data, keep), 6);
  EXPECT_EQ(std::string(data, 6), "bytes ");
  // Lending moves the position as a read does.
  char buffer[32] = {};
  EXPECT_EQ(scratch.readFile(r, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "in ");
  const char* rest = nullptr;
  // The loan of 6 and the read of 3 leave the offset at 9, so of the 32 bytes asked for 6 are
  // left. The next loan, at the end, gives 0 as a read would.
  ASSERT_EQ(scratch.lendFile(r, sizeof buffer, rest, keep), 6);
  EXPECT_EQ(std::string(rest, 6), "memory");
  EXPECT_EQ(scratch.lendFile(r, sizeof buffer, rest, keep), 0);
  EXPECT_EQ(one->calls, 0);
  // Changed, removed: what was lent stays as it was while kept; the file's
  // own bytes are read, not lent.
  EXPECT_EQ(scratch.writeAt(w, "B", 1, 0), 1);
  EXPECT_EQ(scratch.seekFile(r, 0, SEEK_SET), 0);
  const char* changed = nullptr;
  std::shared_ptr<const dos::FileContent> keepChanged;
  EXPECT_EQ(scratch.lendFile(r, sizeof buffer, changed, keepChanged), -ENOSYS);
  // Drops the test's own reference. With the file closed and removed as well, the bytes behind the
  // lent pointer depend on the reference in keep.
  one.reset();
  for (int fd : {w, r}) EXPECT_EQ(scratch.closeFile(fd), 0);
  EXPECT_EQ(scratch.removeFile(held("one")), 0);
  EXPECT_EQ(std::string(data, 15), "bytes in memory");
  // Bytes only a fill makes, and files outside, are not lent.
  scratch.closeFile(make("two", std::make_shared<CountedContent>("made when read")));
  // Made on the real host and not through the scratch one, so the file is outside the held names,
  // and lending it has to be refused just like bytes that do not exist yet.
  const int out = posix.openFile(dir.path() + "/outside", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(out, 0);
  EXPECT_EQ(posix.writeFile(out, "outside", 7), 7);
  EXPECT_EQ(posix.closeFile(out), 0);
  for (const std::string& path : {held("two"), dir.path() + "/outside"}) {
    const int fd = scratch.openFile(path, O_RDONLY, 0);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(scratch.lendFile(fd, sizeof buffer, changed, keepChanged), -ENOSYS) << path;
    EXPECT_EQ(scratch.closeFile(fd), 0);
  }
}

TEST_F(ScratchContent, AFailedFillLeavesTheFileAsItWas) {
  auto content = std::make_shared<CountedContent>("the promised bytes");
  content->failWith = -ENOMEM;
  const int w = make("f", content);
  const int r = scratch.openFile(held("f"), O_RDONLY, 0);
  char buffer[64];
  EXPECT_EQ(scratch.readFile(r, buffer, sizeof buffer), -ENOMEM);
  EXPECT_EQ(scratch.writeAt(w, "x", 1, 0), -ENOMEM);
  EXPECT_EQ(scratch.truncateFile(w, 3), -ENOMEM);
  // One call for each of the three failed operations: a failure is not remembered, and the next
  // operation tries again. Size, offset and CRC stay as they were, so the fourth attempt can
  // succeed.
  EXPECT_EQ(content->calls, 3);
  EXPECT_EQ(sizeOf("f"), 18u);
  EXPECT_EQ(scratch.seekFile(r, 0, SEEK_CUR), 0);
  EXPECT_TRUE(crcKnown(r));
  content->failWith = 0;
  EXPECT_EQ(scratch.readFile(r, buffer, sizeof buffer), 18);
  EXPECT_EQ(std::string(buffer, 18), "the promised bytes");
  EXPECT_EQ(content->calls, 4);
  EXPECT_EQ(scratch.closeFile(w), 0);
  EXPECT_EQ(scratch.closeFile(r), 0);

  // Bytes that are not what was promised are an I/O error, each time.
  for (std::uint64_t promised : {5u, 7u}) {
    // "sixes" has five bytes, and the promises used are 6 and 7, so neither can be kept. The
    // loop's value 5 only gives the first file its name.
    auto wrong = std::make_shared<CountedContent>("sixes", promised == 5 ? 6 : promised);
    const std::string name = "wrong" + std::to_string(promised);
    const int fd = make(name, wrong);
    // The wrong access mode is found before any content is made, which is why the count further
    // down is 2 and not 3.
    EXPECT_EQ(scratch.readAt(fd, buffer, sizeof buffer, 0), -EBADF);  // open for writing only
    const int rd = scratch.openFile(held(name), O_RDONLY, 0);
    EXPECT_EQ(scratch.readAt(rd, buffer, sizeof buffer, 0), -EIO);
    EXPECT_EQ(scratch.readAt(rd, buffer, sizeof buffer, 0), -EIO);
    EXPECT_EQ(wrong->calls, 2);
    EXPECT_EQ(sizeOf(name), wrong->size());
    EXPECT_TRUE(crcKnown(rd));
    EXPECT_EQ(scratch.closeFile(fd), 0);
    EXPECT_EQ(scratch.closeFile(rd), 0);
  }
}

TEST(ScratchSpillContent, ContentPastTheBudgetSpillsWhenMade) {
  TempDir dir;
  PosixHost posix;
  ScratchHost s(posix, dir.path(), {"TEMPDIR"}, {}, 4096);
  ASSERT_EQ(s.makeDirectory(dir.path() + "/TEMPDIR"), 0);
  const std::string bytes = pattern('k', 10000);
  auto content = std::make_shared<CountedContent>(bytes);
  const int fd = s.createWithContent(dos::kCurrentDirectory, dir.path() + "/TEMPDIR/big", 0644, content);
  ASSERT_GE(fd, 0);
  // A promised content takes nothing from the budget until it is made, although its 10000 bytes
  // are more than twice what may be held.
  EXPECT_EQ(s.bytesHeld(), 0u);
  EXPECT_EQ(readWhole(s, dir.path() + "/TEMPDIR/big", 4000), bytes);
  EXPECT_EQ(s.filesSpilled(), 1u);
  EXPECT_LE(s.bytesHeld(), 4096u);
  EXPECT_TRUE(namesOnDisk(dir.path()).empty());
  EXPECT_EQ(s.closeFile(fd), 0);
}

// ---- the work area: the host's names and the held ones ---------------------------------

void writeOnDisk(const std::string& path, const std::string& bytes) {
  // Makes the directories above the file first, so that a path such as TEMPDIR/OLD.ZIP works in an
  // empty work area. The file is then written with stdio, past every host object.
  fs::create_directories(fs::path(path).parent_path());
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

class ScratchOverlay : public ::testing::Test {
 protected:
  ScratchOverlay() {
    // What an earlier run left under the held names, and the sysop's own file.
    writeOnDisk(dir.path() + "/README.TXT", "the sysop's");
    writeOnDisk(dir.path() + "/ZAP1.LST", "left by an earlier run");
    writeOnDisk(dir.path() + "/zap2.lst", "left as well");
    writeOnDisk(dir.path() + "/Zap4.Lst", "renamed away");
    writeOnDisk(dir.path() + "/TEMPDIR/OLD.ZIP", "an old extraction");
  }
  std::unique_ptr<ScratchHost> scratchOver(dos::Host& below) {
    // The held names are given in lower case while those on disk and in the tests vary, so the
    // tests depend on held names being matched without regard to case. The host below has to
    // outlive the result.
    return std::make_unique<ScratchHost>(below, dir.path(), std::vector<std::string>{"tempdir"},
                                         std::vector<std::string>{"zap1.lst", "zap2.lst", "zap3.lst", "zap4.lst"},
                                         1 << 20);
  }
  std::string at(const std::string& name) const { return dir.path() + "/" + name; }
  std::vector<std::string> listed(dos::Host& h) {
    std::vector<std::string> names;
    EXPECT_EQ(h.listDirectory(dir.path(), names), 0);
    std::sort(names.begin(), names.end());
    return names;
  }
  // O_EXCL makes this fail if the name can already be seen through the given host, so a test
  // cannot write over a leftover by mistake.
  static void make(dos::Host& h, const std::string& path, const std::string& bytes = "held") {
    const int fd = h.openFile(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(h.writeFile(fd, bytes.data(), bytes.size()), static_cast<long>(bytes.size()));
    ASSERT_EQ(h.closeFile(fd), 0);
  }
  using Names = std::vector<std::string>;

  TempDir dir;
  PosixHost posix;
};

TEST_F(ScratchOverlay, HostNamesUnderHeldOnesStayTheHostsUntilRemoved) {
  auto s = scratchOver(posix);
  EXPECT_EQ(listed(*s), (Names{"README.TXT", "TEMPDIR", "ZAP1.LST", "Zap4.Lst", "zap2.lst"}));
  EXPECT_EQ(readWhole(*s, at("ZAP1.LST")), "left by an earlier run");
  // Moving the host's file to a name that is not held keeps it on disk and frees the held name.
  // The ZAP4.LST made next is therefore held in memory and missing from the names on disk.
  ASSERT_EQ(s->renamePath(at("Zap4.Lst"), at("kept.lst")), 0);
  make(*s, at("ZAP4.LST"));
  EXPECT_EQ(readWhole(*s, at("TEMPDIR/OLD.ZIP")), "an old extraction");
  make(*s, at("ZAP3.LST"));
  make(*s, at("new.txt"), "the host's");
  EXPECT_EQ(listed(*s),
            (Names{"README.TXT", "TEMPDIR", "ZAP1.LST", "ZAP3.LST", "ZAP4.LST", "kept.lst", "new.txt", "zap2.lst"}));
  // The difference between the two lists is exactly ZAP3.LST and ZAP4.LST, the held files. The
  // new.txt made through the same host is on disk, because its name is not a held one.
  EXPECT_EQ(namesOnDisk(dir.path()), (Names{"README.TXT", "TEMPDIR", "ZAP1.LST", "kept.lst", "new.txt", "zap2.lst"}));

  // Removed in every way the layer removes names, each is held from then on.
  ASSERT_EQ(s->removeFile(at("TEMPDIR/OLD.ZIP")), 0);
  ASSERT_EQ(s->removeDirectory(at("TEMPDIR")), 0);
  ASSERT_EQ(s->removeFile(at("ZAP1.LST")), 0);
  const int area = s->openFile(dir.path(), O_RDONLY | O_DIRECTORY, 0);
  ASSERT_GE(area, 0);
  ASSERT_EQ(s->removeFileAt(area, "zap2.lst"), 0);
  EXPECT_EQ(namesOnDisk(dir.path()), (Names{"README.TXT", "kept.lst", "new.txt"}));
  ASSERT_EQ(s->makeDirectory(at("TempDir")), 0);
  make(*s, at("TempDir/NEW.ZIP"));
  make(*s, at("zap1.lst"));
  const int fd = s->openAt(area, "ZAP2.LST", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(s->closeFile(fd), 0);
  EXPECT_EQ(namesOnDisk(dir.path()), (Names{"README.TXT", "kept.lst", "new.txt"}));
  const Names all{"README.TXT", "TempDir", "ZAP2.LST", "ZAP3.LST", "ZAP4.LST", "kept.lst", "new.txt", "zap1.lst"};
  // Held names and the host's come as one list, through the path and through the descriptor of the
  // work area alike.
  EXPECT_EQ(listed(*s), all);
  Names throughDescriptor;
  ASSERT_EQ(s->listDirectoryAt(area, throughDescriptor), 0);
  std::sort(throughDescriptor.begin(), throughDescriptor.end());
  EXPECT_EQ(throughDescriptor, all);
  Names variants;
  ASSERT_EQ(s->caseVariants(dir.path(), "Zap1.Lst", variants), 0);
  EXPECT_EQ(variants, Names{"zap1.lst"});
  ASSERT_EQ(s->caseVariants(dir.path(), "readme.txt", variants), 0);
  EXPECT_EQ(variants, Names{"README.TXT"});
  EXPECT_EQ(s->closeFile(area), 0);
}

TEST_F(ScratchOverlay, KeptNamesOverTheScratchHostFollowHeldNames) {
  auto s = scratchOver(posix);
  // Stacked on top of the scratch host, and declared after it so that it is destroyed first. All
  // changes but one go through it and have to show in its next search.
  dos::KeptNamesHost kept(*s);
  auto variants = [&](const std::string& in, const std::string& name) {
    Names out;
    EXPECT_EQ(kept.caseVariants(in, name, out), 0);
    return out;
  };
  // The first search keeps the work area's names; later ones read none.
  EXPECT_EQ(variants(dir.path(), "zap3.lst"), Names{});
  EXPECT_EQ(variants(dir.path(), "zap1.lst"), Names{"ZAP1.LST"});
  make(kept, at("Zap3.Lst"));
  EXPECT_EQ(variants(dir.path(), "ZAP3.LST"), Names{"Zap3.Lst"});
  ASSERT_EQ(kept.removeFile(at("Zap3.Lst")), 0);
  EXPECT_EQ(variants(dir.path(), "ZAP3.LST"), Names{});
  // The host's file under a held name goes, and the held one comes.
  ASSERT_EQ(kept.removeFile(at("ZAP1.LST")), 0);
  EXPECT_EQ(variants(dir.path(), "zap1.lst"), Names{});
  make(kept, at("zap1.lst"));
  EXPECT_EQ(variants(dir.path(), "ZAP1.LST"), Names{"zap1.lst"});
  ASSERT_EQ(kept.renamePath(at("zap1.lst"), at("ZAP3.LST")), 0);
  EXPECT_EQ(variants(dir.path(), "ZAP1.LST"), Names{});
  EXPECT_EQ(variants(dir.path(), "zap3.lst"), Names{"ZAP3.LST"});
  // The host's own names, made by anyone, still come through.
  writeOnDisk(at("Other.Txt"), "x");
  EXPECT_EQ(variants(dir.path(), "OTHER.TXT"), Names{"Other.Txt"});
  // Within a held directory.
  ASSERT_EQ(kept.removeFile(at("TEMPDIR/OLD.ZIP")), 0);
  ASSERT_EQ(kept.removeDirectory(at("TEMPDIR")), 0);
  EXPECT_EQ(variants(dir.path(), "TempDir"), Names{});
  ASSERT_EQ(kept.makeDirectory(at("TEMPDIR")), 0);
  EXPECT_EQ(variants(dir.path(), "TempDir"), Names{"TEMPDIR"});
  EXPECT_EQ(variants(at("TEMPDIR"), "game.zip"), Names{});
  make(kept, at("TEMPDIR/GAME.ZIP"));
  EXPECT_EQ(variants(at("TEMPDIR"), "game.zip"), Names{"GAME.ZIP"});
  ASSERT_EQ(kept.removeFile(at("TEMPDIR/GAME.ZIP")), 0);
  EXPECT_EQ(variants(at("TEMPDIR"), "game.zip"), Names{});
  EXPECT_EQ(namesOnDisk(dir.path()), (Names{"Other.Txt", "README.TXT", "Zap4.Lst", "zap2.lst"}));
}

// Counts the watches a host is asked for and asked to let go.
class WatchCountingHost : public dos::HostWrapper {
 public:
  using HostWrapper::HostWrapper;
  int watchDirectory(const std::string& path) override {
    // Counts the request and then passes it on, so the watching still works and a failed request
    // would be counted as well.
    ++watches;
    return HostWrapper::watchDirectory(path);
  }
  int unwatchDirectory(int watch) override {
    ++unwatches;
    return HostWrapper::unwatchDirectory(watch);
  }
  int watches = 0;
  int unwatches = 0;
};

TEST_F(ScratchOverlay, NamesNoLongerKeptAreLookedForOnTheHostUntilKeptAgain) {
  WatchCountingHost counting(posix);
  dos::KeptNamesHost kept(counting);
  auto variants = [&](const std::string& name) {
    Names out;
    EXPECT_EQ(kept.caseVariants(dir.path(), name, out), 0);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(variants("readme.txt"), Names{"README.TXT"});
  EXPECT_EQ(counting.watches, 1);
  // Has to give back the one watch that the first search set up. From here on each search has to
  // look at the disk again, and the count of watches may not rise.
  kept.stopKeeping();
  EXPECT_EQ(counting.unwatches, 1);
  // What changes from now on is found by the host's own search, unwatched.
  writeOnDisk(at("ReadMe.txt"), "another");
  EXPECT_EQ(variants("README.TXT"), (Names{"README.TXT", "ReadMe.txt"}));
  // Removed with the C library, past the hosts, so that a name still remembered would show up in
  // the next search.
  ASSERT_EQ(std::remove(at("README.TXT").c_str()), 0);
  EXPECT_EQ(variants("readme.TXT"), Names{"ReadMe.txt"});
  std::vector<dos::ListedName> listed;
  ASSERT_EQ(kept.listDirectoryKinds(dir.path(), listed), 0);
  EXPECT_EQ(counting.watches, 1);
  // Keeping over a host again watches again.
  kept.keepOver(counting);
  EXPECT_EQ(variants("readme.txt"), Names{"ReadMe.txt"});
  EXPECT_EQ(counting.watches, 2);
}

TEST_F(ScratchOverlay, AWatchOnTheWorkAreaReportsHeldNamesComingAndGoing) {
  auto s = scratchOver(posix);
  const int watch = s->watchDirectory(dir.path());
  ASSERT_GE(watch, 0);
  // Fetches what happened since the last call and writes it as "+name" or "-name" in the order
  // reported. A change of any other kind gets a "?", which no expectation here accepts.
  auto changes = [&] {
    std::vector<dos::DirectoryChange> all;
    EXPECT_EQ(s->directoryChanges(all), 0);
    std::vector<std::string> out;
    for (const auto& c : all) {
      EXPECT_EQ(c.watch, watch);
      const bool added = c.kind == dos::DirectoryChange::Kind::Added;
      const bool removed = c.kind == dos::DirectoryChange::Kind::Removed;
      out.push_back((added ? "+" : removed ? "-" : "?") + c.name);
    }
    return out;
  };
  EXPECT_EQ(changes(), Names{});
  make(*s, at("zap3.lst"));
  ASSERT_EQ(s->renamePath(at("zap3.lst"), at("ZAP3.LST")), 0);
  // A rename within the work area is reported as a removal and an addition, in that order, even
  // when only the case of the name differs.
  EXPECT_EQ(changes(), (Names{"+zap3.lst", "-zap3.lst", "+ZAP3.LST"}));
  // The host's directory goes (told by the host) and the held one comes, in
  // that order.
  ASSERT_EQ(s->removeFile(at("TEMPDIR/OLD.ZIP")), 0);
  ASSERT_EQ(s->removeDirectory(at("TEMPDIR")), 0);
  ASSERT_EQ(s->makeDirectory(at("TEMPDIR")), 0);
  make(*s, at("TEMPDIR/inside"));  // not in the watched directory
  EXPECT_EQ(changes(), (Names{"-TEMPDIR", "+TEMPDIR"}));
  ASSERT_EQ(s->removeFile(at("ZAP3.LST")), 0);
  EXPECT_EQ(changes(), Names{"-ZAP3.LST"});
  ASSERT_EQ(s->unwatchDirectory(watch), 0);
  // Made after the watch was given up, so this name must not be reported. Other changes may still
  // be in the list, which is why only the name is checked.
  make(*s, at("zap3.lst"));
  std::vector<dos::DirectoryChange> after;
  ASSERT_EQ(s->directoryChanges(after), 0);
  for (const auto& c : after) EXPECT_NE(c.name, "zap3.lst");
  // Held directories are not watched: their names are asked for each time.
  EXPECT_EQ(s->watchDirectory(at("TEMPDIR")), -ENOSYS);
}

TEST_F(ScratchOverlay, AFaultBelowReachesNoHeldFile) {
  FaultInjectingHost faults(posix);
  auto s = scratchOver(faults);
  // The TEMPDIR on disk belongs to the host, so it has to go while the host still works. After
  // that the name can be held, and the steps below need nothing from the host.
  ASSERT_EQ(s->removeFile(at("TEMPDIR/OLD.ZIP")), 0);
  ASSERT_EQ(s->removeDirectory(at("TEMPDIR")), 0);
  // Every operation on the host fails from now on.
  faults.failAt(1, EIO, true);
  ASSERT_EQ(s->makeDirectory(at("TEMPDIR")), 0);
  ASSERT_EQ(s->makeDirectory(at("TEMPDIR/sub")), 0);
  make(*s, at("TEMPDIR/sub/f"), "bytes");
  make(*s, at("ZAP3.LST"), "list");
  const int d = s->openFile(at("TEMPDIR/sub"), O_RDONLY | O_DIRECTORY, 0);
  ASSERT_GE(d, 0);
  HostStat st;
  EXPECT_EQ(s->statAt(d, "f", st), 0);
  EXPECT_EQ(s->renameAt(d, "f", d, "g", false), 0);
  EXPECT_EQ(readWhole(*s, at("TEMPDIR/sub/g")), "bytes");
  Names names;
  EXPECT_EQ(s->listDirectoryAt(d, names), 0);
  EXPECT_EQ(s->caseVariants(at("TEMPDIR/sub"), "G", names), 0);
  EXPECT_EQ(names, Names{"g"});
  auto content = std::make_shared<CountedContent>("made");
  const int c = s->createWithContent(d, "c", 0644, content);
  ASSERT_GE(c, 0);
  EXPECT_EQ(readWhole(*s, at("TEMPDIR/sub/c")), "made");
  EXPECT_EQ(s->setFileTimes(c, 1), 0);
  // Syncing a held file succeeds without the host below, where it would have met the fault.
  EXPECT_EQ(s->syncFile(c), 0);
  EXPECT_EQ(s->closeFile(c), 0);
  EXPECT_EQ(s->removeFileAt(d, "g"), 0);
  EXPECT_EQ(s->removeFile(at("ZAP3.LST")), 0);
  EXPECT_EQ(s->closeFile(d), 0);
  // Checked before the host's own names are used, since those are meant to fail. The two calls
  // after it then each meet the fault once, which makes the final count 2.
  EXPECT_EQ(faults.faultsInjected(), 0u);
  // The host's own names still reach it.
  EXPECT_EQ(s->statPath(at("README.TXT"), st), -EIO);
  EXPECT_EQ(s->listDirectory(dir.path(), names), -EIO);
  EXPECT_EQ(faults.faultsInjected(), 2u);
}

}  // namespace
