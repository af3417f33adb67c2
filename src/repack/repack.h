// Rebuilding the archive from the cleaned work directory.
//
// The archive as found is moved aside as zapwork.zip in the target directory
// while the archiver writes the rebuilt one. The old archive is deleted only
// when this run moved it aside and the rebuilt archive stands under the
// archive's name as a complete ZIP; otherwise it goes back under its own name
// and the failure goes to the error trap. Before the move the work area
// records in zapwork.jnl which archive zapwork.zip holds, so that a run cut
// short at any moment loses nothing: the next start-up settles it.
#pragma once

namespace repack {

inline constexpr const char* kJournalFile = "\\ZAPSWEEP\\zapwork.jnl";

// Work area current: zapcut.lst created empty and left open as file 6.
void startExclusionList();
// "avextra.txt" written to file 6, which is closed.
void finishExclusionList();
// TEMPDIR current: copies the house advert file in, moves the old archive
// aside, runs the archiver, makes the work area current and settles the old
// archive. A rebuilt archive that is missing is "File not found", one that is
// not a complete ZIP (it is removed) "Path/File access error"; the old
// archive is back under its own name in both cases.
void repackArchive();
// Start-up, after the run log is open: an old archive that a cut-short run
// left moved aside goes back under its own name when that name is missing or
// holds no complete ZIP, and is deleted when the rebuilt archive is complete;
// then the journal is deleted.
void recoverInterruptedRepack();
// A dry run's start-up, in place of the recovery: tells on standard error, one
// line each, what recoverInterruptedRepack would settle (the journal and the
// zapwork.zip it names, the commit record and the names it holds), and
// changes nothing.
void reportInterruptedRepack();

}  // namespace repack
