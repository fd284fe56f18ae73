/*
 * Picks and implements the loops that turn rows of four-component host pixels into frame pixels
 * and back. A caller asks rgbaReader or rgbaWriter for a function pointer; component size, alpha
 * state and vector width are resolved there, once, into a template instance, so the loops
 * themselves hold no branch on format. Reading widens the components, scales them and then applies
 * the alpha state; writing undoes the alpha state first, then clamps, rounds and narrows. Nothing
 * is kept between calls, and each loop touches only the row pointers and the count it is given.
 */
#include "shell/PixelRows.h"

#include <bit>
#include <cstring>
#include <type_traits>

namespace zarvik::shell {
namespace {

using simd::F4;
using simd::F8;
using simd::IntLanes;
using simd::select;

// A pixel takes four float lanes, so this is 1 for F4 and 2 for F8; the loops use it as their
// step.
template <class F> inline constexpr int pixelsIn = int(sizeof(F) / sizeof(Pixel));

// The largest value of an integer component, as a float.
template <class T>
inline constexpr float largest = std::is_same_v<T, std::uint8_t>    ? 255.0f
                                 : std::is_same_v<T, std::uint16_t> ? 65535.0f
                                                                    : 1.0f;

using B4 = std::uint8_t __attribute__((vector_size(4)));
using B8 = std::uint8_t __attribute__((vector_size(8)));
using S4 = std::uint16_t __attribute__((vector_size(8)));
using S8 = std::uint16_t __attribute__((vector_size(16)));

// The components of the pixels of one vector of F, in T.
template <class T, class F> struct ComponentsOf;
// Only the integer component types are mapped. Components<float, F> does not compile, which is why
// the float paths sit behind if constexpr and never name it.
template <> struct ComponentsOf<std::uint8_t, F4> { using type = B4; };
template <> struct ComponentsOf<std::uint8_t, F8> { using type = B8; };
template <> struct ComponentsOf<std::uint16_t, F4> { using type = S4; };
template <> struct ComponentsOf<std::uint16_t, F8> { using type = S8; };
template <class T, class F> using Components = typename ComponentsOf<T, F>::type;

// The low byte or the low two bytes of every integer lane, in lane order:
// a shuffle, where a lane-wise conversion would go through the lanes one by
// one.
static_assert(std::endian::native == std::endian::little);
using B16 = std::uint8_t __attribute__((vector_size(16)));
using B32 = std::uint8_t __attribute__((vector_size(32)));
using S16 = std::uint16_t __attribute__((vector_size(32)));

// Keeps the low bits only, so a lane of 256 would become byte 0. The lanes must already lie within
// the range of T, which writeLanes ensures by clamping first.
template <class T> [[gnu::always_inline]] inline Components<T, F4> narrowLanes(simd::I4 q) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    const auto b = reinterpret_cast<B16>(q);
    return __builtin_shufflevector(b, b, 0, 4, 8, 12);
  } else {
    const auto h = reinterpret_cast<S8>(q);
    return __builtin_shufflevector(h, h, 0, 2, 4, 6);
  }
}

template <class T> [[gnu::always_inline]] inline Components<T, F8> narrowLanes(simd::I8 q) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    const auto b = reinterpret_cast<B32>(q);
    return __builtin_shufflevector(b, b, 0, 4, 8, 12, 16, 20, 24, 28);
  } else {
    const auto h = reinterpret_cast<S16>(q);
    return __builtin_shufflevector(h, h, 0, 2, 4, 6, 8, 10, 12, 14);
  }
}

