// What a video file carries besides its first video stream and its sound,
// from its header.
#include "tools/media/Extras.h"

#include "tools/media/FileTags.h"
#include "tools/media/Libav.h"
#include "tools/media/Timecode.h"

namespace zarvik::tool {

namespace {

std::string tag(const AVDictionary *tags, const char *key) {
  const AVDictionaryEntry *e = av_dict_get(tags, key, nullptr, 0);
  return e ? e->value : "";
}

// Text subtitles, as against pictures.
bool isText(AVCodecID id) {
  const AVCodecDescriptor *d = avcodec_descriptor_get(id);
  return d && (d->props & AV_CODEC_PROP_TEXT_SUB);
}

} // namespace

Extras describeExtras(const AVFormatContext &file, int video) {
  Extras x;
  x.tags = fileTagsOf(file.metadata);
  x.chapters = chaptersOf(file);
  x.timecode = taggedTimecode(file, video);
  for (unsigned i = 0; i < file.nb_streams; ++i) {
    const AVStream &s = *file.streams[i];
    const AVMediaType type = s.codecpar->codec_type;
    if (int(i) == video || type == AVMEDIA_TYPE_AUDIO) continue;
    SideStream side;
    side.index = int(i);
    side.type = type == AVMEDIA_TYPE_SUBTITLE     ? "subtitle"
                : type == AVMEDIA_TYPE_ATTACHMENT ? "attachment"
                : type == AVMEDIA_TYPE_VIDEO      ? "video"
                                                  : "data";
    side.codec = avcodec_get_name(s.codecpar->codec_id);
    side.language = tag(s.metadata, "language");
    side.name = tag(s.metadata, type == AVMEDIA_TYPE_ATTACHMENT ? "filename" : "title");
    side.text = type == AVMEDIA_TYPE_SUBTITLE && isText(s.codecpar->codec_id);
    // A timecode track is carried as the timecode; a track the demuxer
    // read the chapters from (and set aside) as the chapters.
    const bool timecodeTrack = s.codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd');
    const bool chapterTrack =
        type == AVMEDIA_TYPE_DATA && s.discard == AVDISCARD_ALL && file.nb_chapters > 0;
    if (timecodeTrack) side.codec = "tmcd";
    if (type == AVMEDIA_TYPE_DATA && timecodeTrack) side.standsFor = "timecode";
    if (type == AVMEDIA_TYPE_DATA && chapterTrack) side.standsFor = "chapters";
    x.streams.push_back(side);
  }
  return x;
}

} // namespace zarvik::tool
