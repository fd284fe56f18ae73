// The conversion between planar 4:4:4 Y'CbCr samples and the tool's float
// RGB, exact to the rounding of the matrix: limited-range black and white
// (16 and 235 at 8 bits) are 0 and 1, and an unchanged picture goes back to
// the samples it came from. Chroma resampling is left to the scaler.
#pragma once

#include "tools/media/Colour.h"
#include "tools/media/Libav.h"
#include "tools/media/Picture.h"

namespace zarvik::tool {

// yuv: planar 4:4:4 (with alpha as a fourth plane when the picture has it),
// `bits` per sample, 8 in bytes, more in native 16-bit words. Rows of the
// frame run top-down, those of the picture bottom-up.
// `alpha`: the fourth plane is read into alpha, else alpha is 1. Chroma
// planes subsampled by 2^cx across and 2^cy down have each sample
// replicated (the scaler's nearest sample).
void yuvToRgb(const AVFrame &yuv, int bits, const ColourTags &tags, const PixelRows &out,
              bool alpha, int cx = 0, int cy = 0);
void rgbToYuv(const Picture &in, int bits, const ColourTags &tags, AVFrame &yuv);
// The same into 8-bit 4:2:0 without alpha, each chroma sample (i, j) that of
// pixel (2i + ox, 2j + oy), as the scaler's nearest pick gives it.
void rgbToYuvPicked(const Picture &in, const ColourTags &tags, int ox, int oy, AVFrame &yuv);

// Whether the first plane of a frame of `bits` per sample (8 in bytes, more
// in 16-bit words), limited-range luma, holds a code below black or above
// white (below 16 or above 235 at 8 bits).
bool lumaBeyond(const AVFrame &yuv, int bits);

// The planar 4:4:4 Y'CbCr and G B R formats with `bits` per sample (9 to
// 12 as such, anything deeper as 16), with or without alpha.
AVPixelFormat planarYuv(int bits, bool alpha);
AVPixelFormat planarGbr(int bits, bool alpha);

// Planar R, G, B (, A) pictures (gbrp, gbrap) at `bits` per sample, exact.
void gbrToRgb(const AVFrame &gbr, int bits, const PixelRows &out, bool alpha);
void rgbToGbr(const Picture &in, int bits, AVFrame &gbr);

} // namespace zarvik::tool