// The reverse: the components at src, one to an integer lane. Bytes come
// from whole words shifted into place, which keeps them in registers.
template <class T, class F>
[[gnu::always_inline]] inline IntLanes<F> widenLanes(const unsigned char *src) {
  using I = IntLanes<F>;
  // One 32-bit word holds the four bytes of a pixel, so F4 loads one word and F8 two. The memcpy
  // reads exactly those bytes and lets src have any alignment.
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    std::int32_t w[sizeof(F) / 16];
    std::memcpy(w, src, sizeof w);
    I words;
    I shifts;
    if constexpr (sizeof(F) == sizeof(F4)) {
      words = I{w[0], w[0], w[0], w[0]};
      shifts = I{0, 8, 16, 24};
    } else {
      words = I{w[0], w[0], w[0], w[0], w[1], w[1], w[1], w[1]};
      shifts = I{0, 8, 16, 24, 0, 8, 16, 24};
    }
    // The lanes are signed, so a shift copies the top bit downwards: 0x80402010 >> 24 gives
    // 0xffffff80. The mask removes those copies and leaves 0x80, that is 128.
    return (words >> shifts) & 0xff;
  } else {
    Components<T, F> c;
    std::memcpy(&c, src, sizeof c);
    // Pairing each component with a zero as its upper half makes an unsigned lane: 0xffff becomes
    // 0x0000ffff, 65535, not -1. Index 4 (or 8 in the wide form) names the first element of z.
    const Components<T, F> z{};
    if constexpr (sizeof(F) == sizeof(F4))
      return reinterpret_cast<I>(__builtin_shufflevector(c, z, 0, 4, 1, 4, 2, 4, 3, 4));
    else
      return reinterpret_cast<I>(
          __builtin_shufflevector(c, z, 0, 8, 1, 8, 2, 8, 3, 8, 4, 8, 5, 8, 6, 8, 7, 8));
  }
}

// Each pixel's alpha in all four of its lanes.
[[gnu::always_inline]] inline F4 alphaLanes(F4 v) {
  return __builtin_shufflevector(v, v, 3, 3, 3, 3);
}
[[gnu::always_inline]] inline F8 alphaLanes(F8 v) {
  return __builtin_shufflevector(v, v, 3, 3, 3, 3, 7, 7, 7, 7);
}

// Set in the colour lanes of every pixel, clear in the alpha lanes.
template <class F> [[gnu::always_inline]] inline IntLanes<F> colourLanes() {
  if constexpr (sizeof(F) == sizeof(F4))
    return simd::colourLanes;
  else
    return IntLanes<F>{-1, -1, -1, 0, -1, -1, -1, 0};
}

template <class T, class F, AlphaState state>
[[gnu::always_inline]] inline F readLanes(const unsigned char *src) {
  F v;
  if constexpr (std::is_same_v<T, float>) {
    std::memcpy(&v, src, sizeof v);
  } else {
    // Both integer ranges are exact in a float, and dividing maps the largest value to exactly 1:
    // byte 255 gives 1, byte 51 gives 0.2.
    v = __builtin_convertvector(widenLanes<T, F>(src), F) / largest<T>;
  }
  // The stored fourth component is ignored, whatever the host left in it.
  if constexpr (state == AlphaState::opaque) v = select(colourLanes<F>(), v, F{} + 1.0f);
  // Colour 0.8 with alpha 0.5 becomes 0.4. The select keeps alpha itself from being squared.
  if constexpr (state == AlphaState::unpremultiplied)
    v = select(colourLanes<F>(), v * alphaLanes(v), v);
  return v;
}

