// Helper threads that read the archives a run will come to and decode their
// members ahead of it, so that the extraction finds them checked.
//
// The run itself stays one sequence: it names the archives in the order it
// will take them, and the extraction of each asks for what the helpers made
// of it, waiting for it if need be. What they made is used only when the
// archive is still the very file they read (device, inode, size, mtime and
// ctime), entry by entry only where the entry is the one they decoded, and
// only as far as they found it whole: any member they could not check is
// decoded by the extraction itself, which then says what is wrong with it.
// So the log, the screen and every message are those of a run without them.
//
// The helpers read through a host of their own, straight from the files;
// they write nothing, and they stop signals to let the run's thread take
// them. They keep a few archives ahead at most, within a bound of memory;
// a large archive they leave to the extraction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/archiver/commit.h"
#include "outside/archiver/host_source.h"
#include "outside/archiver/zip_directory.h"
#include "textio/values.h"

namespace archiver {

// What the helpers made of one member.
struct PreparedMember {
  // The entry they decoded, to be compared with the extraction's own.
  std::uint64_t dataOffset = 0;
  std::uint64_t compressedSize = 0;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
  bool checked = false;  // decoded whole, its size and CRC-32 as the entry says
  bool held = false;     // `bytes` are its bytes
  std::string bytes;
  // Its first values, when the helpers were asked to table them (see
  // ValueTabling); an empty table when not.
  textio::ValueTable values;
};

struct PreparedArchive {
  PreparedArchive() = default;
  ~PreparedArchive();
  PreparedArchive(const PreparedArchive&) = delete;
  PreparedArchive& operator=(const PreparedArchive&) = delete;

  FileIdentity identity;
  std::vector<PreparedMember> members;  // by entry index; empty when unread
  // The member `index` when it was checked and is the entry `entry`.
  const PreparedMember* checkedMember(std::size_t index, const ZipEntry& entry) const;

  // The archive's own descriptor, still open, and its bytes (identity.size of
  // them), as the helper read them: an archive of at most kKeptArchiveSize is
  // kept so, for the run to take over once it has found the very file under
  // its name, instead of opening and reading it again. Taking them leaves -1
  // and nullptr; what is never taken is closed when the archive goes.
  struct Kept {
    int fd = -1;
    std::unique_ptr<unsigned char[]> bytes;
    // libzip's view of the bytes with its consistency check, as the run opens
    // one first, opened by the helper; or the text of why it could not be.
    // After the bytes, which it reads, so that it goes before them.
    bool viewOpened = false;
    std::unique_ptr<zip_t, ZipDiscard> checkedView;
    std::string checkedViewError;
    // The helper's reading of the directory of the bytes, when it read one.
    bool directoryRead = false;
    ZipDirectory directory;
  };
  // The descriptor and the bytes, once; empty when there are none.
  Kept takeKept() const;
  // Keeps them (the helper that read the archive).
  void keep(Kept kept) { kept_ = std::move(kept); }

 private:
  // Taken by the run's one thread, once the helpers are done with it.
  mutable Kept kept_;
};

// The largest archive whose descriptor and bytes the helpers keep.
inline constexpr std::uint64_t kKeptArchiveSize = 1u << 20;

// The largest member whose bytes the helpers keep for the extraction.
inline constexpr std::uint64_t kPreparedMemberSize = 64u << 10;

// What the helpers work out from the members they keep, for the run's reading
// of them as text: the table of the first `values` values, cut to `limit`
// characters (textio::tableValues), of each member whose stored (compressed)
// size is below `belowStoredSize` bytes. Nothing for 0 values.
struct ValueTabling {
  std::size_t values = 0;
  std::size_t limit = 0;
  std::uint64_t belowStoredSize = 0;
};

// Starts `jobs - 1` helpers on the archives at these host paths, in the order
// the run takes them; none for fewer than 2 jobs, nor while helpers run.
void startReadAhead(std::vector<std::string> hostPaths, unsigned jobs, ValueTabling tabling = {});
// What the helpers made of the archive at `hostPath` when it is the next (or
// a later) one named and still the file `identity`; nullptr otherwise. Waits
// for the helpers. Archives named before it are dropped.
std::shared_ptr<const PreparedArchive> preparedArchive(const std::string& hostPath, const FileIdentity& identity);
// Hands what the run is done with (most of it made by the helpers, whose
// memory it is) to a helper to let go of, or lets it go now when none runs.
// Its destruction must touch no host.
void letHelpersRelease(std::shared_ptr<void> leftovers);
// Stops the helpers, waits for them and drops what they made.
void stopReadAhead();

// The jobs ZAPSWEEP_JOBS asks for (at least 1), or a few where the machine
// has the cores.
unsigned readAheadJobs();

}  // namespace archiver
