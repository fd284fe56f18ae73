/*
 * Chooses between the PNG and EXR functions by a path's extension, never by the file's content.
 * Reading, writing and header queries go through fileKind, so another extension throws before a
 * file is touched; isImageFile asks the same question without throwing.
 */
#include "tools/media/ImageFiles.h"

#include <algorithm>
#include <cctype>

namespace zarvik::tool {

namespace {

std::string lowerExtension(const std::string &path) {
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot before the last slash belongs to a directory: "shots.v2/frame" has no extension, while
  // "shots.v2/frame.PNG" gives "png".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

} // namespace

bool isImageFile(const std::string &path) {
  const std::string ext = lowerExtension(path);
  return ext == "png" || ext == "exr";
}

FileKind fileKind(const std::string &path) {
  const std::string ext = lowerExtension(path);
  if (ext == "png") return FileKind::Png;
  if (ext == "exr") return FileKind::Exr;
  throw Failure("unsupported image file type: " + path + " (use .png or .exr)");
}

void checkPixels(const std::string &path, long long width, long long height, long long limit) {
  // Divided, not multiplied: a header's sizes may be anything up to 2^32.
  if (width > 0 && height > 0 && height > limit / width)
    throw Failure("cannot read " + path + ": it is " + std::to_string(width) + "x" +
                  std::to_string(height) + ", above the limit of " + std::to_string(limit) +
                  " pixels");
}

ImageInfo readImageInfo(const std::string &path) {
  return fileKind(path) == FileKind::Png ? readPngInfo(path) : readExrInfo(path);
}

Picture readImage(const std::string &path) {
  return fileKind(path) == FileKind::Png ? readPng(path) : readExr(path);
}

void writeImage(const std::string &path, const Picture &picture, int bits) {
  if (fileKind(path) == FileKind::Png)
    writePng(path, picture, bits);
  else
    writeExr(path, picture);
}

} // namespace zarvik::tool
