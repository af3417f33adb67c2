// Entries of the target directory that are named like archives but are not
// archives the run may rebuild: names DOS cannot tell apart, files that are not
// regular, links, and names no DOS name or list line can hold. Each row runs
// the whole program over a board holding such entries beside one ordinary
// archive. The run must end by itself (a FIFO must never be waited on), leave
// every entry concerned as it was (same inode, same bytes), name each on
// standard error, and still clean the ordinary archive.
//
// Some of these reach the archive name list and are refused by the check
// before the listing, with the error trap's lines in the log; the others never
// reach the list and are named at start-up only.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>

#include "support/board.h"
#include "support/run_program.h"
#include "support/temp_drive.h"
#include "support/zip_reader.h"

namespace {

namespace fs = std::filesystem;

using testing_support::readArchive;
using testing_support::runZapsweep;
using testing_support::WorkAreaFiles;
using testing_support::writeArchive;
using testing_support::writeWorkArea;

// What a host entry is, as far as a run could change it.
struct EntryState {
  mode_t type = 0;
  ino_t inode = 0;
  std::string bytes;  // a regular file's content; a link's target
  bool operator==(const EntryState&) const = default;
};

// Every entry below a host directory, links not followed.
std::map<std::string, EntryState> snapshot(const std::string& top) {
  std::map<std::string, EntryState> entries;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    EntryState e;
    e.type = st.st_mode & S_IFMT;
    e.inode = st.st_ino;
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      e.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      if (n > 0) e.bytes.assign(target, static_cast<std::size_t>(n));
    }
    entries[path.substr(top.size())] = e;
  }
  return entries;
}

void makeSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  ::close(fd);
}

// An archive with an advertisement in it, so that leaving it as it was is
// seen to be a choice.
void writeAdArchive(const std::string& hostPath) {
  writeArchive(hostPath, {{"KEEP.TXT", "keep me\r\n"}, {"OASIS.NFO", "ad\r\n"}});
}

struct NameCase {
  const char* name;
  // Makes the entries concerned in FILES (host path given), and anything
  // beside them in OTHER.
  std::function<void(const TempDrive&)> make;
  // The reports expected on standard error, without "zapsweep: "; "{HOST}"
  // stands for the host path of FILES.
  std::vector<std::string> reports;
  // The names that reach the archive name list, and so are refused with the
  // error trap's lines after their " was found and listed".
  std::vector<std::string> listed;
};

std::string replaceHost(std::string text, const std::string& host) {
  const std::size_t at = text.find("{HOST}");
  if (at != std::string::npos) text.replace(at, 6, host);
  return text;
}