template <class T, class F, AlphaState state>
[[gnu::always_inline]] inline void writeLanes(F v, unsigned char *dst) {
  using I = IntLanes<F>;
  if constexpr (state == AlphaState::unpremultiplied) {
    const F a = alphaLanes(v);
    // Also false for a NaN alpha, so such a pixel gets zero colour, as one with alpha 0 does.
    const I divides = a > 0.000001f;
    // Lanes that must not divide get 1 as their divisor, so no division by zero takes place even
    // though every lane is computed. Colour 0.4 with alpha 0.5 returns to 0.8.
    const F colour = select(divides, v / select(divides, a, F{} + 1.0f), F{} + 0.0f);
    v = select(colourLanes<F>(), colour, v);
  }
  if constexpr (state == AlphaState::opaque) v = select(colourLanes<F>(), v, F{} + 1.0f);
  if constexpr (std::is_same_v<T, float>) {
    // Float output is not clamped: values below 0 or above 1, infinities and NaN in the lanes are
    // stored as they are.
    std::memcpy(dst, &v, sizeof v);
  } else {
    // An exponent with all bits set marks infinity or NaN. Testing the bits catches positive
    // infinity, which would otherwise pass v >= 0 and be clamped to 1 instead of 0.
    const I exponent = reinterpret_cast<I>(v) & 0x7f800000;
    const I usable = (exponent != 0x7f800000) & (v >= 0.0f);
    const F c = select(usable, select(v > 1.0f, F{} + 1.0f, v), F{} + 0.0f);
    // For bytes, 0.5 gives 127.5 and is stored as 128, 2.0 as 255 and -0.25 as 0. The clamp comes
    // before the conversion because an out-of-range float has no defined integer value.
    const I q = __builtin_convertvector(simd::roundHalfAway(c * largest<T>), I);
    const auto out = narrowLanes<T>(q);
    std::memcpy(dst, &out, sizeof out);
  }
}

// Whole vectors of F, then the last pixels one at a time.
template <class T, class F, AlphaState state>
[[gnu::always_inline]] inline void readLoop(const unsigned char *src, Pixel *dst,
                                            std::int64_t count) {
  constexpr std::int64_t step = pixelsIn<F>;
  std::int64_t i = 0;
  for (; i + step <= count; i += step) {
    const F v = readLanes<T, F, state>(src + i * 4 * std::int64_t(sizeof(T)));
    std::memcpy(dst + i, &v, sizeof v);
  }
  // With F8 and 5 pixels, two vectors cover pixels 0 to 3 and this loop takes pixel 4, so nothing
  // past the row is touched. With F4 the first loop has already finished the row.
  for (; i < count; ++i)
    simd::store(dst[i], readLanes<T, F4, state>(src + i * 4 * std::int64_t(sizeof(T))));
}

template <class T, class F, AlphaState state>
[[gnu::always_inline]] inline void writeLoop(const Pixel *src, unsigned char *dst,
                                             std::int64_t count) {
  constexpr std::int64_t step = pixelsIn<F>;
  std::int64_t i = 0;
  for (; i + step <= count; i += step)
    writeLanes<T, F, state>(simd::loadLanes<F>(src + i), dst + i * 4 * std::int64_t(sizeof(T)));
  for (; i < count; ++i)
    writeLanes<T, F4, state>(simd::load(src[i]), dst + i * 4 * std::int64_t(sizeof(T)));
}

// One pixel at a time; four lanes, four pixels to an iteration; eight lanes.
template <class T, AlphaState state>
void readOne(const unsigned char *src, Pixel *dst, std::int64_t count) {
  readLoop<T, F4, state>(src, dst, count);
}

template <class T, AlphaState state>
void readFour(const unsigned char *src, Pixel *dst, std::int64_t count) {
  // The count rounded down to a multiple of four: of 10 pixels, 8 go through the unrolled loop and
  // 2 through readLoop.
  const std::int64_t whole = count / 4 * 4;
  for (std::int64_t i = 0; i < whole; i += 4)
    for (std::int64_t k = 0; k < 4; ++k)
      simd::store(dst[i + k], readLanes<T, F4, state>(src + (i + k) * 4 * std::int64_t(sizeof(T))));
  readLoop<T, F4, state>(src + whole * 4 * std::int64_t(sizeof(T)), dst + whole, count - whole);
}

template <class T, AlphaState state>
void writeOne(const Pixel *src, unsigned char *dst, std::int64_t count) {
  writeLoop<T, F4, state>(src, dst, count);
}

template <class T, AlphaState state>
void writeFour(const Pixel *src, unsigned char *dst, std::int64_t count) {
  const std::int64_t whole = count / 4 * 4;
  for (std::int64_t i = 0; i < whole; i += 4)
    for (std::int64_t k = 0; k < 4; ++k)
      writeLanes<T, F4, state>(simd::load(src[i + k]), dst + (i + k) * 4 * std::int64_t(sizeof(T)));
  writeLoop<T, F4, state>(src + whole, dst + whole * 4 * std::int64_t(sizeof(T)), count - whole);
}

