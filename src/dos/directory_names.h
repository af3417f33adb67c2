// The names of host directories that the layer has read to find a name
// without regard to case, kept so that the next such search in the same
// directory reads nothing but the host's change notices.
//
// KeptNamesHost is a host over another one: every operation goes to that
// one, but caseVariants() and listDirectoryKinds() answer from the kept names
// (with each name's kind, where the host told it). host() is one of these
// over the installed host, so the faults a FaultInjectingHost injects land on
// the reading and the watching underneath.
//
// A directory is kept once it is watched (Host::watchDirectory; the watch goes
// on before the directory is read, so that no change after the reading is
// missed) and is brought up to date from the changes the host reports, made by
// whoever made them. When the host cannot say what changed, or says that
// changes were lost (a queue overflow), everything kept is dropped and the
// directories are read again. At most a few dozen directories are kept; the
// others are read each time.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dos/host.h"

namespace dos {

class KeptNamesHost : public HostWrapper {
 public:
  explicit KeptNamesHost(Host& inner) : HostWrapper(inner) {}

  int caseVariants(const std::string& dir, const std::string& name, std::vector<std::string>& out) override;
  int listDirectoryKinds(const std::string& path, std::vector<ListedName>& out) override;

  // Keeps names over another host from now on, forgetting those kept.
  void keepOver(Host& inner);
  // Forgets every kept directory.
  void forget();
  // Lets every watch go and keeps no names from now on (until keepOver):
  // for the end of a run, when few names are still looked for. A watch let
  // go some time before the host's notices are closed costs the close
  // nothing; one let go by the close makes it wait for the kernel.
  void stopKeeping();

 private:
  struct Kind {
    FileType type = FileType::Other;
    bool known = false;
  };
  struct Directory {
    int watch = -1;
    // Every name with its kind, filed under its upper-case form.
    std::unordered_map<std::string, std::map<std::string, Kind>> byFolded;
  };
  void forgetNamesOf(const std::string& hostDir);
  bool refresh();
  // The kept directory `hostDir`, up to date; nullptr when it is not kept.
  Directory* kept(const std::string& hostDir);
  // Watches and reads `hostDir` to keep it; nullptr when it cannot be kept
  // (`error` then holds a failure of the reading, or 0).
  Directory* keep(const std::string& hostDir, int& error);

  bool keeping_ = true;
  std::map<std::string, Directory> names_;  // by host directory
  std::map<int, std::string> watched_;      // watch number -> host directory
  // A kept directory's names put in order for a listing, kept for its room.
  std::vector<std::pair<const std::string*, Kind*>> inOrder_;
  // The host's change notices as refresh() takes them, kept for their room.
  std::vector<DirectoryChange> changes_;
};

// Forgets every directory that host() keeps (a drive mounted, another host
// installed).
void forgetDirectoryNames();
// host() keeps no more names for the rest of the run, and lets its watches go.
void stopKeepingDirectoryNames();

// A name with its ASCII letters in upper case.
std::string foldedName(const std::string& name);

}  // namespace dos
