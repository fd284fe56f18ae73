// A build without FFmpeg's libraries: video files and streams are refused
// with the reason.
#include "tools/media/Video.h"

namespace zarvik::tool {

// Returns an answer instead of throwing, so callers can test for video before they touch the
// functions below that refuse.
bool videoAvailable() { return false; }

// Always throws, which is why the value-returning functions below can call it and need no return
// statement.
void refuseVideo() {
  throw Failure("video is not available in this build (it needs FFmpeg's libraries); image "
                "sequences and the built-in clip still work");
}

VideoInfo probeVideo(const std::string &) { refuseVideo(); }
std::optional<Timecode> decodedTimecode(const std::string &) { refuseVideo(); }

// Stays empty because both constructors below throw before a reader could hold any state.
struct VideoReader::State {};

VideoReader::VideoReader(const std::string &, VideoInfo, ColourTags, bool) { refuseVideo(); }
VideoReader::VideoReader(const std::string &, const std::optional<ColourTags> &, bool, bool) {
  refuseVideo();
}
// Destructors must not throw, so this one is defaulted where its neighbours refuse.
VideoReader::~VideoReader() = default;
bool VideoReader::readSoundOn(double) { refuseVideo(); }
std::shared_ptr<VideoFrame> VideoReader::tryDecode() { refuseVideo(); }
std::int64_t timestampOf(const VideoFrame &) { refuseVideo(); }
std::int64_t durationOf(const VideoFrame &) { refuseVideo(); }
void setTimestamp(VideoFrame &, std::int64_t, std::int64_t) { refuseVideo(); }
void VideoReader::seek(int) { refuseVideo(); }
std::shared_ptr<VideoFrame> VideoReader::decode() { refuseVideo(); }
Picture VideoReader::convert(const VideoFrame &) const { refuseVideo(); }
void VideoReader::convertInto(const VideoFrame &, const RowsFor &) const { refuseVideo(); }

// Empty for the same reason as the reader's state: the constructor below throws.
struct VideoWriter::State {};

VideoWriter::VideoWriter(VideoTarget) { refuseVideo(); }
VideoWriter::~VideoWriter() = default;
std::shared_ptr<VideoFrame> VideoWriter::pack(const Picture &) const { refuseVideo(); }
void VideoWriter::write(int, const std::shared_ptr<VideoFrame> &) { refuseVideo(); }
void VideoWriter::cutSound(double, double, double) { refuseVideo(); }
void VideoWriter::finish() { refuseVideo(); }
bool VideoWriter::keepsBeyondWhite() const { refuseVideo(); }
std::string VideoWriter::storedAs() const { refuseVideo(); }

struct SoundQueue::State {};
SoundQueue::~SoundQueue() = default;
// These three calls do nothing and raise no exception, so code that stops or steers a queue runs
// on without a Failure.
void SoundQueue::stop() {}
void SoundQueue::wantFrom(int) {}
void SoundQueue::frameAt(int, double) {}
void VideoWriter::open() { refuseVideo(); }
void VideoWriter::drain(bool) { refuseVideo(); }
void VideoWriter::writePacket(AVPacket &) { refuseVideo(); }

} // namespace zarvik::tool
