#include "textio/values.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dos/ascii.h"
#include "dos/failure.h"
#include "dos/files.h"

namespace textio {
namespace {

constexpr int kCR = 13;
constexpr int kLF = 10;

using dos::FailureKind;

void requireReadable(int fileNumber) {
  switch (dos::modeOf(fileNumber)) {
    case dos::OpenMode::Input: return;
    case dos::OpenMode::Binary: dos::fail(FailureKind::BadFileMode, "text read on a binary file");
    case dos::OpenMode::Output:
    case dos::OpenMode::Append: dos::fail(FailureKind::InputPastEndOfFile, "read on a file open for writing");
  }
}

// What a value or a number drops in front of it: blanks, tabs and line feeds.
bool blankInFront(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The bytes that end a run of plain text: comma, line ends, NUL, end mark.
constexpr std::array<bool, 256> kEndsPlain = [] {
  std::array<bool, 256> ends{};
  for (const int c : {int{','}, kCR, kLF, 0, kEndOfFileMark}) ends[static_cast<std::size_t>(c)] = true;
  return ends;
}();

// Appends while keeping within the text limit; remembers that it overflowed.
struct Collector {
  std::string text;
  bool overflow = false;
  void add(char c) {
    if (text.size() < kMaxTextLength) text.push_back(c);
    else overflow = true;
  }
  void add(std::string_view run) {
    const std::size_t room = kMaxTextLength > text.size() ? kMaxTextLength - text.size() : 0;
    text.append(run.substr(0, room));
    if (run.size() > room) overflow = true;
  }
};

// Counts what a Collector would hold, for a value read only to be passed over.
struct Measure {
  std::size_t length = 0;
  bool overflow = false;
  void add(char) { add(std::size_t{1}); }
  void add(std::string_view run) { add(run.size()); }
  void add(std::size_t n) {
    const std::size_t room = kMaxTextLength - length;
    length += std::min(n, room);
    if (n > room) overflow = true;
  }
};

// Keeps the first `limit` characters of what trimValue() would leave of the
// value, as it comes, and counts the value as a Measure does.
struct Prefix {
  Prefix(std::size_t most, std::string& into) : limit(most), text(into) { text.clear(); }
  std::size_t limit;
  std::string& text;
  bool overflow = false;
  void add(char c) { add(std::string_view(&c, 1)); }
  void add(std::string_view run) {
    run = counted(run);
    while (!run.empty()) {
      switch (state_) {
        case State::Leading: {
          std::size_t start = 0;
          while (start < run.size() && blankInFront(run[start])) ++start;
          if (start == run.size()) return;
          state_ = run[start] == '"' ? State::Quoted : State::Plain;
          run.remove_prefix(state_ == State::Quoted ? start + 1 : start);
          break;
        }
        case State::Quoted: {
          const std::size_t close = run.find('"');
          keep(run.substr(0, close));
          if (close != std::string_view::npos) state_ = State::Closed;
          return;
        }
        case State::Closed: return;
        case State::Plain: {
          const std::string_view rest = keep(run);
          if (rest.find_first_not_of(' ') != std::string_view::npos) moreAfter_ = true;
          return;
        }
      }
    }
  }
  // Leaves the value's first `limit` characters in the text.
  void finish() {
    if (state_ == State::Plain && !moreAfter_) {
      std::size_t end = text.size();
      while (end > 0 && text[end - 1] == ' ') --end;
      text.resize(end);
    }
  }

 private:
  enum class State { Leading, Quoted, Closed, Plain };
  // What a Collector would take of the run.
  std::string_view counted(std::string_view run) {
    const std::size_t room = kMaxTextLength - length_;
    if (run.size() > room) {
      overflow = true;
      run = run.substr(0, room);
    }
    length_ += run.size();
    return run;
  }
  // Keeps what there is room for; returns the rest.
  std::string_view keep(std::string_view run) {
    const std::size_t room = limit - std::min(limit, text.size());
    text.append(run.substr(0, room));
    return run.size() > room ? run.substr(room) : std::string_view();
  }
  State state_ = State::Leading;
  std::size_t length_ = 0;
  bool moreAfter_ = false;  // Plain: a character other than a blank past the limit
};

// The value as read: blanks, tabs and line feeds in front dropped, a quoted
// value taken between its quotes, trailing blanks of an unquoted one dropped.
// Done in place, in the text read.
void trimValue(std::string& raw) {
  std::size_t start = 0;
  while (start < raw.size() && blankInFront(raw[start])) ++start;
  if (start < raw.size() && raw[start] == '"') {
    const std::size_t close = raw.find('"', start + 1);
    if (close != std::string::npos) raw.resize(close);
    raw.erase(0, start + 1);
    return;
  }
  std::size_t end = raw.size();
  while (end > start && raw[end - 1] == ' ') --end;
  raw.resize(end);
  raw.erase(0, start);
}

}  // namespace

namespace {

// Where the run of plain text from `pos` ends (a comma, line end, NUL or end
// mark, or `size`).
std::size_t plainEnd(const unsigned char* bytes, std::size_t pos, std::size_t size) {
#if defined(__SSE2__)
  // Sixteen bytes at a time while there are so many.
  const __m128i comma = _mm_set1_epi8(','), cr = _mm_set1_epi8(kCR), lf = _mm_set1_epi8(kLF),
                nul = _mm_setzero_si128(), mark = _mm_set1_epi8(kEndOfFileMark);
  while (size - pos >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + pos));
    const __m128i ends = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, comma), _mm_cmpeq_epi8(v, cr)),
                                      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, nul)),
                                                   _mm_cmpeq_epi8(v, mark)));
    const int found = _mm_movemask_epi8(ends);
    if (found != 0) return pos + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(found)));
    pos += 16;
  }
