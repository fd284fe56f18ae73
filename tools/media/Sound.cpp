/*
 * Feeds the sound of chosen streams into an output's muxer, cut to a stretch of the source and
 * moved earlier. Packets come either from the input opened a second time or from a queue that the
 * reader of a live stream fills, with a mutex between the two sides. One packet at a time waits in
 * pending until its output time is reached; its track then shifts and copies it, or decodes,
 * trims, converts and encodes it. Tracks are added before the container's header is written,
 * writing then moves forward in time, and finishing comes last and once, since it flushes the
 * encoders.
 */
#include "tools/media/Sound.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

namespace zarvik::tool {

namespace {

// swr_free nulls the pointer whose address it gets; here that is the parameter, a local copy.
struct ResamplerFreer {
  void operator()(SwrContext *s) const { swr_free(&s); }
};
struct FifoFreer {
  void operator()(AVAudioFifo *f) const { av_audio_fifo_free(f); }
};

} // namespace

// Deep copies, so that the parameters stay usable without the stream they came from.
SoundParameters::SoundParameters(const AVStream &s)
    : codec(avcodec_parameters_alloc()), timeBase(s.time_base), disposition(s.disposition),
      start(s.start_time) {
  if (!codec || avcodec_parameters_copy(codec.get(), s.codecpar) < 0) throw std::bad_alloc();
  AVDictionary *copy = nullptr;
  av_dict_copy(&copy, s.metadata, 0);
  tags.reset(copy);
}

// The mutex guards everything here but the parameters, which the constructor fills and later calls
// just read; that is why offer() and parameters() look them up without the lock.
struct SoundQueue::State {
  std::map<int, std::unique_ptr<SoundParameters>> parameters; // by stream index
  mutable std::mutex mutex;
  std::deque<PacketPtr> held;
  std::function<bool(double)> more; // reads on in the stream
  bool ended = false, stopped = false;
  int wantedFrom = 0;    // the first frame whose sound is wanted
  double floor = -1e300; // sound that starts before this goes, in seconds
  // A packet without a timestamp cannot be judged and is kept. With a time base of 1/48000, pts
  // 96000 is 2.0 s, which is early once the floor is 2.5. The lookup throws for an unknown stream,
  // so offer() tests the index first.
  bool early(const AVPacket &p) const {
    return p.pts != AV_NOPTS_VALUE &&
           double(p.pts) * av_q2d(parameters.at(p.stream_index)->timeBase) < floor;
  }
};

SoundQueue::SoundQueue(const AVFormatContext &file, std::vector<AudioStream> streams)
    : kept(std::move(streams)), state(std::make_unique<State>()) {
  for (const AudioStream &a : kept)
    state->parameters[a.index] = std::make_unique<SoundParameters>(*file.streams[a.index]);
}

SoundQueue::~SoundQueue() = default;

const SoundParameters &SoundQueue::parameters(int index) const {
  return *state->parameters.at(index);
}

// False means the stream is not kept here and the packet is untouched. True means it was dealt
// with: moved into the queue, leaving the caller's packet blank, or dropped, in which case the
// caller still holds its reference.
bool SoundQueue::offer(AVPacket &packet) {
  if (!state->parameters.count(packet.stream_index)) return false;
  std::lock_guard<std::mutex> lock(state->mutex);
  if (state->stopped || state->early(packet)) return true;
  PacketPtr p = newPacket();
  av_packet_move_ref(p.get(), &packet);
  state->held.push_back(std::move(p));
  return true;
}

// Held packets can still be taken after this; ended() turns true once they are gone.
void SoundQueue::end() {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->ended = true;
}

void SoundQueue::wantFrom(int frame) {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->wantedFrom = frame;
}

// Raises the floor while the reader is still on its way to the first wanted frame. With wantedFrom
// 100, frame 90 at 3.0 s puts the floor at 2.5 s; frames after 100 leave it alone.
void SoundQueue::frameAt(int frame, double seconds) {
  // Sound this long before the first frame wanted is held all the same, for
  // a decoder that reaches back.
  constexpr double reach = 0.5;
  std::lock_guard<std::mutex> lock(state->mutex);
  if (state->wantedFrom <= 0 || frame > state->wantedFrom) return; // all of it is wanted
  state->floor = std::max(state->floor, seconds - reach);
  std::deque<PacketPtr> &held = state->held;
  // offer() tests packets as they arrive, so those queued under a lower floor have to be swept out
  // here.
  held.erase(std::remove_if(held.begin(), held.end(),
                            [&](const PacketPtr &p) { return state->early(*p); }),
             held.end());
}

void SoundQueue::readOnWith(std::function<bool(double)> more) {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->more = std::move(more);
}

// The callback is copied under the lock and called outside it: the mutex is not recursive, so a
// callback that offers packets or ends the queue on this thread would otherwise deadlock.
bool SoundQueue::readOn(double seconds) {
  std::function<bool(double)> more;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    if (state->ended || !state->more) return false;
    more = state->more;
  }
  return more(seconds);
}