#if defined(__x86_64__)
// The target attribute allows AVX2 instructions in this function and in the helpers inlined into
// it, so it may run only on a processor that has them.
template <class T, AlphaState state>
[[gnu::target("avx2")]] void readEight(const unsigned char *src, Pixel *dst, std::int64_t count) {
  readLoop<T, F8, state>(src, dst, count);
}

template <class T, AlphaState state>
[[gnu::target("avx2")]] void writeEight(const Pixel *src, unsigned char *dst, std::int64_t count) {
  writeLoop<T, F8, state>(src, dst, count);
}
#endif

template <class T, AlphaState state> RgbaReader readerFor(simd::Width width) {
#if defined(__x86_64__)
  // The three candidates go in order of width: one pixel, four pixels, eight lanes. Without x86-64
  // the eight-lane loop is not built and a null pointer takes its place.
  return simd::loopFor<RgbaReader>(width, readOne<T, state>, readFour<T, state>,
                                   readEight<T, state>);
#else
  return simd::loopFor<RgbaReader>(width, readOne<T, state>, readFour<T, state>, nullptr);
#endif
}

template <class T, AlphaState state> RgbaWriter writerFor(simd::Width width) {
#if defined(__x86_64__)
  return simd::loopFor<RgbaWriter>(width, writeOne<T, state>, writeFour<T, state>,
                                   writeEight<T, state>);
#else
  return simd::loopFor<RgbaWriter>(width, writeOne<T, state>, writeFour<T, state>, nullptr);
#endif
}

// Premultiplied float pixels are frame pixels already.
void copyRow(const unsigned char *src, Pixel *dst, std::int64_t count) {
  // Relies on Pixel having the layout of four consecutive floats, the same as the host's pixel.
  std::memcpy(dst, src, std::size_t(count) * sizeof(Pixel));
}

template <class T> RgbaReader readerOf(AlphaState state, simd::Width width) {
  // The width plays no part here, as the copy is the same at every width. Writers have no such
  // shortcut; for this format writeLanes comes down to a plain store.
  if (std::is_same_v<T, float> && state == AlphaState::premultiplied) return copyRow;
  switch (state) {
  case AlphaState::unpremultiplied:
    return readerFor<T, AlphaState::unpremultiplied>(width);
  case AlphaState::opaque:
    return readerFor<T, AlphaState::opaque>(width);
  default:
    return readerFor<T, AlphaState::premultiplied>(width);
  }
}

template <class T> RgbaWriter writerOf(AlphaState state, simd::Width width) {
  switch (state) {
  case AlphaState::unpremultiplied:
    return writerFor<T, AlphaState::unpremultiplied>(width);
  case AlphaState::opaque:
    return writerFor<T, AlphaState::opaque>(width);
  default:
    return writerFor<T, AlphaState::premultiplied>(width);
  }
}

} // namespace

// Sizes other than 1 and 2 are taken as float without a check, so the caller must pass only 1, 2
// or 4; a wrong size would make the loop step through src at the wrong stride.
RgbaReader rgbaReader(std::int32_t bytesPerComponent, AlphaState state, simd::Width width) {
  switch (bytesPerComponent) {
  case 1:
    return readerOf<std::uint8_t>(state, width);
  case 2:
    return readerOf<std::uint16_t>(state, width);
  default:
    return readerOf<float>(state, width);
  }
}

RgbaWriter rgbaWriter(std::int32_t bytesPerComponent, AlphaState state, simd::Width width) {
  switch (bytesPerComponent) {
  case 1:
    return writerOf<std::uint8_t>(state, width);
  case 2:
    return writerOf<std::uint16_t>(state, width);
  default:
    return writerOf<float>(state, width);
  }
}

} // namespace zarvik::shell
