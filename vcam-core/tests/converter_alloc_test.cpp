// Counts heap allocations made through operator new, and outside the sanitizer build through
// malloc too (libwebrtc's picture buffers come from malloc), while a converter works. A binary
// of its own, because replacing the global allocation functions affects everything linked in.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "vcam/frame_converter.h"
#include "vcam/testing/scripted_room.h"

namespace {
std::atomic<bool> counting = false;
std::atomic<long> allocations = 0;
std::atomic<std::size_t> largest = 0;

void note(std::size_t size) {
  if (!counting) return;
  ++allocations;
  for (auto seen = largest.load(); size > seen && !largest.compare_exchange_weak(seen, size);) {
  }
}

// Counted by the malloc below where that one is in place.
void* allocate(std::size_t size, std::size_t alignment = 0) {
#if defined(__SANITIZE_ADDRESS__)
  note(size);
#endif
  void* p = alignment ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                      : std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

// Counts allocations between its construction and count().
struct AllocationCount {
  AllocationCount() {
    allocations = 0;
    largest = 0;
    counting = true;
  }
  long count() {
    counting = false;
    return allocations;
  }
  std::size_t largest_block() const { return largest; }
};
}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocate(size, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

#if !defined(__SANITIZE_ADDRESS__)
// glibc's own entry points stay reachable under these names; the sanitizer supplies its own
// malloc, which must not be replaced.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);

void* malloc(std::size_t size) {
  note(size);
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
  note(n * size);
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
  note(size);
  return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  note(size);
  return __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  note(size);
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  note(size);
  void* p = __libc_memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
}
#endif

namespace vcam {
namespace {

TEST(ConverterAllocations, TheCounterSeesAnAllocation) {
  AllocationCount allocs;
  auto* p = new std::vector<int>(1000);
  delete p;
#if !defined(__SANITIZE_ADDRESS__)
  void* raw = std::malloc(64);
  std::free(raw);
  EXPECT_GE(allocs.count(), 3);
#else
  EXPECT_GE(allocs.count(), 2);
#endif
}

TEST(ConverterAllocations, ASteadyFrameOfTheCanvasSizeAllocatesNothing) {
  FrameConverter converter(1280, 720);
  auto first = testing::patterned_i420(1280, 720);
  auto second = testing::patterned_i420(1280, 720);
  converter.convert(first).value();

  AllocationCount allocs;
  converter.convert(second).value();
  converter.convert(first).value();
  EXPECT_EQ(allocs.count(), 0);
}

TEST(ConverterAllocations, ASteadyScaledSourceAllocatesNothing) {
  FrameConverter converter(1280, 720);
  auto source = testing::patterned_i420(640, 480);
  auto same_layout = testing::patterned_i420(320, 240);
  converter.convert(source).value();  // the first frame of a layout sizes the scaled picture

  // libyuv's box filter takes a buffer of one row's sums per plane and call; no picture buffer
  // may come on top of those.
  AllocationCount allocs;
  converter.convert(source).value();
  converter.convert(same_layout).value();
  converter.convert(source).value();
  EXPECT_LE(allocs.count(), 3 * 3);
  EXPECT_LT(allocs.largest_block(), 640u * 4) << "a buffer larger than a row of sums";
}

}  // namespace
}  // namespace vcam
