#include "tools/media/YuvRgb.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && !defined(ZARVIK_BASELINE_ONLY)
#include <immintrin.h>
#define ZARVIK_WIDE_ROWS 1
#endif

namespace zarvik::tool {

namespace {

struct Matrix {
  float kr, kb;
};

// BT.601 for a matrix that is not named.
Matrix matrixOf(const std::string &name) {
  if (name == "bt709") return {0.2126f, 0.0722f};
  if (name == "bt2020nc" || name == "bt2020c") return {0.2627f, 0.0593f};
  if (name == "smpte240m") return {0.212f, 0.087f};
  if (name == "fcc") return {0.30f, 0.11f};
  return {0.299f, 0.114f};
}

// Sample code c maps to (c - offset) * gain. Limited range keeps the codes
// above white and below black: its RGB is not clamped (low and high are
// infinite), and the codes written from RGB reach from the lowest to the
// highest that the range allows (1 to 254 at 8 bits, 4 to 1019 at 10), so
// that every code comes back as it was. Full range clamps RGB to [0, 1].
struct Levels {
  float yOffset, yGain, cOffset, cGain, maximum;
  float low, high;         // RGB read from the samples is clamped to these
  float lowCode, highCode; // codes written from RGB
  bool limited() const { return low < 0; }
};

Levels levelsOf(const ColourTags &tags, int bits) {
  const float step = float(1 << (bits - 8)), maximum = float((1 << bits) - 1);
  if (tags.range == "pc")
    return {0, 1 / maximum, float(1 << (bits - 1)), 1 / maximum, maximum, 0, 1, 0, maximum};
  const float infinite = std::numeric_limits<float>::infinity();
  return {16 * step, 1 / (219 * step), 128 * step, 1 / (224 * step), maximum,
          -infinite, infinite,         step,       maximum - step};
}

// RGB written to limited range is clamped to this span, which holds every
// colour that the range's codes give under any matrix, and bounds infinities.
constexpr float lowRgb = -2.0f, highRgb = 3.0f;

template <typename T> const T *rowOf(const AVFrame &f, int plane, int y) {
  return reinterpret_cast<const T *>(f.data[plane] + std::ptrdiff_t(y) * f.linesize[plane]);
}

template <typename T> T *rowOf(AVFrame &f, int plane, int y) {
  return reinterpret_cast<T *>(f.data[plane] + std::ptrdiff_t(y) * f.linesize[plane]);
}

// Rounded half up in double, as the image files round, and clamped to the
// sample's codes (NaN as 0).
template <typename T> T code(double v, double maximum) {
  const double r = v + 0.5;
  return !(r > 0) ? T(0) : r >= maximum ? T(maximum) : T(r);
}

// Clamped to [0, 1], NaN as 0; without branches, so that loops vectorise.
float unit(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// Clamped to [low, high], for RGB read from samples.
float bounded(float v, float low, float high) { return std::min(high, std::max(low, v)); }

// Clamped to [low, high] around 0 (low <= 0 <= high), NaN as 0: the part
// above 0 and the part below, each clamped, added. With low 0 and high 1
// the bits are unit()'s.
float around(float v, float low, float high) {
  return std::min(high, std::max(0.0f, v)) + std::max(low, std::min(0.0f, v));
}

// Rounded half up and clamped in single precision, exact for codes of up to
// 16 bits when v is a sum of a few products (the YUV samples).
template <typename T> T codef(float v, float low, float high) {
  return T(int(std::min(high, std::max(low, v + 0.5f))));
}

#if defined(__SSE2__)
// Four pixels at a time, with the same operations in the same order as the
// scalar loops below (min and max keep their NaN and signed-zero answers),
// so that the results are the same bit for bit.
struct Lanes {
  static __m128 bounded(__m128 v, __m128 low, __m128 high) {
    return _mm_min_ps(_mm_max_ps(v, low), high);
  }
  static __m128 around(__m128 v, __m128 low, __m128 high) {
    const __m128 zero = _mm_setzero_ps();
    return _mm_add_ps(_mm_min_ps(_mm_max_ps(v, zero), high), _mm_max_ps(_mm_min_ps(v, zero), low));
  }
  // codef<std::uint8_t> of four values, as four bytes.
  static int bytes(__m128 v, __m128 low, __m128 high) {
    const __m128 r = _mm_add_ps(v, _mm_set1_ps(0.5f));
    const __m128i i = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(r, low), high));
    const __m128i w = _mm_packs_epi32(i, i);
    return _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
  }
  static __m128 floats(const std::uint8_t *p) {
    int v;
    std::memcpy(&v, p, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i w = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero);
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(w, zero));
  }
  // Two samples, each taken twice.
  static __m128 doubled(const std::uint8_t *p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    const __m128i zero = _mm_setzero_si128();
    const __m128i twice = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_cvtsi32_si128(v));
    return _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(twice, zero), zero));
  }
  static __m128 chroma(const std::uint8_t *row, int x, int shift) {
    return shift ? doubled(row + x / 2) : floats(row + x);
  }
  static void store(std::uint8_t *p, int v) { std::memcpy(p, &v, 4); }
  // Bytes `first` and `first` + 2 of four.
  static void storePicked(std::uint8_t *p, int v, int first) {
    p[0] = std::uint8_t(unsigned(v) >> (8 * first));
    p[1] = std::uint8_t(unsigned(v) >> (8 * (first + 2)));
  }
};
#endif

