// PackBits run-length decoding, shared by the TIFF, PSD, IFF and MacPaint readers.
#pragma once
#include <cstddef>
#include <cstdint>

// Where a PackBits stream decoded in pieces stands between two calls: what its last code still
// has to give when the output ended inside it.
struct PackBitsState {
  uint32_t literal = 0;  // literal bytes still to copy from the input
  uint32_t run = 0;      // repeats of runByte still to write
  uint8_t runByte = 0;
};

// PackBits: decodes until outputLength bytes are produced or the input ends; returns the number
// of input bytes used, and the number of output bytes produced in *produced when it is given.
// Output bytes not produced are left as they were. Without a state, a code that reaches past the
// output is cut there (the input moves past the whole of it). With one, the call first finishes
// what the state holds and leaves in it what the output could not take, so that the next call
// goes on inside that code (a literal's bytes are not used until then). A state never makes the
// call read at or past in + inputLength.
size_t UnpackBits(uint8_t* out, const uint8_t* in, size_t outputLength, size_t inputLength,
                  size_t* produced = nullptr, PackBitsState* state = nullptr);
