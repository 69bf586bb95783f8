#include <Vantu/Event.h>

#include <windows.h>

namespace Vantu {

namespace {

// NtQueryEvent's EventBasicInformation: the one way to look at an event's
// state without waiting on it, which would reset an auto-reset event.
struct EventBasicInformation {
  LONG eventType;
  LONG eventState;
};
constexpr int EventBasicInformationClass = 0;
using NtQueryEventFn = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);

NtQueryEventFn FindNtQueryEvent() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  const FARPROC proc = GetProcAddress(ntdll, "NtQueryEvent");
  // FARPROC is the generic function pointer of GetProcAddress; the cast
  // through void (*)() is the one that the compiler accepts between
  // unrelated function types.
  return reinterpret_cast<NtQueryEventFn>(reinterpret_cast<void (*)()>(proc));
}

}  // namespace

// `handle` is the event handle of CreateEventW that the Event owns: closed
// by Close (also from Create and the destructor). Null while not created.

Event::Event() : handle(nullptr) {}

Event::~Event() { Close(); }

int Event::Create(int manualReset, int initialState, const wchar_t* name) {
  if (name != nullptr && name[0] != L'\0') return 0;
  HANDLE event = CreateEventW(nullptr, manualReset != 0 ? TRUE : FALSE,
                              initialState != 0 ? TRUE : FALSE, nullptr);
  if (event == nullptr) return 0;
  Close();
  handle = event;
  return 1;
}

int Event::Set() {
  if (handle == nullptr) return 0;
  return SetEvent(handle) != 0 ? 1 : 0;
}

int Event::Reset() {
  if (handle == nullptr) return 0;
  return ResetEvent(handle) != 0 ? 1 : 0;
}

void Event::Close() {
  if (handle == nullptr) return;
  CloseHandle(handle);
  handle = nullptr;
}

void* Event::GetHandle() const { return handle; }

int Event::IsSet() const {
  if (handle == nullptr) return 0;
  // ntdll is in every process and exports NtQueryEvent on every Windows NT.
  static const NtQueryEventFn query = FindNtQueryEvent();
  if (query == nullptr) return 0;
  EventBasicInformation info{};
  if (query(handle, EventBasicInformationClass, &info, sizeof info, nullptr) < 0) return 0;
  return info.eventState != 0 ? 1 : 0;
}

}  // namespace Vantu