// The constants of one direction of the 8-bit loops, shared by their
// scalar, four-pixel and eight-pixel forms.
struct RgbTerms {
  float yOffset, yGain, cOffset, cGain, rv, gu, gv, bu, low, high;
};
struct YuvTerms {
  float kr, kg, kb, ys, us, vs, yOffset, cOffset, low, high, lowCode, highCode;
};

#if defined(ZARVIK_WIDE_ROWS)
// Eight pixels at a time in the registers of AVX2, with the operations of
// the scalar loops in their order (contraction is off, so no multiply and
// add fuse): the bits are those of the baseline.
struct Wide {
  [[gnu::target("avx2")]] static __m256 bounded(__m256 v, __m256 low, __m256 high) {
    return _mm256_min_ps(_mm256_max_ps(v, low), high);
  }
  [[gnu::target("avx2")]] static __m256 around(__m256 v, __m256 low, __m256 high) {
    const __m256 zero = _mm256_setzero_ps();
    return _mm256_add_ps(_mm256_min_ps(_mm256_max_ps(v, zero), high),
                         _mm256_max_ps(_mm256_min_ps(v, zero), low));
  }
  [[gnu::target("avx2")]] static __m256 floats(const std::uint8_t *p) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p))));
  }
  // Four samples, each taken twice.
  [[gnu::target("avx2")]] static __m256 doubled(const std::uint8_t *p) {
    int v;
    std::memcpy(&v, p, 4);
    const __m128i four = _mm_cvtsi32_si128(v);
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_unpacklo_epi8(four, four)));
  }
  [[gnu::target("avx2")]] static __m256 chroma(const std::uint8_t *row, int x, int shift) {
    return shift ? doubled(row + x / 2) : floats(row + x);
  }
  // codef<std::uint8_t> of eight values, as eight bytes (the first lowest).
  [[gnu::target("avx2")]] static std::uint64_t bytes(__m256 v, __m256 low, __m256 high) {
    const __m256 r = _mm256_add_ps(v, _mm256_set1_ps(0.5f));
    const __m256i i = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(r, low), high));
    const __m128i w = _mm_packs_epi32(_mm256_castsi256_si128(i), _mm256_extracti128_si256(i, 1));
    return std::uint64_t(_mm_cvtsi128_si64(_mm_packus_epi16(w, w)));
  }
  static void store(std::uint8_t *p, std::uint64_t v) { std::memcpy(p, &v, 8); }
  // Bytes `first`, `first` + 2, + 4 and + 6 of eight.
  static void storePicked(std::uint8_t *p, std::uint64_t v, int first) {
    for (int k = 0; k < 4; ++k)
      p[k] = std::uint8_t(v >> (8 * (first + 2 * k)));
  }
  // Four vectors of eight lanes each turned into eight vectors of four, one
  // pixel each, in place: a holds pixels 0 and 1 after, b 2 and 3, and so on.
  [[gnu::target("avx2")]] static void interleave(__m256 &a, __m256 &b, __m256 &c, __m256 &d) {
    const __m256 t0 = _mm256_unpacklo_ps(a, b), t1 = _mm256_unpackhi_ps(a, b);
    const __m256 t2 = _mm256_unpacklo_ps(c, d), t3 = _mm256_unpackhi_ps(c, d);
    // Pixels 0 and 4, 1 and 5, 2 and 6, 3 and 7 in the two halves.
    const __m256 p04 = _mm256_shuffle_ps(t0, t2, 0x44), p15 = _mm256_shuffle_ps(t0, t2, 0xee);
    const __m256 p26 = _mm256_shuffle_ps(t1, t3, 0x44), p37 = _mm256_shuffle_ps(t1, t3, 0xee);
    a = _mm256_permute2f128_ps(p04, p15, 0x20);
    b = _mm256_permute2f128_ps(p26, p37, 0x20);
    c = _mm256_permute2f128_ps(p04, p15, 0x31);
    d = _mm256_permute2f128_ps(p26, p37, 0x31);
  }
  // The reverse: eight pixels of four lanes (two to a vector) into four
  // vectors of one lane of eight pixels.
  [[gnu::target("avx2")]] static void deinterleave(__m256 &a, __m256 &b, __m256 &c, __m256 &d) {
    const __m256 p04 = _mm256_permute2f128_ps(a, c, 0x20), p15 = _mm256_permute2f128_ps(a, c, 0x31);
    const __m256 p26 = _mm256_permute2f128_ps(b, d, 0x20), p37 = _mm256_permute2f128_ps(b, d, 0x31);
    const __m256 t0 = _mm256_unpacklo_ps(p04, p15), t1 = _mm256_unpacklo_ps(p26, p37);
    const __m256 t2 = _mm256_unpackhi_ps(p04, p15), t3 = _mm256_unpackhi_ps(p26, p37);
    a = _mm256_shuffle_ps(t0, t1, 0x44);
    b = _mm256_shuffle_ps(t0, t1, 0xee);
    c = _mm256_shuffle_ps(t2, t3, 0x44);
    d = _mm256_shuffle_ps(t2, t3, 0xee);
  }
};

