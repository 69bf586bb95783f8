/*
 * Moves a ring between its inline slots and a heap array: growth copies the records in queue order
 * to slot 0 onward, and emptying returns to the inline slots when the array is large.
 */
#include "stream/StreamRing.h"

#include <new>

namespace Vantu {

StreamRing::~StreamRing() {
  if (capacity != InlineCapacity) delete[] heapSlots;
}

void StreamRing::Grow() {
  constexpr uint32_t FirstHeapCapacity = 8;
  constexpr uint32_t MaxCapacity = uint32_t{1} << 31;
  if (capacity >= MaxCapacity) throw std::bad_alloc();
  const uint32_t grown = capacity == InlineCapacity ? FirstHeapCapacity : capacity * 2;
  auto* slots = new Stream*[grown];
  for (uint32_t i = 0; i < count; ++i) slots[i] = At(i);
  if (capacity != InlineCapacity) delete[] heapSlots;
  // The union makes this overwrite inlineSlots, so the records must be copied out before.
  heapSlots = slots;
  capacity = grown;
  head = 0;
}

void StreamRing::Emptied() {
  head = 0;
  if (capacity > KeptCapacity) {
    delete[] heapSlots;
    capacity = InlineCapacity;
  }
}

}  // namespace Vantu
