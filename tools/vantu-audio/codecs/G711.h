// G.711 encoding (µ-law and A-law) by the formulas of the recommendation.
#pragma once

#include <cstdint>

namespace Vantu::Tool {

// The G.711 code of a 16-bit sample. µ-law works on the top 14 bits, A-law
// on the top 13, as the recommendation defines them; the decision levels are
// those of the reference encoder.
uint8_t EncodeMuLaw(int16_t sample);
uint8_t EncodeALaw(int16_t sample);

}  // namespace Vantu::Tool
