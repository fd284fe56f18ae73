// A video stream's start timecode: read from the file's tags (a timecode
// track's, the stream's or the file's) or from a first frame's SMPTE time
// code, moved on by a number of frames with its own rate and drop-frame
// count, and written where a container keeps it.
#pragma once

#include <optional>
#include <string>

#include "tools/media/Extras.h"
#include "tools/media/Libav.h"

namespace zarvik::tool {

// The timecode that the tags of `file` give its video stream `video`; none
// when no tag gives one.
std::optional<Timecode> taggedTimecode(const AVFormatContext &file, int video);

// The SMPTE time code (or MPEG group-of-pictures time code) that a decoded
// frame carries; none when it carries neither.
std::optional<Timecode> frameTimecode(const AVFrame &frame, AVRational rate);

// The timecode `frames` frames after `tc`; throws Failure when its text or
// rate is not one a timecode can have.
std::string timecodeAfter(const Timecode &tc, int frames);

// Whether a container keeps a start timecode (.mov and .mp4 as a timecode
// track, Matroska and MXF as a tag).
bool holdsTimecode(const AVOutputFormat &format);

} // namespace zarvik::tool