// Gives packets in arrival order. False says that nothing is held at the moment, not that the
// stream is over. The packet passed in must be blank, as the move overwrites it without releasing
// what it held.
bool SoundQueue::take(AVPacket &packet) {
  std::lock_guard<std::mutex> lock(state->mutex);
  if (state->held.empty()) return false;
  av_packet_move_ref(&packet, state->held.front().get());
  state->held.pop_front();
  return true;
}

bool SoundQueue::ended() const {
  std::lock_guard<std::mutex> lock(state->mutex);
  return state->ended && state->held.empty();
}

// From here on offer() still answers true for kept streams but drops their packets, so a reader
// can carry on without the queue growing.
void SoundQueue::stop() {
  std::lock_guard<std::mutex> lock(state->mutex);
  state->stopped = true;
  state->held.clear();
}

// One sound stream on its way to the output. An empty encoder marks a copied track; the decoder,
// resampler and fifo are set up together with the encoder.
struct SoundCopy::Track {
  AudioStream source;
  const SoundParameters *in = nullptr;
  AVStream *out = nullptr;
  // Used for copied packets; first is inside the stretch and last is outside it. Re-encoded tracks
  // cut by the seconds in SoundCopy instead.
  std::int64_t first = 0, last = 0; // the stretch, in the input's time base
  std::int64_t shift = 0;           // subtracted from its timestamps
  bool wrote = false;
  // Re-encoding, when the container cannot take the codec.
  Codec decoder, encoder;
  std::unique_ptr<SwrContext, ResamplerFreer> resampler;
  std::unique_ptr<AVAudioFifo, FifoFreer> fifo;
  std::int64_t samples = 0;                // encoded so far
  std::int64_t fifoStart = AV_NOPTS_VALUE; // output time of the first sample, in samples
};

namespace {

void check(int e, const std::string &what, ExitCode code = ExitCode::Failed) {
  if (e < 0) throw Failure(what + ": " + avError(e), code);
}

// The sound's own input opened again; a failure is its input's.
InputFile openSoundInput(const std::string &from) {
  return failingAs(ExitCode::InputUnreadable, [&] { return openMedia(from); });
}

constexpr const char *leaveOut = " (--no-audio leaves the sound out)";

// The codec a container takes in place of one it cannot hold.
AVCodecID replacement(const AVOutputFormat &format) {
  return format.audio_codec != AV_CODEC_ID_NONE ? format.audio_codec : AV_CODEC_ID_AAC;
}

} // namespace

std::string SoundCopy::streamName(const Track &t) const {
  return "sound stream " + std::to_string(t.source.index) + " (" + t.source.codec +
         (t.source.language.empty() ? "" : ", " + t.source.language) + ") of " + from;
}

