#include "outside/archiver/dos_paths.h"

#include "dos/drive.h"
#include "dos/failure.h"

namespace archiver {

bool resolveNamedPath(const std::string& dosPath, NamedPath& out, std::string& error) {
  try {
    // The layer's own answer, taken in before anything resolves again.
    const dos::ResolvedPath& resolved = dos::resolveInPlace(dosPath);
    out.dosPath = dos::dosPathOf(resolved);
    out.hostPath = resolved.hostPath;
    out.exists = resolved.exists;
    out.isDirectory = resolved.isDirectory;
    out.stat = resolved.stat;
    return true;
  } catch (const dos::Failure& failure) {
    // The archivers are outside programs: a name the DOS layer refuses is
    // their message, not a failure of the program that started them.
    out.dosPath = dosPath;
    out.hostPath.clear();
    out.exists = false;
    out.isDirectory = false;
    out.stat = dos::HostStat{};
    error = dos::messageText(failure.kind());
    return false;
  }
}

bool resolveCurrentDirectory(NamedPath& out, std::string& error) {
  return resolveNamedPath(dos::currentDirectory(), out, error);
}

}  // namespace archiver
