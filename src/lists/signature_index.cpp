#include "lists/signature_index.h"

#include <algorithm>
#include <bit>
#include <bitset>
#include <cstring>
#include <memory>

namespace lists {
namespace {

constexpr std::size_t kMarkedLengths = 128;

// The index of one list and what it was built from. The lists do not change
// after loading; a list that was replaced as a whole (another vector, another
// size or count, other entries) gets a new index.
struct ListIndex {
  const run::SignatureList* list = nullptr;
  const void* data = nullptr;
  std::size_t size = 0;
  std::size_t tested = 0;
  std::vector<std::string> snapshot;
  bool hasTexts = false;
  std::unordered_set<std::string_view> texts;
  // The lengths of the texts, a bit each below kMarkedLengths; a longer text
  // is looked for whatever its length.
  std::bitset<kMarkedLengths> lengths;
  bool hasWindows = false;
  WindowTable windows;
};

std::vector<std::unique_ptr<ListIndex>> indexes;

// Lists of up to this many entries are compared in full with the snapshot;
// longer ones at evenly spaced entries, first and last included.
constexpr std::size_t kFullCheckLimit = 1024;
constexpr std::size_t kSampledEntries = 64;

bool stillCurrent(const ListIndex& index, const run::SignatureList& list) {
  const std::size_t tested = entriesToTest(list);
  if (index.data != list.entries.data() || index.size != list.entries.size() || index.tested != tested) {
    return false;
  }
  if (tested <= kFullCheckLimit) {
    return std::equal(index.snapshot.begin(), index.snapshot.end(), list.entries.begin());
  }
  for (std::size_t k = 0; k < kSampledEntries; ++k) {
    const std::size_t i = k * (tested - 1) / (kSampledEntries - 1);
    if (index.snapshot[i] != list.entries[i]) return false;
  }
  return true;
}

ListIndex& indexOf(const run::SignatureList& list) {
  auto found = std::find_if(indexes.begin(), indexes.end(),
                            [&list](const std::unique_ptr<ListIndex>& index) { return index->list == &list; });
  if (found == indexes.end()) {
    indexes.push_back(std::make_unique<ListIndex>());
    found = indexes.end() - 1;
  }
  ListIndex& index = **found;
  if (index.list != &list || !stillCurrent(index, list)) {
    index = ListIndex{};
    index.list = &list;
    index.data = list.entries.data();
    index.size = list.entries.size();
    index.tested = entriesToTest(list);
    index.snapshot.assign(list.entries.begin(), list.entries.begin() + static_cast<std::ptrdiff_t>(index.tested));
  }
  return index;
}

// The two bits of a filter word that a hash sets, from bits below those that
// choose the word.
std::uint64_t filterBitsOf(std::uint64_t hash) {
  return (std::uint64_t{1} << ((hash >> 34) & 63)) | (std::uint64_t{1} << ((hash >> 40) & 63));
}

std::uint64_t load64(const unsigned char* bytes) {
  std::uint64_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace

std::size_t entriesToTest(const run::SignatureList& list) {
  if (!(list.count > 0)) return 0;
  return std::min(static_cast<std::size_t>(list.count), list.entries.size());
}

namespace {

const ListIndex& textIndexOf(const run::SignatureList& list) {
  ListIndex& index = indexOf(list);
  if (!index.hasTexts) {
    index.texts.reserve(index.snapshot.size());
    for (const std::string& entry : index.snapshot) {
      index.texts.insert(entry);
      if (entry.size() < kMarkedLengths) index.lengths.set(entry.size());
    }
    index.hasTexts = true;
  }
  return index;
}

const std::unordered_set<std::string_view>& textsOf(const run::SignatureList& list) { return textIndexOf(list).texts; }

}  // namespace

bool listHolds(const run::SignatureList& list, std::string_view text) { return textsOf(list).count(text) != 0; }

bool listHoldsAnyOf(const run::SignatureList& list, std::span<const std::string> texts) {
  const ListIndex& index = textIndexOf(list);
  return std::any_of(texts.begin(), texts.end(), [&index](const std::string& text) {
    // No text of the list has this one's length: nothing to look up.
    if (text.size() < kMarkedLengths && !index.lengths.test(text.size())) return false;
    return index.texts.count(text) != 0;
  });
}

const WindowTable& windowTableOf(const run::SignatureList& list) {
  ListIndex& index = indexOf(list);
  if (!index.hasWindows) {
    index.windows.build(index.snapshot, index.snapshot.size());
    index.hasWindows = true;
  }
  return index.windows;
}

void indexSignatureLists() {
  run::RunState& s = run::state();
  listHolds(s.textSignatures, {});
  windowTableOf(s.executableSignatures);
  listHolds(s.nameSignatures, {});
  listHolds(s.volumeSignatures, {});
}

WindowTable::Key WindowTable::keyOf(const unsigned char* window) {
  return Key{load64(window), load64(window + kWindowLength - 8)};
}

std::uint64_t WindowTable::hashOf(const Key& key) {
  return (key.head ^ std::rotl(key.tail, 23)) * 0x9E3779B97F4A7C15ull;
}

void WindowTable::build(const std::vector<std::string>& entries, std::size_t count) {
  std::vector<Key> keys;
  for (std::size_t i = 0; i < count && i < entries.size(); ++i) {
    if (entries[i].size() == kWindowLength) {
      keys.push_back(keyOf(reinterpret_cast<const unsigned char*>(entries[i].data())));
    }
  }
  size_ = keys.size();
  // About 16 filter bits per entry, two of them set per entry in one word,
  // so that a window costs one word of the filter and few reach the table.
  std::size_t filterWords = 16;
  while (filterWords * 64 < 16 * size_ && filterWords < (std::size_t{1} << 18)) filterWords *= 2;
  filterShift_ = 64u - static_cast<unsigned>(std::countr_zero(filterWords));
  filter_.assign(filterWords, 0);
  std::size_t slotCount = 16;
  while (slotCount < 2 * size_) slotCount *= 2;
  slotMask_ = slotCount - 1;
  slots_.assign(slotCount, Key{0, 0});
  used_.assign(slotCount, 0);
  for (const Key& key : keys) {
    const std::uint64_t hash = hashOf(key);
    filter_[hash >> filterShift_] |= filterBitsOf(hash);
    if (holdsKey(key, hash)) continue;
    std::uint64_t slot = (hash ^ (hash >> 31)) & slotMask_;
    while (used_[slot]) slot = (slot + 1) & slotMask_;
    slots_[slot] = key;
    used_[slot] = 1;
  }
}

bool WindowTable::holdsKey(const Key& key, std::uint64_t hash) const {
  std::uint64_t slot = (hash ^ (hash >> 31)) & slotMask_;
  while (used_[slot]) {
    if (slots_[slot].head == key.head && slots_[slot].tail == key.tail) return true;
    slot = (slot + 1) & slotMask_;
  }
  return false;
}

bool WindowTable::holds(const unsigned char* window) const {
  if (size_ == 0) return false;
  const Key key = keyOf(window);
  return holdsKey(key, hashOf(key));
}

std::size_t WindowTable::firstMatch(const unsigned char* data, std::size_t length) const {
  if (size_ == 0 || length < kWindowLength) return kNoMatch;
  const std::uint64_t* filter = filter_.data();
  const unsigned shift = filterShift_;
  const std::size_t last = length - kWindowLength;
  for (std::size_t i = 0; i <= last; ++i) {
    const Key key = keyOf(data + i);
    const std::uint64_t hash = hashOf(key);
    const std::uint64_t bits = filterBitsOf(hash);
    if ((filter[hash >> shift] & bits) == bits) {
      if (holdsKey(key, hash)) return i;
    }
  }
  return kNoMatch;
}

}  // namespace lists
