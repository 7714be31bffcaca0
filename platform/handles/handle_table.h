// Per-process tables that turn objects into 32-bit handle values for the C
// API. A handle carries a slot number and a generation, so a stale, forged or
// foreign value is refused on lookup instead of being followed as an address.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kor::platform {

template <class T>
class HandleTable {
 public:
  // Takes ownership; returns the new handle, never 0, or 0 when the table is full.
  std::uint32_t Add(std::unique_ptr<T> object) {
    std::uint32_t slot = 0;
    while (slot < slots_.size() && slots_[slot].object) ++slot;
    if (slot == slots_.size()) {
      if (slot >= kMaxSlots) return 0;
      slots_.emplace_back();
    }
    Slot& s = slots_[slot];
    s.generation = static_cast<std::uint16_t>(s.generation + 1);
    if (s.generation == 0) s.generation = 1;
    s.object = std::move(object);
    return (static_cast<std::uint32_t>(s.generation) << 16) | (slot + 1);
  }

  // The object of a live handle, or nullptr.
  T* Find(std::uint32_t handle) const {
    const Slot* s = SlotOf(handle);
    return s ? s->object.get() : nullptr;
  }

  // Releases a live handle and hands its object back (nullptr for a bad handle).
  std::unique_ptr<T> Remove(std::uint32_t handle) {
    Slot* s = const_cast<Slot*>(SlotOf(handle));
    return s ? std::move(s->object) : nullptr;
  }

 private:
  static constexpr std::uint32_t kMaxSlots = 0xFFFF;
  struct Slot {
    std::uint16_t generation = 0;
    std::unique_ptr<T> object;
  };

  const Slot* SlotOf(std::uint32_t handle) const {
    const std::uint32_t index = (handle & 0xFFFF);
    if (index == 0 || index > slots_.size()) return nullptr;
    const Slot& s = slots_[index - 1];
    if (!s.object || s.generation != (handle >> 16)) return nullptr;
    return &s;
  }

  std::vector<Slot> slots_;
};

}  // namespace kor::platform
