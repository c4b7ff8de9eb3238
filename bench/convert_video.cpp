#include "bench/convert_video.h"

namespace kestrum::bench {

BenchOutcome convertVideoForBench(const UploadItem&, const VideoOptions&, bool, const std::filesystem::path&,
                                  std::stop_token) {
    return BenchOutcome{std::nullopt, 0, 0, "video conversion not built", true};
}

}  // namespace kestrum::bench
