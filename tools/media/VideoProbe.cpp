#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "tools/media/Fields.h"
#include "tools/media/Hdr.h"
#include "tools/media/Libav.h"
#include "tools/media/Video.h"

namespace zarvik::tool {

bool videoAvailable() { return true; }

void refuseVideo() { throw Failure("video is not available in this build"); }

namespace {

ColourTags colourOf(const AVCodecParameters &p) {
  ColourTags tags;
  tags.matrix = colourName(p.color_space, AVCOL_SPC_NB, av_color_space_name);
  tags.range = colourName(p.color_range, AVCOL_RANGE_NB, av_color_range_name);
  tags.primaries = colourName(p.color_primaries, AVCOL_PRI_NB, av_color_primaries_name);
  tags.transfer = colourName(p.color_trc, AVCOL_TRC_NB, av_color_transfer_name);
  return tags;
}

std::string rateText(AVRational r) {
  if (r.num <= 0 || r.den <= 0) return "";
  return std::to_string(r.num) + "/" + std::to_string(r.den);
}

// "00:00:06.930000000" as a stream's DURATION tag gives it; 0 when absent.
double durationTag(const AVStream &s) {
  const AVDictionaryEntry *e = av_dict_get(s.metadata, "DURATION", nullptr, 0);
  if (!e) return 0;
  int h = 0, m = 0;
  double sec = 0;
  return std::sscanf(e->value, "%d:%d:%lf", &h, &m, &sec) == 3 ? h * 3600.0 + m * 60.0 + sec : 0;
}

void readRotation(const AVStream &s, VideoInfo &info) {
  std::size_t size = 0;
  const std::uint8_t *data = av_stream_get_side_data(&s, AV_PKT_DATA_DISPLAYMATRIX, &size);
  std::int32_t matrix[9];
  if (!data || size < sizeof matrix) return;
  std::memcpy(matrix, data, sizeof matrix);
  info.displayMatrix.assign(matrix, matrix + 9); // exact: a float keeps only 24 bits
  // The matrix turns counter-clockwise by this angle; the display turns the
  // picture clockwise by its negative.
  const double angle = av_display_rotation_get(matrix);
  if (std::isnan(angle)) return;
  const int degrees = int(std::lround(-angle / 90.0)) * 90;
  info.rotation = ((degrees % 360) + 360) % 360;
}

struct Scan {
  std::vector<std::int64_t> pts;
  std::vector<std::int64_t> dts; // of the packets without a pts, in file order
  std::vector<std::int64_t> keys;
  std::int64_t step = 0; // a frame's duration, as the packets say
  std::int64_t end = AV_NOPTS_VALUE;
  std::int64_t lastByte = -1; // where the last whole packet ends in the file
  bool stamped = true;
  std::string damage;
};

// Every packet of the video stream, without decoding.
Scan scanPackets(AVFormatContext &file, int stream) {
  Scan scan;
  PacketPtr packet = newPacket();
  for (;;) {
    const int e = av_read_frame(&file, packet.get());
    if (e == AVERROR_EOF) {
      if (partialFrameAfter(file, scan.lastByte)) scan.damage = "the next frame is cut short";
      break;
    }
    if (e < 0) {
      scan.damage = avError(e);
      break;
    }
    const bool ours = packet->stream_index == stream;
    if (ours && (packet->flags & AV_PKT_FLAG_CORRUPT || packetCutShort(file, *packet))) {
      scan.damage =
          packet->flags & AV_PKT_FLAG_CORRUPT ? "a damaged packet" : "the next frame is cut short";
      av_packet_unref(packet.get());
      break;
    }
    if (ours && packet->pos >= 0) scan.lastByte = packet->pos + packet->size;
    if (ours && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
      const std::int64_t t = packet->pts;
      if (t == AV_NOPTS_VALUE && packet->dts == AV_NOPTS_VALUE) scan.stamped = false;
      if (t == AV_NOPTS_VALUE) {
        scan.dts.push_back(packet->dts);
      } else {
        scan.pts.push_back(t);
        if (packet->flags & AV_PKT_FLAG_KEY) scan.keys.push_back(t);
        if (packet->duration > 0)
          scan.end = std::max(scan.end == AV_NOPTS_VALUE ? t : scan.end, t + packet->duration);
      }
      if (packet->duration > 0 && scan.step == 0) scan.step = packet->duration;
    }
    av_packet_unref(packet.get());
  }
  return scan;
}

// Packets without a presentation time (some of an MPEG program stream's)
// are given one as the decoder does: where the times of the others leave
// room for a frame, else one frame after the last. Where none has one, the
// decode times stand in.
std::vector<std::int64_t> presentationTimes(const Scan &scan, std::int64_t step) {
  if (scan.pts.empty()) return scan.dts;
  std::vector<std::int64_t> known = scan.pts;
  std::sort(known.begin(), known.end());
  std::size_t missing = scan.dts.size();
  if (missing == 0) return known;
  std::vector<std::int64_t> out;
  for (std::size_t i = 0; i < known.size(); ++i) {
    out.push_back(known[i]);
    if (i + 1 == known.size()) break;
    for (std::int64_t t = known[i] + step; missing > 0 && t + step / 2 < known[i + 1]; t += step) {
      out.push_back(t);
      --missing;
    }
  }
  for (; missing > 0; --missing)
    out.push_back(out.back() + step);
  return out;
}

void setTiming(const Scan &scan, const AVStream &s, VideoInfo &info) {
  const int n = int(scan.pts.size() + scan.dts.size());
  info.frames = n;
  const AVRational rate = s.avg_frame_rate.num > 0 ? s.avg_frame_rate : s.r_frame_rate;
  if (!scan.stamped || n == 0) {
    // No timestamps: frames follow one another at the stream's rate.
    info.timing.num = rate.num > 0 ? rate.den : 1;
    info.timing.den = rate.num > 0 ? rate.num : 24;
    for (int i = 0; i <= n; ++i)
      info.timing.pts.push_back(i);
    if (n > 0) info.keyframes.push_back(0); // decoded in order only
    return;
  }
  info.stamped = true;
  info.timing.num = s.time_base.num;
  info.timing.den = s.time_base.den;
  const std::int64_t frame = scan.step > 0  ? scan.step
                             : rate.num > 0 ? av_rescale_q(1, av_inv_q(rate), s.time_base)
                                            : 1;
  std::vector<std::int64_t> pts = presentationTimes(scan, frame);
  std::sort(pts.begin(), pts.end());
  std::int64_t end = scan.end;
  const std::int64_t step = n > 1 ? pts[n - 1] - pts[n - 2] : frame;
  if (end == AV_NOPTS_VALUE || end <= pts.back())
    end = pts.back() + std::max<std::int64_t>(1, step);
  pts.push_back(end);
  info.timing.pts = pts;
  for (std::int64_t k : scan.keys)
    info.keyframes.push_back(int(std::lower_bound(pts.begin(), pts.end() - 1, k) - pts.begin()));
  std::sort(info.keyframes.begin(), info.keyframes.end());
  info.keyframes.erase(std::unique(info.keyframes.begin(), info.keyframes.end()),
                       info.keyframes.end());
  if (info.keyframes.empty() || info.keyframes.front() != 0)
    info.keyframes.insert(info.keyframes.begin(), 0);
}

// The frames the container says the stream holds, when it says.
int declaredFrames(const AVFormatContext &file, const AVStream &s, const VideoInfo &info) {
  if (s.nb_frames > 0) return int(s.nb_frames);
  double duration = durationTag(s);
  if (duration <= 0 && s.duration != AV_NOPTS_VALUE)
    duration = double(s.duration) * av_q2d(s.time_base);
  if (duration <= 0 && file.nb_streams == 1 && file.duration != AV_NOPTS_VALUE)
    duration = double(file.duration) / AV_TIME_BASE;
  if (duration <= 0 || info.frames == 0) return 0;
  // Matroska's durations are end times, from 0 and not from the first frame:
  // a file that starts later is as long as its end less its start.
  if (std::strstr(file.iformat->name, "matroska") && info.stamped)
    duration -= info.timing.seconds(info.timing.pts.front());
  // The frames missing from the end, at the rate of the last ones read.
  const double read = info.seconds();
  const double last =
      info.timing.seconds(info.timing.pts.back() - info.timing.pts[info.frames - 1]);
  const double missing = duration - read;
  return missing > last * 1.5 ? info.frames + int(std::lround(missing / last)) : info.frames;
}

} // namespace

VideoInfo describeVideo(const AVFormatContext &file, int stream) {
  const AVStream &s = *file.streams[stream];
  VideoInfo info;
  info.width = s.codecpar->width;
  info.height = s.codecpar->height;
  const int format = s.codecpar->format; // as the demuxer set it, not checked
  const AVPixFmtDescriptor *d =
      format >= 0 && format < AV_PIX_FMT_NB ? av_pix_fmt_desc_get(AVPixelFormat(format)) : nullptr;
  info.pixFmt = d ? d->name : "";
  info.bits = formatBits(info.pixFmt);
  // The ProRes decoder gives every 4444 stream 12 bits, whatever was coded;
  // the stream does not say, and every profile holds at least 10.
  if (s.codecpar->codec_id == AV_CODEC_ID_PRORES && info.bits > 10) info.heldBits = 10;
  info.alpha = hasAlphaChannel(info.pixFmt);
  info.fullChroma = d && d->log2_chroma_w == 0 && d->log2_chroma_h == 0 && d->nb_components >= 3;
  info.chromaRows = d && d->log2_chroma_h == 0 && d->nb_components >= 3;
  info.colour = colourOf(*s.codecpar);
  info.fields = fieldOrderOf(s.codecpar->field_order);
  info.hdr = hdrOfStream(s);
  readRotation(s, info);
  const AVRational rate = s.avg_frame_rate.num > 0 ? s.avg_frame_rate : s.r_frame_rate;
  info.rate = rateText(rate);
  for (unsigned i = 0; i < file.nb_streams; ++i) {
    const AVStream &a = *file.streams[i];
    if (a.codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    const AVDictionaryEntry *language = av_dict_get(a.metadata, "language", nullptr, 0);
    info.audio.push_back(
        {int(i), avcodec_get_name(a.codecpar->codec_id), language ? language->value : ""});
  }
  info.extras = describeExtras(file, stream);
  info.timing.num = s.time_base.num;
  info.timing.den = s.time_base.den;
  return info;
}

VideoInfo probeVideo(const std::string &path) {
  InputFile file = openMedia(path);
  const int stream = av_find_best_stream(file.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (stream < 0) throw Failure("no video stream in " + path);
  const AVStream &s = *file->streams[stream];
  VideoInfo info = describeVideo(*file, stream);
  if (file->pb && !(file->pb->seekable & AVIO_SEEKABLE_NORMAL))
    throw Failure("cannot count the frames of " + path + ": it cannot be read twice");
  // HDR video whose container does not say: its first frame may.
  if (!info.hdr.any() && hdrTransfer(info.colour.transfer))
    info.hdr = hdrOfFirstFrame(path, stream);
  Scan scan = scanPackets(*file, stream);
  setTiming(scan, s, info);
  if (info.width <= 0 || info.height <= 0 || info.frames <= 0)
    throw Failure("no video frames in " + path);
  info.declared = declaredFrames(*file, s, info);
  if (!scan.damage.empty())
    info.damage = "cannot read past frame " + std::to_string(info.frames - 1) + ": " + scan.damage;
  else if (info.declared > info.frames)
    info.damage = "the file ends after frame " + std::to_string(info.frames - 1);
  if (!info.damage.empty() && info.declared <= info.frames) info.declared = info.frames + 1;
  return info;
}

} // namespace zarvik::tool