#endif
  while (pos < size && !kEndsPlain[bytes[pos]]) ++pos;
  return pos;
}

}  // namespace

// A file's bytes one at a time, taken from its buffer directly; what was
// taken is handed back to the file before every refill and at the end.
class Bytes {
 public:
  explicit Bytes(int fileNumber) : number_(fileNumber) {}
  ~Bytes() { dos::takeBytes(number_, pos_); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  // The next byte, or -1 at the end of the file.
  int peek() {
    if (pos_ == window_.size && !refill()) return -1;
    return window_.bytes[pos_];
  }
  // Takes the byte peek() gave (not at the end).
  void take() { ++pos_; }
  // Takes the bytes from here that are plain text (no comma, line end, NUL or
  // end mark), as far as the buffer holds them; none is read from the host.
  std::string_view takePlain() {
    const std::size_t start = pos_;
    pos_ = plainEnd(window_.bytes, pos_, window_.size);
    return {reinterpret_cast<const char*>(window_.bytes) + start, pos_ - start};
  }

 private:
  bool refill() {
    dos::takeBytes(number_, pos_);
    pos_ = 0;
    window_ = dos::peekWindow(number_);
    return window_.size > 0;
  }
  int number_;
  dos::ReadWindow window_;
  std::size_t pos_ = 0;
};

namespace {

// Bytes in memory, read as Bytes reads a file holding them.
class MemoryBytes {
 public:
  explicit MemoryBytes(std::string_view bytes)
      : bytes_(reinterpret_cast<const unsigned char*>(bytes.data())), size_(bytes.size()) {}
  int peek() const { return pos_ == size_ ? -1 : bytes_[pos_]; }
  void take() { ++pos_; }
  std::string_view takePlain() {
    const std::size_t start = pos_;
    pos_ = plainEnd(bytes_, pos_, size_);
    return {reinterpret_cast<const char*>(bytes_) + start, pos_ - start};
  }
  std::size_t position() const { return pos_; }

