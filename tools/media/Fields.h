// Interlaced video: the field order read from a stream, the encoders that
// code fields set up for it, and each frame marked with it. The frames are
// still rendered whole.
#pragma once

#include <string>

#include "tools/media/Libav.h"
#include "tools/media/Video.h"

namespace zarvik::tool {

// The order in which a stream's fields are shown (its first letter).
FieldOrder fieldOrderOf(AVFieldOrder order);

// The field order the output keeps: the source's where it is interlaced,
// the frames keep its height and the encoder codes fields (x264, ProRes,
// FFV1); else progressive, with `note` saying why.
FieldOrder keptFields(const VideoTarget &target, const AVCodec &codec, std::string &note);

// Sets up an encoder, before it is opened, to code fields in this order (or
// tags it progressive), and marks a frame for it.
void codeFields(AVCodecContext &encoder, FieldOrder order);
void markFields(AVFrame &frame, FieldOrder order);

} // namespace zarvik::tool
