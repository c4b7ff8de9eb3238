/*
 * Finds the one library asset that fits a record, going from the surest evidence to the weakest. A
 * single pass over the assets in the date window keeps the best match by name and, apart from it,
 * those that agree in size and moment under another name. The second group counts only when no
 * name matched, however close in time its members are. The caller passes the identifiers it has
 * already chosen, which keeps two records from getting the same asset.
 */
#include "queue/photos_matcher.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <vector>

#include "base/text.h"
#include "core/diagnostics_log.h"

namespace kestrum {

namespace {

// Both windows reach this far to either side of the date, so the spans searched are 600 s and 52
// hours.
constexpr std::chrono::seconds kExactWindow{300};
constexpr std::chrono::seconds kInexactWindow{93'600};
// Scores are seconds, so this weighs size against time: a namesake of another size 10 s away
// scores 70 and loses to one of the right size 65 s away.
constexpr double kSizePenaltySeconds = 60.0;
// Time-zone offsets are whole multiples of a quarter hour.
constexpr double kQuarterHourSeconds = 900.0;
constexpr std::size_t kNamesLogged = 6;

// The names by which the asset is known: its file's name without extension, in
// lower case.
std::vector<std::string> namesOf(const LibraryAsset& asset) {
    // No name gives an empty list, so such an asset cannot match even an empty base name.
    if (asset.originalFileName.empty()) return {};
    return {lowercased(std::filesystem::path(asset.originalFileName).stem().string())};
}

bool sizesAgree(const PhotosMatch& match, const LibraryAsset& asset) {
    if (!match.pixelWidth) return false;
    // Sets ignore order, so 4032x3024 agrees with 3024x4032. A missing height counts as 0.
    const std::set<std::int64_t> recorded{*match.pixelWidth, match.pixelHeight.value_or(0)};
    const std::set<std::int64_t> found{asset.pixelWidth, asset.pixelHeight};
    return recorded == found;
}

// Expects a distance that is not negative. For an inexact date 7200.5 s leaves 0.5 and passes,
// 3599.5 s is 0.5 short of four quarters and passes, and 1000 s leaves 100 and fails.
bool atTheSameMoment(double seconds, bool exact) {
    if (exact) return seconds <= 1.0;
    const double remainder = std::fmod(seconds, kQuarterHourSeconds);
    return remainder <= 1.0 || kQuarterHourSeconds - remainder <= 1.0;
}

std::string quotedList(const std::vector<std::string>& names) {
    std::string text = "[";
    for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "\"" : ", \"") + names[i] + "\"";
    return text + "]";
}

}  // namespace

std::optional<LibraryAsset> findAsset(PhotoLibrary& library, const PhotosMatch& match,
                                      const std::set<std::string>& excluding) {
    const std::string description = match.logDescription();
    if (match.libraryAssetID) {
        // An identifier that is gone or excluded does not end the search; the date and name are
        // tried next.
        if (auto asset = library.asset(*match.libraryAssetID); asset && !excluding.contains(asset->identifier)) {
            log("match by library ID: " + description);
            return asset;
        }
    }
    if (!match.date) {
        log("no match (no date): " + description);
        return std::nullopt;
    }

    const auto window = match.dateIsExact ? kExactWindow : kInexactWindow;
    const auto candidates = library.assetsTaken(*match.date - window, *match.date + window,
                                                match.isVideo ? LibraryMediaType::video : LibraryMediaType::image);
    const std::string base = lowercased(match.baseName);
    std::optional<LibraryAsset> best;
    double bestScore = 0;
    // Points into candidates, which is not changed while these pointers are in use.
    std::vector<const LibraryAsset*> sameMoment;
    std::vector<std::string> namesSeen;
    for (const auto& asset : candidates) {
        // Only a capture date can place an asset in time.
        if (excluding.contains(asset.identifier) || !asset.creationDate) continue;
        const auto names = namesOf(asset);
        if (namesSeen.size() < kNamesLogged && !names.empty()) namesSeen.push_back(names.front());
        const double seconds =
            std::abs(std::chrono::duration<double>(*asset.creationDate - *match.date).count());
        const bool sameSize = sizesAgree(match, asset);
        if (std::find(names.begin(), names.end(), base) != names.end()) {
            // A record without a width carries no penalty, since its size cannot be said to
            // differ.
            const double score = seconds + (match.pixelWidth && !sameSize ? kSizePenaltySeconds : 0.0);
            if (!best || bestScore > score) {
                best = asset;
                bestScore = score;
            }
        } else if (sameSize && atTheSameMoment(seconds, match.dateIsExact)) {
            sameMoment.push_back(&asset);
        }
    }

    const std::string count = std::to_string(candidates.size());
    if (best) {
        log("match by name (" + count + " candidates): " + description);
        return best;
    }
    // Two or more would leave only a guess, so two pictures of one size taken within the same
    // second give none.
    if (sameMoment.size() == 1) {
        log("match by exact time + size (" + count + " candidates): " + description);
        return *sameMoment.front();
    }
    log("no match: " + description + " \u2014 " + count + " candidates in window, " +
        std::to_string(sameMoment.size()) + " at the same moment, names seen: " + quotedList(namesSeen));
    return std::nullopt;
}

}  // namespace kestrum
