/*
 * Moves mastering display and content light values between FFmpeg's structures and HdrMetadata.
 * Reading looks at a stream's side data or at a frame's, and hdrOfFirstFrame opens and decodes a
 * file just far enough to get that frame. Writing goes two ways: side data on an output stream, or
 * a parameter string for x264 or x265. The mastering and light parts are independent throughout,
 * so either may be present without the other.
 */
#include "tools/media/Hdr.h"

#include <cstring>

extern "C" {
#include <libavutil/mastering_display_metadata.h>
}

namespace zarvik::tool {

namespace {

Fraction fraction(AVRational r) { return {r.num, r.den}; }
AVRational rational(Fraction f) { return {f.num, f.den}; }

void readMastering(const AVMasteringDisplayMetadata &m, HdrMetadata &hdr) {
  hdr.hasPrimaries = m.has_primaries;
  hdr.hasLuminance = m.has_luminance;
  for (int c = 0; c < 3; ++c)
    for (int i = 0; i < 2; ++i)
      hdr.primaries[c][i] = fraction(m.display_primaries[c][i]);
  for (int i = 0; i < 2; ++i)
    hdr.white[i] = fraction(m.white_point[i]);
  hdr.minLuminance = fraction(m.min_luminance);
  hdr.maxLuminance = fraction(m.max_luminance);
}

void readLight(const AVContentLightMetadata &l, HdrMetadata &hdr) {
  hdr.hasLight = true;
  hdr.maxContent = l.MaxCLL;
  hdr.maxAverage = l.MaxFALL;
}

// A fraction in units of 1 / scale, rounded; 0 for a fraction of no value.
long long inUnits(Fraction f, long long scale) {
  // The zero denominator is caught before av_rescale divides by it. As an example, 17/50 at a
  // scale of 50000 gives 17000.
  if (f.den == 0) return 0;
  return av_rescale(f.num, scale, f.den);
}

} // namespace

HdrMetadata hdrOfStream(const AVStream &s) {
  HdrMetadata hdr;
  std::size_t size = 0;
  if (const std::uint8_t *m =
          av_stream_get_side_data(&s, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, &size);
      m && size >= sizeof(AVMasteringDisplayMetadata)) {
    // Copied out of the raw bytes rather than cast, so that nothing is assumed about their
    // alignment. The size check before it keeps the copy from running past a short block.
    AVMasteringDisplayMetadata copy;
    std::memcpy(&copy, m, sizeof copy);
    readMastering(copy, hdr);
  }
  if (const std::uint8_t *l = av_stream_get_side_data(&s, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, &size);
      l && size >= sizeof(AVContentLightMetadata)) {
    AVContentLightMetadata copy;
    std::memcpy(&copy, l, sizeof copy);
    readLight(copy, hdr);
  }
  return hdr;
}

HdrMetadata hdrOfFrame(const AVFrame &f) {
  HdrMetadata hdr;
  if (const AVFrameSideData *m =
          av_frame_get_side_data(&f, AV_FRAME_DATA_MASTERING_DISPLAY_METADATA);
      m && m->size >= sizeof(AVMasteringDisplayMetadata))
    readMastering(*reinterpret_cast<const AVMasteringDisplayMetadata *>(m->data), hdr);
  if (const AVFrameSideData *l = av_frame_get_side_data(&f, AV_FRAME_DATA_CONTENT_LIGHT_LEVEL);
      l && l->size >= sizeof(AVContentLightMetadata))
    readLight(*reinterpret_cast<const AVContentLightMetadata *>(l->data), hdr);
  return hdr;
}

// A file that cannot be opened throws Failure from openMedia, while a bad stream index, a missing
// decoder or a decoder that will not open gives empty metadata.
HdrMetadata hdrOfFirstFrame(const std::string &path, int stream) {
  InputFile file = openMedia(path);
  if (stream < 0 || unsigned(stream) >= file->nb_streams) return {};
  const AVStream &s = *file->streams[stream];
  // Lets the demuxer skip the other streams. Packets of theirs that still arrive are dropped in
  // the loop, but count towards its limit.
  for (unsigned i = 0; i < file->nb_streams; ++i)
    if (int(i) != stream) file->streams[i]->discard = AVDISCARD_ALL;
  const AVCodec *decoder = avcodec_find_decoder(s.codecpar->codec_id);
  if (!decoder) return {};
  Codec codec(avcodec_alloc_context3(decoder));
  if (!codec) throw std::bad_alloc();
  // Frame threading would hold back output by several frames; with one thread the first frame
  // comes after as few packets as possible.
  codec->thread_count = 1;
  if (avcodec_parameters_to_context(codec.get(), s.codecpar) < 0 ||
      avcodec_open2(codec.get(), decoder, nullptr) < 0)
    return {};
  PacketPtr packet = newPacket();
  FramePtr frame = newFrame();
  // The metadata comes with the first keyframe; a few packets are enough.
  for (int read = 0; read < 64; ++read) {
    const int e = av_read_frame(file.get(), packet.get());
    if (e < 0) {
      // At the end of the file, or on a read error, an empty packet drains the decoder: a short
      // file's only frame may still be held inside it. One last receive follows before the loop
      // ends.
      avcodec_send_packet(codec.get(), nullptr);
    } else {
      const bool ours = packet->stream_index == stream;
      if (ours) avcodec_send_packet(codec.get(), packet.get());
      av_packet_unref(packet.get());
      if (!ours) continue;
    }
    // A decoder that needs more input returns an error here, which just leads to the next packet.
    // The first frame that comes out settles the answer, even if it carries no metadata.
    if (avcodec_receive_frame(codec.get(), frame.get()) == 0) return hdrOfFrame(*frame);
    if (e < 0) break;
  }
  return {};
}

bool hdrTransfer(const std::string &transfer) {
  return transfer == "smpte2084" || transfer == "arib-std-b67";
}

std::string transferName(const std::string &transfer) {
  return transfer == "smpte2084" ? "PQ" : transfer == "arib-std-b67" ? "HLG" : transfer;
}

void addHdrSideData(AVStream &s, const HdrMetadata &hdr) {
  if (hdr.hasPrimaries || hdr.hasLuminance) {
    auto *m = reinterpret_cast<AVMasteringDisplayMetadata *>(av_stream_new_side_data(
        &s, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata)));
    if (!m) throw std::bad_alloc();
    // The new block's contents are not initialised by the library, so it is cleared before the
    // fields are filled in. The stream owns the block.
    std::memset(m, 0, sizeof *m);
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 2; ++i)
        m->display_primaries[c][i] = rational(hdr.primaries[c][i]);
    for (int i = 0; i < 2; ++i)
      m->white_point[i] = rational(hdr.white[i]);
    m->min_luminance = rational(hdr.minLuminance);
    m->max_luminance = rational(hdr.maxLuminance);
    // One block serves both parts, so these flags must tell a reader which of them holds real
    // values.
    m->has_primaries = hdr.hasPrimaries;
    m->has_luminance = hdr.hasLuminance;
  }
  if (hdr.hasLight) {
    auto *l = reinterpret_cast<AVContentLightMetadata *>(av_stream_new_side_data(
        &s, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata)));
    if (!l) throw std::bad_alloc();
    l->MaxCLL = hdr.maxContent;
    l->MaxFALL = hdr.maxAverage;
  }
}