std::vector<std::string> reportLines(const std::string& errorOutput) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < errorOutput.size()) {
    std::size_t end = errorOutput.find('\n', pos);
    if (end == std::string::npos) end = errorOutput.size();
    const std::string line = errorOutput.substr(pos, end - pos);
    if (line.rfind("zapsweep: ", 0) == 0) lines.push_back(line.substr(10));
    pos = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A name DOS cannot hold but the list can: listed, then refused by the check.
NameCase listedBadName(const char* label, const std::string& name, const std::string& fault) {
  return {label, [name](const TempDrive& d) { writeAdArchive(d.hostPath("FILES") + "/" + name); },
          {"{HOST}/" + name + ": its name holds " + fault + ", which no DOS name holds; left as it was"},
          {name}};
}

// A name no list line can hold: never listed, named at start-up.
NameCase unlistedBadName(const char* label, const std::string& name, const std::string& shown,
                         const std::string& fault) {
  return {label, [name](const TempDrive& d) { writeAdArchive(d.hostPath("FILES") + "/" + name); },
          {shown + ": its name holds " + fault + ", which no DOS name holds; left as it was"},
          {}};
}

TEST(ArchiveNames, EntriesThatAreNotSoundArchivesAreLeftAndReported) {
  const std::vector<NameCase> cases = {
      {"two names of one DOS name",
       [](const TempDrive& d) {
         writeAdArchive(d.hostPath("FILES/GAME.ZIP"));
         writeAdArchive(d.hostPath("FILES/game.zip"));
       },
       {"C:\\FILES\\GAME.ZIP: game.zip has the same DOS name; both left as they were",
        "C:\\FILES\\game.zip: GAME.ZIP has the same DOS name; both left as they were"},
       {"GAME.ZIP", "game.zip"}},
      {"three names of one DOS name",
       [](const TempDrive& d) {
         writeAdArchive(d.hostPath("FILES/GAME.ZIP"));
         writeAdArchive(d.hostPath("FILES/Game.Zip"));
         writeAdArchive(d.hostPath("FILES/game.zip"));
       },
       {"C:\\FILES\\GAME.ZIP: Game.Zip and game.zip have the same DOS name; all left as they were",
        "C:\\FILES\\Game.Zip: GAME.ZIP and game.zip have the same DOS name; all left as they were",
        "C:\\FILES\\game.zip: GAME.ZIP and Game.Zip have the same DOS name; all left as they were"},
       {"GAME.ZIP", "Game.Zip", "game.zip"}},
      {"an archive beside a directory of its DOS name",
       [](const TempDrive& d) {
         writeAdArchive(d.hostPath("FILES/GAME.ZIP"));
         d.makeDirectory("FILES/game.zip");
       },
       {"C:\\FILES\\GAME.ZIP: game.zip has the same DOS name; both left as they were",
        "C:\\FILES\\game.zip: not a regular file (a directory); left as it was"},
       {"GAME.ZIP"}},
      {"a FIFO",
       [](const TempDrive& d) { ASSERT_EQ(::mkfifo(d.hostPath("FILES/H.ZIP").c_str(), 0600), 0); },
       {"C:\\FILES\\H.ZIP: not a regular file (a FIFO); left as it was"},
       {"H.ZIP"}},
      {"a socket", [](const TempDrive& d) { makeSocket(d.hostPath("FILES/S.ZIP")); },
       {"C:\\FILES\\S.ZIP: not a regular file (a socket); left as it was"},
       {"S.ZIP"}},
      {"a directory",
       [](const TempDrive& d) { d.writeFile("FILES/X.ZIP/INSIDE.TXT", "inside\r\n"); },
       {"C:\\FILES\\X.ZIP: not a regular file (a directory); left as it was"},
       {}},
      {"a symbolic link to an archive",
       [](const TempDrive& d) {
         writeAdArchive(d.hostPath("OTHER/REAL.ZIP"));
         ASSERT_EQ(::symlink("../OTHER/REAL.ZIP", d.hostPath("FILES/L.ZIP").c_str()), 0);
       },
       {"C:\\FILES\\L.ZIP: a symbolic link, which is never followed; left as it was"},
       {}},
      {"an archive of two hard links",
       [](const TempDrive& d) {
         writeAdArchive(d.hostPath("FILES/HARD.ZIP"));
         d.makeDirectory("OTHER");
         ASSERT_EQ(::link(d.hostPath("FILES/HARD.ZIP").c_str(), d.hostPath("OTHER/COPY.ZIP").c_str()), 0);
       },
       {"C:\\FILES\\HARD.ZIP: has 2 hard links, which a rebuild would part; left as it was"},
       {"HARD.ZIP"}},
      unlistedBadName("a comma", "A,B.ZIP", "C:\\FILES\\A,B.ZIP", "a comma"),
      unlistedBadName("a quote", "Q\"Q.ZIP", "{HOST}/Q\"Q.ZIP", "a quote"),
      unlistedBadName("a tab", "T\tT.ZIP", "{HOST}/T\\x09T.ZIP", "a tab"),
      unlistedBadName("a line end", "N\nN.ZIP", "{HOST}/N\\x0AN.ZIP", "a line end"),
      unlistedBadName("a leading blank", " LEAD.ZIP", "C:\\FILES\\ LEAD.ZIP", "a blank at its start"),
      listedBadName("a star", "ST*R.ZIP", "a \"*\""),
      listedBadName("a question mark", "Q?.ZIP", "a \"?\""),
      listedBadName("a bar", "P|P.ZIP", "a \"|\""),
      listedBadName("a greater-than sign", "G>G.ZIP", "a \">\""),
      listedBadName("a backslash", "B\\S.ZIP", "a backslash"),
  };

  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    WorkAreaFiles files;
    files.nameSignatures = "OASIS.NFO\r\n";
    writeWorkArea(drive, files);
    drive.makeDirectory("OTHER");
    writeAdArchive(drive.hostPath("FILES/PLAIN.ZIP"));
    c.make(drive);
    auto before = snapshot(drive.root());
    before.erase("/FILES/PLAIN.ZIP");

    // A run that waits on a FIFO is let go by opening the FIFO's other end,
    // and fails the row.
    auto running = std::async(std::launch::async, [&drive] { return runZapsweep(drive.root()); });
    bool hung = false;
    while (running.wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
      hung = true;
      const int fd = ::open(drive.hostPath("FILES/H.ZIP").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
    const auto run = running.get();
    EXPECT_FALSE(hung);
    EXPECT_TRUE(run.exitStatus >= 0 && run.exitStatus < 128) << run.exitStatus << "\n" << run.output;

    const std::string log = drive.readFile("ZAPSWEEP/RUN.LOG");
    EXPECT_NE(log.find("ZAPSWEEP finished on "), std::string::npos) << log;
    for (const std::string& name : c.listed) {
      EXPECT_NE(log.find(name + " was found and listed\r\n**** An error occured with the above file\r\n"),
                std::string::npos)
          << name << "\n" << log;
    }

    auto after = snapshot(drive.root());
    after.erase("/FILES/PLAIN.ZIP");
    for (const auto& [path, state] : before) {
      if (path.rfind("/FILES/", 0) != 0 && path.rfind("/OTHER/", 0) != 0) continue;
      if (after.count(path) == 0) {
        ADD_FAILURE() << path << " is gone";
        continue;
      }
      EXPECT_TRUE(after.at(path) == state) << path << " changed";
    }
    for (const auto& [path, state] : after) {
      if (path.rfind("/FILES/", 0) == 0) {
        EXPECT_TRUE(before.count(path)) << path << " is new";
      }
    }

    std::vector<std::string> expected;
    for (const std::string& line : c.reports) expected.push_back(replaceHost(line, drive.hostPath("FILES")));
    // Each one counts as not cleaned, beside PLAIN.ZIP.
    const std::size_t left = expected.size();
    expected.push_back(std::to_string(left) + " of " + std::to_string(left + 1) +
                       " archives could not be cleaned; see C:\\ZAPSWEEP\\RUN.LOG (" +
                       drive.hostPath("ZAPSWEEP/RUN.LOG") + ")");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reportLines(run.errors), expected) << run.errors;
    EXPECT_EQ(run.exitStatus, 1);

    const auto plain = readArchive(drive.hostPath("FILES/PLAIN.ZIP"));
    EXPECT_EQ(plain.names, std::vector<std::string>{"KEEP.TXT"});
    EXPECT_FALSE(drive.exists("ZAPSWEEP/TEMPDIR"));
  }
}

}  // namespace
