/*
 * Decodes one video stream from front to back and turns its frames into rows of pixels. Everything
 * turns on `wanted`, the index of the next frame to give: seek moves it, and tryDecode reads
 * packets and decodes until a frame with that index comes out, dropping earlier ones and standing
 * in for lost ones when damage is allowed. A reader is built either on the result of an earlier
 * probe, with known times and keyframes, or live, where the frame count is unknown until the input
 * ends. Sound packets met on the way go to a shared queue, which can itself ask the reader to read
 * on.
 */
#include <algorithm>
#include <thread>

#include "tools/media/Hdr.h"
#include "tools/media/Libav.h"
#include "tools/media/Video.h"
#include "tools/media/YuvRgb.h"

namespace zarvik::tool {

struct VideoReader::State {
  InputFile file;
  Codec codec;
  int stream = -1;
  PacketPtr packet = newPacket();
  // Set once the decoder has been sent the null packet that ends its input; after that no packet
  // is read until a seek clears it.
  bool drained = false;
  int counted = 0;            // frames decoded since the start, where the stream has no timestamps
  std::int64_t lastByte = -1; // where the last whole packet read ends in the file
  // The time of the frame decoded last and how long it lasts; none after a seek.
  std::int64_t lastTime = AV_NOPTS_VALUE, lastDuration = 0;
  bool cut = false; // the input ended inside a frame
  // Decoding through damage: the last frame given, and a frame decoded
  // ahead of the one wanted (some before it could not be decoded).
  std::shared_ptr<VideoFrame> last, ahead;
  // Means something only while `ahead` is set.
  int aheadIndex = 0;
};

namespace {

// Failures to copy the stream's parameters and to open the decoder both end in the one throw
// below.
Codec openDecoder(const AVStream &s, const std::string &path) {
  const AVCodec *decoder = avcodec_find_decoder(s.codecpar->codec_id);
  if (!decoder)
    throw Failure("cannot decode the video of " + path + ": no decoder for " +
                  avcodec_get_name(s.codecpar->codec_id));
  Codec codec(avcodec_alloc_context3(decoder));
  if (!codec) throw std::bad_alloc();
  int e = avcodec_parameters_to_context(codec.get(), s.codecpar);
  if (e >= 0) {
    // The library's own frame and slice threads, one per core.
    codec->thread_count = 0;
    codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    // The decoder needs the unit of the packets' times to make sense of them.
    codec->pkt_timebase = s.time_base;
    e = avcodec_open2(codec.get(), decoder, nullptr);
  }
  if (e < 0) throw Failure("cannot decode the video of " + path + ": " + avError(e));
  return codec;
}

// Chroma resampled with the scaler's accurate rounding; same depth, so the
// samples themselves are not rescaled.
FramePtr resample(const AVFrame &from, AVPixelFormat to, bool replicate) {
  FramePtr out = newFrame();
  out->format = to;
  out->width = from.width;
  out->height = from.height;
  // The format and size must be set before this call, which allocates the planes from them.
  if (av_frame_get_buffer(out.get(), 0) < 0) throw std::bad_alloc();
  // Source and target have the same size, so only the chroma planes are scaled: a 1920 x 1080
  // 4:2:0 frame has 960 x 540 of them. Replicating repeats the nearest sample, otherwise they are
  // interpolated.
  Scaler scaler(sws_getContext(from.width, from.height, AVPixelFormat(from.format), from.width,
                               from.height, to,
                               (replicate ? SWS_POINT : SWS_BICUBIC) | SWS_ACCURATE_RND |
                                   SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_BITEXACT,
                               nullptr, nullptr, nullptr));
  if (!scaler)
    throw Failure("cannot convert frames from " +
                  std::string(av_get_pix_fmt_name(AVPixelFormat(from.format))));
  sws_scale(scaler.get(), from.data, from.linesize, 0, from.height, out->data, out->linesize);
  return out;
}

} // namespace

// The info must come from a probe of the same file, since its times number the decoded frames and
// its keyframes are where seek jumps to. The stream is chosen again by the same call that
// probeVideo makes.
VideoReader::VideoReader(const std::string &path, VideoInfo info, ColourTags colour, bool replicate)
    : path(path), videoInfo(std::move(info)), colour(std::move(colour)), replicate(replicate),
      state(std::make_unique<State>()) {
  state->file = openMedia(path);
  state->stream = av_find_best_stream(state->file.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (state->stream < 0) throw Failure("no video stream in " + path);
  AVFormatContext &file = *state->file;
  // The demuxer drops the packets of the other streams, so tryDecode sees little else than
  // pictures.
  for (unsigned i = 0; i < file.nb_streams; ++i)
    if (int(i) != state->stream) file.streams[i]->discard = AVDISCARD_ALL;
  state->codec = openDecoder(*file.streams[state->stream], path);
}

// The live reader makes no packet scan, so its info has no frame times, keyframes or count;
// tryDecode tests `live` before it relies on them.
VideoReader::VideoReader(const std::string &path, const std::optional<ColourTags> &given,
                         bool replicate, bool keepSound)
    : path(path), replicate(replicate), state(std::make_unique<State>()) {
  state->file = openMedia(path);
  state->stream = av_find_best_stream(state->file.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (state->stream < 0) throw Failure("no video stream in " + path);
  AVFormatContext &file = *state->file;
  videoInfo = describeVideo(file, state->stream);
  videoInfo.live = true;
  if (videoInfo.width <= 0 || videoInfo.height <= 0) throw Failure("no video frames in " + path);
  colour = untaggedAs(videoInfo.colour, given);
  // The queue is made before the loop below, which keeps the sound streams only when there is one.
  if (keepSound && !videoInfo.audio.empty()) {
    soundQueue = std::make_shared<SoundQueue>(file, videoInfo.audio);
    soundQueue->readOnWith([this](double seconds) { return readSoundOn(seconds); });
  }
  for (unsigned i = 0; i < file.nb_streams; ++i) {
    const bool sound = std::any_of(videoInfo.audio.begin(), videoInfo.audio.end(),
                                   [i](const AudioStream &a) { return a.index == int(i); });
    if (int(i) != state->stream && !(soundQueue && sound)) file.streams[i]->discard = AVDISCARD_ALL;
  }
  state->codec = openDecoder(*file.streams[state->stream], path);
  // HDR video whose container does not say: its first frame may. The frame
  // is kept as the next one given.
  if (!videoInfo.hdr.any() && hdrTransfer(colour.transfer)) {
    // This needs the decoder opened above. An empty stream gives no frame here, and the HDR data
    // then stays unset.
    if (std::shared_ptr<VideoFrame> first = tryDecode()) {
      videoInfo.hdr = hdrOfFrame(*first->frame);
      state->ahead = std::move(first);
      // tryDecode has already moved `wanted` on to 1; both go back to 0 so that the next call
      // gives this same frame as frame 0.
      state->aheadIndex = wanted = 0;
    }
  }
}

VideoReader::~VideoReader() {
  // The queue is shared and may outlive the reader, so the callback holding `this` is taken out of
  // it.
  if (soundQueue) soundQueue->readOnWith({});
}

// After the last frame wanted: the stream's next packet, sound kept and
// pictures passed over.
bool VideoReader::readSoundOn(double seconds) {
  // This is the packet tryDecode reads into. Pictures read here never reach the decoder, so frames
  // cannot be decoded properly afterwards.
  AVPacket &p = *state->packet;
  const int e = av_read_frame(state->file.get(), &p);
  // A read error ends the sound just as the end of the file does.
  if (e < 0) {
    soundQueue->end();
    return false;
  }
  bool more = true;
  if (p.stream_index == state->stream) {
    const AVRational tb = state->file->streams[state->stream]->time_base;
    // False once a picture lies past the time asked for: at a time base of 1/90000 a pts of 180000
    // is 2 s, which stops a request for 1.5 s. A packet without a pts tells nothing, so reading
    // goes on.
    more = p.pts == AV_NOPTS_VALUE || double(p.pts) * av_q2d(tb) <= seconds;
  } else {
    soundQueue->offer(p);
  }
  av_packet_unref(&p);
  return more;
}

std::int64_t timestampOf(const VideoFrame &f) { return f.frame->best_effort_timestamp; }

// A negative duration counts as 0, that is, unknown.
std::int64_t durationOf(const VideoFrame &f) {
  return std::max<std::int64_t>(f.frame->pkt_duration, 0);
}

// Sets the fields the encoder side reads; timestampOf reads another one and still returns the time
// found in decoding.
void setTimestamp(VideoFrame &f, std::int64_t pts, std::int64_t duration) {
  f.frame->pts = pts;
  f.frame->pkt_duration = duration;
}

void VideoReader::seek(int frame) {
  if (frame == wanted) return;
  const auto &keys = videoInfo.keyframes;
  // Finds the last keyframe at or before the frame. With keyframes 0, 48 and 96 and `wanted` at
  // 50, frame 60 has keyframe 48, already passed, so decoding simply goes on; frame 100 has 96, so
  // jumping there saves work.
  const auto after = std::upper_bound(keys.begin(), keys.end(), frame);
  const int key = after == keys.begin() ? 0 : *(after - 1);
  const bool stamped = videoInfo.stamped;
  if (frame > wanted && (key <= wanted || !stamped)) {
    wanted = frame; // decoded through; the frames before are passed over
    return;
  }
  // Without timestamps there is no time to seek to, and frames are numbered by counting from the
  // start.
  if (!stamped && frame < wanted)
    throw Failure("cannot go back to frame " + std::to_string(frame) + " of " + path);
  // The demuxer may land before the keyframe; tryDecode drops the extra frames because their times
  // give an index below `wanted`.
  const int e = av_seek_frame(state->file.get(), state->stream, videoInfo.timing.pts[key],
                              AVSEEK_FLAG_BACKWARD);
  if (e < 0)
    throw Failure("cannot seek to frame " + std::to_string(frame) + " of " + path + ": " +
                  avError(e));
  // Without the flush the decoder could still give frames from the old position, and a drained one
  // would take no more packets.
  avcodec_flush_buffers(state->codec.get());
  // A time kept from before the jump would make followingTime push the earlier frames after it.
  state->lastTime = AV_NOPTS_VALUE;
  state->drained = false;
  state->cut = false;
  state->last.reset();
  state->ahead.reset();
  wanted = frame;
}

void VideoReader::noteDamage(int frame) {
  if (damaged.count++ == 0) damaged.first = frame;
  damaged.last = std::max(damaged.last, frame);
}

// The frame given for `wanted`, which could not be decoded.
std::shared_ptr<VideoFrame> VideoReader::standIn(const std::shared_ptr<VideoFrame> &after) {
  // Notes the lost frame and steps past it, so each call accounts for exactly one index. The frame
  // returned is the same object given before, not a copy; `after` serves when none has been given
  // yet.
  noteDamage(wanted++);
  return state->last ? state->last : after;
}

// A frame without a time of its own, or with one no later than the frame
// before (the last of an MPEG program stream), starts where the frame
// before ends: each frame given starts after the one before.
std::int64_t VideoReader::followingTime(AVFrame &f) {
  State &s = *state;
  std::int64_t t = f.best_effort_timestamp;
  if (s.lastTime != AV_NOPTS_VALUE && (t == AV_NOPTS_VALUE || t <= s.lastTime)) {
    // Falls back from the last frame's duration to the stream's rate, then to one tick. At 30
    // frames per second and a time base of 1/90000, a frame after time 3000 with no known duration
    // starts at 6000.
    std::int64_t step = s.lastDuration;
    const AVStream &stream = *s.file->streams[s.stream];
    const AVRational rate =
        stream.avg_frame_rate.num > 0 ? stream.avg_frame_rate : stream.r_frame_rate;
    if (step <= 0 && rate.num > 0 && rate.den > 0)
      step = av_rescale_q(1, av_inv_q(rate), stream.time_base);
    t = s.lastTime + std::max<std::int64_t>(step, 1);
    // Written back so that timestampOf returns the corrected time.
    f.best_effort_timestamp = t;
  }
  if (t != AV_NOPTS_VALUE) {
    s.lastTime = t;
    s.lastDuration = f.pkt_duration;
  }
  return t;
}

std::shared_ptr<VideoFrame> VideoReader::decode() {
  std::shared_ptr<VideoFrame> frame = tryDecode();
  if (!frame)
    throw Failure("cannot decode frame " + std::to_string(wanted) + " of " + path +
                      ": the stream ends before it",
                  ExitCode::InputUnreadable);
  return frame;
}

// Gives the frame numbered `wanted` and steps past it, or null at the end of the stream. Each turn
// of the loop first takes what the decoder has ready and reads another packet only when it asks
// for more.
std::shared_ptr<VideoFrame> VideoReader::tryDecode() {
  const StageTimer timer(decodeNs);
  auto out = std::make_shared<VideoFrame>();
  AVCodecContext &codec = *state->codec;
  const std::vector<std::int64_t> &pts = videoInfo.timing.pts;
  const bool stamped = videoInfo.stamped;
  const auto failed = [&](const std::string &why) {
    return Failure("cannot decode frame " + std::to_string(wanted) + " of " + path + ": " + why +
                       " (--ignore-errors renders every frame that can be decoded)",
                   ExitCode::InputUnreadable);
  };
  const auto given = [&](std::shared_ptr<VideoFrame> frame) {
    if (throughDamage) state->last = frame;
    return frame;
  };
  // The end of the stream: when decoding through damage, the frames it
  // should still have are the last one given.
  const auto atEnd = [&]() -> std::shared_ptr<VideoFrame> {
    if (state->cut && !throughDamage) throw failed("the input ends inside it");
    if (throughDamage && videoInfo.live && state->cut && state->last) {
      state->cut = false; // the frame cut short, as the last whole one
      return standIn(nullptr);
    }
    // A file that should hold 100 frames but ends after frame 96 gives that frame again for 97, 98
    // and 99, one per call; then the check at the top of the loop returns null. A live input has
    // no count to fill up to.
    if (!throughDamage || videoInfo.live || wanted >= videoInfo.frames || !state->last)
      return nullptr;
    return standIn(nullptr);
  };
  for (;;) {
    if (!videoInfo.live && wanted >= videoInfo.frames) return nullptr;
    if (state->ahead) {
      // If frame 5 is wanted and 8 comes out of the decoder, 5, 6 and 7 are stood in for, and then
      // 8 itself is given.
      if (state->aheadIndex > wanted) return standIn(state->ahead);
      ++wanted;
      std::shared_ptr<VideoFrame> next = std::move(state->ahead);
      return given(next);
    }
    int e = avcodec_receive_frame(&codec, out->frame.get());
    if (e == 0) {
      const std::int64_t t = followingTime(*out->frame);
      int index = state->counted++;
      // The search leaves out the last entry, which is the end of the last frame and not a start.
      // With times 0, 40, 80 and the end 120, a frame at 40 is number 1. Without usable times the
      // running count is the index.
      if (stamped && !videoInfo.live && t != AV_NOPTS_VALUE)
        index = int(std::lower_bound(pts.begin(), pts.end() - 1, t) - pts.begin());
      if (index < wanted) { // before the frame asked for
        av_frame_unref(out->frame.get());
        continue;
      }
      if (index > wanted) {
        if (!throughDamage) throw failed("the decoder skipped it");
        state->ahead = out;
        state->aheadIndex = index;
        return standIn(out);
      }
      ++wanted;
      return given(out);
    }
    if (e == AVERROR_EOF) return atEnd();
    // When decoding through damage the error is passed over; in a stamped file the lost frame
    // shows later as a jump in the index.
    if (e != AVERROR(EAGAIN)) {
      if (!throughDamage) throw failed(avError(e));
      continue;
    }
    if (state->drained) return atEnd();
    e = av_read_frame(state->file.get(), state->packet.get());
    const bool ours = e >= 0 && state->packet->stream_index == state->stream;
    // A cut shows in two ways: the demuxer hands over a shortened packet, or it reports the end
    // while part of a frame still follows the last whole packet.
    const bool cut = ours ? packetCutShort(*state->file, *state->packet)
                          : e == AVERROR_EOF && partialFrameAfter(*state->file, state->lastByte);
    if (cut) { // the input ends inside a frame; the frames before it are given first
      if (ours) av_packet_unref(state->packet.get());
      state->cut = true;
      if (soundQueue) soundQueue->end();
      // The null packet makes the decoder release the frames it still holds for reordering and
      // threading; atEnd deals with the cut after those are given.
      avcodec_send_packet(&codec, nullptr);
      state->drained = true;
      continue;
    }
    if (e == AVERROR_EOF) {
      if (soundQueue) soundQueue->end();
      avcodec_send_packet(&codec, nullptr);
      state->drained = true;
      continue;
    }
    if (e < 0) {
      if (!throughDamage) throw failed(avError(e));
      avcodec_send_packet(&codec, nullptr); // what follows cannot be read: the decoder drains
      state->drained = true;
      continue;
    }
    // Cut packets have been turned away above, so this marks the end of a whole one. A negative
    // position means the demuxer does not know it.
    if (ours && state->packet->pos >= 0) state->lastByte = state->packet->pos + state->packet->size;
    if (ours)
      e = avcodec_send_packet(&codec, state->packet.get());
    else if (soundQueue)
      soundQueue->offer(*state->packet);
    av_packet_unref(state->packet.get());
    if (e < 0 && e != AVERROR(EAGAIN) && !throughDamage) throw failed(avError(e));
  }
}

namespace {

bool hasAlpha(const AVFrame &f) {
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AVPixelFormat(f.format));
  return d && (d->flags & AV_PIX_FMT_FLAG_ALPHA);
}

} // namespace

Picture VideoReader::convert(const VideoFrame &decoded) const {
  const bool alpha = hasAlpha(*decoded.frame);
  Picture out;
  // The picture is allocated inside the callback, once the frame's size is known, and its rows are
  // filled in place.
  convertInto(decoded, [&](int width, int height) {
    out = Picture(width, height, alpha ? Alpha::Straight : Alpha::Opaque);
    return rowsOf(out);
  });
  // Runs after the conversion because it is given the finished pixels.
  if (alpha) out.alpha = detectAlpha(out, Alpha::Straight);
  return out;
}

void VideoReader::convertInto(const VideoFrame &decoded, const RowsFor &rows) const {
  const StageTimer timer(convertNs);
  const AVFrame &f = *decoded.frame;
  const auto format = AVPixelFormat(f.format);
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
  const bool alpha = hasAlpha(f);
  const int bits = d ? d->comp[0].depth : 8;
  const PixelRows out = rows(f.width, f.height);
  const bool rgb = d && (d->flags & AV_PIX_FMT_FLAG_RGB);
  const bool grey = d && d->nb_components <= 2;
  // Y'CbCr goes through the matrix conversion; RGB, grey (with or without alpha) and palette
  // frames take the planar GBR path below.
  if (!rgb && !grey && !(d->flags & AV_PIX_FMT_FLAG_PAL)) {
    ColourTags tags = colour;
    // Tags the reader was not given are filled in from the frame itself; of the ranges only full
    // range is taken over.
    if (colour.matrix.empty())
      tags.matrix = colourName(f.colorspace, AVCOL_SPC_NB, av_color_space_name);
    if (colour.range.empty() &&
        colourName(f.color_range, AVCOL_RANGE_NB, av_color_range_name) == "pc")
      tags.range = "pc";
    const AVPixelFormat planar = planarYuv(bits, alpha);
    // Codes beyond white and black are looked for until one is found.
    const bool watch = tags.range != "pc" && !beyond->seen.load(std::memory_order_relaxed);
    // The last two arguments are the chroma shifts across and down: 0, 0 for chroma at every
    // pixel, 1, 1 for 4:2:0 and 1, 0 for 4:2:2.
    const auto convert = [&](const AVFrame &yuv, int depth, int cx, int cy) {
      if (watch && lumaBeyond(yuv, depth)) beyond->seen.store(true, std::memory_order_relaxed);
      yuvToRgb(yuv, depth, tags, out, alpha, cx, cy);
    };
    if (format == planar) {
      convert(f, bits <= 8 ? 8 : bits, 0, 0);
    } else if (replicate && (format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUV422P)) {
      // Repeating chroma needs no scaler here: the conversion reads the subsampled planes
      // directly, which saves a full-size copy.
      convert(f, 8, d->log2_chroma_w, d->log2_chroma_h);
    } else {
      // The depth is read from the format resampled to, which need not equal the source's.
      const int depth = av_pix_fmt_desc_get(planar)->comp[0].depth;
      convert(*resample(f, planar, replicate), depth, 0, 0);
    }
  } else {
    // Rounded up to a depth used for planar GBR, so no bits are lost: 9 becomes 10 and 14 becomes
    // 16.
    const int depth = bits <= 8 ? 8 : bits <= 10 ? 10 : bits <= 12 ? 12 : 16;
    const AVPixelFormat planar = planarGbr(depth, alpha);
    if (format == planar)
      gbrToRgb(f, depth, out, alpha);
    else
      gbrToRgb(*resample(f, planar, replicate), depth, out, alpha);
  }
}

} // namespace zarvik::tool
