#pragma once

namespace kestrum {

// The demuxers that may read a user's video, in process and in the ffmpeg program:
// containers only. Playlists (hls, dash, concat) and image sequences open further
// files named inside the input, so a crafted file could read other local files.
inline constexpr const char* kVideoDemuxers =
    "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi,mpegts,mpeg,mpegvideo,flv,asf,ogg,mxf,ivf,dv,obu";

}  // namespace kestrum
