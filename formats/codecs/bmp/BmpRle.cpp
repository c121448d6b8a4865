// Run-length encoding of bitmap rows (RLE8 and RLE4).
//
// A row is cut into chunks. Scanning from the chunk's first pixel, pixels are gathered until the
// trailing run reaches 255, or a pixel that breaks the trailing run follows a run of at least the
// minimum length (or of at least half of it once 255 minus the minimum pixels are gathered), or
// 255 pixels are gathered. The chunk's closing run is written as (count, value); the pixels before
// it literally. Each encoder tries a range of minimum lengths and keeps the shortest output.
#include <cstring>

#include "formats/codecs/bmp/BmpCodec.h"

namespace {

// Appends bytes, or only counts them when out is null.
struct Sink {
  uint8_t* out;
  size_t n = 0;
  void Put(uint8_t b) {
    if (out) out[n] = b;
    ++n;
  }
};

// The chunk that starts at start: its end and the length of its closing run. sameAs is the
// distance of the pixel a run pixel equals (1 for RLE8, 2 for RLE4, whose runs alternate two
// nibbles).
void GatherChunk(const uint8_t* p, uint32_t width, uint32_t start, uint32_t minRun, uint32_t sameAs,
                 uint32_t* chunkEnd, uint32_t* runLength) {
  uint32_t j = start + 1;
  uint32_t run = 1;  // length of the trailing run of the gathered pixels
  while (j < width) {
    const uint32_t gathered = j - start;
    if (gathered >= 255 || run >= 255) break;
    const bool continues = j - start >= sameAs ? p[j] == p[j - sameAs] : true;
    if (continues) {
      ++run;
      ++j;
      continue;
    }
    const bool late = gathered >= 255 - minRun;
    if (late ? run * 2 >= minRun : run >= minRun) break;
    // The breaking pixel starts a new trailing run (with its predecessor for RLE4).
    run = sameAs == 1 ? 1 : 2;
    ++j;
  }
  *chunkEnd = j;
  *runLength = run;
}

size_t EncodeRle8(Sink& s, const uint8_t* p, uint32_t width, uint32_t minRun) {
  uint32_t i = 0;
  while (i < width) {
    uint32_t end, run;
    GatherChunk(p, width, i, minRun, 1, &end, &run);
    if (run < 2) run = 0;
    const uint32_t literal = end - i - run;
    const uint8_t* q = p + i;
    if (literal == 1) {
      s.Put(1);
      s.Put(q[0]);
    } else if (literal == 2) {
      if (q[0] == q[1]) {
        s.Put(2);
        s.Put(q[0]);
      } else {
        s.Put(1);
        s.Put(q[0]);
        s.Put(1);
        s.Put(q[1]);
      }
    } else if (literal >= 3) {
      s.Put(0);
      s.Put(static_cast<uint8_t>(literal));
      for (uint32_t k = 0; k < literal; ++k) s.Put(q[k]);
      if (literal & 1) s.Put(0);
    }
    if (run) {
      s.Put(static_cast<uint8_t>(run));
      s.Put(p[end - 1]);
    }
    i = end;
  }
  s.Put(0);
  s.Put(0);
  return s.n;
}

size_t EncodeRle4(Sink& s, const uint8_t* p, uint32_t width, uint32_t minRun) {
  uint32_t i = 0;
  while (i < width) {
    uint32_t end, run;
    GatherChunk(p, width, i, minRun, 2, &end, &run);
    // Runs shorter than 4 pixels go out literally; a literal holds 254 pixels at most.
    if (run < 4) {
      run = 0;
      if (end - i > 254) end = i + 254;
    }
    const uint32_t literal = end - i - run;
    const uint8_t* q = p + i;
    if (literal == 1) {
      s.Put(1);
      s.Put(static_cast<uint8_t>((q[0] & 15) << 4));
    } else if (literal == 2) {
      s.Put(2);
      s.Put(static_cast<uint8_t>((q[0] & 15) << 4 | (q[1] & 15)));
    } else if (literal >= 3) {
      s.Put(0);
      s.Put(static_cast<uint8_t>(literal));
      const uint32_t bytes = (literal + 1) / 2;
      for (uint32_t k = 0; k < bytes; ++k) {
        const uint8_t hi = q[2 * k] & 15;
        const uint8_t lo = 2 * k + 1 < literal ? (q[2 * k + 1] & 15) : 0;
        s.Put(static_cast<uint8_t>(hi << 4 | lo));
      }
      if (bytes & 1) s.Put(0);
    }
    if (run) {
      const uint32_t first = end - run;
      s.Put(static_cast<uint8_t>(run));
      s.Put(static_cast<uint8_t>((p[first] & 15) << 4 | (p[first + 1] & 15)));
    }
    i = end;
  }
  s.Put(0);
  s.Put(0);
  return s.n;
}

template <class Encode>
size_t EncodeBest(uint8_t* out, const uint8_t* p, uint32_t width, uint32_t lowest, uint32_t highest,
                  Encode encode) {
  uint32_t best = lowest;
  size_t bestSize = SIZE_MAX;
  for (uint32_t m = lowest; m <= highest; ++m) {
    Sink count{nullptr};
    const size_t n = encode(count, p, width, m);
    if (n < bestSize) {
      bestSize = n;
      best = m;
    }
  }
  Sink sink{out};
  return encode(sink, p, width, best);
}

}  // namespace

size_t EncodeRle8Row(uint8_t* out, const uint8_t* indices, uint32_t width) {
  return EncodeBest(out, indices, width, 2, 6, EncodeRle8);
}

size_t EncodeRle4Row(uint8_t* out, const uint8_t* indices, uint32_t width) {
  return EncodeBest(out, indices, width, 4, 16, EncodeRle4);
}
