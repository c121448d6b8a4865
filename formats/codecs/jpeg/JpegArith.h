// Arithmetic entropy decoding of rgJpegDecoder: the binary decoder with its probability
// estimation, the statistics areas and the MCU decoders for sequential and progressive scans.
//
// The entry points that the scan loop uses (SetupArithmeticDecoding, StartArithmeticScan,
// DecodeArithmeticBit) are declared in JpegDecoder.h; this header adds the pieces that tests
// and benchmarks reach directly.
#pragma once
#include <cstdint>

#include "formats/codecs/jpeg/JpegDecoder.h"

// The probability estimation states of the binary arithmetic coder: 113 states plus state 113,
// the fixed estimate of one half used for sign and refinement decisions. Each entry packs
// Qe << 16 | next state after an MPS << 8 | switch-MPS flag << 7 | next state after an LPS.
inline constexpr int kJpegArithStates = 113;
extern const uint32_t kJpegArithTable[kJpegArithStates + 1];

// The fixed bin's state.
inline constexpr uint8_t kJpegArithFixedState = 113;

// The MCU decoders chosen by StartArithmeticScan. Each one first processes a pending restart,
// then does nothing more for a scan in which an error was found (register ct = -1).
bool DecodeArithSequentialMcu(rgJpegDecoder& d, int16_t* coef, int32_t blocks);
bool DecodeArithDcFirstMcu(rgJpegDecoder& d, int16_t* coef, int32_t blocks);
bool DecodeArithDcRefineMcu(rgJpegDecoder& d, int16_t* coef, int32_t blocks);
bool DecodeArithAcFirstMcu(rgJpegDecoder& d, int16_t* coef, int32_t blocks);
bool DecodeArithAcRefineMcu(rgJpegDecoder& d, int16_t* coef, int32_t blocks);
