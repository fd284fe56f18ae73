// Owning holders for the FFmpeg library objects the tool uses, and the text
// of their error codes.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/cpu.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "tools/media/Failure.h"

namespace zarvik::tool {

struct InputCloser {
  void operator()(AVFormatContext *f) const { avformat_close_input(&f); }
};
struct CodecFreer {
  void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct ScalerFreer {
  void operator()(SwsContext *s) const { sws_freeContext(s); }
};

// An output file: its file closed (when open), then the context freed.
struct OutputFreer {
  void operator()(AVFormatContext *f) const {
    if (f->pb && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};
using InputFile = std::unique_ptr<AVFormatContext, InputCloser>;
using OutputFile = std::unique_ptr<AVFormatContext, OutputFreer>;
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using Scaler = std::unique_ptr<SwsContext, ScalerFreer>;

// The library's text for an error code.
inline std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Whether a library error is the system's failure to write (a full disk, a
// closed pipe, an input/output error, no permission), not the library
// refusing what it was given (its own error codes, an invalid argument).
inline bool systemWriteError(int code) {
  const int e = AVUNERROR(code);
  return code < 0 && e > 0 && e < 4096 && e != EINVAL && e != ENOSYS && e != EDOM && e != ERANGE &&
         e != ENOTSUP && e != ENOMEM;
}

// A failed write of the library's: "WHAT: its text", of the kind its error
// code says (see writeFailureCode); a refusal is no write failure, and a
// lack of memory is thrown as such.
inline Failure writeError(const std::string &what, int code) {
  if (code == AVERROR(ENOMEM)) throw std::bad_alloc();
  return Failure(what + ": " + avError(code),
                 systemWriteError(code) ? writeFailureCode(AVUNERROR(code)) : ExitCode::Failed);
}

// The name of a colour code (a matrix, range, primaries or transfer), empty
// for none. The containers copy these codes from the file without checking
// them, so a field may hold a number that is none of its enumeration's
// values: it is read as the integer it is, and named only when it is one the
// library knows (below `known`, the enumeration's count).
template <class Enum>
std::string colourName(const Enum &field, int known, const char *(*name)(Enum)) {
  static_assert(sizeof(Enum) == sizeof(int));
  int code = 0;
  std::memcpy(&code, &field, sizeof code);
  if (code < 0 || code >= known) return "";
  const char *text = name(static_cast<Enum>(code));
  if (!text || std::strcmp(text, "unknown") == 0 || std::strcmp(text, "unspecified") == 0)
    return "";
  return text;
}

inline FramePtr newFrame() {
  FramePtr f(av_frame_alloc());
  if (!f) throw std::bad_alloc();
  return f;
}

// A decoded frame, or one ready for the encoder.
struct VideoFrame {
  FramePtr frame = newFrame();
};

inline PacketPtr newPacket() {
  PacketPtr p(av_packet_alloc());
  if (!p) throw std::bad_alloc();
  return p;
}

// "-" reads standard input; any other name is a file ("file:" keeps a name
// from being read as a protocol).
inline std::string mediaUrl(const std::string &path) {
  return path == "-" ? "pipe:0" : "file:" + path;
}

// The libraries' own messages are not shown: every failure is reported by
// the tool, naming the file, the stream or the frame.
inline void quietLibraries() { av_log_set_level(AV_LOG_QUIET); }

// Opens path and reads its stream parameters; throws Failure naming it.
inline InputFile openMedia(const std::string &path) {
  quietLibraries();
  AVFormatContext *raw = nullptr;
  int e = avformat_open_input(&raw, mediaUrl(path).c_str(), nullptr, nullptr);
  if (e < 0) throw Failure("cannot read video " + path + ": " + avError(e));
  InputFile file(raw);
  e = avformat_find_stream_info(file.get(), nullptr);
  if (e < 0) throw Failure("cannot read video " + path + ": " + avError(e));
  return file;
}

// Whether the packet just read needed more bytes than the input holds: its
// frame was cut short (the demuxer gives what there is, unmarked). The
// demuxer has met the end, every byte read has been used, and the packet
// runs to the end: the file's size, or on a pipe, the bytes it gave (a
// pipe's end may be met while packets read ahead are still to come; those
// end before it). Raw elementary streams (whose demuxers index them
// generically) store no packet sizes: a parser splits the bytes, and their
// last frame always runs to the end.
inline bool packetCutShort(const AVFormatContext &file, const AVPacket &packet) {
  if (!file.pb || !file.pb->eof_reached || file.pb->buf_ptr != file.pb->buf_end) return false;
  if (file.iformat->flags & AVFMT_GENERIC_INDEX) return false;
  std::int64_t size = avio_size(file.pb);
  if (size <= 0) size = avio_tell(file.pb);
  return size > 0 && packet.pos >= 0 && packet.pos + packet.size >= size;
}

// Whether a raw stream, where every byte belongs to a frame, has bytes past
// the end of its last whole frame (`end`): a last frame cut short, which
// the demuxer drops without a word.
inline bool partialFrameAfter(const AVFormatContext &file, std::int64_t end) {
  return file.pb && end >= 0 && std::strcmp(file.iformat->name, "yuv4mpegpipe") == 0 &&
         avio_tell(file.pb) > end;
}

struct VideoInfo;
// The size, format, colour, rotation, rate and sound streams of a video
// stream, from its header.
VideoInfo describeVideo(const AVFormatContext &file, int stream);

} // namespace zarvik::tool
