// Counts heap allocations made through operator new while a converter works. A binary of its
// own, because replacing the global operator new affects everything linked into it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "vcam/frame_converter.h"
#include "vcam/testing/scripted_room.h"

namespace {
std::atomic<bool> counting = false;
std::atomic<long> allocations = 0;

void* allocate(std::size_t size, std::size_t alignment = 0) {
  if (counting) ++allocations;
  void* p = alignment ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
                      : std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

// Counts allocations between its construction and count().
struct AllocationCount {
  AllocationCount() {
    allocations = 0;
    counting = true;
  }
  long count() {
    counting = false;
    return allocations;
  }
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

namespace vcam {
namespace {

TEST(ConverterAllocations, TheCounterSeesAnAllocation) {
  AllocationCount allocs;
  auto* p = new std::vector<int>(1000);
  delete p;
  EXPECT_GE(allocs.count(), 2);
}

TEST(ConverterAllocations, ASteadyFrameOfTheCanvasSizeAllocatesNothing) {
  FrameConverter converter(1280, 720);
  auto first = testing::patterned_i420(1280, 720);
  auto second = testing::patterned_i420(1280, 720);
  converter.convert(first).value();  // the first frame of a layout may size the scratch buffer

  AllocationCount allocs;
  converter.convert(second).value();
  converter.convert(first).value();
  EXPECT_EQ(allocs.count(), 0);
}

TEST(ConverterAllocations, AScaledFrameAllocatesOnlyLibwebrtcsScaledBuffer) {
  FrameConverter converter(1280, 720);
  auto source = testing::patterned_i420(640, 480);
  converter.convert(source).value();

  // The scaled I420 buffer is one object from operator new (its planes come from malloc).
  AllocationCount allocs;
  converter.convert(source).value();
  EXPECT_LE(allocs.count(), 1);
}

}  // namespace
}  // namespace vcam
