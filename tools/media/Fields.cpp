/*
 * Takes interlacing from a stream's field order to the encoder and its frames. The library's value
 * is reduced to a FieldOrder, keptFields decides whether an output can hold it, and codeFields and
 * markFields apply an order to the encoder context and to a frame. An unknown order stays unknown,
 * and the context is then left as it was.
 */
#include "tools/media/Fields.h"

namespace zarvik::tool {

FieldOrder fieldOrderOf(AVFieldOrder order) {
  switch (order) {
  case AV_FIELD_PROGRESSIVE:
    return FieldOrder::Progressive;
  case AV_FIELD_TT:
  case AV_FIELD_TB:
    return FieldOrder::TopFirst;
  case AV_FIELD_BB:
  case AV_FIELD_BT:
    return FieldOrder::BottomFirst;
  default:
    return FieldOrder::Unknown;
  }
}

namespace {

bool interlaced(FieldOrder order) {
  return order == FieldOrder::TopFirst || order == FieldOrder::BottomFirst;
}

bool codesFields(const AVCodec &codec) {
  const std::string name = codec.name;
  return name == "libx264" || name == "ffv1" || codec.id == AV_CODEC_ID_PRORES;
}

} // namespace

FieldOrder keptFields(const VideoTarget &t, const AVCodec &codec, std::string &note) {
  // Progressive and unknown orders pass through with `note` untouched; it is written only when an
  // interlaced order is given up, and a changed height is named before an unsuitable encoder.
  if (!interlaced(t.fields)) return t.fields;
  if (t.height != t.sourceHeight)
    note = progressiveNote(t.fields, t.path,
                           "its frames are scaled or turned, which mixes the "
                           "fields");
  else if (!codesFields(codec))
    note = progressiveNote(t.fields, t.path,
                           "the encoder " + std::string(codec.name) +
                               " does not code fields (libx264, ProRes and FFV1 do)");
  else
    return t.fields;
  return FieldOrder::Progressive;
}

void codeFields(AVCodecContext &c, FieldOrder order) {
  if (order == FieldOrder::Progressive) c.field_order = AV_FIELD_PROGRESSIVE;
  if (!interlaced(order)) return;
  // Whole frames of two interleaved fields, as the containers name them.
  c.field_order = order == FieldOrder::TopFirst ? AV_FIELD_TB : AV_FIELD_BT;
  c.flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
}

// Both flags are written on every call, so a reused frame keeps no mark from its last use.
void markFields(AVFrame &f, FieldOrder order) {
  f.interlaced_frame = interlaced(order);
  f.top_field_first = order == FieldOrder::TopFirst;
}

} // namespace zarvik::tool
