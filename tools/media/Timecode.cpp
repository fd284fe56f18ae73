/*
 * Finds a video's start timecode and counts on from it. taggedTimecode() only looks at tags of an
 * open file, while decodedTimecode() opens the file itself and decodes up to a first frame, which
 * frameTimecode() then examines. Each result carries its frame rate as an exact fraction in text,
 * which timecodeAfter() parses again to count frames.
 */
#include "tools/media/Timecode.h"

extern "C" {
#include <libavutil/timecode.h>
}

#include <cstring>

namespace zarvik::tool {

namespace {

std::string rateText(AVRational r) { return std::to_string(r.num) + "/" + std::to_string(r.den); }

// Prefers the average rate; a numerator of 0 means unknown, and the callers that look for a
// timecode then give none.
AVRational rateOf(const AVStream &s) {
  if (s.avg_frame_rate.num > 0 && s.avg_frame_rate.den > 0) return s.avg_frame_rate;
  if (s.r_frame_rate.num > 0 && s.r_frame_rate.den > 0) return s.r_frame_rate;
  return {0, 1};
}

// With no flags the lookup ignores case, so Matroska's "TIMECODE" is found too. An empty value
// counts as no tag.
const char *tagOf(const AVDictionary *tags) {
  const AVDictionaryEntry *e = av_dict_get(tags, "timecode", nullptr, 0);
  return e && e->value[0] ? e->value : nullptr;
}

bool isTimecodeTrack(const AVStream &s) {
  return s.codecpar->codec_type == AVMEDIA_TYPE_DATA &&
         s.codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd');
}

} // namespace

// The rate is the video stream's even when the text comes from another stream or the file.
std::optional<Timecode> taggedTimecode(const AVFormatContext &file, int video) {
  const AVStream &v = *file.streams[video];
  const AVRational rate = rateOf(v);
  if (rate.num <= 0) return std::nullopt;
  // A timecode track comes first: the demuxer names it on the video stream
  // too, and on the track itself.
  for (unsigned i = 0; i < file.nb_streams; ++i)
    if (isTimecodeTrack(*file.streams[i]))
      if (const char *t = tagOf(file.streams[i]->metadata))
        return Timecode{t, rateText(rate), "timecode track"};
  if (const char *t = tagOf(v.metadata)) return Timecode{t, rateText(rate), "video stream tag"};
  if (const char *t = tagOf(file.metadata)) return Timecode{t, rateText(rate), "TIMECODE tag"};
  return std::nullopt;
}

std::optional<Timecode> frameTimecode(const AVFrame &frame, AVRational rate) {
  char text[AV_TIMECODE_STR_SIZE] = {};
  if (const AVFrameSideData *s = av_frame_get_side_data(&frame, AV_FRAME_DATA_S12M_TIMECODE);
      s && s->size >= 2 * sizeof(std::uint32_t)) {
    std::uint32_t codes[2];
    std::memcpy(codes, s->data, sizeof codes);
    // The first word says how many codes follow, and only the first code is used. A count of 0
    // ends the search here, without a look at the group-of-pictures code.
    if (codes[0] == 0) return std::nullopt;
    av_timecode_make_smpte_tc_string2(text, rate, codes[1], 0, 0);
    return Timecode{text, rateText(rate), "SMPTE time code"};
  }
  if (const AVFrameSideData *g = av_frame_get_side_data(&frame, AV_FRAME_DATA_GOP_TIMECODE);
      g && g->size >= sizeof(std::int64_t)) {
    std::int64_t code = 0;
    std::memcpy(&code, g->data, sizeof code);
    av_timecode_make_mpeg_tc_string(text, std::uint32_t(code));
    return Timecode{text, rateText(rate), "group-of-pictures time code"};
  }
  return std::nullopt;
}

std::optional<Timecode> decodedTimecode(const std::string &path) {
  InputFile file = openMedia(path);
  const int video = av_find_best_stream(file.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return std::nullopt;
  AVStream &v = *file->streams[video];
  const AVCodecID id = v.codecpar->codec_id;
  if (id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_HEVC && id != AV_CODEC_ID_MPEG2VIDEO)
    return std::nullopt;
  const AVRational rate = rateOf(v);
  const AVCodec *decoder = avcodec_find_decoder(id);
  if (!decoder || rate.num <= 0) return std::nullopt;
  for (unsigned i = 0; i < file->nb_streams; ++i)
    file->streams[i]->discard = int(i) == video ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  Codec c(avcodec_alloc_context3(decoder));
  if (!c) throw std::bad_alloc();
  if (avcodec_parameters_to_context(c.get(), v.codecpar) < 0) return std::nullopt;
  // Decoding with several frame threads holds frames back until more packets are in; one thread
  // gives the first frame sooner.
  c->thread_count = 1;
  if (avcodec_open2(c.get(), decoder, nullptr) < 0) return std::nullopt;
  PacketPtr packet = newPacket();
  FramePtr frame = newFrame();
  // A first frame comes within a few packets, or the stream is damaged.
  for (int read = 0; read < 64;) {
    const bool more = av_read_frame(file.get(), packet.get()) >= 0;
    if (more && packet->stream_index != video) {
      av_packet_unref(packet.get());
      continue;
    }
    // Only packets of the video stream, and the end of the file, count towards the 64.
    ++read;
    // At the end of the file a null packet makes the decoder give up frames it still holds.
    avcodec_send_packet(c.get(), more ? packet.get() : nullptr);
    av_packet_unref(packet.get());
    const int e = avcodec_receive_frame(c.get(), frame.get());
    // The first frame decides, even when it carries no timecode.
    if (e == 0) return frameTimecode(*frame, rate);
    if (!more || (e < 0 && e != AVERROR(EAGAIN))) break;
  }
  return std::nullopt;
}

std::string timecodeAfter(const Timecode &tc, int frames) {
  AVRational rate{};
  AVTimecode t{};
  // Text with ";" before the frames is counted as drop-frame: "00:00:59;29" at 30000/1001 plus 1
  // frame gives "00:01:00;02", as numbers 00 and 01 are skipped there.
  if (av_parse_video_rate(&rate, tc.rate.c_str()) < 0 ||
      av_timecode_init_from_string(&t, rate, tc.text.c_str(), nullptr) < 0)
    throw Failure("the timecode " + tc.text + " at " + tc.rate +
                  " frames per second cannot be counted on");
  char text[AV_TIMECODE_STR_SIZE] = {};
  av_timecode_make_string(&t, text, frames);
  return text;
}

bool holdsTimecode(const AVOutputFormat &format) {
  // Names are compared whole, so "webm" is refused although it is related to Matroska.
  for (const char *name : {"mov", "mp4", "ipod", "matroska", "mxf", "mxf_d10", "mxf_opatom"})
    if (std::strcmp(format.name, name) == 0) return true;
  return false;
}

} // namespace zarvik::tool
