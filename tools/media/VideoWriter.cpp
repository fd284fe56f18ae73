#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

#include "tools/media/Carry.h"
#include "tools/media/Fields.h"
#include "tools/media/Hdr.h"
#include "tools/media/Libav.h"
#include "tools/media/Partial.h"
#include "tools/media/Sound.h"
#include "tools/media/Video.h"
#include "tools/media/YuvRgb.h"

namespace zarvik::tool {

namespace {

namespace fs = std::filesystem;

bool toStdout(const VideoTarget &t) { return t.path == "-"; }

std::string temporaryName(const std::string &path) { return partialName(path); }

const AVOutputFormat &containerOf(const VideoTarget &t) {
  const AVOutputFormat *f = toStdout(t) ? av_guess_format("matroska", nullptr, nullptr)
                                        : av_guess_format(nullptr, t.path.c_str(), nullptr);
  if (!f)
    throw UsageError("cannot tell what to write to " + t.path +
                     " from its extension: use a video file such as .mkv, .mp4 or .mov");
  return *f;
}

// " (libx264, libx265?)": video encoders whose names start as `name` does,
// or a pointer to the full list.
std::string likeNamed(const std::string &name) {
  std::string list;
  void *at = nullptr;
  const std::string stem = name.substr(0, std::max<std::size_t>(3, name.size() - 1));
  while (const AVCodec *c = av_codec_iterate(&at))
    if (av_codec_is_encoder(c) && c->type == AVMEDIA_TYPE_VIDEO && !name.empty() &&
        std::string(c->name).rfind(stem, 0) == 0)
      list += (list.empty() ? "" : ", ") + std::string(c->name);
  return list.empty() ? " (ffmpeg -encoders lists them)" : " (did you mean " + list + "?)";
}

const AVCodec &encoderOf(const VideoTarget &t, const AVOutputFormat &container) {
  std::string name = t.codec;
  const std::string ext = lowerExtension(t.path);
  if (name.empty()) {
    if (toStdout(t) || ext == "mkv")
      name = "ffv1";
    else if (ext == "mov" && (t.alpha || t.sourceBits > 8))
      name = "prores_ks"; // keeps the depth, and alpha as 4444
    else if (ext == "mp4" || ext == "mov" || ext == "m4v")
      name = "libx264";
  }
  const AVCodec *codec = name.empty() ? avcodec_find_encoder(container.video_codec)
                                      : avcodec_find_encoder_by_name(name.c_str());
  if (!codec || codec->type != AVMEDIA_TYPE_VIDEO)
    throw UsageError("no video encoder " + (name.empty() ? "for " + t.path : "named " + name) +
                     likeNamed(name));
  return *codec;
}

AVPixelFormat named(const char *name) { return av_get_pix_fmt(name); }

bool takes(const AVCodec &codec, AVPixelFormat f) {
  if (!codec.pix_fmts) return true;
  for (const AVPixelFormat *p = codec.pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
    if (*p == f) return true;
  return false;
}

// " (ffv1 takes yuv420p, yuv422p, ...)": the pixel formats the encoder
// takes whose names start as `name` does, else its first ones.
std::string formatsTaken(const AVCodec &codec, const std::string &name) {
  if (!codec.pix_fmts) return "";
  const std::string stem = name.substr(0, std::max<std::size_t>(3, name.size() - 1));
  std::vector<std::string> like, all;
  for (const AVPixelFormat *p = codec.pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
    const std::string n = av_get_pix_fmt_name(*p);
    all.push_back(n);
    if (n.rfind(stem, 0) == 0) like.push_back(n);
  }
  const std::vector<std::string> &shown = like.empty() ? all : like;
  constexpr std::size_t most = 8;
  std::string list;
  for (std::size_t i = 0; i < std::min(shown.size(), most); ++i)
    list += (i ? ", " : "") + shown[i];
  return " (" + std::string(codec.name) + " takes " + list + (shown.size() > most ? ", ..." : "") +
         ")";
}

// Y'CbCr as most players decode HEVC: the source's chroma and depth where
// the encoder takes them, else deeper, else with less chroma; 8-bit 4:2:0
// for sources of RGB images.
AVPixelFormat hevcFormat(const VideoTarget &t, const AVCodec &codec) {
  const int bits = t.sourceBits <= 8 ? 8 : t.sourceBits <= 10 ? 10 : 12;
  const std::vector<std::string> chromas = t.fullChroma
                                               ? std::vector<std::string>{"444", "422", "420"}
                                           : t.chromaRows ? std::vector<std::string>{"422", "420"}
                                                          : std::vector<std::string>{"420"};
  for (const std::string &chroma : chromas)
    for (int depth = bits; depth <= 12; depth += 2) {
      const std::string name = "yuv" + chroma + "p" + (depth > 8 ? std::to_string(depth) : "");
      const AVPixelFormat f = named(name.c_str());
      if (f != AV_PIX_FMT_NONE && takes(codec, f)) return f;
    }
  return takes(codec, AV_PIX_FMT_YUV420P) || !codec.pix_fmts ? AV_PIX_FMT_YUV420P
                                                             : codec.pix_fmts[0];
}

AVPixelFormat formatOf(const VideoTarget &t, const AVCodec &codec) {
  if (!t.pixFmt.empty()) {
    const AVPixelFormat f = named(t.pixFmt.c_str());
    if (f == AV_PIX_FMT_NONE)
      throw UsageError("unknown pixel format " + t.pixFmt + formatsTaken(codec, t.pixFmt));
    if (!takes(codec, f))
      throw UsageError("the encoder " + std::string(codec.name) + " cannot take " + t.pixFmt +
                       formatsTaken(codec, t.pixFmt));
    return f;
  }
  const std::string name = codec.name;
  const int bits = t.sourceBits;
  if (name == "ffv1") {
    if (bits <= 8) return t.alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR0;
    if (bits <= 10) return t.alpha ? AV_PIX_FMT_GBRAP10 : AV_PIX_FMT_GBRP10;
    return t.alpha ? AV_PIX_FMT_GBRAP16 : AV_PIX_FMT_GBRP16;
  }
  // ProRes: 4444 for alpha and for chroma at every pixel, else 422.
  if (codec.id == AV_CODEC_ID_PRORES) {
    const AVPixelFormat f = t.alpha        ? AV_PIX_FMT_YUVA444P10
                            : t.fullChroma ? AV_PIX_FMT_YUV444P10
                                           : AV_PIX_FMT_YUV422P10;
    if (takes(codec, f)) return f;
  }
  if (name == "libx264" || name == "libx264rgb")
    return takes(codec, AV_PIX_FMT_YUV420P) ? AV_PIX_FMT_YUV420P : codec.pix_fmts[0];
  if (name == "libx265") return hevcFormat(t, codec);
  if (!codec.pix_fmts) return AV_PIX_FMT_YUV420P;
  const AVPixelFormat like = t.alpha    ? AV_PIX_FMT_RGBA64
                             : bits > 8 ? AV_PIX_FMT_RGB48
                                        : AV_PIX_FMT_RGB24;
  return avcodec_find_best_pix_fmt_of_list(codec.pix_fmts, like, t.alpha, nullptr);
}

const AVPixFmtDescriptor &describe(AVPixelFormat f) { return *av_pix_fmt_desc_get(f); }
bool isRgb(AVPixelFormat f) { return describe(f).flags & AV_PIX_FMT_FLAG_RGB; }
bool isPlanar(AVPixelFormat f) { return describe(f).flags & AV_PIX_FMT_FLAG_PLANAR; }
bool hasAlpha(AVPixelFormat f) { return describe(f).flags & AV_PIX_FMT_FLAG_ALPHA; }
int depthOf(AVPixelFormat f) { return describe(f).comp[0].depth; }

AVPixelFormat yuv444Like(AVPixelFormat f) { return planarYuv(depthOf(f), hasAlpha(f)); }

// A format the encoder takes with full chroma, as deep as f and with alpha
// as f has it, for a size that f cannot hold; none when it has none.
AVPixelFormat fullChroma(const AVCodec &codec, AVPixelFormat f) {
  if (!codec.pix_fmts) return yuv444Like(f);
  AVPixelFormat best = AV_PIX_FMT_NONE;
  for (const AVPixelFormat *p = codec.pix_fmts; *p != AV_PIX_FMT_NONE; ++p) {
    const AVPixFmtDescriptor &d = describe(*p);
    if (d.log2_chroma_w != 0 || d.log2_chroma_h != 0 || isRgb(*p) || d.nb_components < 3) continue;
    if (depthOf(*p) < depthOf(f) || (hasAlpha(*p) && !hasAlpha(f))) continue;
    if (best == AV_PIX_FMT_NONE || depthOf(*p) < depthOf(best) ||
        (hasAlpha(*p) == hasAlpha(f) && hasAlpha(best) != hasAlpha(f)))
      best = *p;
  }
  return best;
}

FramePtr blankFrame(AVPixelFormat f, int w, int h) {
  FramePtr frame = newFrame();
  frame->format = f;
  frame->width = w;
  frame->height = h;
  if (av_frame_get_buffer(frame.get(), 0) < 0) throw std::bad_alloc();
  return frame;
}

void rescaleInto(const AVFrame &from, AVFrame &to, bool pick) {
  Scaler s(sws_getContext(from.width, from.height, AVPixelFormat(from.format), to.width, to.height,
                          AVPixelFormat(to.format),
                          (pick ? SWS_POINT : SWS_BICUBIC) | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT |
                              SWS_FULL_CHR_H_INP | SWS_BITEXACT,
                          nullptr, nullptr, nullptr));
  if (!s)
    throw Failure("cannot convert frames to " +
                  std::string(describe(AVPixelFormat(to.format)).name));
  sws_scale(s.get(), from.data, from.linesize, 0, from.height, to.data, to.linesize);
}

// Which pixel of each 2 x 2 block the scaler's nearest pick from 8-bit 4:4:4
// to 4:2:0 takes the chroma of at this size, found by converting a patterned
// frame once; none when it is not a plain copy of one fixed pixel.
std::optional<std::pair<int, int>> scalerPick(int width, int height) {
  FramePtr full = blankFrame(AV_PIX_FMT_YUV444P, width, height);
  const auto sample = [](int plane, int x, int y) {
    return std::uint8_t(plane == 0   ? x * 11 + y * 29
                        : plane == 1 ? x * 37 + y * 101
                                     : x * 53 + y * 17 + 7);
  };
  for (int plane = 0; plane < 3; ++plane)
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        full->data[plane][std::ptrdiff_t(y) * full->linesize[plane] + x] = sample(plane, x, y);
  FramePtr half = blankFrame(AV_PIX_FMT_YUV420P, width, height);
  rescaleInto(*full, *half, true);
  const auto at = [&](int plane, int x, int y) {
    return half->data[plane][std::ptrdiff_t(y) * half->linesize[plane] + x];
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (at(0, x, y) != sample(0, x, y)) return std::nullopt;
  for (int oy = 0; oy < 2; ++oy)
    for (int ox = 0; ox < 2; ++ox) {
      bool same = true;
      for (int j = 0; same && j < (height + 1) / 2; ++j)
        for (int i = 0; same && i < (width + 1) / 2; ++i) {
          const int x = 2 * i + ox, y = 2 * j + oy;
          same = x < width && y < height && at(1, i, j) == sample(1, x, y) &&
                 at(2, i, j) == sample(2, x, y);
        }
      if (same) return std::pair{ox, oy};
    }
  return std::nullopt;
}

// 8-bit packed B G R (A or padding), rounded to the nearest code.
void packBgr(const Picture &p, AVFrame &f) {
  const auto code = [](float v) -> std::uint8_t {
    return !(v > 0.0f) ? 0 : v >= 1.0f ? 255 : std::uint8_t(double(v) * 255.0 + 0.5);
  };
  const bool alpha = f.format == AV_PIX_FMT_BGRA;
  for (int y = 0; y < p.height; ++y) {
    const float *src = p.row(p.height - 1 - y);
    std::uint8_t *dst = f.data[0] + std::ptrdiff_t(y) * f.linesize[0];
    for (int x = 0; x < p.width; ++x) {
      dst[4 * x + 0] = code(src[4 * x + 2]);
      dst[4 * x + 1] = code(src[4 * x + 1]);
      dst[4 * x + 2] = code(src[4 * x + 0]);
      dst[4 * x + 3] = alpha ? code(src[4 * x + 3]) : 255;
    }
  }
}

ColourTags outputColour(const VideoTarget &t) {
  return t.colour.value_or(ColourTags{"bt709", "tv", "bt709", "bt709"});
}

template <typename E> E tagged(const std::string &name, int (*parse)(const char *), E otherwise) {
  if (name.empty()) return otherwise;
  const int v = parse(name.c_str());
  return v < 0 ? otherwise : E(v);
}

void tagColour(AVCodecContext &c, const ColourTags &tags, bool yuv) {
  c.color_primaries = tagged(tags.primaries, av_color_primaries_from_name, AVCOL_PRI_UNSPECIFIED);
  c.color_trc = tagged(tags.transfer, av_color_transfer_from_name, AVCOL_TRC_UNSPECIFIED);
  if (yuv) {
    c.colorspace = tagged(tags.matrix, av_color_space_from_name, AVCOL_SPC_UNSPECIFIED);
    c.color_range = tagged(tags.range, av_color_range_from_name, AVCOL_RANGE_UNSPECIFIED);
  } else {
    c.colorspace = AVCOL_SPC_RGB;
    c.color_range = AVCOL_RANGE_JPEG;
  }
}

// What an output shallower than the source loses, or may: the bits the
// source holds, and those its decoder gives where that is more and the
// stream does not say which; HDR video (PQ, HLG) by name, whose steps 8
// bits show.
std::string depthNote(const VideoTarget &t, const std::string &stored, int depth) {
  const int decoded = t.sourceBits, held = t.heldBits > 0 ? t.heldBits : t.sourceBits;
  const std::string output = "the output " + t.path + " has " + std::to_string(depth) +
                             " bits per sample (" + stored + ")";
  const std::string unsure = decoded > held ? "its decoder gives " + std::to_string(decoded) +
                                                  ", and the stream does not say whether it "
                                                  "holds more than " +
                                                  std::to_string(held)
                                            : "";
  const std::string transfer = t.written  ? t.written->transfer
                               : t.colour ? t.colour->transfer
                                          : std::string();
  if (held > depth && depth <= 8 && hdrTransfer(transfer))
    return output + "; the source is HDR video (" + transferName(transfer) + ") of " +
           std::to_string(held) + " bits, which 8 bits show in visible steps (" +
           (unsure.empty() ? "" : unsure + "; ") + ".mov and .mkv keep them)";
  if (held > depth)
    return output + "; the source has " + std::to_string(held) + " (" +
           (unsure.empty() ? "" : unsure + "; ") + ".mov and .mkv keep them)";
  if (decoded > depth)
    return output + "; the source holds at least " + std::to_string(held) + ", but " + unsure +
           " (.mkv keeps them all)";
  return "";
}

// Adds "name=value:..." to the encoder's parameter list `key` (x264-params)
// before any given.
void addParameters(AVDictionary **codec, const char *key, const std::string &more) {
  if (more.empty()) return;
  // The user's own come after, and win.
  const AVDictionaryEntry *given = av_dict_get(*codec, key, nullptr, 0);
  const std::string params = given ? more + ":" + given->value : more;
  av_dict_set(codec, key, params.c_str(), 0);
}

} // namespace

// An output's container with its video stream, the sound copied into it,
// and the file it writes; `sink`, when set, is the one it writes into.
struct VideoWriter::Muxer {
  explicit Muxer(AVIOContext *sink = nullptr) : sink(sink) {}
  ~Muxer() {
    sound.reset();
    carried.reset();
    if (output && sink) output->pb = nullptr; // the sink's owner frees it
  }
  Muxer(const Muxer &) = delete;
  Muxer &operator=(const Muxer &) = delete;
  AVIOContext *sink;
  OutputFile output;
  AVStream *stream = nullptr;
  std::unique_ptr<SoundCopy> sound;
  std::unique_ptr<CarriedCopy> carried;
};

namespace {

// A seekable output that keeps nothing, for trying a container on its
// streams.
class NullSink {
public:
  NullSink() {
    auto *buffer = static_cast<unsigned char *>(av_malloc(size));
    if (!buffer) throw std::bad_alloc();
    io = avio_alloc_context(buffer, size, 1, this, nullptr, &NullSink::write, &NullSink::seek);
    if (!io) {
      av_free(buffer);
      throw std::bad_alloc();
    }
  }
  ~NullSink() {
    av_freep(&io->buffer);
    avio_context_free(&io);
  }
  NullSink(const NullSink &) = delete;
  NullSink &operator=(const NullSink &) = delete;
  AVIOContext *io = nullptr;

private:
  // The write callback's buffer became const in libavformat 61.
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  using Written = const std::uint8_t *;
#else
  using Written = std::uint8_t *;
#endif
  static constexpr int size = 1 << 16;
  std::int64_t at = 0, end = 0;

  static int write(void *self, Written, int n) {
    auto &sink = *static_cast<NullSink *>(self);
    sink.at += n;
    sink.end = std::max(sink.end, sink.at);
    return n;
  }
  static std::int64_t seek(void *self, std::int64_t offset, int whence) {
    auto &sink = *static_cast<NullSink *>(self);
    switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return sink.end;
    case SEEK_SET:
      return sink.at = offset;
    case SEEK_CUR:
      return sink.at += offset;
    case SEEK_END:
      return sink.at = sink.end + offset;
    }
    return AVERROR(EINVAL);
  }
};

} // namespace

struct VideoWriter::State {
  const AVOutputFormat *container = nullptr;
  const AVCodec *codec = nullptr;
  AVPixelFormat format = AV_PIX_FMT_NONE;
  std::string temporary;
  OutputFile output;
  Codec encoder;
  AVStream *stream = nullptr;
  std::unique_ptr<SoundCopy> sound;
  std::unique_ptr<CarriedCopy> carried;
  bool finished = false;
  // Frames that carry their own timestamps: each one's duration, by
  // timestamp, for the packet it becomes.
  std::map<std::int64_t, std::int64_t> durations;
  // Where output frame i starts (and where the last one ends), in the
  // encoder's time base; empty when the frames bring their own times.
  std::vector<std::int64_t> ticks;
  // The packet last encoded, written when the next one comes (or at the
  // end, where a container that times samples by their decode order gets
  // the last one lengthened to the end of the picture); the first packet's
  // times and the end of the latest frame, in the stream's time base.
  PacketPtr held;
  std::int64_t firstPts = AV_NOPTS_VALUE, firstDts = AV_NOPTS_VALUE;
  std::int64_t end = AV_NOPTS_VALUE;
  // 4:4:4 frames between the picture and the encoder's format, used again so
  // that their memory is not mapped afresh for every frame.
  std::mutex spareMutex;
  std::vector<FramePtr> spare;
  // 8-bit 4:2:0 output of replicated chroma: the scaler's pick, made inside
  // the conversion.
  std::optional<std::pair<int, int>> picked;
  FieldOrder fields = FieldOrder::Unknown; // as coded

