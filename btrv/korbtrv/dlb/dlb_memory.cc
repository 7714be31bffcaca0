// Memory objects behind 32-bit handles: zeroed, page-rounded allocations
// kept in a per-process handle table, with a reverse map from address to
// handle. Under AddressSanitizer the bytes between an object's size and the
// end of its pages are poisoned, so a caller that overruns its size is
// caught even though the classic pages would have let it pass.
#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "btrv/korbtrv/dlb/dlb.h"
#include "platform/handles/handle_table.h"

namespace kor {
namespace {

constexpr std::size_t kPageSize = 4096;

class MemoryObject {
 public:
  // Zeroes the first `size` bytes; the rest of the pages are zeroed when
  // the object first grows over them.
  MemoryObject(void* address, std::size_t reserved, std::size_t size)
      : address_(address), reserved_(reserved), size_(size), zeroed_(size) {
    std::memset(address_, 0, size_);
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(address_) + size_, reserved_ - size_);
  }
  ~MemoryObject() {
    ASAN_UNPOISON_MEMORY_REGION(address_, reserved_);
    std::free(address_);
  }
  MemoryObject(const MemoryObject&) = delete;
  MemoryObject& operator=(const MemoryObject&) = delete;

  void* address() const { return address_; }
  std::size_t reserved() const { return reserved_; }

  void Resize(std::size_t size) {
    ASAN_UNPOISON_MEMORY_REGION(address_, reserved_);
    if (size > zeroed_) {
      std::memset(static_cast<char*>(address_) + zeroed_, 0, size - zeroed_);
      zeroed_ = size;
    }
    size_ = size;
    ASAN_POISON_MEMORY_REGION(static_cast<char*>(address_) + size_, reserved_ - size_);
  }

 private:
  void* address_;
  std::size_t reserved_;
  std::size_t size_;
  std::size_t zeroed_;  // bytes from the start ever handed out
};

struct MemoryTable {
  std::mutex mutex;
  platform::HandleTable<MemoryObject> objects;
  std::unordered_map<const void*, LHANDLE> handleOf;
};

// Never destroyed: objects may still be freed from other libraries'
// clean-up after static destructors have run.
MemoryTable& Table() {
  static MemoryTable* table = new MemoryTable;
  return *table;
}

}  // namespace

LHANDLE DlbMalloc(void** ppAddr, ULONG lSize) noexcept {
  if (ppAddr == nullptr) return 0;
  *ppAddr = nullptr;
  if (lSize == 0) return 0;
  const std::size_t reserved = (static_cast<std::size_t>(lSize) + kPageSize - 1) / kPageSize * kPageSize;
  void* address = std::aligned_alloc(kPageSize, reserved);
  if (address == nullptr) return 0;
  auto object = std::unique_ptr<MemoryObject>(new (std::nothrow) MemoryObject(address, reserved, lSize));
  if (!object) {
    std::free(address);
    return 0;
  }
  MemoryTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  LHANDLE handle = 0;
  try {
    handle = table.objects.Add(std::move(object));
    if (handle == 0) return 0;
    table.handleOf.emplace(address, handle);
  } catch (const std::bad_alloc&) {
    // The table could not grow: whatever was entered goes again.
    table.objects.Remove(handle);
    return 0;
  }
  *ppAddr = address;
  return handle;
}

void* DlbMrealloc(void** ppAddr, ULONG lSize, LHANDLE hMem) noexcept {
  MemoryTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  MemoryObject* object = table.objects.Find(hMem);
  if (object == nullptr || lSize == 0 || lSize > object->reserved()) return nullptr;
  object->Resize(lSize);
  if (ppAddr != nullptr) *ppAddr = object->address();
  return object->address();
}

USHORT DlbMfree(LHANDLE hMem) noexcept {
  std::unique_ptr<MemoryObject> object;
  MemoryTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  object = table.objects.Remove(hMem);
  if (!object) return kDlbInvalidAddress;
  table.handleOf.erase(object->address());
  return 0;
}

void* DlbMlock(LHANDLE hMem) noexcept {
  MemoryTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  const MemoryObject* object = table.objects.Find(hMem);
  return object != nullptr ? object->address() : nullptr;
}

USHORT DlbMunlock(LHANDLE hMem) noexcept {
  return DlbMlock(hMem) != nullptr ? 0 : kDlbInvalidAddress;
}

LHANDLE DlbMhandle(const void* pAddr) noexcept {
  MemoryTable& table = Table();
  std::lock_guard<std::mutex> guard(table.mutex);
  const auto found = table.handleOf.find(pAddr);
  return found != table.handleOf.end() ? found->second : 0;
}

}  // namespace kor
