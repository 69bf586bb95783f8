// The plug-in ids of the platform's codec plug-in modules.
#pragma once

#include <Vantu/Guid.h>

namespace Vantu {

// {6D68846A-92D0-442A-9086-A846F7B2FD24}: G.711 mu-law and A-law.
constexpr Guid G711PluginId = {
    0x6D68846A, 0x92D0, 0x442A, {0x90, 0x86, 0xA8, 0x46, 0xF7, 0xB2, 0xFD, 0x24}};
// {5EBE0840-7CB5-4B39-9DFF-6470D43BD52D}: Opus.
constexpr Guid OpusPluginId = {
    0x5EBE0840, 0x7CB5, 0x4B39, {0x9D, 0xFF, 0x64, 0x70, 0xD4, 0x3B, 0xD5, 0x2D}};
// {F4E8FE8F-CFCF-4599-80C4-5EB137BCD7D2}: AAC, G.726, G.722, MP2, MP3, L16
// and G.711 at other rates than 8000 Hz mono.
constexpr Guid AvcodecPluginId = {
    0xF4E8FE8F, 0xCFCF, 0x4599, {0x80, 0xC4, 0x5E, 0xB1, 0x37, 0xBC, 0xD7, 0xD2}};

}  // namespace Vantu