  FramePtr takeSpare(AVPixelFormat f, int width, int height) {
    {
      std::lock_guard<std::mutex> lock(spareMutex);
      for (auto it = spare.begin(); it != spare.end(); ++it)
        if ((*it)->format == f && (*it)->width == width && (*it)->height == height) {
          FramePtr frame = std::move(*it);
          spare.erase(it);
          return frame;
        }
    }
    return blankFrame(f, width, height);
  }
  void giveSpare(FramePtr frame) {
    std::lock_guard<std::mutex> lock(spareMutex);
    if (spare.size() < 16) spare.push_back(std::move(frame)); // more than frames packed at once
  }
};

VideoWriter::VideoWriter(VideoTarget t) : target(std::move(t)), state(std::make_unique<State>()) {
  quietLibraries();
  state->container = &containerOf(target);
  state->codec = &encoderOf(target, *state->container);
  // Refused before rendering: some muxers take the header of a codec they
  // cannot hold and fail on its first packet.
  if (avformat_query_codec(state->container, state->codec->id, FF_COMPLIANCE_NORMAL) == 0)
    throw UsageError("the output " + target.path + " (" + state->container->name +
                     ") cannot hold " + avcodec_get_name(state->codec->id) +
                     " video; choose another --codec or container");
  state->format = formatOf(target, *state->codec);
  const AVPixFmtDescriptor &d = describe(state->format);
  const bool oddWidth = target.width % 2 != 0 && d.log2_chroma_w > 0;
  const bool oddHeight = target.height % 2 != 0 && d.log2_chroma_h > 0;
  if (oddWidth || oddHeight) {
    const AVPixelFormat full = fullChroma(*state->codec, state->format);
    throw UsageError("the output " + target.path + " would be " + d.name +
                     ", which needs an even " + (oddWidth ? "width" : "height") +
                     ", but the frames are " + sizeText(target.width, target.height) + " (use " +
                     (full != AV_PIX_FMT_NONE
                          ? "--pix-fmt " + std::string(av_get_pix_fmt_name(full)) + ", "
                          : std::string()) +
                     "a .mkv output, or another --scale)");
  }
  const std::string codec = state->codec->name;
  if (target.alpha && !hasAlpha(state->format))
    notices.push_back(
        "the output " + target.path + " has no alpha (" + codec + " " + d.name +
        "); the source's alpha is left out (.mov keeps it as ProRes 4444, .mkv as FFV1)");
  const std::string depth = depthNote(target, codec + " " + d.name, depthOf(state->format));
  if (!depth.empty()) notices.push_back(depth);
  std::string fieldNote;
  state->fields = keptFields(target, *state->codec, fieldNote);
  if (!fieldNote.empty()) notices.push_back(fieldNote);
  if (target.hdr.any() && !containerKeepsHdr(*state->container) &&
      encoderHdrParameters(codec, target.hdr).empty())
    notices.push_back("the source's mastering display and light levels (HDR10 metadata) are left "
                      "out: " +
                      target.path + " (" + state->container->name + ", " + codec +
                      ") cannot hold them (.mkv, .mov and .mp4 keep them)");
  if (!target.audioFrom.empty() || target.liveSound)
    for (const AudioStream &a : target.audio) {
      const AVCodecDescriptor *sound = avcodec_descriptor_get_by_name(a.codec.c_str());
      if (!sound || sound->id == AV_CODEC_ID_NONE)
        throw Failure("cannot read sound stream " + std::to_string(a.index) + " of " +
                          (target.liveSound ? "standard input" : target.audioFrom) +
                          ": its codec is not known (--no-audio leaves the sound out)",
                      ExitCode::InputUnreadable);
      if (sound && avformat_query_codec(state->container, sound->id, FF_COMPLIANCE_NORMAL) != 1)
        notices.push_back("sound stream " + std::to_string(a.index) + " (" + a.codec +
                          (a.language.empty() ? "" : ", " + a.language) + ") is re-encoded as " +
                          avcodec_get_name(state->container->audio_codec) + ": " + target.path +
                          " cannot hold " + a.codec);
    }
  for (std::string &n : carriedNotes(target.carried, *state->container, target.path))
    notices.push_back(std::move(n));
  if (target.pickChroma && state->format == AV_PIX_FMT_YUV420P)
    state->picked = scalerPick(target.width, target.height);
  if (!toStdout(target)) state->temporary = temporaryName(target.path);
  openEncoder();
  tryOutput();
}

bool VideoWriter::keepsBeyondWhite() const {
  const AVPixelFormat f = state->format;
  return !isRgb(f) && describe(f).nb_components >= 3 && outputColour(target).range != "pc";
}

std::string VideoWriter::storedAs() const {
  const AVPixelFormat f = state->format;
  return std::string(state->codec->name) + " " + describe(f).name +
         (isRgb(f)                        ? ", RGB"
          : describe(f).nb_components < 3 ? ", grey"
                                          : ", full range");
}

VideoWriter::~VideoWriter() {
  if (state->finished || state->temporary.empty()) return;
  state->output.reset();
  std::error_code error;
  fs::remove(state->temporary, error);
}

std::shared_ptr<VideoFrame> VideoWriter::pack(const Picture &picture) const {
  const StageTimer timer(packNs);
  const Alpha wanted = hasAlpha(state->format) ? Alpha::Straight : Alpha::Opaque;
  const bool fits =
      picture.alpha == wanted || (wanted == Alpha::Straight && picture.alpha == Alpha::Opaque);
  const Picture converted = fits ? Picture() : convertAlpha(picture, wanted);
  const Picture &p = fits ? picture : converted;
  const AVPixelFormat f = state->format;
  auto out = std::make_shared<VideoFrame>();
  if (f == AV_PIX_FMT_BGR0 || f == AV_PIX_FMT_BGRA) {
    out->frame = blankFrame(f, p.width, p.height);
    packBgr(p, *out->frame);
  } else if (isRgb(f) && isPlanar(f) && depthOf(f) > 8) {
    out->frame = blankFrame(f, p.width, p.height);
    rgbToGbr(p, depthOf(f), *out->frame);
  } else if (state->picked && p.width == target.width && p.height == target.height) {
    out->frame = blankFrame(f, p.width, p.height);
    rgbToYuvPicked(p, outputColour(target), state->picked->first, state->picked->second,
                   *out->frame);
  } else if (!isRgb(f) && describe(f).nb_components >= 3) {
    const AVPixelFormat full = yuv444Like(f);
    FramePtr yuv =
        full == f ? blankFrame(full, p.width, p.height) : state->takeSpare(full, p.width, p.height);
    rgbToYuv(p, depthOf(full), outputColour(target), *yuv);
    if (full == f) {
      out->frame = std::move(yuv);
    } else {
      out->frame = blankFrame(f, p.width, p.height);
      rescaleInto(*yuv, *out->frame, target.pickChroma);
      state->giveSpare(std::move(yuv));
    }
  } else {
    const AVPixelFormat deep = hasAlpha(f) ? AV_PIX_FMT_GBRAP16 : AV_PIX_FMT_GBRP16;
    FramePtr rgb = blankFrame(deep, p.width, p.height);
    rgbToGbr(p, 16, *rgb);
    out->frame = blankFrame(f, p.width, p.height);
    rescaleInto(*rgb, *out->frame, false);
  }
  return out;
}

namespace {

// --ffmpeg-args: "-metadata key=value" for the file, "-name value" for the encoder.
void splitExtra(const std::vector<std::string> &extra, AVDictionary **file, AVDictionary **codec) {
  for (std::size_t i = 0; i < extra.size(); ++i) {
    const std::string &a = extra[i];
    if (a.size() < 2 || a[0] != '-' || i + 1 >= extra.size())
      throw UsageError("--ffmpeg-args expects pairs such as \"-preset slow\", not \"" + a + "\"");
    const std::string value = extra[++i];
    if (a == "-metadata") {
      const std::size_t eq = value.find('=');
      if (eq == std::string::npos || eq == 0)
        throw UsageError("-metadata expects key=value, not " + value);
      av_dict_set(file, value.substr(0, eq).c_str(), value.substr(eq + 1).c_str(), 0);
    } else {
      av_dict_set(codec, a.substr(1).c_str(), value.c_str(), 0);
    }
  }
}

// On processors with AVX-512, x264's routines for it make a stream that
// depends on memory contents they never wrote (at frame sizes that are not
// whole macroblocks), so the same frames gave a different stream on every
// run. There the encoder keeps to its AVX2 routines, which give the stream it
// makes on processors without AVX-512. An "asm" of the user's own is kept.
void holdX264ToAvx2(AVDictionary **codec) {
  if (!(av_get_cpu_flags() & AV_CPU_FLAG_AVX512)) return;
  const AVDictionaryEntry *given = av_dict_get(*codec, "x264-params", nullptr, 0);
  std::string params = given ? given->value : "";
  if (params.find("asm") != std::string::npos) return;
  params += params.empty() ? "asm=avx2" : ":asm=avx2";
  av_dict_set(codec, "x264-params", params.c_str(), 0);
}

// Each option named in the encoder's own table, or in the options every
// encoder has.
void checkOptions(const AVCodec &codec, const AVDictionary *options) {
  const AVDictionaryEntry *e = nullptr;
  while ((e = av_dict_get(options, "", e, AV_DICT_IGNORE_SUFFIX))) {
    const AVClass *generic = avcodec_get_class();
    const AVClass *own = codec.priv_class;
    if (av_opt_find(&generic, e->key, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) continue;
    if (own && av_opt_find(&own, e->key, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) continue;
    throw UsageError("the encoder " + std::string(codec.name) + " has no option -" + e->key);
  }
}

// FFV1 splits a frame into v rows and h columns of slices, v <= h < 2v, no
// more columns than chroma samples across, nor rows than down: the largest
// count up to `wanted` that a frame of this size can be split into.
int fittedSlices(int width, int height, AVPixelFormat f, int wanted) {
  const AVPixFmtDescriptor &d = describe(f);
  const int across = -((-width) >> d.log2_chroma_w), down = -((-height) >> d.log2_chroma_h);
  for (int n = wanted; n > 1; --n)
    for (int v = 1; v * v <= n; ++v) {
      const int h = n / v;
      if (v * h == n && h < 2 * v && h <= across && v <= down) return n;
    }
  return 1;
}

bool countsFrames(const AVCodec &codec) {
  return codec.id == AV_CODEC_ID_MPEG1VIDEO || codec.id == AV_CODEC_ID_MPEG2VIDEO;
}

// "29.97", "24", "12.5": frames per second as people write them.
std::string rateText(AVRational r) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", av_q2d(r));
  std::string out = text;
  while (out.back() == '0')
    out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out;
}

// MPEG-1 and MPEG-2 video count time in frames of one of their own rates:
// the encoder's time base is one frame at the frames' rate, snapped to the
// nearest standard rate; each frame's start is then a frame count. Frames
// whose times do not fall on one such rate are a usage mistake.
void timeInFrames(AVCodecContext &c, const VideoTarget &t, std::vector<std::int64_t> &ticks) {
  static constexpr AVRational standard[] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                            {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
  const std::string codec = c.codec->name;
  const std::string takes = codec + " takes 23.976, 24, 25, 29.97, 30, 50, 59.94 or 60 frames per "
                                    "second (a .mkv or .mp4 output takes any rate)";
  const AVRational unit{t.timing.num, t.timing.den};
  const std::vector<std::int64_t> &pts = t.timing.pts;
  // The average rate, else the first frame's.
  std::vector<AVRational> rates;
  if (c.framerate.num > 0 && c.framerate.den > 0) rates.push_back(c.framerate);
  if (pts.size() >= 2 && pts[1] > pts[0])
    rates.push_back(av_inv_q(av_mul_q(unit, AVRational{int(pts[1] - pts[0]), 1})));
  if (rates.empty()) rates.push_back(av_inv_q(unit));
  const AVRational rate = rates.front();
  // The standard rate nearest the first of them within 1/2000 of it.
  const AVRational *best = nullptr;
  for (const AVRational &given : rates) {
    double nearest = 5e-4;
    for (const AVRational &r : standard)
      if (const double off = std::abs(av_q2d(given) / av_q2d(r) - 1.0); off < nearest) {
        nearest = off;
        best = &r;
      }
    if (best) break;
  }
  if (!best)
    throw UsageError("cannot encode " + t.path + " at " + rateText(rate) +
                     " frames per second: " + takes);
  c.framerate = *best;
  c.time_base = av_inv_q(*best);
  // Frames are counted from the first one, which starts on the nearest
  // frame of the rate: a source need not start on a whole frame.
  ticks.clear();
  const std::int64_t first = pts.empty() ? 0 : pts.front();
  const std::int64_t start = av_rescale_q_rnd(first, unit, c.time_base, AV_ROUND_NEAR_INF);
  for (const std::int64_t p : pts) {
    const std::int64_t n = av_rescale_q_rnd(p - first, unit, c.time_base, AV_ROUND_NEAR_INF);
    const double off = double(p - first) * av_q2d(unit) / av_q2d(c.time_base) - double(n);
    if ((!ticks.empty() && start + n <= ticks.back()) || std::abs(off) > 0.1)
      throw UsageError("cannot encode " + t.path + " with " + codec +
                       ": its frames do not follow one another at " + rateText(*best) +
                       " frames per second, and " + takes);
    ticks.push_back(start + n);
  }
}

struct DictionaryFreer {
  void operator()(AVDictionary **d) const { av_dict_free(d); }
};

} // namespace

// The encoder is opened before anything is rendered, so that a codec, size
// or option it refuses is a usage mistake found before the first frame.
void VideoWriter::openEncoder() {
  State &s = *state;
  AVDictionary *fileOptions = nullptr, *codecOptions = nullptr;
  std::unique_ptr<AVDictionary *, DictionaryFreer> fileHold(&fileOptions), codecHold(&codecOptions);
  splitExtra(target.extra, &fileOptions, &codecOptions);
  checkOptions(*s.codec, codecOptions);
  s.encoder.reset(avcodec_alloc_context3(s.codec));
  if (!s.encoder) throw std::bad_alloc();
  AVCodecContext &c = *s.encoder;
  c.width = target.width;
  c.height = target.height;
  c.pix_fmt = s.format;
  c.time_base = {target.timing.num, target.timing.den};
  if (!target.rate.empty()) {
    AVRational r{};
    if (av_parse_video_rate(&r, target.rate.c_str()) >= 0) c.framerate = r;
  }
  s.ticks = target.timing.pts;
  if (countsFrames(*s.codec)) timeInFrames(c, target, s.ticks);
  c.sample_aspect_ratio = {1, 1};
  c.thread_count = 0; // the library's own threads
  tagColour(c, target.written.value_or(outputColour(target)), !isRgb(s.format));
  codeFields(c, s.fields);
  if (s.container->flags & AVFMT_GLOBALHEADER) c.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  c.flags |= AV_CODEC_FLAG_BITEXACT;
  const std::string codec = s.codec->name;
  if (codec == "libx264" || codec == "libx265")
    addParameters(&codecOptions, codec == "libx264" ? "x264-params" : "x265-params",
                  encoderHdrParameters(codec, target.hdr));
  if (codec == "libx264") {
    av_dict_set_int(&codecOptions, "crf", target.crf.value_or(16), AV_DICT_DONT_OVERWRITE);
    holdX264ToAvx2(&codecOptions);
  } else if (target.crf)
    av_dict_set_int(&codecOptions, "crf", *target.crf, AV_DICT_DONT_OVERWRITE);
  if (codec == "ffv1") {
    const bool large = std::int64_t(target.width) * target.height >= 640 * 360;
    av_dict_set(&codecOptions, "level", "3", AV_DICT_DONT_OVERWRITE);
    av_dict_set_int(&codecOptions, "slices",
                    fittedSlices(target.width, target.height, s.format, large ? 16 : 4),
                    AV_DICT_DONT_OVERWRITE);
  }
  // 4:4:4 (with alpha or not) is the 4444 profile; 4:2:2 is HQ.
  const bool fullChroma = describe(s.format).log2_chroma_w == 0;
  if (codec == "prores_ks")
    av_dict_set(&codecOptions, "profile", fullChroma ? "4444" : "hq", AV_DICT_DONT_OVERWRITE);
  else if (s.codec->id == AV_CODEC_ID_PRORES && !av_dict_get(codecOptions, "profile", nullptr, 0))
    c.profile = fullChroma ? FF_PROFILE_PRORES_4444 : FF_PROFILE_PRORES_HQ;
  // libx265 writes its own lines to standard error, at its own log level.
  if (codec == "libx265" && target.quiet) {
    const AVDictionaryEntry *given = av_dict_get(codecOptions, "x265-params", nullptr, 0);
    std::string params = given ? given->value : "";
    if (params.find("log-level") == std::string::npos) {
      params += params.empty() ? "log-level=none" : ":log-level=none";
      av_dict_set(&codecOptions, "x265-params", params.c_str(), 0);
    }
  }
  const int e = avcodec_open2(&c, s.codec, &codecOptions);
  if (e == AVERROR(ENOMEM)) throw std::bad_alloc();
  if (e < 0)
    throw UsageError("cannot encode " + target.path + " with " + codec + ": " + avError(e) +
                     (target.extra.empty() ? "" : " (check the values given with --ffmpeg-args)"));
  if (const AVDictionaryEntry *left = av_dict_get(codecOptions, "", nullptr, AV_DICT_IGNORE_SUFFIX))
    throw UsageError("the encoder " + codec + " has no option -" + left->key);
}

namespace {

// Containers whose samples last until the next one in decode order, the
// last one as long as its packet says.
bool timedByDecodeOrder(const AVOutputFormat &f) {
  for (const char *name : {"mov", "mp4", "ipod", "3gp", "3g2", "psp", "ismv", "f4v"})
    if (std::strcmp(f.name, name) == 0) return true;
  return false;
}

bool carriesSound(const VideoTarget &t) {
  return t.liveSound || (!t.audioFrom.empty() && !t.audio.empty());
}

// "sound stream 1 (flac, eng) of in.mkv", each stream named.
std::string soundNames(const VideoTarget &t) {
  std::string names;
  for (const AudioStream &a : t.audio)
    names += (names.empty() ? "sound stream " : ", ") + std::to_string(a.index) + " (" + a.codec +
             (a.language.empty() ? "" : ", " + a.language) + ")";
  return names + " of " + (t.liveSound ? std::string("standard input") : t.audioFrom);
}

// The longest a frame lasts, in the encoder's time base; from the rate
// where the frames bring their own times.
std::int64_t longestFrame(const std::vector<std::int64_t> &pts, const AVCodecContext &c) {
  std::int64_t longest = 0;
  for (std::size_t i = 1; i < pts.size(); ++i)
    longest = std::max(longest, pts[i] - pts[i - 1]);
  if (pts.empty() && c.framerate.num > 0 && c.framerate.den > 0)
    longest = av_rescale_q(1, av_inv_q(c.framerate), c.time_base);
  return longest;
}

} // namespace

// The container, its streams and its header, written to `name`, or into
// the muxer's sink when it has one; the sound too when `sound`.
void VideoWriter::openMuxer(Muxer &m, const std::string &name, bool sound) const {
  const State &s = *state;
  AVFormatContext *raw = nullptr;
  int e = avformat_alloc_output_context2(&raw, s.container, nullptr, name.c_str());
  if (e < 0 || !raw) throw Failure("cannot write " + target.path + ": " + avError(e));
  m.output.reset(raw);
  // The same frames give the same bytes: no version strings or creation
  // times in the container or the stream headers.
  raw->flags |= AVFMT_FLAG_BITEXACT;
  AVDictionary *fileOptions = nullptr, *codecOptions = nullptr;
  std::unique_ptr<AVDictionary *, DictionaryFreer> fileHold(&fileOptions), codecHold(&codecOptions);
  splitExtra(target.extra, &fileOptions, &codecOptions);
  av_dict_copy(&raw->metadata, fileOptions, 0);
  const AVCodecContext &c = *s.encoder;

  m.stream = avformat_new_stream(raw, nullptr);
  if (!m.stream) throw std::bad_alloc();
  m.stream->time_base = c.time_base;
  m.stream->avg_frame_rate = c.framerate;
  e = avcodec_parameters_from_context(m.stream->codecpar, &c);
  if (e < 0) throw Failure("cannot write " + target.path + ": " + avError(e));
  if (target.displayMatrix.size() == 9) {
    auto *matrix = reinterpret_cast<std::int32_t *>(
        av_stream_new_side_data(m.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(std::int32_t)));
    if (!matrix) throw std::bad_alloc();
    for (int i = 0; i < 9; ++i)
      matrix[i] = std::int32_t(target.displayMatrix[i]);
  }
  if (target.hdr.any()) addHdrSideData(*m.stream, target.hdr);
  if (sound && target.liveSound) {
    m.sound = std::make_unique<SoundCopy>(target.liveSound, "standard input", target.audioStart,
                                          target.audioEnd, target.audioShift, *raw);
  } else if (sound && carriesSound(target)) {
    m.sound = std::make_unique<SoundCopy>(target.audioFrom, target.audio, target.audioStart,
                                          target.audioEnd, target.audioShift, *raw);
  }
  m.carried = std::make_unique<CarriedCopy>(target.carried, *raw);
  if (m.sink) {
    raw->pb = m.sink;
  } else if (!(s.container->flags & AVFMT_NOFILE)) {
    e = avio_open(&raw->pb, name.c_str(), AVIO_FLAG_WRITE);
    if (e < 0) throw writeError("cannot write " + target.path, e);
  }
  // The colour atom of .mov and .mp4, which some players read instead of
  // the codec's own tags.
  AVDictionary *muxerOptions = nullptr;
  std::unique_ptr<AVDictionary *, DictionaryFreer> muxerHold(&muxerOptions);
  const AVClass *muxerClass = s.container->priv_class;
  if (muxerClass && av_opt_find(&muxerClass, "movflags", nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
    av_dict_set(&muxerOptions, "movflags", "+write_colr", 0);
  e = avformat_write_header(raw, &muxerOptions);
  if (e < 0) throw writeError("cannot write " + target.path, e);
}

// Before anything is rendered the container is tried on its streams, with
// a sink that keeps nothing: what it refuses (a sound stream it cannot
// take, frames longer than its times can say) is a usage mistake.
void VideoWriter::tryOutput() const {
  const State &s = *state;
  if (s.container->flags & AVFMT_NOFILE) return;
  const std::string output = "the output " + target.path + " (" + s.container->name + ")";
  // Why the container refused, or nothing; the time unit of its video.
  AVRational unit{};
  const auto refusal = [&](bool sound) -> std::optional<std::string> {
    NullSink sink;
    Muxer trial(sink.io);
    try {
      openMuxer(trial, "trial", sound);
    } catch (const Failure &e) {
      // The sound copy's own failures (its input, its codec) say what they are.
      if (e.code != ExitCode::Failed && e.code != ExitCode::WriteFailed) throw;
      const std::string what = e.what();
      const std::size_t colon = what.rfind(": ");
      return colon == std::string::npos ? what : what.substr(colon + 2);
    }
    unit = trial.stream->time_base;
    return std::nullopt;
  };
  if (const std::optional<std::string> why = refusal(true)) {
    if (carriesSound(target) && !refusal(false))
      throw UsageError(output + " cannot take " + soundNames(target) + ": " + *why +
                       " (--no-audio leaves the sound out)");
    throw UsageError(output + " cannot take " + s.codec->name + " video: " + *why);
  }
  // Its samples last a 32-bit count of its track's time unit.
  const AVRational tb = s.encoder->time_base;
  const std::int64_t longest = longestFrame(s.ticks, *s.encoder);
  if (timedByDecodeOrder(*s.container) &&
      av_rescale_q(longest, tb, unit) > std::numeric_limits<std::int32_t>::max())
    throw UsageError(output + " cannot store frames that last " +
                     std::to_string(std::llround(double(longest) * av_q2d(tb))) +
                     " s: its times count 1/" + std::to_string(unit.den) +
                     " s in 32 bits (a .mkv output can)");
}

void VideoWriter::open() {
  State &s = *state;
  const std::string name = toStdout(target) ? "pipe:1" : "file:" + s.temporary;
  Muxer m;
  openMuxer(m, name, true);
  s.output = std::move(m.output);
  s.stream = m.stream;
  s.sound = std::move(m.sound);
  s.carried = std::move(m.carried);
}

void VideoWriter::drain(bool flushing) {
  State &s = *state;
  AVCodecContext &c = *s.encoder;
  const std::vector<std::int64_t> &pts = s.ticks;
  for (;;) {
    PacketPtr packet = newPacket();
    const int e = avcodec_receive_packet(&c, packet.get());
    if (e == AVERROR(EAGAIN)) return;
    if (e == AVERROR_EOF) break;
    if (e < 0) throw Failure("cannot encode " + target.path + ": " + avError(e));
    // Each packet lasts as long as its source frame.
    if (!pts.empty()) {
      const auto at = std::lower_bound(pts.begin(), pts.end() - 1, packet->pts);
      if (at != pts.end() - 1 && *at == packet->pts) packet->duration = *(at + 1) - *at;
    } else if (const auto d = s.durations.find(packet->pts); d != s.durations.end()) {
      packet->duration = d->second;
      s.durations.erase(d);
    }
    packet->stream_index = s.stream->index;
    av_packet_rescale_ts(packet.get(), c.time_base, s.stream->time_base);
    if (s.firstPts == AV_NOPTS_VALUE) {
      s.firstPts = packet->pts;
      s.firstDts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    }
    if (packet->pts != AV_NOPTS_VALUE)
      s.end = std::max(s.end == AV_NOPTS_VALUE ? packet->pts : s.end,
                       packet->pts + std::max<std::int64_t>(packet->duration, 0));
    if (s.held) writePacket(*s.held);
    s.held = std::move(packet);
  }
  if (!flushing || !s.held) return;
  // The decode times of a variable-rate stream lag its picture by the first
  // frames' durations, not the last ones': the last sample in decode order
  // is lengthened so that the samples end where the last frame does.
  AVPacket &last = *s.held;
  if (timedByDecodeOrder(*s.container) && last.dts != AV_NOPTS_VALUE && s.end != AV_NOPTS_VALUE) {
    const std::int64_t reach = s.end - s.firstPts - (last.dts - s.firstDts);
    if (reach > last.duration) last.duration = reach;
  }
  writePacket(last);
  s.held.reset();
}

void VideoWriter::writePacket(AVPacket &packet) {
  State &s = *state;
  if (s.sound) {
    const std::int64_t t = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    s.sound->writeUntil(double(t) * av_q2d(s.stream->time_base));
  }
  if (s.carried) {
    const std::int64_t t = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    s.carried->writeUntil(double(t) * av_q2d(s.stream->time_base));
  }
  const int w = av_interleaved_write_frame(s.output.get(), &packet);
  if (w < 0) throw writeError("cannot write " + target.path, w);
}

void VideoWriter::write(int index, const std::shared_ptr<VideoFrame> &frame) {
  if (failed) std::rethrow_exception(failed);
  try {
    encode(index, frame);
  } catch (...) {
    failed = std::current_exception();
    throw;
  }
}

void VideoWriter::encode(int index, const std::shared_ptr<VideoFrame> &frame) {
  const StageTimer timer(encodeNs);
  if (!state->output) open();
  const bool own = target.timing.pts.empty();
  if (!own && (index < 0 || std::size_t(index) + 1 >= target.timing.pts.size()))
    throw Failure("frame " + std::to_string(index) + " lies outside the output");
  AVFrame &f = *frame->frame;
  const AVCodecContext &c = *state->encoder;
  if (!own) f.pts = state->ticks[std::size_t(index)];
  const AVRational unit{target.timing.num, target.timing.den};
  if (own && av_cmp_q(unit, c.time_base) != 0) {
    const std::int64_t start = av_rescale_q_rnd(f.pts, unit, c.time_base, AV_ROUND_NEAR_INF);
    if (f.pkt_duration > 0)
      f.pkt_duration =
          av_rescale_q_rnd(f.pts + f.pkt_duration, unit, c.time_base, AV_ROUND_NEAR_INF) - start;
    f.pts = start;
  }
  if (own && f.pkt_duration > 0) state->durations[f.pts] = f.pkt_duration;
  // Some encoders (ProRes) take the colour tags from each frame.
  f.color_primaries = c.color_primaries;
  f.color_trc = c.color_trc;
  f.colorspace = c.colorspace;
  f.color_range = c.color_range;
  markFields(f, state->fields);
  const int e = avcodec_send_frame(state->encoder.get(), &f);
  if (e < 0) throw Failure("cannot encode " + target.path + ": " + avError(e));
  drain(false);
}

void VideoWriter::cutSound(double start, double end, double shift) {
  target.audioStart = start;
  target.audioEnd = end;
  target.audioShift = shift;
  if (state->sound && !failed) state->sound->cut(start, end, shift);
}

void VideoWriter::finish() {
  if (failed) std::rethrow_exception(failed);
  try {
    close();
  } catch (...) {
    failed = std::current_exception();
    throw;
  }
}

void VideoWriter::close() {
  const StageTimer timer(encodeNs);
  State &s = *state;
  if (!s.output) throw Failure("no frames to write to " + target.path);
  avcodec_send_frame(s.encoder.get(), nullptr);
  drain(true);
  if (s.sound) s.sound->finish();
  if (s.carried) s.carried->finish();
  int e = av_write_trailer(s.output.get());
  if (e < 0) throw writeError("cannot write " + target.path, e);
  if (s.output->pb && !(s.container->flags & AVFMT_NOFILE)) {
    e = avio_closep(&s.output->pb);
    if (e < 0) throw writeError("cannot write " + target.path, e);
  }
  if (toStdout(target)) {
    s.finished = true;
    return;
  }
  std::error_code error;
  fs::rename(s.temporary, target.path, error);
  if (error)
    throw Failure("cannot write " + target.path + ": " + error.message(),
                  writeFailureCode(error.value()));
  s.finished = true;
}

} // namespace zarvik::tool
