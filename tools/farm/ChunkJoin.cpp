// The chunk videos' packets copied one after another into one file, each
// chunk's timestamps moved to where its first frame lies in the whole range,
// with the source's sound copied beside them as a whole render copies it.
#include <filesystem>

#include "tools/farm/Assemble.h"
#include "tools/farm/Partials.h"
#include "tools/media/Carry.h"
#include "tools/media/Libav.h"
#include "tools/media/Sound.h"

namespace zarvik::tool {

namespace {

namespace fs = std::filesystem;

// Removes its file unless kept.
struct PartialOutput {
  std::string path;
  // assemble declares this before its OutputFile, so when something throws, the output is released
  // first and the file removed after. An empty path means the file already has its final name.
  ~PartialOutput() {
    std::error_code error;
    if (!path.empty()) fs::remove(path, error);
  }
};

Failure writeFailure(const std::string &output, int code) {
  return writeError("cannot write " + output, code);
}

int videoStream(AVFormatContext &file, const std::string &path) {
  const int index = av_find_best_stream(&file, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) throw Failure("no video in " + path, ExitCode::InputUnreadable);
  return index;
}

// One output stream has one set of codec parameters, so chunks that differ in any of these cannot
// share it.
bool sameVideo(const AVCodecParameters &a, const AVCodecParameters &b) {
  return a.codec_id == b.codec_id && a.width == b.width && a.height == b.height &&
         a.format == b.format;
}

// Where a part starts, in seconds from the first frame of the whole range:
// by the source's frame times where it has them, else after the parts
// before it (`written`).
double chunkStart(const Assembly &a, FrameRange chunk, double written) {
  const Timing &t = a.source.timing;
  if (t.pts.empty()) return written;
  // pts is indexed from the source's first frame. With source.first 1, whole.first 11 and
  // chunk.first 51, the start is the time from pts[10] to pts[50], which also holds when frame
  // durations vary.
  const std::size_t first = std::size_t(a.whole.first - a.source.first);
  const std::size_t at = std::size_t(chunk.first - a.source.first);
  return t.seconds(t.pts[at] - t.pts[first]);
}

} // namespace

std::vector<std::string> assemble(const Assembly &a, const std::vector<AssemblyPart> &parts) {
  std::vector<std::string> files;
  for (const AssemblyPart &p : parts)
    files.push_back(p.file);
  quietLibraries();
  PartialOutput partial{partialName(a.output)};
  AVFormatContext *raw = nullptr;
  const std::string url = "file:" + partial.path;
  // The container format follows from the final name, while the bytes go to the partial name
  // opened below. The "file:" prefix keeps a colon in a path from being read as a protocol.
  int e = avformat_alloc_output_context2(&raw, nullptr, nullptr, ("file:" + a.output).c_str());
  if (e < 0 || !raw) throw writeFailure(a.output, e);
  OutputFile output(raw);
  output->flags |= AVFMT_FLAG_BITEXACT; // the same chunks give the same bytes

  // parts must not be empty: the first chunk supplies the parameters of the output stream, and the
  // loop below takes it over already open.
  InputFile first = openMedia(files.front());
  const AVStream &model = *first->streams[videoStream(*first, files.front())];
  AVStream *video = avformat_new_stream(raw, nullptr);
  if (!video) throw std::bad_alloc();
  e = avcodec_parameters_copy(video->codecpar, model.codecpar);
  if (e < 0) throw writeFailure(a.output, e);
  // With 0 the muxer picks a tag that fits its own container; the input's tag may not be valid
  // there.
  video->codecpar->codec_tag = 0;
  video->time_base = model.time_base;
  video->avg_frame_rate = model.avg_frame_rate;
  std::unique_ptr<SoundCopy> sound;
  if (a.sound)
    sound = std::make_unique<SoundCopy>(a.source.video, a.source.audio, a.sound->start,
                                        a.sound->end, a.sound->shift, *raw);
  const std::vector<std::string> notes = carriedNotes(a.carried, *raw->oformat, a.output);
  // Like SoundCopy, this gets the context before the header is written, since streams cannot be
  // added after it.
  CarriedCopy carried(a.carried, *raw);
  if (!(raw->oformat->flags & AVFMT_NOFILE)) {
    e = avio_open(&raw->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (e < 0) throw writeFailure(a.output, e);
  }
  e = avformat_write_header(raw, nullptr);
  if (e < 0) throw writeFailure(a.output, e);

  PacketPtr packet = newPacket();
  double written = 0; // seconds of video so far
  for (std::size_t k = 0; k < files.size(); ++k) {
    InputFile chunk = k == 0 ? std::move(first) : openMedia(files[k]);
    const int index = videoStream(*chunk, files[k]);
    const AVStream &in = *chunk->streams[index];
    if (!sameVideo(*in.codecpar, *video->codecpar))
      throw Failure(files[k] + " is not encoded as " + files[0] + " is", ExitCode::InputUnreadable);
    // A start of 1.6 seconds becomes 1600000 microseconds, then 20480 ticks in a time base of
    // 1/12800.
    const std::int64_t shift =
        av_rescale_q(std::llround(chunkStart(a, parts[k].range, written) * 1000000.0),
                     AVRational{1, 1000000}, in.time_base);
    std::int64_t end = 0;
    while ((e = av_read_frame(chunk.get(), packet.get())) >= 0) {
      if (a.checkStop) a.checkStop();
      if (packet->stream_index != index) {
        av_packet_unref(packet.get());
        continue;
      }
      // Taken before the shift, so that end counts from the chunk's own zero. Packets come in
      // decoding order, so the last one read need not be the last one shown; hence the maximum.
      if (packet->pts != AV_NOPTS_VALUE) end = std::max(end, packet->pts + packet->duration);
      if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift;
      if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift;
      packet->stream_index = video->index;
      packet->pos = -1;
      // avformat_write_header may have replaced the time base asked for, so the stream's present
      // one is used.
      av_packet_rescale_ts(packet.get(), in.time_base, video->time_base);
      if (sound) {
        const std::int64_t t = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        sound->writeUntil(double(t) * av_q2d(video->time_base));
      }
      const std::int64_t t = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
      carried.writeUntil(double(t) * av_q2d(video->time_base));
      // This call takes over the packet's data and leaves it blank, so no unref is needed before
      // the next read.
      const int w = av_interleaved_write_frame(raw, packet.get());
      if (w < 0) throw writeFailure(a.output, w);
    }
    // The loop ends on a read error as well as at the end of the file; without this test a damaged
    // chunk would pass for a shorter one.
    if (e != AVERROR_EOF)
      throw Failure("cannot read " + files[k] + ": " + avError(e), ExitCode::InputUnreadable);
    // chunkStart falls back on this sum when the source has no frame times.
    written += double(end) * av_q2d(in.time_base);
  }
  if (sound) sound->finish();
  carried.finish();
  e = av_write_trailer(raw);
  if (e < 0) throw writeFailure(a.output, e);
  if (raw->pb && !(raw->oformat->flags & AVFMT_NOFILE)) {
    // Closing flushes what is still buffered, so a full disk can show up here, before the rename.
    e = avio_closep(&raw->pb);
    if (e < 0) throw writeFailure(a.output, e);
  }
  std::error_code error;
  fs::rename(partial.path, a.output, error);
  if (error)
    throw Failure("cannot write " + a.output + ": " + error.message(),
                  writeFailureCode(error.value()));
  partial.path.clear();
  return notes;
}

} // namespace zarvik::tool