bool containerKeepsHdr(const AVOutputFormat &container) {
  for (const char *name : {"matroska", "webm", "mov", "mp4"})
    if (std::strcmp(container.name, name) == 0) return true;
  return false;
}

std::string encoderHdrParameters(const std::string &encoder, const HdrMetadata &hdr) {
  const bool x265 = encoder == "libx265";
  if (!x265 && encoder != "libx264") return "";
  std::string params;
  // The encoders take primaries and luminance as one value, so both are needed here, whereas
  // addHdrSideData writes either alone.
  if (hdr.hasPrimaries && hdr.hasLuminance) {
    // Chromaticities in units of 0.00002, luminance of 0.0001 cd/m2; green,
    // blue, red.
    const auto xy = [&](const Fraction *p) {
      // An x of 0.708, held as 35400/50000, is written as 35400; a luminance of 1000 cd/m2 becomes
      // 10000000 below.
      return "(" + std::to_string(inUnits(p[0], 50000)) + "," +
             std::to_string(inUnits(p[1], 50000)) + ")";
    };
    // The primaries are stored red, green, blue, hence the indices 1, 2, 0. Maximum luminance goes
    // before minimum.
    params += std::string(x265 ? "master-display=" : "mastering-display=") + "G" +
              xy(hdr.primaries[1]) + "B" + xy(hdr.primaries[2]) + "R" + xy(hdr.primaries[0]) +
              "WP" + xy(hdr.white) + "L(" + std::to_string(inUnits(hdr.maxLuminance, 10000)) + "," +
              std::to_string(inUnits(hdr.minLuminance, 10000)) + ")";
  }
  // The colon is added only after a mastering part. Light levels of 1000 and 400 alone give
  // "max-cll=1000,400" for x265 and "cll=1000,400" for x264.
  if (hdr.hasLight)
    params += std::string(params.empty() ? "" : ":") + (x265 ? "max-cll=" : "cll=") +
              std::to_string(hdr.maxContent) + "," + std::to_string(hdr.maxAverage);
  return params;
}

} // namespace zarvik::tool