// One row of 8-bit Y'CbCr into RGBA, eight pixels at a time while eight
// remain; the first pixel left.
[[gnu::target("avx2")]] int toRgbRowWide(const std::uint8_t *py, const std::uint8_t *pu,
                                         const std::uint8_t *pv, float *dst, int width, int cx,
                                         const RgbTerms &t) {
  const __m256 yOffset = _mm256_set1_ps(t.yOffset), yGain = _mm256_set1_ps(t.yGain);
  const __m256 cOffset = _mm256_set1_ps(t.cOffset), cGain = _mm256_set1_ps(t.cGain);
  const __m256 rv = _mm256_set1_ps(t.rv), bu = _mm256_set1_ps(t.bu), gu = _mm256_set1_ps(t.gu),
               gv = _mm256_set1_ps(t.gv);
  const __m256 low = _mm256_set1_ps(t.low), high = _mm256_set1_ps(t.high);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256 luma = _mm256_mul_ps(_mm256_sub_ps(Wide::floats(py + x), yOffset), yGain);
    const __m256 cb = _mm256_mul_ps(_mm256_sub_ps(Wide::chroma(pu, x, cx), cOffset), cGain);
    const __m256 cr = _mm256_mul_ps(_mm256_sub_ps(Wide::chroma(pv, x, cx), cOffset), cGain);
    __m256 r = Wide::bounded(_mm256_add_ps(luma, _mm256_mul_ps(rv, cr)), low, high);
    __m256 g = Wide::bounded(
        _mm256_sub_ps(_mm256_sub_ps(luma, _mm256_mul_ps(gu, cb)), _mm256_mul_ps(gv, cr)), low,
        high);
    __m256 b = Wide::bounded(_mm256_add_ps(luma, _mm256_mul_ps(bu, cb)), low, high);
    __m256 a = _mm256_set1_ps(1.0f);
    Wide::interleave(r, g, b, a);
    float *p = dst + 4 * std::size_t(x);
    _mm256_storeu_ps(p, r);
    _mm256_storeu_ps(p + 8, g);
    _mm256_storeu_ps(p + 16, b);
    _mm256_storeu_ps(p + 24, a);
  }
  return x;
}

