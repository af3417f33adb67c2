// Numbered open files, as the program's Parts use them: a number names one open
// file at a time. Files are buffered, unless writeThrough() is asked for; every
// byte written is in the file once it is closed, and closeAllFiles() runs at
// every end of the program.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dos/drive.h"

namespace dos {

enum class OpenMode {
  Input,   // text reading
  Output,  // text writing: created, or emptied when it exists
  Append,  // text appending: created when missing; writing starts after the
           // last byte, or at the first character 26 among the last 128 bytes
  Binary,  // binary reading; a missing file is "File not found" (never created)
};

inline constexpr int kMaxFileNumber = 15;

// Opens a file under a number from 1 to kMaxFileNumber. Failures: a number out
// of range "Bad file name or number"; a number already open "File already
// open"; an empty name "Bad file name or number"; and the kinds of the DOS
// layer (missing file, missing directory, read-only file for writing, ...).
void openFile(int number, const std::string& dosPath, OpenMode mode);
// Closes a file; a number that is not open is left alone.
void closeFile(int number);
void closeAllFiles();
bool isOpen(int number);
// "Bad file name or number" when the number is not open.
OpenMode modeOf(int number);

// Reading (Input or Binary): the next byte without consuming it, or -1 at the
// end of the file.
int peekByte(int number);
// The same for the end test: nullopt, with nothing read, for a file open
// for writing.
std::optional<int> peekByteIfReading(int number);
// The same for the test of a reading loop, in one look at the file:
// kNotReadable, with nothing read and nothing raised, for a number that is
// not open or whose reading failed on the host (readFailed()); kOpenForWriting,
// with nothing read, for a file open for writing; otherwise peekByte()'s
// answer, with its failures.
inline constexpr int kNotReadable = -2;
inline constexpr int kOpenForWriting = -3;
int peekByteForLoop(int number);
// The next byte, consumed, or -1 at the end of the file.
int readByte(int number);
// Up to `size` bytes; returns how many were read (0 at the end).
std::size_t readBytes(int number, char* buffer, std::size_t size);
// For a reader that takes many bytes one at a time: the bytes of the file's
// buffer not yet taken, read from the host when none are left (none at the
// end of the file). takeBytes() marks the first `count` of them taken; the
// bytes stay valid until then.
struct ReadWindow {
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
};
ReadWindow peekWindow(int number);
void takeBytes(int number, std::size_t count) noexcept;
// For a file open for Input whose bytes the host lent (see Host::lendFile),
// a value of the table of values of the content they belong to
// (FileContent::valueTable) found and taken in one operation: the window is
// read as peekWindow() reads it, `find` is asked with the table, where the
// file is in that content and how many of its bytes from there the window
// shows, and answers how many of them the value that begins there takes (0
// for none); those bytes are taken and true returned. False, with nothing
// taken: for a number that is not open or not open for Input (nothing read,
// nothing raised), for a file that reads otherwise, at its end, or whose
// content has no table, and where `find` answers 0.
using LentValueFinder = std::size_t (*)(const textio::ValueTable& table, std::uint64_t offset, std::size_t available,
                                        void* context);
bool takeLentValue(int number, LentValueFinder find, void* context);

// Writing (Output or Append).
void writeBytes(int number, std::string_view bytes);
// From now on each writeBytes() to this file goes to the host at once, as one
// host write when the host takes it whole, so that it is in the file even if
// the process is killed right after. Nothing is flushed to disk by it.
// "Bad file mode" for a file open for reading.
void writeThrough(int number);
// Sends what is buffered to the host and asks the host to put it on disk.
void syncFile(int number);

// Whether a read on this file has failed on the host: a reading loop over it
// ends instead of repeating the failure.
bool readFailed(int number);

// Whole files, for the command interpreter and for the checks the program
// makes of the operator's files; they take no file number.
// The whole of a file (the failures of opening it for binary reading).
std::string readWholeFile(const std::string& dosPath);
// Reads a file from its start, handing it to `block` a block at a time until
// its end or until `block` returns false; `block` must not raise. The file is
// closed on every way out. Failures: those of opening it for binary reading,
// and of reading it.
void readFileInBlocks(const std::string& dosPath, const std::function<bool(std::string_view)>& block);
// Writes a file as Output does, or adds to it as Append does.
void writeWholeFile(const std::string& dosPath, std::string_view bytes, bool append);
// The same for a name resolved a moment ago (resolvePath()), without
// resolving it again.
void writeWholeFile(const ResolvedPath& path, const std::string& dosPath, std::string_view bytes, bool append);
// Copies a file byte for byte onto a file name, keeping its modification
// time: a missing source "File not found", a read-only target "Path/File
// access error". A copy that fails part way leaves no target behind.
void copyFile(const std::string& fromDosPath, const std::string& toDosPath);
// The same for two names resolved a moment ago (resolvePath()), without
// resolving them again.
void copyFile(const ResolvedPath& from, const std::string& fromDosPath, const ResolvedPath& to,
              const std::string& toDosPath);

}  // namespace dos
