// Output colour formats: one bit each, with their names and bit depths.
#pragma once
#include <cstdint>

using ColorFormat = uint32_t;

inline constexpr ColorFormat CF_2 = 0x1;
inline constexpr ColorFormat CF_4 = 0x2;
inline constexpr ColorFormat CF_8 = 0x4;
inline constexpr ColorFormat CF_16 = 0x8;
inline constexpr ColorFormat CF_32 = 0x10;
inline constexpr ColorFormat CF_64 = 0x20;
inline constexpr ColorFormat CF_128 = 0x40;
inline constexpr ColorFormat CF_256 = 0x80;
inline constexpr ColorFormat CF_GRAY8 = 0x100;
inline constexpr ColorFormat CF_RGB15 = 0x1000;
inline constexpr ColorFormat CF_RGBA16 = 0x2000;
inline constexpr ColorFormat CF_RGB24 = 0x4000;
inline constexpr ColorFormat CF_RGBA32 = 0x8000;
inline constexpr ColorFormat CF_GRAY16 = 0x10000;
inline constexpr ColorFormat CF_RGB48 = 0x40000;
inline constexpr ColorFormat CF_RGBA64 = 0x80000;
inline constexpr ColorFormat CF_GRAYF = 0x100000;
inline constexpr ColorFormat CF_RGBF = 0x400000;
inline constexpr ColorFormat CF_RGBAF = 0x800000;
inline constexpr ColorFormat CF_AUTO = 0xFFFFFFFF;
inline constexpr ColorFormat CF_PALETTES = 0xFF;  // the eight palette depths

// The static name of a colour format ("Unknown" with 0 bits for a value without a row); bits,
// when not null, receives the format's bit depth.
const char16_t* GetColorFormatName(ColorFormat flag, uint32_t* bits);