// One row of RGBA into 8-bit Y'CbCr (the chroma only where `chroma`, and
// with `half` only that of pixels `first` + 2i, at i), eight pixels at a time
// while eight remain; the first pixel left.
[[gnu::target("avx2")]] int toYuvRowWide(const float *src, std::uint8_t *py, std::uint8_t *pu,
                                         std::uint8_t *pv, int width, bool chroma, bool half,
                                         int first, const YuvTerms &t) {
  const __m256 kr = _mm256_set1_ps(t.kr), kg = _mm256_set1_ps(t.kg), kb = _mm256_set1_ps(t.kb);
  const __m256 ys = _mm256_set1_ps(t.ys), us = _mm256_set1_ps(t.us), vs = _mm256_set1_ps(t.vs);
  const __m256 yOffset = _mm256_set1_ps(t.yOffset), cOffset = _mm256_set1_ps(t.cOffset);
  const __m256 low = _mm256_set1_ps(t.low), high = _mm256_set1_ps(t.high);
  const __m256 lowCode = _mm256_set1_ps(t.lowCode), highCode = _mm256_set1_ps(t.highCode);
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const float *p = src + 4 * std::size_t(x);
    __m256 r = _mm256_loadu_ps(p), g = _mm256_loadu_ps(p + 8), b = _mm256_loadu_ps(p + 16),
           a = _mm256_loadu_ps(p + 24);
    Wide::deinterleave(r, g, b, a);
    r = Wide::around(r, low, high);
    g = Wide::around(g, low, high);
    b = Wide::around(b, low, high);
    const __m256 luma = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(kr, r), _mm256_mul_ps(kg, g)),
                                      _mm256_mul_ps(kb, b));
    Wide::store(py + x,
                Wide::bytes(_mm256_add_ps(_mm256_mul_ps(luma, ys), yOffset), lowCode, highCode));
    if (!chroma) continue;
    const std::uint64_t u = Wide::bytes(
        _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(b, luma), us), cOffset), lowCode, highCode);
    const std::uint64_t v = Wide::bytes(
        _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(r, luma), vs), cOffset), lowCode, highCode);
    if (half) {
      Wide::storePicked(pu + x / 2, u, first);
      Wide::storePicked(pv + x / 2, v, first);
    } else {
      Wide::store(pu + x, u);
      Wide::store(pv + x, v);
    }
  }
  return x;
}
#endif

using ToRgbRow = int (*)(const std::uint8_t *, const std::uint8_t *, const std::uint8_t *, float *,
                         int, int, const RgbTerms &);
using ToYuvRow = int (*)(const float *, std::uint8_t *, std::uint8_t *, std::uint8_t *, int, bool,
                         bool, int, const YuvTerms &);

