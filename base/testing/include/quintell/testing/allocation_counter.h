#pragma once
// Counts heap allocations: operator new everywhere, and malloc and its siblings too outside the
// sanitizer build (which brings its own malloc that must not be replaced). Replacing them
// affects everything linked into a binary: include this header in exactly one source file of
// a test or benchmark binary of its own.
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace quintell::testing {

struct AllocationTally {
  long count = 0;        // every allocation while counting
  long marked = 0;       // those made while the marker said yes
  std::size_t largest = 0;
};

namespace detail {
inline std::atomic<bool> counting = false;
inline std::atomic<long> count = 0;
inline std::atomic<long> marked = 0;
inline std::atomic<std::size_t> largest = 0;
// Called on the allocating thread; must not allocate.
inline std::atomic<bool (*)()> marker = nullptr;

inline void note(std::size_t size) {
  if (!counting.load(std::memory_order_relaxed)) return;
  count.fetch_add(1, std::memory_order_relaxed);
  if (auto* m = marker.load(std::memory_order_relaxed); m && m()) marked.fetch_add(1, std::memory_order_relaxed);
  for (auto seen = largest.load(); size > seen && !largest.compare_exchange_weak(seen, size);) {
  }
}

inline void* allocate(std::size_t size, std::size_t alignment = 0) {
#if defined(__SANITIZE_ADDRESS__)
  note(size);  // outside the sanitizer build, the malloc below counts it
#endif
  void* p = alignment ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                      : std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace detail

// `marker` tells, on the allocating thread, whether an allocation belongs to the part counted
// apart (for example: the thread is one of the runtime's workers).
inline void set_allocation_marker(bool (*marker)()) { detail::marker = marker; }

// Counts the allocations from its construction until tally().
class AllocationCounter {
 public:
  AllocationCounter() {
    detail::count = 0;
    detail::marked = 0;
    detail::largest = 0;
    detail::counting = true;
  }
  ~AllocationCounter() { detail::counting = false; }
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  AllocationTally tally() {
    detail::counting = false;
    return {detail::count, detail::marked, detail::largest};
  }
};

}  // namespace quintell::testing

void* operator new(std::size_t size) { return quintell::testing::detail::allocate(size); }
void* operator new[](std::size_t size) { return quintell::testing::detail::allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) {
  return quintell::testing::detail::allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return quintell::testing::detail::allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#if !defined(__SANITIZE_ADDRESS__)
// glibc keeps its own allocator reachable under these names.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t size) {
  quintell::testing::detail::note(size);
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
  quintell::testing::detail::note(n * size);
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
  quintell::testing::detail::note(size);
  return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  quintell::testing::detail::note(size);
  return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  quintell::testing::detail::note(size);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  quintell::testing::detail::note(size);
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif
