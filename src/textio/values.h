// The text file and value rules every part of the program reads and writes by.
//
// A value ends at a comma or at the end of its line (CR, or CR LF); blanks in
// front of it are skipped, a double-quoted value keeps its commas, a line feed
// alone does not end a line and is dropped, character 26 ends the file.
// Positions count from 1. Failures are raised as dos::Failure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/files.h"

namespace textio {

inline constexpr std::size_t kMaxTextLength = 32767;

// The next value of a file opened for reading (dos::OpenMode::Input).
// "Input past end of file" when nothing is left (or the file is open for
// writing); "Bad file mode" on a binary file; "Bad file name or number" when
// the number is not open.
std::string readValue(int fileNumber);
// The first `limit` characters of the next value into `value`, read as
// readValue() reads it, with the same failures (`value` then holds what was
// read of it), and without holding the rest of it.
inline void readValuePrefix(int fileNumber, std::size_t limit, std::string& value);
// Reads the next value as readValue() does, with the same failures, and
// passes over it without keeping it.
inline void skipValue(int fileNumber);

// The first values of a text, read from its bytes ahead of time as the
// functions above read them from a file holding those bytes: where each ends
// and its first `limit` characters, as readValuePrefix() leaves them. Only
// values whose reading does not fail are tabled. skipValue() and
// readValuePrefix() on a file whose host lent it the very bytes of a content
// with a table (dos::FileContent::valueTable) take the values from the table.
struct ValueTable {
  std::size_t limit = 0;
  // Value i ends at ends[i]; the first begins at 0, every other where the one
  // before it ends.
  std::vector<std::uint32_t> ends;
  std::vector<std::uint32_t> prefixEnds;  // where value i's prefix ends in `prefixes`
  std::string prefixes;
  std::string_view prefix(std::size_t index) const;
  std::size_t bytesHeld() const;
};
// The table of the first `most` values of `bytes`, cut to `limit` characters.
ValueTable tableValues(std::string_view bytes, std::size_t most, std::size_t limit);

// Whether no value is left: no byte, or character 26 next. Consumes nothing.
bool atEnd(int fileNumber);
// The end-of-file mark: no value is read past it.
inline constexpr int kEndOfFileMark = 26;
// Whether a byte read (-1 at the end of the file) leaves no value to read.
inline bool endsText(int byte) { return byte < 0 || byte == kEndOfFileMark; }

namespace detail {
// For dos::takeLentValue(): the length of the table's value that begins
// where the file is, when the file's window holds it whole; 0 for none.
std::size_t tabledLength(const ValueTable& table, std::uint64_t offset, std::size_t available, void*);
// The same for a table whose values are cut to the length asked (a
// PrefixAsked), whose prefix is then left in place of the text asked for.
struct PrefixAsked {
  std::string& prefix;
  std::size_t limit;
};
std::size_t tabledPrefix(const ValueTable& table, std::uint64_t offset, std::size_t available, void* asked);
// The readings of a value that no table answers for.
void readUntabledPrefix(int fileNumber, std::size_t limit, std::string& value);
void skipUntabled(int fileNumber);
[[noreturn]] void failEndTestOnWriting();
}  // namespace detail

// Most values are taken from a table (see ValueTable); only a file open for
// Input answers from one, and any other is read, and refused, as it comes.
inline void readValuePrefix(int fileNumber, std::size_t limit, std::string& value) {
  detail::PrefixAsked asked{value, limit};
  if (!dos::takeLentValue(fileNumber, detail::tabledPrefix, &asked)) {
    detail::readUntabledPrefix(fileNumber, limit, value);
  }
}

inline void skipValue(int fileNumber) {
  if (!dos::takeLentValue(fileNumber, detail::tabledLength, nullptr)) detail::skipUntabled(fileNumber);
}

// For the test of a reading loop, in one look at the file: nullopt, with
// nothing read and nothing raised, when the number is not open or a read on
// it failed on the host (dos::readFailed()); otherwise !atEnd(), with its
// failures.
inline std::optional<bool> valueLeft(int fileNumber) {
  const int next = dos::peekByteForLoop(fileNumber);
  if (next == dos::kNotReadable) return std::nullopt;
  if (next == dos::kOpenForWriting) detail::failEndTestOnWriting();
  return !endsText(next);
}
// The text, then CR LF, in one piece. "Bad file mode" on a file open for reading.
void writeTextLine(int fileNumber, std::string_view text);

// A text read as a number (hexadecimal &H, octal &O or &digit, exponent E or
// D, blanks inside ignored); 0 when it does not begin with a number.
// "Overflow" when the value does not fit a double.
double readNumber(std::string_view text);
// readNumber without the "Overflow" failure: a value too large for a double
// reads as infinite. For telling what a text reads as before it is used.
double readNumberUnchecked(std::string_view text);

// Characters p to p + n - 1, as far as they exist; p below 1 or n below 0 is
// "Illegal function call".
std::string takeChars(std::string_view text, double position, double count);
std::string firstChars(std::string_view text, double count);
std::string lastChars(std::string_view text, double count);

// A number used as a position, an index or a count: rounded to the nearest
// whole number, ties to even.
long roundToWhole(double value);

// Whether the last character of a text is c (false for the empty text).
bool endsWithChar(std::string_view text, char c);

}  // namespace textio