// The eight-pixel rows where the processor has AVX2, else none. A build with
// ZARVIK_BASELINE_ONLY never takes them, so that its tests check the rest.
ToRgbRow toRgbRow() {
#if defined(ZARVIK_WIDE_ROWS)
  if (__builtin_cpu_supports("avx2")) return toRgbRowWide;
#endif
  return nullptr;
}

ToYuvRow toYuvRow() {
#if defined(ZARVIK_WIDE_ROWS)
  if (__builtin_cpu_supports("avx2")) return toYuvRowWide;
#endif
  return nullptr;
}

// Chroma planes subsampled by 2^cx across and 2^cy down (at most 2 with
// four-pixel steps) have each sample replicated.
template <typename T, bool alpha>
void toRgb(const AVFrame &yuv, const Levels &l, Matrix m, const PixelRows &out, int cx, int cy) {
  const float kg = 1 - m.kr - m.kb;
  const float rv = 2 * (1 - m.kr), bu = 2 * (1 - m.kb);
  const float gu = m.kb * bu / kg, gv = m.kr * rv / kg; // G = luma - gu Cb - gv Cr
  const float toAlpha = 1 / l.maximum;
  [[maybe_unused]] const ToRgbRow wide = sizeof(T) == 1 && !alpha && cx <= 1 ? toRgbRow() : nullptr;
  [[maybe_unused]] const RgbTerms terms{l.yOffset, l.yGain, l.cOffset, l.cGain, rv,
                                        gu,        gv,      bu,        l.low,   l.high};
  for (int y = 0; y < out.height; ++y) {
    float *dst = out.row(out.height - 1 - y);
    const T *py = rowOf<T>(yuv, 0, y), *pu = rowOf<T>(yuv, 1, y >> cy),
            *pv = rowOf<T>(yuv, 2, y >> cy);
    const T *pa = alpha ? rowOf<T>(yuv, 3, y) : nullptr;
    int x = 0;
    if constexpr (sizeof(T) == 1 && !alpha)
      if (wide) x = wide(py, pu, pv, dst, out.width, cx, terms);
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 1 && !alpha) {
      const __m128 yOffset = _mm_set1_ps(l.yOffset), yGain = _mm_set1_ps(l.yGain);
      const __m128 cOffset = _mm_set1_ps(l.cOffset), cGain = _mm_set1_ps(l.cGain);
      const __m128 vrv = _mm_set1_ps(rv), vbu = _mm_set1_ps(bu), vgu = _mm_set1_ps(gu),
                   vgv = _mm_set1_ps(gv);
      const __m128 low = _mm_set1_ps(l.low), high = _mm_set1_ps(l.high);
      for (; cx <= 1 && x + 4 <= out.width; x += 4) {
        const __m128 luma = _mm_mul_ps(_mm_sub_ps(Lanes::floats(py + x), yOffset), yGain);
        const __m128 cb = _mm_mul_ps(_mm_sub_ps(Lanes::chroma(pu, x, cx), cOffset), cGain);
        const __m128 cr = _mm_mul_ps(_mm_sub_ps(Lanes::chroma(pv, x, cx), cOffset), cGain);
        __m128 r = Lanes::bounded(_mm_add_ps(luma, _mm_mul_ps(vrv, cr)), low, high);
        __m128 g = Lanes::bounded(
            _mm_sub_ps(_mm_sub_ps(luma, _mm_mul_ps(vgu, cb)), _mm_mul_ps(vgv, cr)), low, high);
        __m128 b = Lanes::bounded(_mm_add_ps(luma, _mm_mul_ps(vbu, cb)), low, high);
        __m128 a = _mm_set1_ps(1.0f);
        _MM_TRANSPOSE4_PS(r, g, b, a);
        float *p = dst + 4 * std::size_t(x);
        _mm_storeu_ps(p, r);
        _mm_storeu_ps(p + 4, g);
        _mm_storeu_ps(p + 8, b);
        _mm_storeu_ps(p + 12, a);
      }
    }
#endif
    for (; x < out.width; ++x) {
      const float luma = (float(py[x]) - l.yOffset) * l.yGain;
      const float cb = (float(pu[x >> cx]) - l.cOffset) * l.cGain;
      const float cr = (float(pv[x >> cx]) - l.cOffset) * l.cGain;
      float *p = dst + 4 * std::size_t(x);
      p[0] = bounded(luma + rv * cr, l.low, l.high);
      p[1] = bounded(luma - gu * cb - gv * cr, l.low, l.high);
      p[2] = bounded(luma + bu * cb, l.low, l.high);
      p[3] = alpha ? float(pa[x]) * toAlpha : 1.0f;
    }
  }
}

