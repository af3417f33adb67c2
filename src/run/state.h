// The program-wide run state: the configuration, the counters, the signature
// lists, the listing fields, the current archive and member, and the ad flag.
// Every part of the program reads and writes these values in its turn; nothing
// else is passed between the parts but these values and the work area's files.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace run {

// Fixed file numbers.
inline constexpr int kArchiveListFile = 1;  // also zapsweep.cfg and each signature list
inline constexpr int kListingFile = 2;      // filelist.zap
inline constexpr int kTextMemberFile = 3;
inline constexpr int kExecutableMemberFile = 4;
inline constexpr int kRunLogFile = 5;
inline constexpr int kExclusionFile = 6;  // also the label files
inline constexpr int kDirectoryListFile = 7;
inline constexpr int kSingleDirectoryFile = 8;

struct SignatureList {
  float count = 0;
  std::vector<std::string> entries;  // entry i is entries[i - 1]
};

struct RunState {
  // Asked for on the command line: a run that changes nothing on the board.
  bool dryRun = false;

  // The configuration, as read.
  std::string targetDirectory;      // value 1
  std::string runLogPath;           // value 2
  std::string executableSizeLimit;  // value 3
  std::string unusedValue;          // value 4
  std::string textSizeLimit;        // value 5

  float archiveTotal = 0;
  float archiveNumber = 0;
  std::string currentArchive;

  SignatureList textSignatures;
  SignatureList executableSignatures;
  SignatureList nameSignatures;
  SignatureList volumeSignatures;

  // The listing fields 0 to 8; field 8 after name correction is the current member.
  std::array<std::string, 9> listingFields;
  std::string listingLine;
  float endOfListing = 0;

  float adFlag = 0;

  // The volume label guard.
  std::string labelValue = "MISSING_VOL";
  std::string readLabel;
  float matchFlag = 0;

  // Whether TEMPDIR was made and entered for the archive in hand; when not,
  // nothing is extracted into, pruned in or rebuilt from the work area.
  bool workDirectoryReady = false;
  // Whether this run moved the archive in hand aside as zapwork.zip (only
  // when an outside interpreter rebuilds it).
  bool archiveMovedAside = false;
  // Whether the archive in hand brought a file of its own at the house
  // advert's place in TEMPDIR; it is kept, and the advert is not copied.
  bool archiveHoldsAdvertName = false;

  // One run at a time: whether this run holds the work area's lock, and the
  // DOS path of a directory that another run holds (empty when none does).
  bool workAreaLocked = false;
  std::string lockedElsewhere;
  // Whether start-up has saved the work drive's label, so that an end
  // before the finish can give it back.
  bool driveLabelSaved = false;
  // Whether the rebuild of the archive in hand has begun: a stop after that
  // leaves it as its rebuild left it, a stop before it leaves it as found.
  bool rebuildBegun = false;

  // Why the archive in hand is left as it was, as its report on standard
  // error says it; empty once the archive check has found it sound.
  std::string archiveFault;
  // Entries of the target directory named like archives that the archive
  // name list could not hold; each is reported on standard error.
  int archivesLeft = 0;

  // What a failure counts against: start-up, the archive in hand, or the
  // finish, whose clean-up of the run's own scratch counts against nothing.
  enum class Phase { StartUp, Archive, Finish };
  Phase phase = Phase::StartUp;
  // Whether the error trap was entered during start-up.
  bool startUpFailed = false;
  // The first failure met while the archive in hand was current (empty when
  // none), and how many more came after it.
  std::string archiveFailure;
  int laterArchiveFailures = 0;
  // Whether a line on standard error has told of the archive in hand; then
  // the closing report of the archive adds none.
  bool archiveReported = false;
  // Whether the rebuild put a new archive under the name of the one in hand.
  bool archiveReplaced = false;
  // How many archives of the list met a failure while they were current.
  int archivesFailed = 0;
  // Whether standard error has told why the run is to end as a fatal error.
  bool fatalExplained = false;

  // What the run found to change, for a dry run's closing line: members whose
  // deletion was logged in the archives a rebuild would replace, and in the
  // archive in hand; the archives a rebuild would replace, and of those the
  // ones that would change for their advertising volume label alone.
  int membersDeleted = 0;
  int membersDeletedHere = 0;
  bool labelWasAdvert = false;  // the archive in hand's
  int archivesChanged = 0;
  int archivesChangedForLabel = 0;
};

inline RunState& state() {
  static RunState runState;
  return runState;
}

// The directory of the work area that each archive is extracted into, packed
// from and emptied: TEMPDIR. A dry run has one of its own, DRYTEMP, so that it
// never removes or fills a TEMPDIR that a run cut short left behind.
std::string workDirectoryName();
// Its DOS path from the drive root, \ZAPSWEEP\TEMPDIR.
std::string workDirectoryPath();
// The volume report that start-up saves the drive's label in: zapsave.vol, or
// zapdry.vol for a dry run, which never overwrites nor deletes a report that a
// real run cut short left for the next one.
std::string savedLabelReport();
// The current member: listing field 8.
inline const std::string& currentMember() { return state().listingFields[8]; }

}  // namespace run