SoundCopy::SoundCopy(const std::string &from, const std::vector<AudioStream> &streams, double start,
                     double end, double shift, AVFormatContext &output)
    : from(from), output(output), input(openSoundInput(from)), start(start), end(end),
      shift(shift) {
  // Discarding the other streams lets the demuxer skip their packets.
  for (unsigned i = 0; i < input->nb_streams; ++i)
    input->streams[i]->discard = AVDISCARD_ALL;
  for (const AudioStream &a : streams) {
    input->streams[a.index]->discard = AVDISCARD_DEFAULT;
    // Tracks keep a pointer to these parameters. Each sits in its own allocation, so the pointers
    // survive the vector growing.
    fileStreams.push_back(std::make_unique<SoundParameters>(*input->streams[a.index]));
    addTrack(a, *fileStreams.back());
  }
  // Has to follow addTrack(), since it converts the stretch into the time base of each existing
  // track.
  cut(start, end, shift);
  if (start > 0) {
    // Seeking backward lands at or before the start where the file allows it; take() drops what
    // comes too early.
    const int e =
        av_seek_frame(input.get(), -1, std::llround(start * AV_TIME_BASE), AVSEEK_FLAG_BACKWARD);
    if (e < 0 && !tracks.empty())
      throw Failure("cannot seek " + streamName(*tracks.front()) + " to " + std::to_string(start) +
                        " s: " + avError(e),
                    ExitCode::InputUnreadable);
  }
}

// The tracks point at parameters the queue owns, and the shared pointer in live keeps them alive.
SoundCopy::SoundCopy(std::shared_ptr<SoundQueue> queue, const std::string &name, double start,
                     double end, double shift, AVFormatContext &output)
    : from(name), output(output), live(std::move(queue)), start(start), end(end), shift(shift) {
  for (const AudioStream &a : live->streams())
    addTrack(a, live->parameters(a.index));
  cut(start, end, shift);
}

// Converts seconds to ticks for each track: with a time base of 1/48000, a start and shift of 2 s
// both become 96000 and an end of 5 s becomes 240000.
void SoundCopy::cut(double from, double to, double earlier) {
  start = from;
  end = to;
  shift = earlier;
  for (auto &t : tracks) {
    const double unit = av_q2d(t->in->timeBase);
    t->first = std::llround(start / unit);
    t->shift = std::llround(shift / unit);
    t->last = std::llround(end / unit);
  }
}