// Where the chroma planes are subsampled by 2 across and down (pick), the
// chroma of pixel (2i + ox, 2j + oy) alone is written, at (i, j).
struct Pick {
  bool half = false;
  int ox = 0, oy = 0;
};

template <typename T, bool alpha>
void toYuv(const Picture &in, const Levels &l, Matrix m, AVFrame &yuv, Pick pick) {
  const float kg = 1 - m.kr - m.kb;
  const float ys = 1 / l.yGain, us = 1 / (2 * (1 - m.kb) * l.cGain),
              vs = 1 / (2 * (1 - m.kr) * l.cGain);
  const float maximum = l.maximum, yOffset = l.yOffset, cOffset = l.cOffset;
  const float kr = m.kr, kb = m.kb;
  const int width = in.width, height = in.height;
  [[maybe_unused]] const ToYuvRow wide = sizeof(T) == 1 && !alpha ? toYuvRow() : nullptr;
  const float low = l.limited() ? lowRgb : 0.0f, high = l.limited() ? highRgb : 1.0f;
  const float lowCode = l.lowCode, highCode = l.highCode;
  [[maybe_unused]] const YuvTerms terms{kr,      kg,      kb,  ys,   us,      vs,
                                        yOffset, cOffset, low, high, lowCode, highCode};
  for (int y = 0; y < height; ++y) {
    const float *src = in.row(height - 1 - y);
    const bool chroma = !pick.half || (y & 1) == pick.oy;
    const int cy = pick.half ? y >> 1 : y;
    T *py = rowOf<T>(yuv, 0, y), *pu = rowOf<T>(yuv, 1, cy), *pv = rowOf<T>(yuv, 2, cy);
    T *pa = alpha ? rowOf<T>(yuv, 3, y) : nullptr;
    int x = 0;
    if constexpr (sizeof(T) == 1 && !alpha)
      if (wide) x = wide(src, py, pu, pv, width, chroma, pick.half, pick.ox, terms);
#if defined(__SSE2__)
    if constexpr (sizeof(T) == 1 && !alpha) {
      const __m128 vkr = _mm_set1_ps(kr), vkg = _mm_set1_ps(kg), vkb = _mm_set1_ps(kb);
      const __m128 vys = _mm_set1_ps(ys), vus = _mm_set1_ps(us), vvs = _mm_set1_ps(vs);
      const __m128 vyOffset = _mm_set1_ps(yOffset), vcOffset = _mm_set1_ps(cOffset);
      const __m128 vlow = _mm_set1_ps(low), vhigh = _mm_set1_ps(high);
      const __m128 vlowCode = _mm_set1_ps(lowCode), vhighCode = _mm_set1_ps(highCode);
      for (; x + 4 <= width; x += 4) {
        const float *p = src + 4 * std::size_t(x);
        __m128 r = _mm_loadu_ps(p), g = _mm_loadu_ps(p + 4), b = _mm_loadu_ps(p + 8),
               a = _mm_loadu_ps(p + 12);
        _MM_TRANSPOSE4_PS(r, g, b, a);
        r = Lanes::around(r, vlow, vhigh);
        g = Lanes::around(g, vlow, vhigh);
        b = Lanes::around(b, vlow, vhigh);
        const __m128 luma =
            _mm_add_ps(_mm_add_ps(_mm_mul_ps(vkr, r), _mm_mul_ps(vkg, g)), _mm_mul_ps(vkb, b));
        Lanes::store(
            py + x, Lanes::bytes(_mm_add_ps(_mm_mul_ps(luma, vys), vyOffset), vlowCode, vhighCode));
        if (!chroma) continue;
        const int u = Lanes::bytes(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(b, luma), vus), vcOffset),
                                   vlowCode, vhighCode);
        const int v = Lanes::bytes(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(r, luma), vvs), vcOffset),
                                   vlowCode, vhighCode);
        if (pick.half) {
          Lanes::storePicked(pu + x / 2, u, pick.ox);
          Lanes::storePicked(pv + x / 2, v, pick.ox);
        } else {
          Lanes::store(pu + x, u);
          Lanes::store(pv + x, v);
        }
      }
    }
