// HDR10's static metadata (mastering display and content light levels):
// read from a stream's side data, or from its first frame where only the
// frames carry it, and written as an output stream's side data (which
// Matroska and QuickTime files keep) and into x264's and x265's own
// parameters (which keep it in the stream).
#pragma once

#include <string>

#include "tools/media/Libav.h"
#include "tools/media/Video.h"

namespace zarvik::tool {

HdrMetadata hdrOfStream(const AVStream &stream);
HdrMetadata hdrOfFrame(const AVFrame &frame);
// The first frame's, decoded from the start of stream `stream` of path;
// none where it cannot be decoded.
HdrMetadata hdrOfFirstFrame(const std::string &path, int stream);

// PQ (SMPTE ST 2084) or HLG.
bool hdrTransfer(const std::string &transfer);
// "PQ", "HLG".
std::string transferName(const std::string &transfer);

void addHdrSideData(AVStream &stream, const HdrMetadata &hdr);
// Whether the container keeps stream side data of this kind.
bool containerKeepsHdr(const AVOutputFormat &container);
// The encoder's own parameters for it, "name=value:..." (x264-params,
// x265-params); empty for other encoders.
std::string encoderHdrParameters(const std::string &encoder, const HdrMetadata &hdr);

} // namespace zarvik::tool