void SoundCopy::addTrack(const AudioStream &a, const SoundParameters &in) {
  auto t = std::make_unique<Track>();
  t->source = a;
  t->in = &in;
  const AVRational tb = in.timeBase;
  t->out = avformat_new_stream(&output, nullptr);
  if (!t->out) throw std::bad_alloc();
  av_dict_copy(&t->out->metadata, in.tags.get(), 0);
  t->out->disposition = in.disposition;
  const AVCodecID id = in.codec->codec_id;
  // Only 1 means the container takes the codec; 0 and the negative "not known" both lead to
  // re-encoding.
  if (avformat_query_codec(output.oformat, id, FF_COMPLIANCE_NORMAL) == 1) {
    check(avcodec_parameters_copy(t->out->codecpar, in.codec.get()),
          "cannot copy " + streamName(*t));
    // A tag from the source's container may mean nothing in this one; zero lets the muxer choose
    // its own.
    t->out->codecpar->codec_tag = 0;
    // A wish rather than a promise: the muxer may settle on another time base when it writes the
    // header, so packets are rescaled to whatever the stream has by then.
    t->out->time_base = tb;
  } else {
    const AVCodecID to = replacement(*output.oformat);
    const AVCodec *dec = avcodec_find_decoder(id);
    const AVCodec *enc = avcodec_find_encoder(to);
    if (!dec || !enc)
      throw UsageError("cannot write " + streamName(*t) + ": the output cannot hold " + a.codec +
                       leaveOut);
    t->decoder.reset(avcodec_alloc_context3(dec));
    t->encoder.reset(avcodec_alloc_context3(enc));
    if (!t->decoder || !t->encoder) throw std::bad_alloc();
    check(avcodec_parameters_to_context(t->decoder.get(), in.codec.get()),
          "cannot decode " + streamName(*t), ExitCode::InputUnreadable);
    t->decoder->pkt_timebase = tb;
    check(avcodec_open2(t->decoder.get(), dec, nullptr), "cannot decode " + streamName(*t),
          ExitCode::InputUnreadable);
    // What the encoder the output takes refuses of the sound.
    const std::string reencoded = "cannot encode " + streamName(*t) + " as " + enc->name;
    AVCodecContext &e = *t->encoder;
    e.sample_rate = t->decoder->sample_rate;
    // Some sources give just a channel count. The encoder and resampler want a real layout, so the
    // usual one for that count is filled in, such as stereo for 2.
    if (t->decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&t->decoder->ch_layout, t->decoder->ch_layout.nb_channels);
    check(av_channel_layout_copy(&e.ch_layout, &t->decoder->ch_layout),
          "cannot encode " + streamName(*t));
    // Rate and layout stay those of the decoder, so the resampler's work is to change the sample
    // format.
    e.sample_fmt = enc->sample_fmts ? enc->sample_fmts[0] : t->decoder->sample_fmt;
    // One tick is one sample, which lets timestamps be plain sample counts.
    e.time_base = {1, e.sample_rate};
    // Such containers keep the codec's setup in their header; the encoder must know before it is
    // opened.
    if (output.oformat->flags & AVFMT_GLOBALHEADER) e.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int opened = avcodec_open2(&e, enc, nullptr);
    if (opened == AVERROR(ENOMEM)) throw std::bad_alloc();
    if (opened < 0) throw UsageError(reencoded + ": " + avError(opened) + leaveOut);
    // Taken after opening, when the encoder has filled in its frame size and setup data.
    check(avcodec_parameters_from_context(t->out->codecpar, &e), "cannot encode " + streamName(*t));
    t->out->time_base = e.time_base;
    SwrContext *swr = nullptr;
    check(swr_alloc_set_opts2(&swr, &e.ch_layout, e.sample_fmt, e.sample_rate,
                              &t->decoder->ch_layout, t->decoder->sample_fmt,
                              t->decoder->sample_rate, 0, nullptr),
          "cannot convert " + streamName(*t));
    // Owned before swr_init() is checked, so a throw there frees it.
    t->resampler.reset(swr);
    check(swr_init(swr), "cannot convert " + streamName(*t));
    // A frame size of 0 means the encoder accepts any count, and 1024 is used. This is a starting
    // capacity; the fifo grows when more is written.
    t->fifo.reset(av_audio_fifo_alloc(e.sample_fmt, e.ch_layout.nb_channels,
                                      e.frame_size > 0 ? e.frame_size : 1024));
    if (!t->fifo) throw std::bad_alloc();
    notices.push_back(streamName(*t) + " is re-encoded as " + avcodec_get_name(to) +
                      ": the output cannot hold " + a.codec);
  }
  tracks.push_back(std::move(t));
}

SoundCopy::~SoundCopy() = default;

SoundCopy::Track *SoundCopy::trackOf(int inputIndex) {
  for (auto &t : tracks)
    if (t->source.index == inputIndex) return t.get();
  return nullptr;
}

// Makes sure that pending holds a packet of one of the tracks with a timestamp, dropping others on
// the way. A packet already waiting is kept, so repeated calls lose nothing.
bool SoundCopy::readPending() {
  while (!havePending && !ended) {
    if (live) { // what has arrived so far, and at the end what comes after the picture
      if (!live->take(*pending)) {
        // While finishing, an empty queue asks the live stream for more, up to a second past the
        // end, and tries again. Before that, an empty queue just returns false and the next call
        // looks again.
        if (finishing && live->readOn(end + 1.0)) continue;
        ended = live->ended() || finishing;
        break;
      }
    } else {
      const int e = av_read_frame(input.get(), pending.get());
      if (e == AVERROR_EOF) {
        ended = true;
        break;
      }
      if (e < 0) {
        const std::string names = tracks.empty() ? from : streamName(*tracks.front());
        throw Failure("cannot read " + names + ": " + avError(e), ExitCode::InputUnreadable);
      }
    }
    if (trackOf(pending->stream_index) && pending->pts != AV_NOPTS_VALUE)
      havePending = true;
    else
      av_packet_unref(pending.get());
  }
  return havePending;
}