#endif
    for (; x < width; ++x) {
      const float *p = src + 4 * std::size_t(x);
      const float r = around(p[0], low, high), g = around(p[1], low, high),
                  b = around(p[2], low, high);
      const float luma = kr * r + kg * g + kb * b;
      py[x] = codef<T>(luma * ys + yOffset, lowCode, highCode);
      if (chroma && (!pick.half || (x & 1) == pick.ox)) {
        const int cx = pick.half ? x >> 1 : x;
        pu[cx] = codef<T>((b - luma) * us + cOffset, lowCode, highCode);
        pv[cx] = codef<T>((r - luma) * vs + cOffset, lowCode, highCode);
      }
      if (alpha) pa[x] = codef<T>(unit(p[3]) * maximum, 0.0f, maximum);
    }
  }
}

// Planes of gbrp: G, B, R, A.
constexpr int gbrPlane[4] = {2, 0, 1, 3};

template <typename T>
void fromGbr(const AVFrame &f, float maximum, const PixelRows &out, bool alpha) {
  const float scale = 1 / maximum;
  for (int y = 0; y < out.height; ++y) {
    float *dst = out.row(out.height - 1 - y);
    const T *plane[4] = {rowOf<T>(f, gbrPlane[0], y), rowOf<T>(f, gbrPlane[1], y),
                         rowOf<T>(f, gbrPlane[2], y), alpha ? rowOf<T>(f, 3, y) : nullptr};
    for (int x = 0; x < out.width; ++x) {
      float *p = dst + 4 * std::size_t(x);
      for (int c = 0; c < 3; ++c)
        p[c] = float(plane[c][x]) / maximum;
      p[3] = alpha ? float(plane[3][x]) * scale : 1.0f;
    }
  }
}

template <typename T> void toGbr(const Picture &in, float maximum, AVFrame &f) {
  const int channels = f.data[3] ? 4 : 3;
  for (int y = 0; y < in.height; ++y) {
    const float *src = in.row(in.height - 1 - y);
    T *plane[4] = {rowOf<T>(f, gbrPlane[0], y), rowOf<T>(f, gbrPlane[1], y),
                   rowOf<T>(f, gbrPlane[2], y), channels == 4 ? rowOf<T>(f, 3, y) : nullptr};
    for (int x = 0; x < in.width; ++x)
      for (int c = 0; c < channels; ++c)
        plane[c][x] = code<T>(double(unit(src[4 * x + c])) * maximum, maximum);
  }
}

// One compare a sample, without branches, so that the loop vectorises: a
// code below black wraps round to above the span.
template <typename T> bool beyond(const AVFrame &f, T black, T white) {
  const T span = T(white - black);
  for (int y = 0; y < f.height; ++y) {
    const T *row = rowOf<T>(f, 0, y);
    T out = 0;
    for (int x = 0; x < f.width; ++x)
      out |= T(T(row[x] - black) > span);
    if (out) return true;
  }
  return false;
}

} // namespace

