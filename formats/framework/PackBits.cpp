#include "formats/framework/PackBits.h"

#include <cstring>

size_t UnpackBits(uint8_t* out, const uint8_t* in, size_t outLength, size_t inLength,
                  size_t* produced, PackBitsState* state) {
  // The state is held in locals, so that the writes to out (which might alias it) do not send
  // it back to memory on every code.
  size_t literal = state ? state->literal : 0;
  size_t run = state ? state->run : 0;
  uint8_t runByte = state ? state->runByte : 0;
  size_t ip = 0;
  size_t op = 0;
  for (;;) {
    if (literal) {
      size_t n = literal < outLength - op ? literal : outLength - op;
      if (n > inLength - ip) n = inLength - ip;
      if (n) std::memcpy(out + op, in + ip, n);
      op += n;
      ip += n;
      literal -= n;
      if (literal) break;  // the output is full or the input ended
    }
    if (run) {
      const size_t n = run < outLength - op ? run : outLength - op;
      if (n) std::memset(out + op, runByte, n);
      op += n;
      run -= n;
      if (run) break;  // the output is full
    }
    if (op >= outLength || ip >= inLength) break;
    const uint8_t code = in[ip++];
    if (code < 128) {
      literal = size_t{code} + 1;
    } else if (code > 128) {
      if (ip >= inLength) break;
      runByte = in[ip++];
      run = 257 - size_t{code};
    }
    // 128 does nothing.
  }
  if (state) {
    state->literal = static_cast<uint32_t>(literal);
    state->run = static_cast<uint32_t>(run);
    state->runByte = runByte;
  } else {
    // The rest of a literal that the output cut is passed over.
    ip += literal < inLength - ip ? literal : inLength - ip;
  }
  if (produced) *produced = op;
  return ip;
}