// The muxer takes over the packet's reference and leaves it blank, so callers can reuse the same
// packet in a loop. The wrote flag is what finish() checks for silent tracks.
void SoundCopy::emit(Track &t, AVPacket &packet) {
  packet.stream_index = t.out->index;
  t.wrote = true;
  const int e = av_interleaved_write_frame(&output, &packet);
  if (e < 0) throw writeError("cannot write " + streamName(t), e);
}

void SoundCopy::take(Track &t, AVPacket &packet) {
  if (!t.encoder) {
    // Copied: packets that start inside the stretch, shifted to its start.
    if (packet.pts < t.first || packet.pts >= t.last) return;
    // With first and shift at 96000, a packet at 96256 goes out at 256.
    packet.pts -= t.shift;
    if (packet.dts != AV_NOPTS_VALUE) packet.dts -= t.shift;
    av_packet_rescale_ts(&packet, t.in->timeBase, t.out->time_base);
    emit(t, packet);
    return;
  }
  // Re-encoded: decoded, cut to the sample, resampled and queued.
  check(avcodec_send_packet(t.decoder.get(), &packet), "cannot decode " + streamName(t),
        ExitCode::InputUnreadable);
  FramePtr frame = newFrame();
  while (avcodec_receive_frame(t.decoder.get(), frame.get()) == 0) {
    const double rate = t.decoder->sample_rate;
    const std::int64_t at = std::llround(double(frame->pts) * av_q2d(t.in->timeBase) * rate);
    const std::int64_t from = std::llround(start * rate), to = std::llround(end * rate);
    // Set once, from the first decoded frame: at 48000 Hz with start and shift of 2 s, a frame at
    // 95744 gives 96000 - 96000 = 0, and one at 100000 gives 4000.
    if (t.samples == 0 && t.fifoStart == AV_NOPTS_VALUE)
      t.fifoStart = std::max(at, from) - std::llround(shift * rate);
    // For a frame of 1024 samples at 95744 and a stretch from 96000 to 240000, skip is 256 and
    // keep is 768. A frame wholly outside the stretch gives a keep of 0.
    const std::int64_t skip = std::clamp<std::int64_t>(from - at, 0, frame->nb_samples);
    const std::int64_t keep = std::clamp<std::int64_t>(to - at, 0, frame->nb_samples) - skip;
    if (keep > 0) {
      const int bytes = av_get_bytes_per_sample(AVSampleFormat(frame->format));
      const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
      const int channels = frame->ch_layout.nb_channels;
      const std::uint8_t *in[AV_NUM_DATA_POINTERS] = {};
      for (int c = 0; c < (planar ? channels : 1); ++c)
        in[c] = frame->extended_data[c] + skip * bytes * (planar ? 1 : channels);
      // An upper bound that counts samples the resampler still holds; got says how many really
      // came out.
      const int room = swr_get_out_samples(t.resampler.get(), int(keep));
      FramePtr converted = newFrame();
      converted->format = t.encoder->sample_fmt;
      converted->nb_samples = room;
      check(av_channel_layout_copy(&converted->ch_layout, &t.encoder->ch_layout),
            "cannot convert " + streamName(t));
      converted->sample_rate = t.encoder->sample_rate;
      check(av_frame_get_buffer(converted.get(), 0), "cannot convert " + streamName(t));
      const int got = swr_convert(t.resampler.get(), converted->extended_data, room, in, int(keep));
      check(got, "cannot convert " + streamName(t));
      av_audio_fifo_write(t.fifo.get(), reinterpret_cast<void **>(converted->extended_data), got);
    }
    av_frame_unref(frame.get());
  }
  // Whole encoder frames leave the queue.
  const int size = t.encoder->frame_size > 0 ? t.encoder->frame_size : 1024;
  // Encoders with a fixed frame size need full frames. With 1792 samples queued and a size of
  // 1024, one frame goes and 768 wait for later sound or for finish().
  while (av_audio_fifo_size(t.fifo.get()) >= size) {
    FramePtr f = newFrame();
    f->nb_samples = size;
    f->format = t.encoder->sample_fmt;
    f->sample_rate = t.encoder->sample_rate;
    check(av_channel_layout_copy(&f->ch_layout, &t.encoder->ch_layout),
          "cannot encode " + streamName(t));
    check(av_frame_get_buffer(f.get(), 0), "cannot encode " + streamName(t));
    av_audio_fifo_read(t.fifo.get(), reinterpret_cast<void **>(f->extended_data), size);
    f->pts = t.fifoStart + t.samples;
    t.samples += size;
    check(avcodec_send_frame(t.encoder.get(), f.get()), "cannot encode " + streamName(t));
    PacketPtr out = newPacket();
    // An encoder may hold frames back and give nothing yet; finish() collects those packets.
    while (avcodec_receive_packet(t.encoder.get(), out.get()) == 0) {
      av_packet_rescale_ts(out.get(), t.encoder->time_base, t.out->time_base);
      emit(t, *out);
    }
  }
}

