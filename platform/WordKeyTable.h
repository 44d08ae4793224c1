// The keys of a dictionary file (views into its bytes, which outlive the table) with a value
// each, in one array probed in place. Word lookups for a word's base form try a dozen
// spellings that mostly are not there; in a node-based map each costs a bucket, a node and
// the key's bytes, three reads far apart in memory, where here a key that is absent costs the
// one slot its hash lands on (its neighbours share the cache line), and one that is present
// the key's bytes besides. Built once, then only read: safe on any number of threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quillfern::platform {

template <typename Value>
class WordKeyTable {
 public:
  // Room for `keys` keys without growing.
  void reserve(std::size_t keys) {
    if (keys * 2 > slots_.size()) rehash(keys * 2);
  }

  // Adds the key with its value; a key already there keeps its value unless `replace`.
  // Returns whether the key was new; an empty key is never stored.
  bool insert(std::string_view key, Value value, bool replace = false) {
    if (key.empty()) return false;
    if ((size_ + 1) * 2 > slots_.size()) rehash(std::max<std::size_t>(64, slots_.size() * 2));
    const std::uint32_t h = hashOf(key);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      Slot& s = slots_[i];
      if (s.key == nullptr) {
        s = Slot{h, static_cast<std::uint32_t>(key.size()), key.data(), std::move(value)};
        ++size_;
        return true;
      }
      if (s.hash == h && s.length == key.size() && std::string_view(s.key, s.length) == key) {
        if (replace) s.value = std::move(value);
        return false;
      }
    }
  }

  // The key's value; null when the key is absent.
  const Value* find(std::string_view key) const {
    if (size_ == 0 || key.empty()) return nullptr;
    const std::uint32_t h = hashOf(key);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.key == nullptr) return nullptr;
      if (s.hash == h && s.length == key.size() && std::string_view(s.key, s.length) == key)
        return &s.value;
    }
  }

  std::size_t size() const { return size_; }

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t length = 0;
    const char* key = nullptr;  // null: an empty slot (an empty key is never stored)
    Value value{};
  };

  // FNV-1a: words are short, and a hash of a few cycles a byte leaves the probe to dominate.
  static std::uint32_t hashOf(std::string_view key) {
    std::uint64_t h = 14695981039346656037ull;
    for (const char c : key) {
      h ^= static_cast<unsigned char>(c);
      h *= 1099511628211ull;
    }
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }

  void rehash(std::size_t atLeast) {
    std::size_t capacity = 64;
    while (capacity < atLeast) capacity *= 2;
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    mask_ = capacity - 1;
    for (Slot& s : old) {
      if (s.key == nullptr) continue;
      std::size_t i = s.hash & mask_;
      while (slots_[i].key != nullptr) i = (i + 1) & mask_;
      slots_[i] = std::move(s);
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace quillfern::platform