 private:
  const unsigned char* bytes_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Reads the next value's bytes from `in` into `value`: the bytes it takes are
// the same whatever `Sink` keeps of them. False when the reading fails:
// nothing is left (nothing is taken then), or the value is longer than a text
// can be (value.overflow).
template <class Source, class Sink>
bool readValueFrom(Source& in, Sink& value) {
  if (endsText(in.peek())) return false;
  while (in.peek() == ' ') in.take();
  int c = in.peek();
  if (c == '"') {
    in.take();
    value.add('"');
    for (c = in.peek(); !endsText(c); c = in.peek()) {
      in.take();
      value.add(static_cast<char>(c));
      if (c == '"') break;
    }
    while (in.peek() == ' ') in.take();
    c = in.peek();
    if (c == ',') {
      in.take();
    } else if (c == kCR) {
      in.take();
      if (in.peek() == kLF) in.take();
    }
  } else {
    for (;;) {
      value.add(in.takePlain());
      c = in.peek();
      if (endsText(c)) break;
      in.take();
      if (c == ',') break;
      if (c == kCR) {
        if (in.peek() == kLF) in.take();
        break;
      }
      if (c == kLF || c == 0) continue;
      value.add(static_cast<char>(c));
    }
  }
  return !value.overflow;
}

// Reads the next value of the file into `value`, raising the reading's
// failure once what was taken has been handed back to the file.
template <class Sink>
void readValueInto(int fileNumber, Sink& value) {
  requireReadable(fileNumber);
  bool read = false;
  {
    Bytes in(fileNumber);
    read = readValueFrom(in, value);
  }
  if (read) return;
  if (value.overflow) dos::fail(FailureKind::OutOfStringSpace, "value longer than 32767 characters");
  dos::fail(FailureKind::InputPastEndOfFile);
}

constexpr std::size_t kNoValue = static_cast<std::size_t>(-1);

// The index of the table's value that begins `offset` bytes into the bytes
// the table was made from, when it ends within the `available` bytes from
// there; kNoValue for none.
inline std::size_t tabledIndex(const ValueTable& table, std::uint64_t offset, std::size_t available) {
  // The first value begins at 0, every other where the one before it ends;
  // mostly the one asked for is the one after the value found last, which
  // its end tells (the ends only ever grow).
  static thread_local std::size_t following = 0;
  const std::vector<std::uint32_t>& ends = table.ends;
  std::size_t index = 0;
  if (offset != 0) {
    if (following > 0 && following < ends.size() && ends[following - 1] == offset) {
      index = following;
    } else {
      const auto after = std::lower_bound(ends.begin(), ends.end(), offset);
      if (after == ends.end() || *after != offset) return kNoValue;
      index = static_cast<std::size_t>(after - ends.begin()) + 1;
    }
  }
  if (index >= ends.size() || ends[index] - offset > available) return kNoValue;
  following = index + 1;
  return index;
}

}  // namespace

std::size_t ValueTable::bytesHeld() const {
  return ends.capacity() * sizeof ends[0] + prefixEnds.capacity() * sizeof prefixEnds[0] + prefixes.capacity();
}

std::string_view ValueTable::prefix(std::size_t index) const {
  const std::size_t begin = index == 0 ? 0 : prefixEnds[index - 1];
  return std::string_view(prefixes).substr(begin, prefixEnds[index] - begin);
}

ValueTable tableValues(std::string_view bytes, std::size_t most, std::size_t limit) {
  ValueTable table;
  if (bytes.size() > std::numeric_limits<std::uint32_t>::max() || limit == 0) return table;
  MemoryBytes in(bytes);
  std::string prefix;
  while (table.ends.size() < most) {
    Prefix value(limit, prefix);
    if (!readValueFrom(in, value)) break;
    value.finish();
    table.prefixes += prefix;
    table.ends.push_back(static_cast<std::uint32_t>(in.position()));
    table.prefixEnds.push_back(static_cast<std::uint32_t>(table.prefixes.size()));
  }
  if (!table.ends.empty()) table.limit = limit;
  return table;
}

std::string readValue(int fileNumber) {
  Collector value;
  readValueInto(fileNumber, value);
  trimValue(value.text);
  return std::move(value.text);
}

namespace detail {

std::size_t tabledLength(const ValueTable& table, std::uint64_t offset, std::size_t available, void*) {
  const std::size_t index = tabledIndex(table, offset, available);
  return index == kNoValue ? 0 : static_cast<std::size_t>(table.ends[index] - offset);
}

std::size_t tabledPrefix(const ValueTable& table, std::uint64_t offset, std::size_t available, void* context) {
  const PrefixAsked& asked = *static_cast<const PrefixAsked*>(context);
  if (table.limit != asked.limit) return 0;
  const std::size_t index = tabledIndex(table, offset, available);
  if (index == kNoValue) return 0;
  const std::size_t begin = index == 0 ? 0 : table.prefixEnds[index - 1];
  asked.prefix.clear();
  asked.prefix.append(table.prefixes.data() + begin, table.prefixEnds[index] - begin);
  return static_cast<std::size_t>(table.ends[index] - offset);
}

void readUntabledPrefix(int fileNumber, std::size_t limit, std::string& value) {
  Prefix prefix(limit, value);
  readValueInto(fileNumber, prefix);
  prefix.finish();
}

void skipUntabled(int fileNumber) {
  Measure value;
  readValueInto(fileNumber, value);
}

void failEndTestOnWriting() { dos::fail(FailureKind::BadFileMode, "end test on a file open for writing"); }

}  // namespace detail

bool atEnd(int fileNumber) {
  const std::optional<int> next = dos::peekByteIfReading(fileNumber);
  if (!next) detail::failEndTestOnWriting();
  return endsText(*next);
}

void writeTextLine(int fileNumber, std::string_view text) {
  const dos::OpenMode mode = dos::modeOf(fileNumber);
  if (mode != dos::OpenMode::Output && mode != dos::OpenMode::Append) {
    dos::fail(FailureKind::BadFileMode, "write on a file open for reading");
  }
  // The line is made in room kept from one line to the next.
  static thread_local std::string line;
  line.assign(text).append("\r\n");
  dos::writeBytes(fileNumber, line);
}

namespace {

// Reads the number's characters, skipping the blanks, tabs, CR and LF that may
// stand inside it.
class NumberScanner {
 public:
  explicit NumberScanner(std::string_view text) : text_(text) {}
  int peek() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' || text_[pos_] == '\n')) {
      ++pos_;
    }
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
  }
  void take() { ++pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

int upper(int c) { return c < 0 ? c : static_cast<unsigned char>(dos::upperAscii(static_cast<char>(c))); }

double checked(double value) {
  if (std::isinf(value) || std::isnan(value)) dos::fail(FailureKind::Overflow);
  return value;
}

double readRadix(NumberScanner& in, int radix) {
  double value = 0;
  for (;;) {
    int c = upper(in.peek());
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (radix == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;
    if (digit >= radix) break;
    in.take();
    // Once too large the value stays infinite; readNumber fails on it.
    value = value * radix + digit;
  }
  return value;
}

// Kept apart from the digits alone, which are most numbers read.
[[gnu::noinline]] double readNumberAfterBlanks(std::string_view text);

// readNumberUnchecked(), for both readings of a number.
inline double numberOf(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() && blankInFront(text[start])) ++start;
  // Digits alone, as a listing's sizes and counts are: a whole number of at
  // most 15 digits is exact in a double, as strtod would give it.
  if (const std::size_t digits = text.size() - start; digits > 0 && digits <= 15) {
    std::int64_t whole = 0;
    std::size_t i = start;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') whole = whole * 10 + (text[i++] - '0');
    if (i == text.size()) return static_cast<double>(whole);
  }
  return readNumberAfterBlanks(text.substr(start));
}

}  // namespace

double readNumber(std::string_view text) { return checked(numberOf(text)); }

double readNumberUnchecked(std::string_view text) { return numberOf(text); }

namespace {

// readNumberUnchecked() for a text that is not digits alone, from its first
// character that is not a blank in front.
double readNumberAfterBlanks(std::string_view text) {
  NumberScanner in(text);

  if (in.peek() == '&') {
    in.take();
    int c = upper(in.peek());
    if (c == 'H') {
      in.take();
      return readRadix(in, 16);
    }
    if (c == 'O') in.take();
    return readRadix(in, 8);
  }

  std::string normal;
  if (in.peek() == '-' || in.peek() == '+') {
    normal.push_back(static_cast<char>(in.peek()));
    in.take();
  }
  bool digits = false;
  while (in.peek() >= '0' && in.peek() <= '9') {
    normal.push_back(static_cast<char>(in.peek()));
    in.take();
    digits = true;
  }
  if (in.peek() == '.') {
    normal.push_back('.');
    in.take();
    while (in.peek() >= '0' && in.peek() <= '9') {
      normal.push_back(static_cast<char>(in.peek()));
      in.take();
      digits = true;
    }
  }
  if (!digits) return 0;
  int e = upper(in.peek());
  if (e == 'E' || e == 'D') {
    in.take();
    std::string exponent = "e";
    if (in.peek() == '-' || in.peek() == '+') {
      exponent.push_back(static_cast<char>(in.peek()));
      in.take();
    }
    bool expDigits = false;
    while (in.peek() >= '0' && in.peek() <= '9') {
      // Leading zeros of the exponent say nothing; keep the text short.
      if (!(in.peek() == '0' && !expDigits)) {
        exponent.push_back(static_cast<char>(in.peek()));
        expDigits = true;
      }
      in.take();
      if (exponent.size() > 12) {  // far beyond any double: keep only the sign of it
        while (in.peek() >= '0' && in.peek() <= '9') in.take();
        break;
      }
    }
    if (expDigits) normal += exponent;
  }
  errno = 0;
  return std::strtod(normal.c_str(), nullptr);
}

}  // namespace

long roundToWhole(double value) {
  if (std::isnan(value) || std::fabs(value) > 2147483647.0) dos::fail(FailureKind::Overflow);
  return static_cast<long>(std::nearbyint(value));  // the default rounding: ties to even
}

std::string takeChars(std::string_view text, double position, double count) {
  const long p = roundToWhole(position);
  const long n = roundToWhole(count);
  if (p < 1 || n < 0) dos::fail(FailureKind::IllegalFunctionCall);
  if (static_cast<std::size_t>(p) > text.size() || n == 0) return {};
  return std::string(text.substr(static_cast<std::size_t>(p - 1), static_cast<std::size_t>(n)));
}

std::string firstChars(std::string_view text, double count) {
  const long n = roundToWhole(count);
  if (n < 0) dos::fail(FailureKind::IllegalFunctionCall);
  return std::string(text.substr(0, static_cast<std::size_t>(n)));
}

std::string lastChars(std::string_view text, double count) {
  const long n = roundToWhole(count);
  if (n < 0) dos::fail(FailureKind::IllegalFunctionCall);
  if (static_cast<std::size_t>(n) >= text.size()) return std::string(text);
  return std::string(text.substr(text.size() - static_cast<std::size_t>(n)));
}

bool endsWithChar(std::string_view text, char c) { return !text.empty() && text.back() == c; }

}  // namespace textio