// A packet at or past the limit stays in pending for the next call. At 1/48000, pts 240000 with a
// shift of 2 s lies at 3 s of the output, so writeUntil(3) leaves it.
void SoundCopy::writeUntil(double seconds) {
  while (readPending()) {
    Track &t = *trackOf(pending->stream_index);
    const double at = double(pending->pts) * av_q2d(t.in->timeBase) - shift;
    if (at >= seconds) return;
    // The packet may come back blank, if it was written, or intact, if it was dropped or decoded;
    // unreferencing suits both.
    take(t, *pending);
    av_packet_unref(pending.get());
    havePending = false;
  }
}

void SoundCopy::finish() {
  // Must be set before writing, because readPending() then reads a live stream on and stops at an
  // empty queue.
  finishing = true;
  // The extra second reads past the end, since one track's late packet can precede another's that
  // still belongs; take() drops what lies outside.
  writeUntil(end - shift + 1.0);
  for (auto &t : tracks) {
    if (t->encoder) {
      // Less than a whole encoder frame can be left, and it goes out as a last short one.
      const int left = av_audio_fifo_size(t->fifo.get());
      FramePtr f;
      if (left > 0) {
        f = newFrame();
        f->nb_samples = left;
        f->format = t->encoder->sample_fmt;
        f->sample_rate = t->encoder->sample_rate;
        check(av_channel_layout_copy(&f->ch_layout, &t->encoder->ch_layout),
              "cannot encode " + streamName(*t));
        check(av_frame_get_buffer(f.get(), 0), "cannot encode " + streamName(*t));
        av_audio_fifo_read(t->fifo.get(), reinterpret_cast<void **>(f->extended_data), left);
        f->pts = t->fifoStart + t->samples;
        t->samples += left;
        check(avcodec_send_frame(t->encoder.get(), f.get()), "cannot encode " + streamName(*t));
      }
      // A null frame tells the encoder that no more sound follows, and it releases what it held
      // back.
      avcodec_send_frame(t->encoder.get(), nullptr);
      PacketPtr out = newPacket();
      while (avcodec_receive_packet(t->encoder.get(), out.get()) == 0) {
        av_packet_rescale_ts(out.get(), t->encoder->time_base, t->out->time_base);
        emit(*t, *out);
      }
    }
    // A silent track is an error only if its stream begins before the end: sound from 12 s on is
    // rightly missing from a stretch that ends at 10 s. An unknown start counts as 0.
    const double begins =
        t->in->start == AV_NOPTS_VALUE ? 0 : double(t->in->start) * av_q2d(t->in->timeBase);
    if (!t->wrote && begins < end)
      throw Failure("cannot read " + streamName(*t) + ": it has no sound in the rendered stretch",
                    ExitCode::InputUnreadable);
  }
}

} // namespace zarvik::tool
