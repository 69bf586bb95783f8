// Symbol export for Vantu-Bases.
#pragma once

#if defined(_WIN32)
#if defined(VANTU_BASES_BUILD)
#define VANTU_BASES_API __declspec(dllexport)
#else
// Users of the DLL must leave VANTU_BASES_BUILD undefined.
#define VANTU_BASES_API __declspec(dllimport)
#endif
#else
// Keeps symbols exported even under -fvisibility=hidden.
#define VANTU_BASES_API __attribute__((visibility("default")))
#endif
