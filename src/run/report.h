// Reports to standard error for the person or script that started the run:
// one line each, "zapsweep: ARCHIVE: what happened, and what became of the
// archive", or "zapsweep: what happened" when no archive is concerned. The
// run log keeps its own lines; these never go there.
#pragma once

#include <string>

namespace run {

void reportArchive(const std::string& archive, const std::string& what);
void report(const std::string& what);
// Reports the archive in hand, by its DOS path; the closing report of the
// archive then adds no line of its own.
void reportCurrentArchive(const std::string& what);
// A line as it is, without the program's name: the hint after a usage error.
void reportHint(const std::string& line);

}  // namespace run
