// A PNG file that holds only a header claiming a size, for the tests of
// readers that must refuse or limit what a header says.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace zarvik::tool::test {

inline void bigEndian(std::string &out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(char((v >> shift) & 0xff));
}

// A PNG signature and a valid header chunk claiming width x height, with no
// pixel data after it.
inline void claimedPng(const std::filesystem::path &path, std::uint32_t width,
                       std::uint32_t height) {
  std::string chunk = "IHDR";
  bigEndian(chunk, width);
  bigEndian(chunk, height);
  chunk += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
  std::string file = "\x89PNG\r\n\x1a\n";
  bigEndian(file, 13);
  file += chunk;
  bigEndian(file, std::uint32_t(
                      crc32(0, reinterpret_cast<const Bytef *>(chunk.data()), uInt(chunk.size()))));
  std::ofstream(path, std::ios::binary) << file;
}

} // namespace zarvik::tool::test
