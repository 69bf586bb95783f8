// Symbol export for Vantu-Platform-AudioMediaClient.
#pragma once

#if defined(_WIN32)
#if defined(VANTU_AMC_BUILD)
// Define VANTU_AMC_BUILD only when compiling the library itself, never in its users.
#define VANTU_AMC_API __declspec(dllexport)
#else
#define VANTU_AMC_API __declspec(dllimport)
#endif
#else
// Keeps marked symbols exported even under -fvisibility=hidden.
#define VANTU_AMC_API __attribute__((visibility("default")))
#endif
