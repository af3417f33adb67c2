// Lookup indexes over the signature lists, for the member tests. A test's
// outcome depends only on whether some entry equals the text compared, so the
// tests look texts up here instead of walking a list entry by entry. Each
// index is built from the list it serves and is rebuilt when that list has
// been replaced; loadSignatureLists builds all of them once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "run/state.h"

namespace lists {

// The entries of one list that can equal a window of kWindowLength bytes, as
// a bit filter over a hash of the window and an exact table behind it.
class WindowTable {
 public:
  static constexpr std::size_t kWindowLength = 14;
  static constexpr std::size_t kNoMatch = static_cast<std::size_t>(-1);

  void build(const std::vector<std::string>& entries, std::size_t count);
  bool empty() const { return size_ == 0; }
  // Whether the kWindowLength bytes at `window` equal an entry.
  bool holds(const unsigned char* window) const;
  // The offset of the first window of data[0, length) that equals an entry,
  // in order of position; kNoMatch when none does.
  std::size_t firstMatch(const unsigned char* data, std::size_t length) const;

 private:
  struct Key {
    std::uint64_t head;  // bytes 0 to 7
    std::uint64_t tail;  // bytes 6 to 13
  };
  static Key keyOf(const unsigned char* window);
  static std::uint64_t hashOf(const Key& key);
  bool holdsKey(const Key& key, std::uint64_t hash) const;

  std::size_t size_ = 0;
  unsigned filterShift_ = 63;
  std::vector<std::uint64_t> filter_;
  std::uint64_t slotMask_ = 0;
  std::vector<Key> slots_;
  std::vector<std::uint8_t> used_;
};

// Entries 1 to count of a list, as a set of texts.
struct EntrySet {
  std::vector<std::string> entries;
  std::unordered_set<std::string_view> texts;
};

// Whether entry i of the list equals the text, for some i from 1 to its count.
bool listHolds(const run::SignatureList& list, std::string_view text);
// Whether the list holds any of the texts: listHolds() of each in turn, the
// list's index looked at once.
bool listHoldsAnyOf(const run::SignatureList& list, std::span<const std::string> texts);
// The window table over a list's entries 1 to count.
const WindowTable& windowTableOf(const run::SignatureList& list);

// Builds the indexes of the four lists of the run state.
void indexSignatureLists();

// The number of entries the tests walk: the count, as far as entries exist.
std::size_t entriesToTest(const run::SignatureList& list);

}  // namespace lists
