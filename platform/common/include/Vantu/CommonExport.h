// Symbol export for Vantu-Platform-Common.
#pragma once

#if defined(_WIN32)
#if defined(VANTU_COMMON_BUILD)
// Set VANTU_COMMON_BUILD only when building the library itself; its users must import.
#define VANTU_COMMON_API __declspec(dllexport)
#else
#define VANTU_COMMON_API __declspec(dllimport)
#endif
#else
// Keeps the symbol exported even under -fvisibility=hidden.
#define VANTU_COMMON_API __attribute__((visibility("default")))
#endif
