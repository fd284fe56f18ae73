// Still image files: 8- and 16-bit PNG, float OpenEXR. Pictures are bottom-up,
// files top-down; the flip happens here.
#pragma once

#include <string>

#include "tools/media/Picture.h"

namespace zarvik::tool {

enum class FileKind { Png, Exr };

// The kind named by a file's extension (case-insensitive); throws Failure.
FileKind fileKind(const std::string &path);
bool isImageFile(const std::string &path);

struct ImageInfo {
  int width = 0;
  int height = 0;
  int bits = 8;       // per sample; 16 stands for anything deeper
  bool alpha = false; // the file has an alpha channel
};

// The most pixels an image may have: the plug-in's own limit. readImage
// refuses larger images before allocating anything for their pixels.
inline constexpr long long maxImagePixels = 1ll << 28;
// Throws Failure naming the file and its size when width x height > limit
// (sizes of any value a header holds, never multiplied).
void checkPixels(const std::string &path, long long width, long long height, long long limit);

// Reads only the header.
ImageInfo readImageInfo(const std::string &path);
Picture readImage(const std::string &path);
// bits is 8 or 16 for PNG (EXR is always float). PNG and EXR get straight and
// premultiplied colour respectively, converted as needed.
void writeImage(const std::string &path, const Picture &picture, int bits);

ImageInfo readPngInfo(const std::string &path);
Picture readPng(const std::string &path);
void writePng(const std::string &path, const Picture &picture, int bits);
// False in a build without OpenEXR, where the EXR functions throw Failure.
bool exrAvailable();
ImageInfo readExrInfo(const std::string &path);
Picture readExr(const std::string &path);
void writeExr(const std::string &path, const Picture &picture);

} // namespace zarvik::tool
