/*
 * Decides what becomes of a source's side streams and carries its subtitles into an output's
 * muxer, cut to a stretch and moved earlier. The constructor makes an output stream for each one
 * that can be copied or converted, so it has to run before the container's header is written.
 * After that, writing pulls packets from the input one at a time, holds the first that is too late
 * in pending, and trims each cue before muxing it. Converted cues pass through a decoder and an
 * encoder on the way.
 */
#include "tools/media/Subtitles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "tools/media/FileTags.h"

namespace zarvik::tool {

namespace {

void check(int e, const std::string &what) {
  if (e == AVERROR(ENOMEM)) throw std::bad_alloc();
  if (e < 0) throw Failure(what + ": " + avError(e));
}

// Counts an answer of "not known", which is negative, as no.
bool holds(const AVOutputFormat &format, AVCodecID id) {
  return avformat_query_codec(&format, id, FF_COMPLIANCE_NORMAL) == 1;
}

bool isMatroska(const AVOutputFormat &format) { return std::strcmp(format.name, "matroska") == 0; }

// The time base of a decoded subtitle's start (the library's own unit).
constexpr AVRational timeBaseOfCues{1, AV_TIME_BASE};

// The text codecs a subtitle is converted to, in the order tried.
constexpr AVCodecID textCodecs[] = {AV_CODEC_ID_SUBRIP, AV_CODEC_ID_MOV_TEXT, AV_CODEC_ID_WEBVTT,
                                    AV_CODEC_ID_ASS};

AVCodecID idOf(const std::string &codec) {
  const AVCodecDescriptor *d = avcodec_descriptor_get_by_name(codec.c_str());
  return d ? d->id : AV_CODEC_ID_NONE;
}

} // namespace

// Tries the gentlest way first: a copy where the container holds the codec, then conversion for
// text, then leaving it out with a reason. SubRip bound for MP4 is not held as it is, so the loop
// passes over SUBRIP and settles on MOV_TEXT.
StreamFate fateOf(const SideStream &s, const AVOutputFormat &format) {
  const std::string container = format.name;
  if (s.type == "attachment")
    return isMatroska(format) ? StreamFate{StreamFate::Copied, idOf(s.codec), ""}
                              : StreamFate{StreamFate::LeftOut, AV_CODEC_ID_NONE,
                                           container + " holds no attachments"};
  if (s.type != "subtitle")
    return {StreamFate::LeftOut, AV_CODEC_ID_NONE,
            "the output keeps the first video, the sound and the subtitles only"};
  const AVCodecID id = idOf(s.codec);
  if (id != AV_CODEC_ID_NONE && holds(format, id)) return {StreamFate::Copied, id, ""};
  if (!s.text)
    return {StreamFate::LeftOut, AV_CODEC_ID_NONE, container + " cannot hold " + s.codec};
  if (!avcodec_find_decoder(id))
    return {StreamFate::LeftOut, AV_CODEC_ID_NONE, "its codec cannot be decoded"};
  // The container must hold the codec and the library must have an encoder for it.
  for (const AVCodecID to : textCodecs)
    if (holds(format, to) && avcodec_find_encoder(to)) return {StreamFate::Converted, to, ""};
  return {StreamFate::LeftOut, AV_CODEC_ID_NONE, container + " holds no text subtitles"};
}

std::string sideStreamName(const SideStream &s, const std::string &from) {
  std::string detail = s.codec;
  if (!s.language.empty()) detail += ", " + s.language;
  if (s.type == "attachment" && !s.name.empty()) detail += ", " + s.name;
  return s.type + " stream " + std::to_string(s.index) + " (" + detail + ") of " + from;
}

struct SubtitleCopy::Track {
  SideStream source;
  AVRational inBase{1, 1};
  AVStream *out = nullptr;
  // A cue is kept if it overlaps the time from first up to, but not including, last.
  std::int64_t first = 0, last = 0, shift = 0; // in inBase
  Codec decoder, encoder;                      // converted text
};

SubtitleCopy::SubtitleCopy(InputFile in, const std::string &from,
                           const std::vector<SideStream> &streams, double start, double end,
                           double shift, AVFormatContext &output)
    : from(from), output(output), input(std::move(in)), shift(shift) {
  for (unsigned i = 0; i < input->nb_streams; ++i)
    input->streams[i]->discard = AVDISCARD_ALL;
  for (const SideStream &s : streams) {
    if (!s.standsFor.empty() || s.index < 0 || unsigned(s.index) >= input->nb_streams) continue;
    const StreamFate fate = fateOf(s, *output.oformat);
    if (fate.kind == StreamFate::LeftOut) continue;
    const AVStream &in = *input->streams[s.index];
    auto t = std::make_unique<Track>();
    t->source = s;
    t->inBase = in.time_base;
    const double unit = av_q2d(in.time_base);
    // The bounds are clamped before they become ticks, so that an open-ended stretch still fits 64
    // bits: 1e9 s at 1/90000 is 9e13.
    t->first = std::llround(std::max(start, -1e9) / unit);
    t->last = std::llround(std::min(end, 1e9) / unit);
    t->shift = std::llround(shift / unit);
    t->out = avformat_new_stream(&output, nullptr);
    if (!t->out) throw std::bad_alloc();
    copyStreamTags(&t->out->metadata, in.metadata);
    t->out->disposition = in.disposition;
    const std::string name = sideStreamName(s, from);
    if (fate.kind == StreamFate::Copied) {
      check(avcodec_parameters_copy(t->out->codecpar, in.codecpar), "cannot copy " + name);
      t->out->codecpar->codec_tag = 0;
      t->out->time_base = in.time_base;
    } else {
      const AVCodec *dec = avcodec_find_decoder(in.codecpar->codec_id);
      const AVCodec *enc = avcodec_find_encoder(fate.codec);
      t->decoder.reset(avcodec_alloc_context3(dec));
      t->encoder.reset(avcodec_alloc_context3(enc));
      if (!t->decoder || !t->encoder) throw std::bad_alloc();
      check(avcodec_parameters_to_context(t->decoder.get(), in.codecpar), "cannot decode " + name);
      t->decoder->pkt_timebase = in.time_base;
      check(avcodec_open2(t->decoder.get(), dec, nullptr), "cannot decode " + name);
      AVCodecContext &e = *t->encoder;
      e.time_base = timeBaseOfCues;
      // The styles the text was decoded with, which the encoder writes in
      // its own form.
      if (t->decoder->subtitle_header_size > 0) {
        // The codec context frees this header with the library's own allocator, so it must come
        // from there. The zeroed padding is extra and is not counted in the size.
        e.subtitle_header = static_cast<std::uint8_t *>(av_mallocz(
            std::size_t(t->decoder->subtitle_header_size) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!e.subtitle_header) throw std::bad_alloc();
        std::memcpy(e.subtitle_header, t->decoder->subtitle_header,
                    std::size_t(t->decoder->subtitle_header_size));
        e.subtitle_header_size = t->decoder->subtitle_header_size;
      }
      if (output.oformat->flags & AVFMT_GLOBALHEADER) e.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
      e.flags |= AV_CODEC_FLAG_BITEXACT;
      check(avcodec_open2(&e, enc, nullptr), "cannot convert " + name);
      check(avcodec_parameters_from_context(t->out->codecpar, &e), "cannot convert " + name);
      // Milliseconds, the unit wished for; take() rescales to whatever the muxer settles on.
      t->out->time_base = {1, 1000};
    }
    input->streams[s.index]->discard = AVDISCARD_DEFAULT;
    tracks.push_back(std::move(t));
  }
  // Cues start well before a range that starts late: read from a minute
  // before it.
  constexpr double reach = 60;
  // A start of 600 s reads from about 540 s, and take() drops the cues that are over by then. A
  // start within the first minute needs no seek.
  if (!tracks.empty() && start > reach)
    av_seek_frame(input.get(), -1, std::llround((start - reach) * AV_TIME_BASE),
                  AVSEEK_FLAG_BACKWARD);
}

SubtitleCopy::~SubtitleCopy() = default;

SubtitleCopy::Track *SubtitleCopy::trackOf(int inputIndex) {
  for (auto &t : tracks)
    if (t->source.index == inputIndex) return t.get();
  return nullptr;
}

// Leaves a packet of a known track with a timestamp in pending. Without tracks nothing is read,
// which also means the error message below has a first track to name.
bool SubtitleCopy::readPending() {
  while (!havePending && !ended && !tracks.empty()) {
    const int e = av_read_frame(input.get(), pending.get());
    if (e == AVERROR_EOF) {
      ended = true;
      break;
    }
    if (e < 0)
      throw Failure("cannot read " + sideStreamName(tracks.front()->source, from) + ": " +
                    avError(e));
    // The decoding time stands in for a missing timestamp; a packet with neither is dropped.
    if (pending->pts == AV_NOPTS_VALUE) pending->pts = pending->dts;
    if (trackOf(pending->stream_index) && pending->pts != AV_NOPTS_VALUE)
      havePending = true;
    else
      av_packet_unref(pending.get());
  }
  return havePending;
}

void SubtitleCopy::take(Track &t, AVPacket &packet) {
  // A cue that shows during the stretch, cut to it.
  const std::int64_t duration = std::max<std::int64_t>(packet.duration, 0);
  const std::int64_t shows = packet.pts;
  // Caps the sum, since a huge duration would overflow it.
  const std::int64_t goes = shows > std::numeric_limits<std::int64_t>::max() - duration
                                ? std::numeric_limits<std::int64_t>::max()
                                : shows + duration;
  // A cue without a duration is judged by its start alone; one with a duration must still be
  // showing after first.
  if (shows >= t.last || (duration > 0 ? goes <= t.first : shows < t.first)) return;
  // In milliseconds, with first and shift at 60000 and last at 90000, a cue at 58000 lasting 5000
  // ends at 63000. It is cut to start at 60000 with a length of 3000 and goes out at 0.
  const std::int64_t start = std::max(shows, t.first);
  const std::int64_t length = duration > 0 ? std::min(goes, t.last) - start : 0;
  const std::int64_t pts = start - t.shift;
  const std::string name = sideStreamName(t.source, from);
  PacketPtr out = newPacket();
  if (!t.encoder) {
    av_packet_move_ref(out.get(), &packet);
  } else {
    AVSubtitle cue{};
    int got = 0;
    check(avcodec_decode_subtitle2(t.decoder.get(), &cue, &got, &packet), "cannot decode " + name);
    if (!got) return;
    // Frees the decoded cue on each way out from here, throws included.
    const std::unique_ptr<AVSubtitle, void (*)(AVSubtitle *)> hold(&cue, avsubtitle_free);
    if (cue.num_rects == 0) return;
    cue.pts = av_rescale_q(pts, t.inBase, timeBaseOfCues);
    // Display times count from the cue's pts, which already is the trimmed start.
    cue.start_display_time = 0;
    cue.end_display_time = std::uint32_t(av_rescale_q(length, t.inBase, {1, 1000}));
    // The encoder writes into a buffer given up front, so 1 MiB is set aside and then shrunk to
    // what was used.
    constexpr int most = 1 << 20;
    check(av_new_packet(out.get(), most), "cannot convert " + name);
    const int size = avcodec_encode_subtitle(t.encoder.get(), out->data, most, &cue);
    check(size, "cannot convert " + name);
    av_shrink_packet(out.get(), size);
    out->flags |= AV_PKT_FLAG_KEY;
  }
  // Overrides the times a copied packet brought along, which were those before trimming.
  out->pts = out->dts = pts;
  out->duration = length;
  // A byte position in the source means nothing in the output.
  out->pos = -1;
  av_packet_rescale_ts(out.get(), t.inBase, t.out->time_base);
  out->stream_index = t.out->index;
  const int e = av_interleaved_write_frame(&output, out.get());
  if (e < 0) throw writeError("cannot write " + name, e);
}

// The time compared is the cue's own start, before trimming: one at 58 s with a shift of 60 lies
// at -2 s, so any limit above that takes it.
void SubtitleCopy::writeUntil(double seconds) {
  while (readPending()) {
    Track &t = *trackOf(pending->stream_index);
    const double at = double(pending->pts) * av_q2d(t.inBase) - shift;
    if (at >= seconds) return;
    take(t, *pending);
    av_packet_unref(pending.get());
    havePending = false;
  }
}

} // namespace zarvik::tool