bool lumaBeyond(const AVFrame &yuv, int bits) {
  const int step = 1 << (bits - 8);
  return bits > 8 ? beyond<std::uint16_t>(yuv, std::uint16_t(16 * step), std::uint16_t(235 * step))
                  : beyond<std::uint8_t>(yuv, 16, 235);
}

AVPixelFormat planarYuv(int bits, bool alpha) {
  switch (bits) {
  case 8:
    return alpha ? AV_PIX_FMT_YUVA444P : AV_PIX_FMT_YUV444P;
  case 9:
    return alpha ? AV_PIX_FMT_YUVA444P9 : AV_PIX_FMT_YUV444P9;
  case 10:
    return alpha ? AV_PIX_FMT_YUVA444P10 : AV_PIX_FMT_YUV444P10;
  case 12:
    return alpha ? AV_PIX_FMT_YUVA444P12 : AV_PIX_FMT_YUV444P12;
  default:
    return alpha ? AV_PIX_FMT_YUVA444P16 : AV_PIX_FMT_YUV444P16;
  }
}

AVPixelFormat planarGbr(int bits, bool alpha) {
  switch (bits) {
  case 8:
    return alpha ? AV_PIX_FMT_GBRAP : AV_PIX_FMT_GBRP;
  case 10:
    return alpha ? AV_PIX_FMT_GBRAP10 : AV_PIX_FMT_GBRP10;
  case 12:
    return alpha ? AV_PIX_FMT_GBRAP12 : AV_PIX_FMT_GBRP12;
  default:
    return alpha ? AV_PIX_FMT_GBRAP16 : AV_PIX_FMT_GBRP16;
  }
}

void yuvToRgb(const AVFrame &yuv, int bits, const ColourTags &tags, const PixelRows &out,
              bool alpha, int cx, int cy) {
  const Levels l = levelsOf(tags, bits);
  const Matrix m = matrixOf(tags.matrix);
  if (bits > 8)
    (alpha ? toRgb<std::uint16_t, true> : toRgb<std::uint16_t, false>)(yuv, l, m, out, cx, cy);
  else
    (alpha ? toRgb<std::uint8_t, true> : toRgb<std::uint8_t, false>)(yuv, l, m, out, cx, cy);
}

void rgbToYuv(const Picture &in, int bits, const ColourTags &tags, AVFrame &yuv) {
  const Levels l = levelsOf(tags, bits);
  const Matrix m = matrixOf(tags.matrix);
  const bool alpha = yuv.data[3] != nullptr;
  if (bits > 8)
    (alpha ? toYuv<std::uint16_t, true> : toYuv<std::uint16_t, false>)(in, l, m, yuv, {});
  else
    (alpha ? toYuv<std::uint8_t, true> : toYuv<std::uint8_t, false>)(in, l, m, yuv, {});
}

void rgbToYuvPicked(const Picture &in, const ColourTags &tags, int ox, int oy, AVFrame &yuv) {
  toYuv<std::uint8_t, false>(in, levelsOf(tags, 8), matrixOf(tags.matrix), yuv, {true, ox, oy});
}

void gbrToRgb(const AVFrame &gbr, int bits, const PixelRows &out, bool alpha) {
  const float maximum = float((1 << bits) - 1);
  if (bits > 8)
    fromGbr<std::uint16_t>(gbr, maximum, out, alpha);
  else
    fromGbr<std::uint8_t>(gbr, maximum, out, alpha);
}

void rgbToGbr(const Picture &in, int bits, AVFrame &gbr) {
  const float maximum = float((1 << bits) - 1);
  if (bits > 8)
    toGbr<std::uint16_t>(in, maximum, gbr);
  else
    toGbr<std::uint8_t>(in, maximum, gbr);
}

} // namespace zarvik::tool
