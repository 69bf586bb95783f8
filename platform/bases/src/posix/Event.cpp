#include <Vantu/Event.h>

#include <new>

#include "posix/EventObject.h"

namespace Vantu {

namespace {
Detail::EventObject* Object(void* handle) { return static_cast<Detail::EventObject*>(handle); }
}  // namespace

// `handle` is an EventObject that the Event owns: made by Create, deleted by
// Close (also from Create and the destructor). Null while not created.

Event::Event() : handle(nullptr) {}

Event::~Event() { Close(); }

int Event::Create(int manualReset, int initialState, const wchar_t* name) {
  if (name != nullptr && name[0] != L'\0') return 0;
  auto* object = new (std::nothrow) Detail::EventObject(manualReset != 0, initialState != 0);
  if (object == nullptr) return 0;
  Close();
  handle = object;
  return 1;
}

int Event::Set() {
  if (handle == nullptr) return 0;
  Object(handle)->Set();
  return 1;
}

int Event::Reset() {
  if (handle == nullptr) return 0;
  Object(handle)->Reset();
  return 1;
}

void Event::Close() {
  delete Object(handle);
  handle = nullptr;
}

void* Event::GetHandle() const { return handle; }

int Event::IsSet() const { return handle != nullptr && Object(handle)->IsSignalled() ? 1 : 0; }

}  // namespace Vantu
